// SPDX-License-Identifier: MIT
// KS X 1001 decoding by one load: for every pair of bytes as they stand on
// the wire between SO and SI (the GL form), the character's UCS-2 value in
// big-endian byte order, derived at compile time from the same table and
// rules as ucs4_of_code, but for the filler (the start of a make-up
// sequence). Included by the modules that read the charset.
#pragma once

#include <bit>
#include <cstdint>

#include "ksx1001.hpp"

namespace icv::ksx1001 {

// EUC code -> Unicode, the pairs of decode_table.cpp as a constant
// expression.
inline constexpr code_pair euc2uni_pairs[] = {
#include "euc2uni.inc"
};

// Indexed by the two bytes as one native 16-bit load from the input gives
// them; each entry, stored natively, is the two bytes of the UCS-2BE
// output. 0 where the pair is not a character: a byte outside 0x21-0x7E,
// or an empty cell.
struct pair_index {
  uint16_t ucs2be[0x10000];
};

constexpr uint16_t native_of_bytes(uint32_t first, uint32_t second) {
  return static_cast<uint16_t>(std::endian::native == std::endian::little ? first | (second << 8)
                                                                          : (first << 8) | second);
}

constexpr pair_index build_pair_index() {
  pair_index index{};
  auto put = [&index](uint32_t gl_code, uint32_t u) {
    index.ucs2be[native_of_bytes(gl_code >> 8, gl_code & 0xFF)] = native_of_bytes(u >> 8, u & 0xFF);
  };
  for (const code_pair &p : euc2uni_pairs) put(p.from & 0x7F7F, p.to);
  // Rows 0xC9 and 0xFE are the user-defined area, but for the five
  // syllables the table places at 0xC9FA-0xC9FE.
  for (uint32_t cell = 0; cell < 94; ++cell) {
    const uint32_t c9 = 0x4900 + 0x21 + cell;
    if (c9 < 0x497A) put(c9, user_defined_first + cell);
    put(0x7E00 + 0x21 + cell, user_defined_first + 94 + cell);
  }
  // The filler may begin a make-up sequence, which the reader reads as one
  // syllable: no entry, so that a run stops there and leaves it to a cycle.
  index.ucs2be[native_of_bytes(makeup::jamo_row, makeup::filler_cell)] = 0;
  return index;
}

inline constexpr pair_index wire_pair_to_ucs2be = build_pair_index();

}  // namespace icv::ksx1001
