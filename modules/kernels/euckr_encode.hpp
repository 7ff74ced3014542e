// SPDX-License-Identifier: MIT
// EUC-KR written from UCS-2BE units that the ISO-2022-KR reader's kernels
// give (ASCII and KS X 1001 characters): each character's KS X 1001 code
// with the high bits set, looked up from its value as the writer's mapping
// does (a few codes decode to a character whose code is another). And the
// vector writers of any unit through a table of codes (EUC-KR and CP949
// from every source), which leave characters without a code to the caller.
#pragma once

#include <bit>
#include <cstdint>

#include "ksx1001.hpp"
#include "euckr_encode_avx512.hpp"
#include "kernel_variant.hpp"
#include "ksx1001_decode_index.hpp"
#include "simd_bytes.hpp"
#include "word_compaction.hpp"

namespace icv::engine::kernels {

// Whether every unit the kernels may give has a KS X 1001 code.
constexpr bool every_decoded_unit_has_a_code() {
  for (uint32_t k = 0; k < 0x10000; ++k) {
    const uint32_t native = ksx1001::wire_pair_to_ucs2be.ucs2be[k];
    if (native == 0) continue;
    const uint32_t u = std::endian::native == std::endian::little
                           ? (native >> 8) | ((native & 0xFF) << 8)
                           : native;
    if (ksx1001::bmp_to_wire.wire[u] == 0) return false;
  }
  return true;
}

static_assert(every_decoded_unit_has_a_code());

// The units [u, u_end) as EUC-KR at o, one 4-byte word each (stores up to
// 3 bytes past what it writes). Returns the end.
inline unsigned char *write_euckr_units(const unsigned char *u, const unsigned char *u_end,
                                        unsigned char *o) {
  for (; u != u_end; u += 2) {
    const uint32_t wire = ksx1001::bmp_to_wire.wire[simd_bytes::load_be16(u)];  // first byte lowest
    const uint32_t two = 0u - static_cast<uint32_t>(wire > 0xFF);
    simd_bytes::store_le32(o, wire | (0x8080 & two));
    o += 1 + (two & 1);
  }
  return o;
}

#if ICV_HAVE_AVX2_KERNEL
// write_codes_avx512's work 8 units per step with AVX2: the codes gathered,
// each 4 packed by a byte shuffle (words of one or two bytes). Stores up to
// 16 bytes past what it writes. Returns where it stopped: before a lane
// settle refused, or with fewer than 8 units left.
template <class Settle>
ICV_AVX2_TARGET inline const unsigned char *write_codes_avx2(const unsigned char *u,
                                                             const unsigned char *u_end,
                                                             unsigned char *&o,
                                                             const uint16_t *table,
                                                             Settle &&settle) {
  const __m128i swap_bytes = _mm_setr_epi8(1, 0, 3, 2, 5, 4, 7, 6, 9, 8, 11, 10, 13, 12, 15, 14);
  const __m256i low16 = _mm256_set1_epi32(0xFFFF);
  const auto *const shuf = compaction_table.shuffle.data();
  const auto *const len = compaction_table.length.data();
  while (u_end - u >= 16) {
    const __m256i c = _mm256_cvtepu16_epi32(
        _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i *>(u)), swap_bytes));
    // A lane of U+FFFF is not fetched (its 4 bytes would end past the
    // table): its code stays 0, as for any character without one.
    const __m256i fetch = _mm256_xor_si256(_mm256_cmpeq_epi32(c, low16), _mm256_set1_epi32(-1));
    __m256i code = _mm256_and_si256(
        _mm256_mask_i32gather_epi32(_mm256_setzero_si256(), reinterpret_cast<const int *>(table),
                                    c, fetch, 2),
        low16);
    const auto none = static_cast<uint32_t>(_mm256_movemask_ps(
        _mm256_castsi256_ps(_mm256_cmpeq_epi32(code, _mm256_setzero_si256()))));
    unsigned lanes = 8;
    if (none != 0) [[unlikely]] {
      alignas(32) uint32_t codes[8];
      alignas(32) uint32_t values[8];
      _mm256_store_si256(reinterpret_cast<__m256i *>(codes), code);
      _mm256_store_si256(reinterpret_cast<__m256i *>(values), c);
      for (uint32_t z = none; z != 0; z &= z - 1) {
        const auto k = static_cast<unsigned>(std::countr_zero(z));
        if (!settle(values[k], codes[k])) {
          lanes = k;
          break;
        }
      }
      code = _mm256_load_si256(reinterpret_cast<const __m256i *>(codes));
    }
    const auto two = static_cast<uint32_t>(_mm256_movemask_ps(
        _mm256_castsi256_ps(_mm256_cmpgt_epi32(code, _mm256_set1_epi32(0xFF)))));
    const uint32_t lo = two & 0xF, hi = two >> 4;
    const __m256i packed = _mm256_shuffle_epi8(
        code, _mm256_inserti128_si256(
                  _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i *>(shuf + lo))),
                  _mm_loadu_si128(reinterpret_cast<const __m128i *>(shuf + hi)), 1));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(o), _mm256_castsi256_si128(packed));
    if (lanes == 8) {
      _mm_storeu_si128(reinterpret_cast<__m128i *>(o + len[lo]), _mm256_extracti128_si256(packed, 1));
      o += len[lo] + len[hi];
      u += 16;
      continue;
    }
    // Stopped: the lanes before the refused one (past the first four the
    // second half is stored after the first's bytes).
    if (lanes > 4)
      _mm_storeu_si128(reinterpret_cast<__m128i *>(o + len[lo]), _mm256_extracti128_si256(packed, 1));
    const uint32_t kept = (1u << lanes) - 1;
    o += lanes + static_cast<unsigned>(std::popcount(two & kept));
    return u + 2 * lanes;
  }
  return u;
}
#endif

}  // namespace icv::engine::kernels
