// SPDX-License-Identifier: MIT
// Vector pieces the run loops of both directions share: the copy of ASCII
// bytes as they stand, its stop tests, ASCII narrowed from 16-bit units to
// bytes and widened back, and the shuffles that pack chosen 16-bit lanes.
// Each copy goes 32 bytes at a time (AVX2), then 16 (SSE2), then one at a
// time, and stops before the first byte its test refuses.
#pragma once

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

#include "ISO2022-KR.hpp"
#include "kernel_variant.hpp"

namespace icv::engine::simd_bytes {

// A big-endian 16-bit unit (the kernels' units are UCS-2BE).
inline uint32_t load_be16(const unsigned char *p) {
  return (uint32_t{p[0]} << 8) | p[1];
}

// A word of up to 4 output bytes, first byte lowest, stored whole (the
// writers use 1 to 3 of them and go on over the rest).
inline void store_le32(unsigned char *o, uint32_t word) {
  if constexpr (std::endian::native != std::endian::little) word = __builtin_bswap32(word);
  std::memcpy(o, &word, 4);
}

// Which bytes an ASCII copy stops before besides 0x80-0xFF and NUL when a
// cycle decides about it: none, or also ESC, SO and SI (ISO-2022-KR's
// ASCII state, where those are not characters).
enum class ascii_stops { high_and_nul, iso2022_controls };

template <ascii_stops S>
inline bool plain_byte(unsigned char b, bool nul_is_plain) {
  if constexpr (S == ascii_stops::iso2022_controls) {
    if (b == iso2022kr::ESC || b == iso2022kr::SO || b == iso2022kr::SI) return false;
  }
  return b < 0x80 && (b != 0 || nul_is_plain);
}

#if ICV_HAVE_SSE2_KERNEL
// Whether any byte of `x` is one the copy stops before.
template <ascii_stops S>
inline bool any_stop_sse2(__m128i x, bool nul_is_plain) {
  __m128i stop = x;  // bit 7 of 0x80-0xFF
  if constexpr (S == ascii_stops::iso2022_controls) {
    const __m128i shift_bytes = _mm_set1_epi8(iso2022kr::SO);  // SO and SI differ only in bit 0
    stop = _mm_or_si128(
        stop, _mm_or_si128(_mm_cmpeq_epi8(x, _mm_set1_epi8(iso2022kr::ESC)),
                           _mm_cmpeq_epi8(_mm_andnot_si128(_mm_set1_epi8(1), x), shift_bytes)));
  }
  if (!nul_is_plain) stop = _mm_or_si128(stop, _mm_cmpeq_epi8(x, _mm_setzero_si128()));
  return _mm_movemask_epi8(stop) != 0;
}
#endif

#if ICV_HAVE_AVX2_KERNEL
template <ascii_stops S>
ICV_AVX2_TARGET inline bool any_stop_avx2(__m256i x, bool nul_is_plain) {
  __m256i stop = x;
  if constexpr (S == ascii_stops::iso2022_controls) {
    const __m256i shift_bytes = _mm256_set1_epi8(iso2022kr::SO);
    stop = _mm256_or_si256(
        stop, _mm256_or_si256(
                  _mm256_cmpeq_epi8(x, _mm256_set1_epi8(iso2022kr::ESC)),
                  _mm256_cmpeq_epi8(_mm256_andnot_si256(_mm256_set1_epi8(1), x), shift_bytes)));
  }
  if (!nul_is_plain) stop = _mm256_or_si256(stop, _mm256_cmpeq_epi8(x, _mm256_setzero_si256()));
  return _mm256_movemask_epi8(stop) != 0;
}
#endif

// Every ASCII copy below takes the input [p, end), the output [o, o_end)
// (o advanced past what it writes) and whether NUL is an ordinary
// character, and returns the input position after what it copied.

// ASCII bytes copied as they stand, up to the first byte S stops before.
template <ascii_stops S>
struct byte_copy {
  static const unsigned char *units(const unsigned char *p, const unsigned char *end,
                                    unsigned char *&o, const unsigned char *o_end,
                                    bool nul_is_plain) {
    while (p != end && o != o_end && plain_byte<S>(*p, nul_is_plain)) *o++ = *p++;
    return p;
  }
#if ICV_HAVE_SSE2_KERNEL
  static const unsigned char *sse2(const unsigned char *p, const unsigned char *end,
                                   unsigned char *&o, const unsigned char *o_end,
                                   bool nul_is_plain) {
    while (end - p >= 16 && o_end - o >= 16) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
      if (any_stop_sse2<S>(v, nul_is_plain)) break;
      _mm_storeu_si128(reinterpret_cast<__m128i *>(o), v);
      p += 16;
      o += 16;
    }
    return units(p, end, o, o_end, nul_is_plain);
  }
#endif
#if ICV_HAVE_AVX2_KERNEL
  ICV_AVX2_TARGET static const unsigned char *avx2(const unsigned char *p, const unsigned char *end,
                                                   unsigned char *&o, const unsigned char *o_end,
                                                   bool nul_is_plain) {
    while (end - p >= 32 && o_end - o >= 32) {
      const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p));
      if (any_stop_avx2<S>(v, nul_is_plain)) break;
      _mm256_storeu_si256(reinterpret_cast<__m256i *>(o), v);
      p += 32;
      o += 32;
    }
    return sse2(p, end, o, o_end, nul_is_plain);
  }
