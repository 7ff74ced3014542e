// SPDX-License-Identifier: MIT
// UTF-8 written from UCS-2BE units (BMP characters, no surrogates), one
// unit at a time with selects, or 8 per AVX2 step.
#pragma once

#include <cstdint>

#include "kernel_variant.hpp"
#include "simd_bytes.hpp"
#include "word_compaction.hpp"

namespace icv::engine::kernels {

// UTF-8 of one unit: one to three bytes, the form chosen by masks (no
// branch to mispredict where ASCII words and Hangul alternate), stored as
// a 4-byte word.
inline unsigned char *write_utf8_units(const unsigned char *u, const unsigned char *u_end,
                                       unsigned char *o) {
  for (; u != u_end; u += 2) {
    const uint32_t c = simd_bytes::load_be16(u);
    const uint32_t two = 0u - static_cast<uint32_t>(c >= 0x80);
    const uint32_t three = 0u - static_cast<uint32_t>(c >= 0x800);
    const uint32_t w2 = (0xC0 | c >> 6) | ((0x80 | (c & 0x3F)) << 8);
    const uint32_t w3 =
        (0xE0 | c >> 12) | ((0x80 | (c >> 6 & 0x3F)) << 8) | ((0x80 | (c & 0x3F)) << 16);
    simd_bytes::store_le32(o, (c & ~two) | (w2 & two & ~three) | (w3 & three));
    o += 1 + (two & 1) + (three & 1);
  }
  return o;
}

#if ICV_HAVE_AVX2_KERNEL
// 8 units per step: each one's word built in a 32-bit lane, then each four
// words packed by the shuffle of their lengths (word_compaction.hpp).
// Stores 16 bytes at a time.
ICV_AVX2_TARGET inline unsigned char *write_utf8_avx2(const unsigned char *u,
                                                      const unsigned char *u_end,
                                                      unsigned char *o) {
  const __m128i swap_bytes = _mm_setr_epi8(1, 0, 3, 2, 5, 4, 7, 6, 9, 8, 11, 10, 13, 12, 15, 14);
  const __m256i x3f = _mm256_set1_epi32(0x3F);
  const __m256i x7f = _mm256_set1_epi32(0x7F);
  const __m256i x7ff = _mm256_set1_epi32(0x7FF);
  const __m256i lead2 = _mm256_set1_epi32(0x80C0);
  const __m256i lead3 = _mm256_set1_epi32(0x8080E0);
  const auto *const shuf = compaction_table.shuffle.data();
  const uint8_t *const len = compaction_table.length.data();
  while (u_end - u >= 16) {
    const __m256i c = _mm256_cvtepu16_epi32(
        _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i *>(u)), swap_bytes));
    const __m256i two = _mm256_cmpgt_epi32(c, x7f);
    const __m256i three = _mm256_cmpgt_epi32(c, x7ff);
    const __m256i low6 = _mm256_and_si256(c, x3f);
    const __m256i mid6 = _mm256_and_si256(_mm256_srli_epi32(c, 6), x3f);
    const __m256i w2 = _mm256_or_si256(
        lead2, _mm256_or_si256(_mm256_srli_epi32(c, 6), _mm256_slli_epi32(low6, 8)));
    const __m256i w3 = _mm256_or_si256(
        lead3,
        _mm256_or_si256(_mm256_srli_epi32(c, 12),
                        _mm256_or_si256(_mm256_slli_epi32(mid6, 8), _mm256_slli_epi32(low6, 16))));
    const __m256i w = _mm256_blendv_epi8(_mm256_blendv_epi8(c, w2, two), w3, three);
    const auto m2 = static_cast<unsigned>(_mm256_movemask_ps(_mm256_castsi256_ps(two)));
    const auto m3 = static_cast<unsigned>(_mm256_movemask_ps(_mm256_castsi256_ps(three)));
    const unsigned i0 = (m2 & 0xF) | ((m3 & 0xF) << 4);
    const unsigned i1 = (m2 >> 4) | (m3 & 0xF0);
    _mm_storeu_si128(
        reinterpret_cast<__m128i *>(o),
        _mm_shuffle_epi8(_mm256_castsi256_si128(w),
                         _mm_loadu_si128(reinterpret_cast<const __m128i *>(shuf + i0))));
    o += len[i0];
    _mm_storeu_si128(
        reinterpret_cast<__m128i *>(o),
        _mm_shuffle_epi8(_mm256_extracti128_si256(w, 1),
                         _mm_loadu_si128(reinterpret_cast<const __m128i *>(shuf + i1))));
    o += len[i1];
    u += 16;
  }
  return write_utf8_units(u, u_end, o);
}
#endif

}  // namespace icv::engine::kernels

#include "utf8_encode_avx512.hpp"

namespace icv::engine::kernels {

// The units [u, u_end) as UTF-8 at o, by the kernel V; stores up to 16
// bytes past what it writes. Returns the end.
template <kernel_variant V>
inline unsigned char *write_utf8(const unsigned char *u, const unsigned char *u_end,
                                 unsigned char *o) {
#if ICV_HAVE_AVX512_KERNEL
  if constexpr (V == kernel_variant::avx512) return write_utf8_avx512(u, u_end, o);
#endif
#if ICV_HAVE_AVX2_KERNEL
  if constexpr (runs_avx2(V)) return write_utf8_avx2(u, u_end, o);
#endif
  return write_utf8_units(u, u_end, o);
}

}  // namespace icv::engine::kernels
