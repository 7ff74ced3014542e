// SPDX-License-Identifier: MIT
// EUC-KR written from the ISO-2022-KR reader's units by AVX-512: 16 units
// per step, their KS X 1001 codes fetched by one gather, the high bits set
// on two-byte codes and the used bytes packed by byte compress, stored
// under a mask. Included by euckr_encode.hpp, whose one-unit writer takes
// the last units. And the same for any unit through a table of EUC-KR or
// CP949 codes, characters without a code settled by the caller.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>

#include "kernel_variant.hpp"
#include "ksx1001.hpp"
#include "simd_avx512.hpp"

namespace icv::engine::kernels {

#if ICV_HAVE_AVX512_KERNEL
// Writes whole steps of the units [u, u_end) at o (advanced); returns
// where the units left to the one-unit writer begin.
ICV_AVX512_TARGET inline const unsigned char *write_euckr_avx512(const unsigned char *u,
                                                                 const unsigned char *u_end,
                                                                 unsigned char *&o) {
  const __m256i swap_bytes = _mm256_setr_epi8(1, 0, 3, 2, 5, 4, 7, 6, 9, 8, 11, 10, 13, 12, 15, 14,
                                              1, 0, 3, 2, 5, 4, 7, 6, 9, 8, 11, 10, 13, 12, 15, 14);
  const __m512i low16 = _mm512_set1_epi32(0xFFFF);
  constexpr uint64_t first_bytes = 0x1111111111111111;
  constexpr uint64_t second_bytes = 0x2222222222222222;
  while (u_end - u >= 32) {
    const __m512i c = avx512::widen_words(
        _mm256_shuffle_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(u)), swap_bytes));
    // (No unit here is U+FFFF; its lane would not be fetched, so that no
    // read goes past the table.)
    const __mmask16 fetch = _mm512_cmpneq_epi32_mask(c, low16);
    const __m512i wire = _mm512_and_si512(
        _mm512_mask_i32gather_epi32(_mm512_setzero_si512(), fetch, c, ksx1001::bmp_to_wire.wire, 2),
        low16);
    const __mmask16 two = _mm512_cmpgt_epu32_mask(wire, _mm512_set1_epi32(0xFF));
    const __m512i words = _mm512_mask_or_epi32(wire, two, wire, _mm512_set1_epi32(0x8080));
    const uint64_t used = first_bytes | _pdep_u64(two, second_bytes);
    const auto n = static_cast<unsigned>(_mm_popcnt_u64(used));
    _mm512_mask_storeu_epi8(o, _bzhi_u64(~uint64_t{0}, n), _mm512_maskz_compress_epi8(used, words));
    o += n;
    u += 32;
  }
  return u;
}

// Writes the units [u, u_end) by `table` (a 16-bit code for every BMP
// value, first byte lowest, 0 for none; a code above 0xFF takes two
// bytes), 16 per step, the last step under a mask: the codes gathered, the
// used bytes packed by byte compress and stored under a mask, so nothing
// past them is stored. A lane whose code is 0 goes to settle(c, code),
// which gives it a code (0 writes one byte 0) or, false, stops the writer
// before it. Returns where the writer stopped (u_end if it did not).
template <class Settle>
ICV_AVX512_TARGET inline const unsigned char *write_codes_avx512(const unsigned char *u,
                                                                 const unsigned char *u_end,
                                                                 unsigned char *&o,
                                                                 const uint16_t *table,
                                                                 Settle &&settle) {
  const __m512i low16 = _mm512_set1_epi32(0xFFFF);
  constexpr uint64_t first_bytes = 0x1111111111111111;
  constexpr uint64_t second_bytes = 0x2222222222222222;
  while (u != u_end) {
    const auto left = static_cast<size_t>(u_end - u) / 2;
    if (left >= 32) {
      // 32 units of ASCII (markup, Latin text) narrowed to their bytes at
      // once. (U+0000 is among them only where it is plain: the run stops
      // before it otherwise.)
      const __m512i v = _mm512_loadu_si512(u);
      // Big-endian units read as native lanes: the value's byte high.
      if (_mm512_test_epi16_mask(v, _mm512_set1_epi16(static_cast<short>(0x80FF))) == 0) {
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(o),
                            _mm512_maskz_cvtepi16_epi8(~__mmask32{0}, _mm512_srli_epi16(v, 8)));
        o += 32;
        u += 64;
        continue;
      }
    }
    __mmask16 lanes = left >= 16 ? __mmask16{0xFFFF} : static_cast<__mmask16>((1u << left) - 1);
    // Big-endian units as 32-bit values: the bytes of each swapped.
    const __m256i be = _mm256_maskz_loadu_epi16(lanes, u);
    const __m512i c = avx512::widen_words(_mm256_or_si256(_mm256_srli_epi16(be, 8),
                                                          _mm256_slli_epi16(be, 8)));
    // A lane of U+FFFF is not fetched (its 4 bytes would end past the
    // table): its code stays 0, as for any character without one.
    const __mmask16 fetch = _mm512_mask_cmpneq_epi32_mask(lanes, c, low16);
    __m512i code = _mm512_and_si512(
        _mm512_mask_i32gather_epi32(_mm512_setzero_si512(), fetch, c, table, 2), low16);
    const __mmask16 none = _mm512_mask_cmpeq_epi32_mask(lanes, code, _mm512_setzero_si512());
    bool stopped = false;
    if (none != 0) [[unlikely]] {
      alignas(64) uint32_t codes[16];
      alignas(64) uint32_t values[16];
      _mm512_store_si512(codes, code);
      _mm512_store_si512(values, c);
      for (uint32_t z = none; z != 0; z &= z - 1) {
        const auto k = static_cast<unsigned>(std::countr_zero(z));
        if (!settle(values[k], codes[k])) {
          lanes = static_cast<__mmask16>(lanes & ((1u << k) - 1));
          stopped = true;
          break;
        }
      }
      code = _mm512_load_si512(codes);
    }
    const __mmask16 two = _mm512_mask_cmpgt_epu32_mask(lanes, code, _mm512_set1_epi32(0xFF));
    const uint64_t used = _pdep_u64(lanes, first_bytes) | _pdep_u64(two, second_bytes);
    const auto n = static_cast<unsigned>(_mm_popcnt_u64(used));
    _mm512_mask_storeu_epi8(o, _bzhi_u64(~uint64_t{0}, n), _mm512_maskz_compress_epi8(used, code));
    o += n;
    u += 2 * static_cast<size_t>(_mm_popcnt_u32(lanes));
    if (stopped) break;
  }
  return u;
}
#endif

}  // namespace icv::engine::kernels
