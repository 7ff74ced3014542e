// SPDX-License-Identifier: MIT
// Stand-in decoding table for modules that only write KS X 1001 and so never
// look up a code: one {0, 0} entry keeps the symbol defined without carrying
// the 8231-entry table.
#include "ksx1001_tables.hpp"

namespace icv::ksx1001 {

const code_pair euc2uni_tbl[] = {{0, 0}};
const std::size_t euc2uni_tbl_len = sizeof euc2uni_tbl / sizeof euc2uni_tbl[0];

}  // namespace icv::ksx1001