#endif
};

// The byte order of 16-bit units narrowed to ASCII bytes.
enum class unit_order { big_endian, little_endian };

// ASCII units (0x0000-0x007F, not U+0000 when a cycle decides about it)
// narrowed to one byte each; stops before the first other unit.
template <unit_order B>
struct unit_narrowing {
  static constexpr bool be = B == unit_order::big_endian;
  static const unsigned char *units(const unsigned char *p, const unsigned char *end,
                                    unsigned char *&o, const unsigned char *o_end,
                                    bool nul_is_plain) {
    constexpr int high = be ? 0 : 1;
    while (end - p >= 2 && o != o_end && p[high] == 0 && p[1 - high] < 0x80 &&
           (p[1 - high] != 0 || nul_is_plain)) {
      *o++ = p[1 - high];
      p += 2;
    }
    return p;
  }
#if ICV_HAVE_SSE2_KERNEL
  // 8 units at a time where it can.
  static const unsigned char *sse2(const unsigned char *p, const unsigned char *end,
                                   unsigned char *&o, const unsigned char *o_end,
                                   bool nul_is_plain) {
    // Lanes read little-endian: a big-endian unit has its value in the high byte.
    const __m128i non_ascii = _mm_set1_epi16(static_cast<short>(be ? 0x80FF : 0xFF80));
    const __m128i zero = _mm_setzero_si128();
    while (end - p >= 16 && o_end - o >= 8) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
      __m128i ascii = _mm_cmpeq_epi16(_mm_and_si128(v, non_ascii), zero);
      if (!nul_is_plain) ascii = _mm_andnot_si128(_mm_cmpeq_epi16(v, zero), ascii);
      if (_mm_movemask_epi8(ascii) != 0xFFFF) break;
      const __m128i low = be ? _mm_srli_epi16(v, 8) : v;
      _mm_storel_epi64(reinterpret_cast<__m128i *>(o), _mm_packus_epi16(low, low));
      p += 16;
      o += 8;
    }
    return units(p, end, o, o_end, nul_is_plain);
  }
#endif
#if ICV_HAVE_AVX2_KERNEL
  // 32 units to 32 bytes per step, then 8 per step.
  ICV_AVX2_TARGET static const unsigned char *avx2(const unsigned char *p, const unsigned char *end,
                                                   unsigned char *&o, const unsigned char *o_end,
                                                   bool nul_is_plain) {
    const __m256i non_ascii = _mm256_set1_epi16(static_cast<short>(be ? 0x80FF : 0xFF80));
    const __m256i zero = _mm256_setzero_si256();
    while (end - p >= 64 && o_end - o >= 32) {
      const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p));
      const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p + 32));
      if (!_mm256_testz_si256(_mm256_or_si256(a, b), non_ascii)) break;
      if (!nul_is_plain && !_mm256_testz_si256(_mm256_or_si256(_mm256_cmpeq_epi16(a, zero),
                                                               _mm256_cmpeq_epi16(b, zero)),
                                               _mm256_cmpeq_epi16(zero, zero)))
        break;
      const __m256i packed =
          be ? _mm256_packus_epi16(_mm256_srli_epi16(a, 8), _mm256_srli_epi16(b, 8))
             : _mm256_packus_epi16(a, b);
      _mm256_storeu_si256(reinterpret_cast<__m256i *>(o), _mm256_permute4x64_epi64(packed, 0xD8));
      p += 64;
      o += 32;
    }
    return sse2(p, end, o, o_end, nul_is_plain);
  }
