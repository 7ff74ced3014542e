// SPDX-License-Identifier: MIT
// The full KS X 1001 decoding table (EUC code -> Unicode), linked into the
// modules that read the charset. Hangul decodes to the precomposed syllables
// of U+AC00-U+D7A3; row 0xC9 holds the five extra syllables 0xC9FA-0xC9FE.
#include "ksx1001_tables.hpp"

namespace icv::ksx1001 {

const code_pair euc2uni_tbl[] = {
#include "euc2uni.inc"
};
const std::size_t euc2uni_tbl_len = sizeof euc2uni_tbl / sizeof euc2uni_tbl[0];

}  // namespace icv::ksx1001
