// SPDX-License-Identifier: MIT
// The ISO-2022-KR reader's AVX-512 kernel: the windows of
// iso2022kr_decode.hpp with a window's 64 bytes classified in one register
// (compares into mask registers, no movemask), ASCII stretches 64 bytes
// per step, and a plain window's characters packed by word compress: each
// half's pair indices compressed and looked up by one gather, then
// expanded among the half's ASCII characters.
#pragma once

#include <cstdint>

#include "iso2022kr_decode.hpp"
#include "kernel_variant.hpp"
#include "ksx1001_decode_index.hpp"
#include "simd_avx512.hpp"

namespace icv::engine::iso2022kr_decode {

#if ICV_HAVE_AVX512_KERNEL
struct classify_avx512 {
  // As classify_sse2's, 64 bytes at a time.
  ICV_AVX512_TARGET static size_t ascii_stretch(const unsigned char *q, size_t left,
                                                unsigned char *o, size_t room, bool nul_is_plain) {
    const __m512i esc = _mm512_set1_epi8(iso2022kr::ESC);
    const __m512i shift_bytes = _mm512_set1_epi8(iso2022kr::SO);
    const __m512i not_bit0 = _mm512_set1_epi8(~1);
    size_t k = 0;
    while (left - k >= 64 && room - 2 * k >= 128) {
      const __m512i x = _mm512_loadu_si512(q + k);
      __mmask64 stop = _mm512_movepi8_mask(x) | _mm512_cmpeq_epi8_mask(x, esc) |
                       _mm512_cmpeq_epi8_mask(_mm512_and_si512(x, not_bit0), shift_bytes);
      if (!nul_is_plain) stop |= _mm512_testn_epi8_mask(x, x);
      if (stop != 0) break;
      const __m512i lo = avx512::shift_words_left<8>(avx512::widen_bytes(avx512::lower_half(x)));
      const __m512i hi = avx512::shift_words_left<8>(avx512::widen_bytes(avx512::upper_half(x)));
      _mm512_storeu_si512(o + 2 * k, lo);
      _mm512_storeu_si512(o + 2 * k + 64, hi);
      k += 64;
    }
    return k;
  }

  // One half (32 offsets) of a plain window: its characters (`chars`) as
  // UCS-2BE at o, 64 bytes stored. False when a pair has no character.
  [[gnu::always_inline]] ICV_AVX512_TARGET static bool emit_half(__m512i bytes, __m512i next,
                                                                 uint32_t chars, uint32_t first,
                                                                 unsigned char *o) {
    // ASCII as a big-endian unit; a pair's index is its two bytes read
    // little-endian (first byte low), as the index takes them.
    const __m512i ascii = avx512::shift_words_left<8>(bytes);
    const __m512i index = _mm512_or_si512(bytes, avx512::shift_words_left<8>(next));
    const __m512i packed = _mm512_maskz_compress_epi16(chars, ascii);
    const __m256i pairs = avx512::lower_half(_mm512_maskz_compress_epi16(first, index));
    // A half holds at most 16 pairs; their entries fetched at once (each a
    // 4-byte read of which the low 2 count: indices stay below 0x7F7F).
    const auto count = static_cast<unsigned>(_mm_popcnt_u32(first));
    const __mmask16 lanes = static_cast<__mmask16>(_bzhi_u32(0xFFFF, count));
    const __m512i entries = _mm512_mask_i32gather_epi32(
        _mm512_setzero_si512(), lanes, avx512::widen_words(pairs),
        ksx1001::wire_pair_to_ucs2be.ucs2be, 2);
    const __m256i units = avx512::narrow_dwords(entries);
    if ((_mm256_testn_epi16_mask(units, units) & lanes) != 0) return false;
    const auto at_pairs = static_cast<__mmask32>(_pext_u32(first, chars));
    _mm512_storeu_si512(o, _mm512_mask_expand_epi16(packed, at_pairs, _mm512_castsi256_si512(units)));
    return true;
  }

  // Each half's characters in order; up to 128 bytes stored.
  ICV_AVX512_TARGET static bool emit(const unsigned char *q, uint64_t chars, uint64_t first,
                                     unsigned char *&o) {
    const __m512i x = _mm512_loadu_si512(q);
    const __m512i y = _mm512_loadu_si512(q + 1);
    const auto c0 = static_cast<uint32_t>(chars);
    const auto c1 = static_cast<uint32_t>(chars >> 32);
    const auto f0 = static_cast<uint32_t>(first);
    const auto f1 = static_cast<uint32_t>(first >> 32);
    const unsigned n0 = static_cast<unsigned>(_mm_popcnt_u32(c0));
    if (!emit_half(avx512::widen_bytes(avx512::lower_half(x)),
                   avx512::widen_bytes(avx512::lower_half(y)), c0, f0, o))
      return false;
    if (!emit_half(avx512::widen_bytes(avx512::upper_half(x)),
                   avx512::widen_bytes(avx512::upper_half(y)), c1, f1, o + 2 * n0))
      return false;
    o += 2 * static_cast<size_t>(_mm_popcnt_u64(chars));
    return true;
  }

  ICV_AVX512_TARGET static window_bits classify(const unsigned char *p, bool nul_is_plain) {
    const __m512i x = _mm512_loadu_si512(p);
    const __mmask64 so = _mm512_cmpeq_epi8_mask(x, _mm512_set1_epi8(iso2022kr::SO));
    const __mmask64 shift = so | _mm512_cmpeq_epi8_mask(x, _mm512_set1_epi8(iso2022kr::SI));
    __mmask64 not_plain =
        shift | _mm512_cmpeq_epi8_mask(x, _mm512_set1_epi8(iso2022kr::ESC)) | _mm512_movepi8_mask(x);
    if (!nul_is_plain) not_plain |= _mm512_testn_epi8_mask(x, x);
    // 0x21-0x7E: below 0x5E once 0x21 is taken off, unsigned.
    const __mmask64 pair = _mm512_cmplt_epu8_mask(_mm512_sub_epi8(x, _mm512_set1_epi8(0x21)),
                                                  _mm512_set1_epi8(0x5E));
    return {shift, so, ~not_plain, pair};
  }
};

template <class Sizes>
struct kernel<kernel_variant::avx512, Sizes> {
  ICV_AVX512_TARGET static void run(run_state &rs, const unsigned char *end,
                                    const unsigned char *o_end, bool nul_is_plain) {
    run_windows<classify_avx512, false, Sizes>(rs, end, o_end, nul_is_plain);
    run_units(rs, end, o_end, nul_is_plain);
  }
  ICV_AVX512_TARGET static void windows(run_state &rs, const unsigned char *end,
                                        const unsigned char *o_end, bool nul_is_plain) {
    run_windows<classify_avx512, true, Sizes>(rs, end, o_end, nul_is_plain);
  }
};
#endif

}  // namespace icv::engine::iso2022kr_decode