#endif
};

// The same for the 32-bit units of UTF-32 (0x00-0x7F, not U+0000 when a
// cycle decides about it).
template <unit_order B>
struct unit32_narrowing {
  static constexpr bool little = B == unit_order::little_endian;
  static const unsigned char *units(const unsigned char *p, const unsigned char *end,
                                    unsigned char *&o, const unsigned char *o_end,
                                    bool nul_is_plain) {
    while (end - p >= 4 && o != o_end) {
      const uint32_t u = little ? uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 |
                                      uint32_t{p[3]} << 24
                                : uint32_t{p[3]} | uint32_t{p[2]} << 8 | uint32_t{p[1]} << 16 |
                                      uint32_t{p[0]} << 24;
      if (u >= 0x80 || (u == 0 && !nul_is_plain)) break;
      *o++ = static_cast<unsigned char>(u);
      p += 4;
    }
    return p;
  }
#if ICV_HAVE_SSE2_KERNEL
  // Lanes loaded little-endian: a big-endian unit has its value in the top byte.
  static constexpr int non_ascii_bits = little ? static_cast<int>(0xFFFFFF80u) : 0x80FFFFFF;
  // 8 units at a time where it can.
  static const unsigned char *sse2(const unsigned char *p, const unsigned char *end,
                                   unsigned char *&o, const unsigned char *o_end,
                                   bool nul_is_plain) {
    const __m128i non_ascii = _mm_set1_epi32(non_ascii_bits);
    const __m128i zero = _mm_setzero_si128();
    while (end - p >= 32 && o_end - o >= 8) {
      __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
      __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + 16));
      if (_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_and_si128(_mm_or_si128(a, b), non_ascii), zero)) !=
          0xFFFF)
        break;
      if (!nul_is_plain &&
          _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi32(a, zero), _mm_cmpeq_epi32(b, zero))) != 0)
        break;
      if constexpr (!little) {
        a = _mm_srli_epi32(a, 24);
        b = _mm_srli_epi32(b, 24);
      }
      const __m128i w = _mm_packs_epi32(a, b);
      _mm_storel_epi64(reinterpret_cast<__m128i *>(o), _mm_packus_epi16(w, w));
      p += 32;
      o += 8;
    }
    return units(p, end, o, o_end, nul_is_plain);
  }
#endif
#if ICV_HAVE_AVX2_KERNEL
  // 32 units to 32 bytes per step, then 8 per step.
  ICV_AVX2_TARGET static const unsigned char *avx2(const unsigned char *p, const unsigned char *end,
                                                   unsigned char *&o, const unsigned char *o_end,
                                                   bool nul_is_plain) {
    const __m256i non_ascii = _mm256_set1_epi32(non_ascii_bits);
    const __m256i zero = _mm256_setzero_si256();
    // The packs work within 128-bit lanes: the dwords of 4 bytes come out
    // as units 0-3, 8-11, 16-19, 24-27 | 4-7, 12-15, 20-23, 28-31.
    const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
    while (end - p >= 128 && o_end - o >= 32) {
      __m256i v[4];
      for (int k = 0; k < 4; ++k)
        v[k] = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p + 32 * k));
      const __m256i all = _mm256_or_si256(_mm256_or_si256(v[0], v[1]), _mm256_or_si256(v[2], v[3]));
      if (!_mm256_testz_si256(all, non_ascii)) break;
      if (!nul_is_plain) {
        const __m256i nul =
            _mm256_or_si256(_mm256_or_si256(_mm256_cmpeq_epi32(v[0], zero), _mm256_cmpeq_epi32(v[1], zero)),
                            _mm256_or_si256(_mm256_cmpeq_epi32(v[2], zero), _mm256_cmpeq_epi32(v[3], zero)));
        if (!_mm256_testz_si256(nul, nul)) break;
      }
      if constexpr (!little) {
        for (__m256i &x : v) x = _mm256_srli_epi32(x, 24);
      }
      const __m256i packed = _mm256_packus_epi16(_mm256_packs_epi32(v[0], v[1]),
                                                 _mm256_packs_epi32(v[2], v[3]));
      _mm256_storeu_si256(reinterpret_cast<__m256i *>(o),
                          _mm256_permutevar8x32_epi32(packed, order));
      p += 128;
      o += 32;
    }
    return sse2(p, end, o, o_end, nul_is_plain);
  }
