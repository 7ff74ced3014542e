// SPDX-License-Identifier: MIT
// glibc's INTERNAL (UCS-4 in the machine's order) as a source of the run
// loop into ISO-2022-KR and as a target of the run loop out of it, so that
// the pivot steps convert runs of common characters as the direct pairs do.
#pragma once

#include <cstdint>
#include <cstring>

#include "from_iso2022kr_run.hpp"
#include "kernel_variant.hpp"
#include "ksx1001.hpp"
#include "to_iso2022kr_run.hpp"

namespace icv::gconv {

inline uint32_t internal_unit(const unsigned char *p) {
  uint32_t u;
  std::memcpy(&u, p, sizeof u);
  return u;
}

// A source for to_iso2022kr::run_of: ASCII copied a unit at a time, BMP
// characters as UCS-2BE units for the encoder's kernels, up to anything a
// cycle decides on (a value beyond U+FFFF or a surrogate, U+FEFF, a U+3400
// twin, which is no syllable in today's Unicode).
struct internal_source : engine::to_iso2022kr::decoding_source<internal_source> {
  static constexpr bool in_place = false;
  static constexpr bool yields_entries = false;
  // Characters ISO-2022-KR lacks are left to cycles (the step counts them
  // by character there), never taken by the run.
  static constexpr bool utf8_lengths = false;
  static size_t bytes_of(uint32_t, unsigned char *) { return 0; }
  static bool lacking_char(const unsigned char *, const unsigned char *, uint32_t &, size_t &) {
    return false;
  }

  template <engine::kernel_variant>
  static const unsigned char *copy_ascii(const unsigned char *p, const unsigned char *end,
                                         unsigned char *&o, const unsigned char *o_end,
                                         bool nul_is_plain) {
    while (end - p >= 4 && o != o_end) {
      const uint32_t u = internal_unit(p);
      if (u >= 0x80 || (u == 0 && !nul_is_plain)) break;
      *o++ = static_cast<unsigned char>(u);
      p += 4;
    }
    return p;
  }

  template <engine::kernel_variant V>
  static size_t decode(const unsigned char *&p, const unsigned char *end, unsigned char *units,
                       size_t max) {
    size_t n = 0;
#if ICV_HAVE_AVX2_KERNEL
    if constexpr (engine::runs_avx2(V)) n = decode_avx2(p, end, units, max);
#endif
    while (n < max && end - p >= 4) {
      const uint32_t u = internal_unit(p);
      // A character of the table (no surrogate, nor U+FEFF, has bytes
      // there) that is no twin goes on at once; anything else is looked at
      // in full.
      const bool common = u <= 0xFFFF && ksx1001::bmp_to_wire.wire[u] != 0 && !ksx1001::is_twin(u);
      if (!common && (u > 0xFFFF || (u >= 0xD800 && u <= 0xDFFF) || u == 0xFEFF ||
                      ksx1001::is_twin(u) || engine::to_iso2022kr::lacks(u, true)))
        break;
      units[2 * n] = static_cast<unsigned char>(u >> 8);
      units[2 * n + 1] = static_cast<unsigned char>(u);
      ++n;
      p += 4;
    }
    return n;
  }
  static size_t length_of(const unsigned char *, size_t n) { return 4 * n; }

#if ICV_HAVE_AVX2_KERNEL
  // Groups of 8 units that are all characters of KS X 1001 (the table has
  // bytes for them; no twin), as UCS-2BE units; stops before the first
  // group with anything else, which the loop above takes a unit at a time.
  ICV_AVX2_TARGET static size_t decode_avx2(const unsigned char *&p, const unsigned char *end,
                                            unsigned char *units, size_t max) {
    // The table's 32-bit words hold two entries: the word of u >> 1, its
    // half chosen by u's low bit, so no load passes the table's end.
    const auto *words = reinterpret_cast<const int *>(ksx1001::bmp_to_wire.wire);
    const __m256i bmp_max = _mm256_set1_epi32(0xFFFF);
    const __m256i twin_first = _mm256_set1_epi32(static_cast<int>(ksx1001::twin_first));
    const __m256i twin_span =
        _mm256_set1_epi32(static_cast<int>(ksx1001::twin_last - ksx1001::twin_first));
    const __m256i one = _mm256_set1_epi32(1);
    const __m256i low16 = _mm256_set1_epi32(0xFFFF);
    // Each lane's four units to 8 bytes, high byte first.
    const __m256i to_be = _mm256_setr_epi8(1, 0, 5, 4, 9, 8, 13, 12, -1, -1, -1, -1, -1, -1, -1, -1,
                                           1, 0, 5, 4, 9, 8, 13, 12, -1, -1, -1, -1, -1, -1, -1, -1);
    size_t n = 0;
    while (max - n >= 8 && end - p >= 32) {
      const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p));
      const __m256i in_bmp = _mm256_cmpeq_epi32(_mm256_max_epu32(v, bmp_max), bmp_max);
      if (_mm256_movemask_epi8(in_bmp) != -1) break;
      const __m256i d = _mm256_sub_epi32(v, twin_first);
      const __m256i twin = _mm256_cmpeq_epi32(_mm256_min_epu32(d, twin_span), d);
      const __m256i w = _mm256_i32gather_epi32(words, _mm256_srli_epi32(v, 1), 4);
      const __m256i half = _mm256_slli_epi32(_mm256_and_si256(v, one), 4);
      const __m256i entry = _mm256_and_si256(_mm256_srlv_epi32(w, half), low16);
      const __m256i none = _mm256_cmpeq_epi32(entry, _mm256_setzero_si256());
      if (_mm256_movemask_epi8(_mm256_or_si256(twin, none)) != 0) break;
      const __m256i be = _mm256_permute4x64_epi64(_mm256_shuffle_epi8(v, to_be), 0x08);
      _mm_storeu_si128(reinterpret_cast<__m128i *>(units + 2 * n), _mm256_castsi256_si128(be));
      n += 8;
      p += 32;
    }
    return n;
  }
#endif
};

// A target for from_iso2022kr::run_of: each UCS-2BE unit as four bytes.
struct internal_target {
  static constexpr bool in_place = false;
  static constexpr bool ascii_as_is = false;
  static constexpr size_t max_bytes = 4;
  template <engine::kernel_variant V>
  static unsigned char *write(const unsigned char *u, const unsigned char *u_end,
                              unsigned char *o) {
#if ICV_HAVE_AVX2_KERNEL
    if constexpr (engine::runs_avx2(V)) o = write_avx2(u, u_end, o);
#endif
    for (; u != u_end; u += 2, o += 4) {
      const uint32_t c = (uint32_t{u[0]} << 8) | u[1];
      std::memcpy(o, &c, sizeof c);
    }
    return o;
  }

#if ICV_HAVE_AVX2_KERNEL
  // 8 units at a time: bytes swapped, widened to 32 bits; writes only the
  // units' own 32 bytes.
  ICV_AVX2_TARGET static unsigned char *write_avx2(const unsigned char *&u,
                                                   const unsigned char *u_end, unsigned char *o) {
    const __m128i swap = _mm_setr_epi8(1, 0, 3, 2, 5, 4, 7, 6, 9, 8, 11, 10, 13, 12, 15, 14);
    for (; u_end - u >= 16; u += 16, o += 32) {
      const __m128i be = _mm_loadu_si128(reinterpret_cast<const __m128i *>(u));
      _mm256_storeu_si256(reinterpret_cast<__m256i *>(o),
                          _mm256_cvtepu16_epi32(_mm_shuffle_epi8(be, swap)));
    }
    return o;
  }
#endif
};

}  // namespace icv::gconv
