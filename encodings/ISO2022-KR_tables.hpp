// KS X 1001 mapping tables of the ISO-2022-KR encoding.
//
// uni2euc_tbl (Unicode -> EUC form) is one constexpr table shared by every
// module; euc2uni_tbl (EUC form -> Unicode) is linked per module: the
// UCS-2BE@ISO2022-KR module links a one-entry table, the reverse module the
// full one (ISO2022-KR_euc2uni_single.cpp / ISO2022-KR_euc2uni_full.cpp).
#pragma once

#include <cstddef>
#include <cstdint>

namespace icv::ksx1001 {

// One mapping pair; `from` is the search key of its table.
struct code_pair {
  uint32_t from;
  uint32_t to;
};

// Unicode scalar value -> EUC code, strictly ascending by Unicode value.
inline constexpr code_pair uni2euc_tbl[] = {
#include "ISO2022-KR_uni2euc.inc"
};
inline constexpr std::size_t uni2euc_tbl_len = sizeof uni2euc_tbl / sizeof uni2euc_tbl[0];

// EUC code -> Unicode scalar value, strictly ascending by code.
extern const code_pair euc2uni_tbl[];
extern const std::size_t euc2uni_tbl_len;

}  // namespace icv::ksx1001
