// SPDX-License-Identifier: MIT
// UTF-8 written from UCS-2BE units by AVX-512: 16 units per step, each
// one's word built in a 32-bit lane as in the AVX2 kernel, the used bytes
// packed by one byte compress and stored under a mask (nothing past them).
// Included by utf8_encode.hpp, whose one-unit writer takes the last units.
#pragma once

#include <cstdint>

#include "kernel_variant.hpp"
#include "simd_avx512.hpp"

namespace icv::engine::kernels {

#if ICV_HAVE_AVX512_KERNEL
ICV_AVX512_TARGET inline unsigned char *write_utf8_avx512(const unsigned char *u,
                                                          const unsigned char *u_end,
                                                          unsigned char *o) {
  const __m256i swap_bytes = _mm256_setr_epi8(1, 0, 3, 2, 5, 4, 7, 6, 9, 8, 11, 10, 13, 12, 15, 14,
                                              1, 0, 3, 2, 5, 4, 7, 6, 9, 8, 11, 10, 13, 12, 15, 14);
  const __m512i x3f = _mm512_set1_epi32(0x3F);
  const __m512i x7f = _mm512_set1_epi32(0x7F);
  const __m512i x7ff = _mm512_set1_epi32(0x7FF);
  const __m512i lead2 = _mm512_set1_epi32(0x80C0);
  const __m512i lead3 = _mm512_set1_epi32(0x8080E0);
  // Bytes used of each word: one, a second from U+0080, a third from U+0800.
  constexpr uint64_t first_bytes = 0x1111111111111111;
  constexpr uint64_t second_bytes = 0x2222222222222222;
  constexpr uint64_t third_bytes = 0x4444444444444444;
  while (u_end - u >= 32) {
    const __m512i c = avx512::widen_words(
        _mm256_shuffle_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(u)), swap_bytes));
    const __mmask16 two = _mm512_cmpgt_epu32_mask(c, x7f);
    const __mmask16 three = _mm512_cmpgt_epu32_mask(c, x7ff);
    const __m512i low6 = _mm512_and_si512(c, x3f);
    const __m512i mid6 = _mm512_and_si512(avx512::shift_dwords_right<6>(c), x3f);
    const __m512i w2 = _mm512_ternarylogic_epi32(lead2, avx512::shift_dwords_right<6>(c),
                                                 avx512::shift_dwords_left<8>(low6), 0xFE);
    const __m512i w3 = _mm512_ternarylogic_epi32(
        lead3, avx512::shift_dwords_right<12>(c),
        _mm512_or_si512(avx512::shift_dwords_left<8>(mid6), avx512::shift_dwords_left<16>(low6)),
        0xFE);
    const __m512i w = _mm512_mask_mov_epi32(_mm512_mask_mov_epi32(c, two, w2), three, w3);
    const uint64_t used =
        first_bytes | _pdep_u64(two, second_bytes) | _pdep_u64(three, third_bytes);
    const auto n = static_cast<unsigned>(_mm_popcnt_u64(used));
    _mm512_mask_storeu_epi8(o, _bzhi_u64(~uint64_t{0}, n), _mm512_maskz_compress_epi8(used, w));
    o += n;
    u += 32;
  }
  return write_utf8_units(u, u_end, o);
}
#endif

}  // namespace icv::engine::kernels
