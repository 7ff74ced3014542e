// SPDX-License-Identifier: MIT
// UTF-8 read into UCS-2BE units by AVX-512: windows of 32 bytes made only
// of ASCII, two- and three-byte forms, as the AVX2 window does 16, their
// units packed by word compress.
#pragma once

#include <cstdint>

#include "UTF-8.hpp"
#include "kernel_variant.hpp"
#include "ksx1001.hpp"
#include "simd_avx512.hpp"
#include "utf8_decode.hpp"
#include "window_decode_avx512.hpp"

namespace icv::engine::kernels {

#if ICV_HAVE_AVX512_KERNEL
template <>
struct avx512_window<utf8_decoder> {
  static constexpr bool present = true;
  // Every byte's value as if a character began there (the last one may end
  // 2 bytes past the window), the lanes where one does picked out; a
  // four-byte form, a stray byte, an overlong form, a surrogate, the
  // signature or a U+3400 twin leaves the window to the narrower decoders.
  ICV_AVX512_TARGET static bool decode(const unsigned char *&p, unsigned char *units, size_t &n) {
    const __m512i raw = _mm512_loadu_si512(p);
    const uint64_t ascii = ~_mm512_movepi8_mask(raw);
    const uint64_t lead2 = _mm512_cmpeq_epi8_mask(
        _mm512_and_si512(raw, _mm512_set1_epi8(static_cast<char>(0xE0))),
        _mm512_set1_epi8(static_cast<char>(0xC0)));
    const uint64_t lead = _mm512_cmpeq_epi8_mask(
        _mm512_and_si512(raw, _mm512_set1_epi8(static_cast<char>(0xF0))),
        _mm512_set1_epi8(static_cast<char>(0xE0)));
    const uint64_t cont = _mm512_cmpeq_epi8_mask(
        _mm512_and_si512(raw, _mm512_set1_epi8(static_cast<char>(0xC0))),
        _mm512_set1_epi8(static_cast<char>(0x80)));
    constexpr uint64_t window = 0xFFFFFFFF;
    const uint64_t starts = (ascii | lead2 | lead) & window;
    const uint64_t expected =
        ((lead2 & window) << 1) | ((lead & window) << 1) | ((lead & window) << 2);
    // Every byte a start or an expected continuation, and the other way round.
    if (((starts | cont) & window) != window || (expected & ~cont) != 0 ||
        (cont & window & ~expected) != 0)
      return false;
    const __m512i b0 = avx512::widen_bytes(avx512::lower_half(raw));
    const __m512i b1 =
        avx512::widen_bytes(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(p + 1)));
    const __m512i b2 =
        avx512::widen_bytes(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(p + 2)));
    const __m512i low6 = _mm512_set1_epi16(0x3F);
    const auto is_lead = static_cast<__mmask32>(lead);
    const auto is_lead2 = static_cast<__mmask32>(lead2);
    const __m512i two = _mm512_or_si512(
        avx512::shift_words_left<6>(_mm512_and_si512(b0, _mm512_set1_epi16(0x1F))),
        _mm512_and_si512(b1, low6));
    const __m512i three = _mm512_ternarylogic_epi32(
        avx512::shift_words_left<12>(b0), avx512::shift_words_left<6>(_mm512_and_si512(b1, low6)),
        _mm512_and_si512(b2, low6), 0xFE);
    const __m512i u =
        _mm512_mask_mov_epi16(_mm512_mask_mov_epi16(b0, is_lead2, two), is_lead, three);
    const __mmask32 bad =
        _mm512_mask_cmple_epu16_mask(is_lead2, u, _mm512_set1_epi16(0x007F)) |
        _mm512_mask_cmple_epu16_mask(is_lead, u, _mm512_set1_epi16(0x07FF)) |
        _mm512_mask_cmplt_epu16_mask(
            is_lead, _mm512_sub_epi16(u, _mm512_set1_epi16(static_cast<short>(0xD800))),
            _mm512_set1_epi16(0x0800)) |
        _mm512_mask_cmpeq_epi16_mask(is_lead, u,
                                     _mm512_set1_epi16(static_cast<short>(utf8::signature))) |
        _mm512_mask_cmple_epu16_mask(
            is_lead, _mm512_sub_epi16(u, _mm512_set1_epi16(ksx1001::twin_first)),
            _mm512_set1_epi16(ksx1001::twin_last - ksx1001::twin_first));
    if (bad != 0) return false;
    // Big-endian units: each lane's two bytes swapped.
    const __m512i swapped = _mm512_shldi_epi16(u, u, 8);
    _mm512_storeu_si512(units + 2 * n,
                        _mm512_maskz_compress_epi16(static_cast<__mmask32>(starts), swapped));
    n += static_cast<size_t>(_mm_popcnt_u64(starts));
    p += 32 + static_cast<size_t>(_mm_popcnt_u64(expected >> 32));
    return true;
  }
};
#endif

}  // namespace icv::engine::kernels