#endif
};

}  // namespace icv::engine::simd_bytes

#include "simd_bytes_avx512.hpp"

namespace icv::engine::simd_bytes {

// A source's or a target's ASCII copy (byte_copy or unit_narrowing) as
// wide as the kernel V goes.
template <class Copy>
struct ascii_copy {
  template <kernel_variant V>
  static const unsigned char *copy_ascii(const unsigned char *p, const unsigned char *end,
                                         unsigned char *&o, const unsigned char *o_end,
                                         bool nul_is_plain) {
#if ICV_HAVE_AVX512_KERNEL
    if constexpr (V == kernel_variant::avx512 && avx512_copy<Copy>::present)
      return avx512_copy<Copy>::copy(p, end, o, o_end, nul_is_plain);
#endif
#if ICV_HAVE_AVX2_KERNEL
    if constexpr (runs_avx2(V)) return Copy::avx2(p, end, o, o_end, nul_is_plain);
#endif
#if ICV_HAVE_SSE2_KERNEL
    if constexpr (V != kernel_variant::generic) return Copy::sse2(p, end, o, o_end, nul_is_plain);
#endif
    return Copy::units(p, end, o, o_end, nul_is_plain);
  }
};

#if ICV_HAVE_SSE2_KERNEL
// 16 bytes at `in` as big-endian units (0x00 before each) at `w`.
[[gnu::always_inline]] inline void widen16_sse2(const unsigned char *in, unsigned char *w) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i *>(in));
  _mm_storeu_si128(reinterpret_cast<__m128i *>(w), _mm_unpacklo_epi8(zero, x));
  _mm_storeu_si128(reinterpret_cast<__m128i *>(w + 16), _mm_unpackhi_epi8(zero, x));
}
#endif

#if ICV_HAVE_AVX2_KERNEL
// 32 bytes as big-endian units at `w`.
[[gnu::always_inline]] ICV_AVX2_TARGET inline void widen32_avx2(__m256i x, unsigned char *w) {
  const __m256i zero = _mm256_setzero_si256();
  const __m256i lanes = _mm256_permute4x64_epi64(x, 0xD8);  // 0-7, 16-23 | 8-15, 24-31
  _mm256_storeu_si256(reinterpret_cast<__m256i *>(w), _mm256_unpacklo_epi8(zero, lanes));
  _mm256_storeu_si256(reinterpret_cast<__m256i *>(w + 32), _mm256_unpackhi_epi8(zero, lanes));
}
#endif

// Packing 8 16-bit lanes by a mask: for each mask, the byte shuffle that
// moves the chosen lanes to the front, in order, each with its two bytes
// swapped or not; the rest of the shuffle clears.
struct lane_shuffles {
  std::array<std::array<uint8_t, 16>, 256> shuffle;
};

constexpr lane_shuffles build_lane_shuffles(bool swap_bytes) {
  lane_shuffles t{};
  const unsigned first = swap_bytes ? 1 : 0;
  for (unsigned mask = 0; mask < 256; ++mask) {
    unsigned at = 0;
    for (unsigned lane = 0; lane < 8; ++lane) {
      if (((mask >> lane) & 1) == 0) continue;
      t.shuffle[mask][at++] = static_cast<uint8_t>(2 * lane + first);
      t.shuffle[mask][at++] = static_cast<uint8_t>(2 * lane + 1 - first);
    }
    while (at < 16) t.shuffle[mask][at++] = 0x80;
  }
  return t;
}

}  // namespace icv::engine::simd_bytes
