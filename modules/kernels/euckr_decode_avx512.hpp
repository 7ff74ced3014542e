// SPDX-License-Identifier: MIT
// EUC-KR read into KS X 1001 table entries by AVX-512: windows of 32 bytes
// made only of ASCII and pairs of rows without empty cells, as the AVX2
// window does 16, the entries packed by word compress.
#pragma once

#include <cstdint>

#include "euckr_decode.hpp"
#include "kernel_variant.hpp"
#include "simd_avx512.hpp"
#include "window_decode_avx512.hpp"

namespace icv::engine::kernels {

#if ICV_HAVE_AVX512_KERNEL
template <>
struct avx512_window<euckr_decoder> {
  static constexpr bool present = true;
  // Each byte's entry as if a character began there (the last pair may end
  // a byte past the window), the lanes where one does picked out; the first
  // byte the second of a pair when carry is 1, carry becoming whether the
  // last pair ends past the window (as it was when the window is not
  // decoded).
  ICV_AVX512_TARGET static bool decode(const unsigned char *p, uint32_t &carry,
                                       unsigned char *entries, size_t &n) {
    const __m512i raw = _mm512_loadu_si512(p);
    const uint64_t high = _mm512_movepi8_mask(raw);
    uint32_t carry_out = carry;
    const auto leads = static_cast<uint32_t>(pair_leads<32>(high, carry_out));
    // A1-FE.
    const uint64_t good_byte = _mm512_cmplt_epu8_mask(
        _mm512_sub_epi8(raw, _mm512_set1_epi8(static_cast<char>(0xA1))), _mm512_set1_epi8(0x5E));
    const __m512i low_nibble = _mm512_set1_epi8(0x0F);
    const __m512i full_by_low = _mm512_maskz_broadcast_i32x4(static_cast<__mmask16>(0xFFFF), 
        _mm_loadu_si128(reinterpret_cast<const __m128i *>(euckr_pair_table.full_by_low)));
    const __m512i bit_of_high = _mm512_maskz_broadcast_i32x4(static_cast<__mmask16>(0xFFFF), 
        _mm_setr_epi8(0, 0, 0, 0, 0, 0, 0, 0, 1, 2, 4, 8, 16, 32, 64, -128));
    const __m512i high_nibble = _mm512_and_si512(_mm512_maskz_srli_epi16(~__mmask32{0}, raw, 4),
                                                 low_nibble);
    const uint64_t full_row = _mm512_test_epi8_mask(
        _mm512_shuffle_epi8(full_by_low, _mm512_and_si512(raw, low_nibble)),
        _mm512_shuffle_epi8(bit_of_high, high_nibble));
    const uint64_t pair_bytes = uint64_t{leads} | (uint64_t{leads} << 1);
    if ((pair_bytes & ~good_byte) != 0 || (leads & ~full_row) != 0) return false;
    const __m512i b0 = avx512::widen_bytes(avx512::lower_half(raw));
    const __m512i b1 =
        avx512::widen_bytes(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(p + 1)));
    // An ASCII byte's entry is itself; a pair's its two bytes without the
    // high bits, first byte lowest.
    const __m512i pair_entry =
        _mm512_and_si512(_mm512_or_si512(b0, avx512::shift_words_left<8>(b1)),
                         _mm512_set1_epi16(0x7F7F));
    const __m512i lanes =
        _mm512_mask_mov_epi16(b0, static_cast<__mmask32>(high), pair_entry);
    // A second byte carried in is high: not an ASCII lane.
    const auto picks = static_cast<__mmask32>((~high & 0xFFFFFFFF) | leads);
    _mm512_storeu_si512(entries + 2 * n, _mm512_maskz_compress_epi16(picks, lanes));
    n += static_cast<size_t>(_mm_popcnt_u32(picks));
    carry = carry_out;
    return true;
  }

  // The same window at p, none carried in; p advanced past it.
  ICV_AVX512_TARGET static bool decode(const unsigned char *&p, unsigned char *entries,
                                       size_t &n) {
    uint32_t carry = 0;
    if (!decode(static_cast<const unsigned char *>(p), carry, entries, n)) return false;
    p += 32 + carry;
    return true;
  }
};
#endif

}  // namespace icv::engine::kernels
