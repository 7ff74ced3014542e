// SPDX-License-Identifier: MIT
// 16-bit units with their two bytes swapped (UCS-2BE to UTF-16LE and
// back): in place, 32 or 16 bytes per vector step, then 8 and 2 at a time;
// or copied 4 units at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>

#include "kernel_variant.hpp"
#include "utf16_swap_avx512.hpp"

namespace icv::engine::kernels {

#if ICV_HAVE_SSE2_KERNEL
inline unsigned char *swap_units_sse2(unsigned char *o, unsigned char *o_end) {
  for (; o_end - o >= 16; o += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(o));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(o),
                     _mm_or_si128(_mm_slli_epi16(v, 8), _mm_srli_epi16(v, 8)));
  }
  return o;
}
#endif

#if ICV_HAVE_AVX2_KERNEL
ICV_AVX2_TARGET inline unsigned char *swap_units_avx2(unsigned char *o, unsigned char *o_end) {
  for (; o_end - o >= 32; o += 32) {
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(o));
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(o),
                        _mm256_or_si256(_mm256_slli_epi16(v, 8), _mm256_srli_epi16(v, 8)));
  }
  return o;
}
#endif

// The units [o, o_end) swapped in place by the kernel V.
template <kernel_variant V>
inline void swap_units(unsigned char *o, unsigned char *o_end) {
#if ICV_HAVE_AVX512_KERNEL
  if constexpr (V == kernel_variant::avx512) o = swap_units_avx512(o, o_end);
#endif
#if ICV_HAVE_AVX2_KERNEL
  if constexpr (runs_avx2(V)) o = swap_units_avx2(o, o_end);
#endif
#if ICV_HAVE_SSE2_KERNEL
  if constexpr (V != kernel_variant::generic) o = swap_units_sse2(o, o_end);
#endif
  constexpr uint64_t low_bytes = 0x00FF00FF00FF00FFull;
  for (; o_end - o >= 8; o += 8) {
    uint64_t x;
    std::memcpy(&x, o, 8);
    x = ((x & low_bytes) << 8) | ((x >> 8) & low_bytes);
    std::memcpy(o, &x, 8);
  }
  for (; o != o_end; o += 2) std::swap(o[0], o[1]);
}

// n units at p copied to `units` with their bytes swapped.
inline void copy_swapped_units(const unsigned char *p, size_t n, unsigned char *units) {
  constexpr uint64_t low_bytes = 0x00FF00FF00FF00FFull;
  size_t i = 0;
  for (; i + 4 <= n; i += 4) {
    uint64_t x;
    std::memcpy(&x, p + 2 * i, 8);
    x = ((x & low_bytes) << 8) | ((x >> 8) & low_bytes);
    std::memcpy(units + 2 * i, &x, 8);
  }
  for (; i < n; ++i) {
    units[2 * i] = p[2 * i + 1];
    units[2 * i + 1] = p[2 * i];
  }
}

}  // namespace icv::engine::kernels
