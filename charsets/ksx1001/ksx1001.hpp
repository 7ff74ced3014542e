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

namespace icv::ksx1001::makeup {

// KS X 1001's make-up sequence for a Hangul syllable: the filler (row 4,
// cell 0x54), then the initial consonant, the vowel and the final consonant,
// each a jamo of row 4 or the filler. Cells here are GL bytes (0x21-0x7E).
inline constexpr uint32_t jamo_row = 0x24;
inline constexpr uint32_t filler_cell = 0x54;
inline constexpr uint32_t filler_code = 0x2454;
inline constexpr size_t sequence_pairs = 4;

inline constexpr uint32_t syllable_first = 0xAC00;
inline constexpr uint32_t syllable_count = 11172;
inline constexpr uint32_t finals = 28;
inline constexpr uint32_t medials_finals = 21 * finals;

// The cells of the 19 initial consonants and of the 27 final consonants
// (after the filler, which stands for no final), in the order of Unicode's
// syllable arithmetic; the 21 vowels are the cells 0x3F-0x53 in order.
inline constexpr unsigned char initial_cells[19] = {0x21, 0x22, 0x24, 0x27, 0x28, 0x29, 0x31,
                                                    0x32, 0x33, 0x35, 0x36, 0x37, 0x38, 0x39,
                                                    0x3A, 0x3B, 0x3C, 0x3D, 0x3E};
inline constexpr unsigned char final_cells[28] = {
    0x54, 0x21, 0x22, 0x23, 0x24, 0x25, 0x26, 0x27, 0x29, 0x2A, 0x2B, 0x2C, 0x2D, 0x2E,
    0x2F, 0x30, 0x31, 0x32, 0x34, 0x35, 0x36, 0x37, 0x38, 0x3A, 0x3B, 0x3C, 0x3D, 0x3E};
inline constexpr uint32_t medial_first_cell = 0x3F;

// Index of a cell among `cells`, -1 when absent.
template <size_t N>
constexpr int index_in(const unsigned char (&cells)[N], uint32_t cell) {
  for (size_t k = 0; k < N; ++k)
    if (cells[k] == cell) return static_cast<int>(k);
  return -1;
}
constexpr int initial_index(uint32_t cell) {
  return index_in(initial_cells, cell);
}
constexpr int medial_index(uint32_t cell) {
  return cell >= medial_first_cell && cell < medial_first_cell + 21
             ? static_cast<int>(cell - medial_first_cell)
             : -1;
}
constexpr int final_index(uint32_t cell) {
  return index_in(final_cells, cell);
}

// A source code that stands for the syllable a make-up sequence spells
// (above every code of the charset): the tag and the Unicode value.
inline constexpr uint32_t syllable_tag = 0x01000000;
constexpr bool is_syllable_code(uint32_t code) {
  return (code & 0xFF000000u) == syllable_tag;
}

// The four codes (GL form) of the make-up sequence of a syllable.
constexpr void sequence_of(uint32_t syllable, uint32_t (&codes)[sequence_pairs]) {
  const uint32_t s = syllable - syllable_first;
  codes[0] = filler_code;
  codes[1] = (jamo_row << 8) | initial_cells[s / medials_finals];
  codes[2] = (jamo_row << 8) | (medial_first_cell + s % medials_finals / finals);
  codes[3] = (jamo_row << 8) | final_cells[s % finals];
}

enum class outcome {
  syllable,  // the sequence spells one: eight bytes (four pairs)
  nothing,   // it spells none: the filler is a character of its own
  cut,       // the input ends inside what may still spell one
};

// What follows a filler pair: `p` points to the bytes after it and `avail`
// counts them; pairs are `row` then a cell, both with `high` set (0x80 for
// EUC forms, 0 for GL). On `syllable`, *syllable is its Unicode value.
constexpr outcome read_after_filler(const unsigned char *p, size_t avail, uint32_t high,
                                    uint32_t *syllable) {
  int index[3] = {-1, -1, -1};
  for (size_t k = 0; k < 6; ++k) {
    if (k == avail) return outcome::cut;
    const uint32_t b = p[k];
    if ((b & 0x80) != high) return outcome::nothing;
    const uint32_t v = b & 0x7F;
    if (k % 2 == 0) {
      if (v != jamo_row) return outcome::nothing;
      continue;
    }
    const size_t part = k / 2;
    index[part] = part == 0 ? initial_index(v) : part == 1 ? medial_index(v) : final_index(v);
    if (index[part] < 0) return outcome::nothing;
  }
  *syllable = syllable_first + static_cast<uint32_t>(index[0]) * medials_finals +
              static_cast<uint32_t>(index[1]) * finals + static_cast<uint32_t>(index[2]);
  return outcome::syllable;
}

}  // namespace icv::ksx1001::makeup
