// SPDX-License-Identifier: MIT
// What the fuzzers' models know of Hangul in pieces: conjoining jamo that a
// converter into KS X 1001 writes as the syllable they spell, and make-up
// sequences that an ISO-2022-KR reader reads as one.
#pragma once

#include <cstdint>
#include <vector>

#include "ksx1001.hpp"

namespace icv::fuzz {

constexpr bool is_leading_jamo(uint32_t u) {
  return u >= 0x1100 && u <= 0x1112;
}
constexpr bool is_vowel_jamo(uint32_t u) {
  return u >= 0x1161 && u <= 0x1175;
}
constexpr bool is_trailing_jamo(uint32_t u) {
  return u >= 0x11A8 && u <= 0x11C2;
}

// How many of the characters at v[i..] a composing converter takes as one
// syllable (1: none), and the syllable.
inline size_t jamo_run(const std::vector<uint32_t> &v, size_t i, uint32_t *syllable) {
  if (i + 1 >= v.size() || !is_leading_jamo(v[i]) || !is_vowel_jamo(v[i + 1])) return 1;
  const size_t n = i + 2 < v.size() && is_trailing_jamo(v[i + 2]) ? 3 : 2;
  *syllable = 0xAC00 + ((v[i] - 0x1100) * 21 + (v[i + 1] - 0x1161)) * 28 +
              (n == 3 ? v[i + 2] - 0x11A7 : 0);
  return n;
}

// Characters written to ISO-2022-KR one after the other, as its reader
// gives them back: where the filler and three jamo of KS X 1001 (codes by
// `code_of`) spell a syllable, that syllable.
template <class CodeOf>
std::vector<uint32_t> as_read_back(const std::vector<uint32_t> &v, CodeOf code_of) {
  std::vector<uint32_t> out;
  for (size_t i = 0; i < v.size(); ++i) {
    if (code_of(v[i]) == ksx1001::makeup::filler_code && i + 3 < v.size()) {
      unsigned char pairs[6];
      bool two_bytes = true;
      for (size_t k = 0; k < 3; ++k) {
        const uint32_t c = code_of(v[i + 1 + k]);
        two_bytes = two_bytes && c > 0xFF && c <= 0xFFFF;
        pairs[2 * k] = static_cast<unsigned char>(c >> 8);
        pairs[2 * k + 1] = static_cast<unsigned char>(c);
      }
      uint32_t s = 0;
      if (two_bytes && ksx1001::makeup::read_after_filler(pairs, 6, 0, &s) ==
                           ksx1001::makeup::outcome::syllable) {
        out.push_back(s);
        i += 3;
        continue;
      }
    }
    out.push_back(v[i]);
  }
  return out;
}

}  // namespace icv::fuzz
