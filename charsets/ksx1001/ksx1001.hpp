// SPDX-License-Identifier: MIT
// KS X 1001, the Korean 94x94 coded character set, with ASCII in G0 as
// ISO-2022-KR and EUC-KR both place it.
//
// A code here is what the encodings carry: an ASCII byte (0x00-0x7F), or a
// two-byte character with its row byte in bits 8-15 and its cell byte in
// bits 0-7, both 0x21-0x7E (the GL form; EUC-KR sets bit 7 of both). The
// tables hold the EUC form.
//
// Besides the charset proper, the mapping has the user-defined area (rows
// 0xC9 and 0xFE to U+F700-U+F7BB), the five Hangul syllables at the end of
// row 0xC9, and the U+3400 twins of the 2350 syllables (encoding only).
#pragma once

#include <cstddef>
#include <cstdint>

#include "ksx1001_tables.hpp"

namespace icv::ksx1001 {

inline constexpr uint32_t user_defined_first = 0xF700;  // 94 cells of row 0xC9, then row 0xFE
inline constexpr uint32_t user_defined_cells = 188;
inline constexpr uint32_t user_defined_block_end = 0xF900;
inline constexpr uint32_t euc_bits = 0x8080;

// Unicode value -> EUC code by binary search of uni2euc_tbl; 0 when absent.
constexpr uint32_t uni2euc_search(uint32_t u) {
  int lo = 0;
  int hi = static_cast<int>(uni2euc_tbl_len) - 1;
  while (lo <= hi) {
    const int mid = lo + (hi - lo) / 2;
    if (u < uni2euc_tbl[mid].from) {
      hi = mid - 1;
    } else if (u > uni2euc_tbl[mid].from) {
      lo = mid + 1;
    } else {
      return uni2euc_tbl[mid].to;
    }
  }
  return 0;
}

// Code of a user-defined-area value (U+F700-U+F7BB); 0 outside it.
constexpr uint32_t user_defined_code(uint32_t u) {
  const uint32_t off = u - user_defined_first;
  if (off < 94) return 0x4900 + 0x21 + off;
  if (off < user_defined_cells) return 0x7E00 + 0x21 + (off - 94);
  return 0;
}

// The mapping by its definition: ASCII, the user-defined area, then a
// binary search of uni2euc_tbl. 0 means none (and U+0000's code).
constexpr uint32_t code_by_search(uint32_t u) {
  if (u < 0x80) return u;
  if (u > 0xFFFF) return 0;
  if (u >= user_defined_first && u < user_defined_block_end) return user_defined_code(u);
  return uni2euc_search(u) & 0x7F7F;
}

// Every BMP value's bytes in GL form, first byte lowest (an ASCII byte, or
// the two bytes of a two-byte character), derived from the definition at
// compile time, so that a lookup is one load instead of a 14-probe search.
// 0 means no mapping (and U+0000's byte).
struct bmp_index {
  uint16_t wire[0x10000];
};

constexpr uint16_t wire_of_code(uint32_t code) {
  return static_cast<uint16_t>(code < 0x100 ? code : (code >> 8) | ((code & 0xFF) << 8));
}

constexpr bmp_index build_bmp_index() {
  bmp_index index{};
  for (uint32_t u = 0; u < 0x80; ++u) index.wire[u] = wire_of_code(u);
  for (const code_pair &p : uni2euc_tbl) index.wire[p.from] = wire_of_code(p.to & 0x7F7F);
  for (uint32_t off = 0; off < user_defined_cells; ++off)
    index.wire[user_defined_first + off] =
        wire_of_code(user_defined_code(user_defined_first + off));
  return index;
}

inline constexpr bmp_index bmp_to_wire = build_bmp_index();

// Code of a Unicode value through the index; 0 for none (and U+0000).
constexpr uint32_t code_of(uint32_t u) {
  if (u > 0xFFFF) return 0;
  const uint32_t w = bmp_to_wire.wire[u];
  return w < 0x100 ? w : (w >> 8) | ((w & 0xFF) << 8);
}

inline bool euc2uni_search(uint32_t euc, uint32_t *u) {
  std::ptrdiff_t lo = 0;
  std::ptrdiff_t hi = static_cast<std::ptrdiff_t>(euc2uni_tbl_len) - 1;
  while (lo <= hi) {
    const std::ptrdiff_t mid = lo + (hi - lo) / 2;
    if (euc < euc2uni_tbl[mid].from) {
      hi = mid - 1;
    } else if (euc > euc2uni_tbl[mid].from) {
      lo = mid + 1;
    } else {
      *u = euc2uni_tbl[mid].to;
      return true;
    }
  }
  return false;
}

// Unicode value of a two-byte code (GL form); false when the cell is empty.
inline bool ucs4_of_code(uint32_t code, uint32_t *u) {
  const uint32_t c = code | euc_bits;
  const uint32_t first = c >> 8;
  const uint32_t second = c & 0xFF;
  // 0xC9FA-0xC9FE hold five syllables of the table, not user-defined characters.
  const bool tabled_syllable = c >= 0xC9FA && c <= 0xC9FE;
  if (!tabled_syllable && (first == 0xC9 || first == 0xFE)) {
    *u = user_defined_first + (second - 0xA1) + (first == 0xFE ? 94 : 0);
    return true;
  }
  return euc2uni_search(c, u);
}

}  // namespace icv::ksx1001
