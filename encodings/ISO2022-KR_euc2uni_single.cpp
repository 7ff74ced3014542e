// Stand-in decoding table for the UCS-2BE -> ISO-2022-KR module, which only
// encodes and so never looks up an EUC code: one {0, 0} entry keeps the
// symbol defined without carrying the 8231-entry table.
#include "ISO2022-KR_tables.hpp"

namespace icv::ksx1001 {

const code_pair euc2uni_tbl[] = {{0, 0}};
const std::size_t euc2uni_tbl_len = sizeof euc2uni_tbl / sizeof euc2uni_tbl[0];

}  // namespace icv::ksx1001
