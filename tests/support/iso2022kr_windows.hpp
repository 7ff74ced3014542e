// SPDX-License-Identifier: MIT
// ISO-2022-KR texts for the run loops that read 64 bytes at a time: a text
// of the shape writers give (a designator, then short runs of Hangul under
// SO and of ASCII under SI), and what a window stops at, to be put at any
// offset of it. The tests compare a kernel with the loop through the
// descriptors on them, so no expected output is written here.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "byte_text.hpp"

namespace icv::test {

// Something a window cannot take in one pass, put into a text.
struct window_fault {
  const char *name;
  bytes put;              // inserted at the offset
  bool replaces = false;  // in place of as many bytes, rather than before them
};

inline const std::vector<window_fault> &window_faults() {
  static const std::vector<window_fault> faults = {
      {"so", {0x0E}},
      {"si", {0x0F}},
      {"so_si", {0x0E, 0x0F}},
      {"esc", {0x1B}},
      {"designator", {0x1B, 0x24, 0x29, 0x43}},
      {"high_byte", {0x80}, true},
      {"empty_cell", {0x22, 0x68}, true},  // row 0x22 has no character there
      {"byte_below_pairs", {0x20}, true},  // a space: ASCII, but no pair byte
      {"lone_byte", {0x30}},               // cuts the pairs after it by one byte
      {"nul", {0x00}, true},
      {"user_defined", {0x49, 0x21}, true},  // a character of its own in row 0x49
  };
  return faults;
}

// A text of `runs` runs after the designator: Hangul words of 1 to 5
// syllables (and now and then one of 40) under SO, each followed by SI and
// an ASCII word of 1 to 8 letters and a space. `lead` ASCII bytes come
// before the first SO, which moves every pair against the window bounds.
inline bytes window_text(size_t runs, size_t lead = 0) {
  bytes t = {0x1B, 0x24, 0x29, 0x43};
  for (size_t i = 0; i < lead; ++i) t.push_back(static_cast<unsigned char>('a' + i % 26));
  for (size_t r = 0; r < runs; ++r) {
    const size_t syllables = r % 7 == 6 ? 40 : 1 + (r * 3) % 5;
    t.push_back(0x0E);
    for (size_t k = 0; k < syllables; ++k) {
      t.push_back(static_cast<unsigned char>(0x30 + (r + k) % 0x18));  // rows 0x30-0x47: Hangul
      t.push_back(static_cast<unsigned char>(0x21 + (r * 7 + k * 11) % 94));
    }
    t.push_back(0x0F);
    const size_t letters = 1 + (r * 5) % 8;
    for (size_t k = 0; k < letters; ++k)
      t.push_back(static_cast<unsigned char>('A' + (r + k) % 26));
    t.push_back(' ');
  }
  return t;
}

// `text` with `f` at offset `at` (at <= text.size()).
inline bytes with_fault(const bytes &text, size_t at, const window_fault &f) {
  bytes t = text;
  if (f.replaces) {
    for (size_t k = 0; k < f.put.size() && at + k < t.size(); ++k) t[at + k] = f.put[k];
  } else {
    t.insert(t.begin() + static_cast<std::ptrdiff_t>(at), f.put.begin(), f.put.end());
  }
  return t;
}

}  // namespace icv::test
