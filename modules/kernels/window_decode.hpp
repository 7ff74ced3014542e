// SPDX-License-Identifier: MIT
// What the AVX2 window decoders of the sources into ISO-2022-KR share:
// the lanes where characters begin packed to the front as UCS-2BE units,
// and the loop that takes windows while they decode whole and the scalar
// decoder elsewhere.
#pragma once

#include <algorithm>
#include <cstdint>

#include "kernel_variant.hpp"
#include "simd_bytes.hpp"

namespace icv::engine::kernels {

// Byte shuffles that move the 16-bit lanes an 8-bit mask picks to the
// front, in order, each with its two bytes swapped (a lane's value becomes
// big-endian in memory); lanes not picked are dropped.
inline constexpr simd_bytes::lane_shuffles lane_compaction_table =
    simd_bytes::build_lane_shuffles(true);

#if ICV_HAVE_AVX2_KERNEL
// Stores the lanes of `lanes` that `starts` (16 bits) picks at `units`,
// swapped as lane_compaction_table does; returns how many.
ICV_AVX2_TARGET inline size_t store_picked_lanes(__m256i lanes, uint32_t starts,
                                                 unsigned char *units) {
  const auto *const shuf = lane_compaction_table.shuffle.data();
  const uint32_t lo = starts & 0xFF;
  const uint32_t hi = (starts >> 8) & 0xFF;
  const __m256i mask = _mm256_inserti128_si256(
      _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i *>(shuf + lo))),
      _mm_loadu_si128(reinterpret_cast<const __m128i *>(shuf + hi)), 1);
  const __m256i packed = _mm256_shuffle_epi8(lanes, mask);
  const size_t first = static_cast<size_t>(_mm_popcnt_u32(lo));
  _mm_storeu_si128(reinterpret_cast<__m128i *>(units), _mm256_castsi256_si128(packed));
  _mm_storeu_si128(reinterpret_cast<__m128i *>(units + 2 * first),
                   _mm256_extracti128_si256(packed, 1));
  return first + static_cast<size_t>(_mm_popcnt_u32(hi));
}
#endif

#if ICV_HAVE_AVX2_KERNEL
// The loop of a vector decoder: windows of 16 bytes that the decoder's
// decode_window_avx2 decodes whole (false for any other), and its scalar
// decoder for anything else and for the last characters, a few at a time,
// until that stops.
template <class Decoder>
ICV_AVX2_TARGET inline size_t decode_windows_avx2(const unsigned char *&p, const unsigned char *end,
                                                  unsigned char *units, size_t max) {
  size_t n = 0;
  for (;;) {
    // A window reads 32 bytes and writes at most 16 characters.
    if (max - n >= 16 && end - p >= 32 && Decoder::decode_window_avx2(p, units, n)) continue;
    const size_t want = std::min<size_t>(max - n, 16);
    if (want == 0) break;
    const size_t got = Decoder::decode_scalar(p, end, units + 2 * n, want);
    n += got;
    if (got != want) break;
  }
  return n;
}
#endif

}  // namespace icv::engine::kernels
