// SPDX-License-Identifier: MIT
// The ASCII copies of simd_bytes.hpp 64 bytes at a time (AVX-512), then as
// wide as AVX2 goes: bytes as they stand, and 16-bit units narrowed.
// Included by simd_bytes.hpp, after the copies it widens.
#pragma once

#include <cstdint>

#include "kernel_variant.hpp"

namespace icv::engine::simd_bytes {

// The AVX-512 form of a copy, where it has one.
template <class Copy>
struct avx512_copy {
  static constexpr bool present = false;
};

#if ICV_HAVE_AVX512_KERNEL
template <ascii_stops S>
struct avx512_copy<byte_copy<S>> {
  static constexpr bool present = true;
  ICV_AVX512_TARGET static const unsigned char *copy(const unsigned char *p,
                                                     const unsigned char *end, unsigned char *&o,
                                                     const unsigned char *o_end,
                                                     bool nul_is_plain) {
    while (end - p >= 64 && o_end - o >= 64) {
      const __m512i v = _mm512_loadu_si512(p);
      uint64_t stop = _mm512_movepi8_mask(v);
      if constexpr (S == ascii_stops::iso2022_controls) {
        stop |= _mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8(iso2022kr::ESC)) |
                _mm512_cmpeq_epi8_mask(_mm512_and_si512(v, _mm512_set1_epi8(~1)),
                                       _mm512_set1_epi8(iso2022kr::SO));
      }
      if (!nul_is_plain) stop |= _mm512_testn_epi8_mask(v, v);
      if (stop != 0) break;
      _mm512_storeu_si512(o, v);
      p += 64;
      o += 64;
    }
    return byte_copy<S>::avx2(p, end, o, o_end, nul_is_plain);
  }
};

template <unit_order B>
struct avx512_copy<unit_narrowing<B>> {
  static constexpr bool present = true;
  // 64 units to 64 bytes per step.
  ICV_AVX512_TARGET static const unsigned char *copy(const unsigned char *p,
                                                     const unsigned char *end, unsigned char *&o,
                                                     const unsigned char *o_end,
                                                     bool nul_is_plain) {
    constexpr bool be = B == unit_order::big_endian;
    const __m512i non_ascii = _mm512_set1_epi16(static_cast<short>(be ? 0x80FF : 0xFF80));
    // The value bytes of 128 bytes of units, in order: byte j of the result
    // is byte 2j + be of the two registers.
    const __m512i value_bytes = _mm512_set_epi8(126 + be, 124 + be, 122 + be, 120 + be, 118 + be, 116 + be, 114 + be, 112 + be, 110 + be, 108 + be, 106 + be, 104 + be, 102 + be, 100 + be, 98 + be, 96 + be, 94 + be, 92 + be, 90 + be, 88 + be, 86 + be, 84 + be, 82 + be, 80 + be, 78 + be, 76 + be, 74 + be, 72 + be, 70 + be, 68 + be, 66 + be, 64 + be, 62 + be, 60 + be, 58 + be, 56 + be, 54 + be, 52 + be, 50 + be, 48 + be, 46 + be, 44 + be, 42 + be, 40 + be, 38 + be, 36 + be, 34 + be, 32 + be, 30 + be, 28 + be, 26 + be, 24 + be, 22 + be, 20 + be, 18 + be, 16 + be, 14 + be, 12 + be, 10 + be, 8 + be, 6 + be, 4 + be, 2 + be, 0 + be);
    while (end - p >= 128 && o_end - o >= 64) {
      const __m512i a = _mm512_loadu_si512(p);
      const __m512i b = _mm512_loadu_si512(p + 64);
      if (_mm512_test_epi16_mask(_mm512_or_si512(a, b), non_ascii) != 0) break;
      if (!nul_is_plain && (_mm512_testn_epi16_mask(a, a) | _mm512_testn_epi16_mask(b, b)) != 0)
        break;
      _mm512_storeu_si512(o, _mm512_permutex2var_epi8(a, value_bytes, b));
      p += 128;
      o += 64;
    }
    return unit_narrowing<B>::avx2(p, end, o, o_end, nul_is_plain);
  }
};
#endif

}  // namespace icv::engine::simd_bytes
