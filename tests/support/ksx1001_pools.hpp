// SPDX-License-Identifier: MIT
// Characters for random text, taken from the KS X 1001 table: what the
// charset has (by row), and the modern Hangul syllables it lacks.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "ksx1001_tables.hpp"
#include "random_text.hpp"

namespace icv::test {

inline bool in_ksx1001(uint32_t u) {
  const auto *begin = std::begin(icv::ksx1001::uni2euc_tbl);
  const auto *end = std::end(icv::ksx1001::uni2euc_tbl);
  const auto *it = std::lower_bound(
      begin, end, u, [](const icv::ksx1001::code_pair &p, uint32_t key) { return p.from < key; });
  return it != end && it->from == u;
}

// Every character of the table, in table order.
inline const std::vector<uint32_t> &ksx1001_chars() {
  static const std::vector<uint32_t> v = [] {
    std::vector<uint32_t> all;
    for (const auto &p : icv::ksx1001::uni2euc_tbl) all.push_back(p.from);
    return all;
  }();
  return v;
}

// The characters whose EUC code is in rows first..last (0xA1-0xFE), in
// table order; with modern_syllables, only those of U+AC00-U+D7A3.
inline std::vector<uint32_t> ksx1001_rows(uint32_t first, uint32_t last,
                                          bool modern_syllables = false) {
  std::vector<uint32_t> v;
  for (const auto &p : icv::ksx1001::uni2euc_tbl) {
    const uint32_t row = p.to >> 8;
    if (row < first || row > last) continue;
    if (modern_syllables && (p.from < 0xAC00 || p.from > 0xD7A3)) continue;
    v.push_back(p.from);
  }
  return v;
}

// The 2350 syllables of the Hangul rows (0xB0-0xC8). The table also maps a
// few syllables into the user-defined row 0xC9, which other converters do
// not have.
inline const std::vector<uint32_t> &ksx1001_hangul() {
  static const std::vector<uint32_t> v = ksx1001_rows(0xB0, 0xC8, true);
  return v;
}

// Modern Hangul syllables the table lacks.
inline const std::vector<uint32_t> &hangul_lacking() {
  static const std::vector<uint32_t> v = [] {
    std::vector<uint32_t> out;
    for (uint32_t c = 0xAC00; c <= 0xD7A3; ++c)
      if (!in_ksx1001(c)) out.push_back(c);
    return out;
  }();
  return v;
}

}  // namespace icv::test
