// SPDX-License-Identifier: MIT
// The AVX-512 operations the AVX-512 kernels use whose plain intrinsics
// GCC 12 rejects in a function with a target attribute (their "undefined"
// first operand reads as uninitialized under -Werror): the zero-masking
// forms with every lane kept, which compile to the same instructions.
#pragma once

#include "kernel_variant.hpp"

#if ICV_HAVE_AVX512_KERNEL
namespace icv::engine::avx512 {

[[gnu::always_inline]] ICV_AVX512_TARGET inline __m512i widen_bytes(__m256i x) {
  return _mm512_maskz_cvtepu8_epi16(~__mmask32{0}, x);
}
[[gnu::always_inline]] ICV_AVX512_TARGET inline __m512i widen_words(__m256i x) {
  return _mm512_maskz_cvtepu16_epi32(static_cast<__mmask16>(0xFFFF), x);
}
[[gnu::always_inline]] ICV_AVX512_TARGET inline __m256i narrow_dwords(__m512i x) {
  return _mm512_maskz_cvtepi32_epi16(static_cast<__mmask16>(0xFFFF), x);
}
[[gnu::always_inline]] ICV_AVX512_TARGET inline __m256i upper_half(__m512i x) {
  return _mm512_maskz_extracti64x4_epi64(static_cast<__mmask8>(0xFF), x, 1);
}
[[gnu::always_inline]] ICV_AVX512_TARGET inline __m256i lower_half(__m512i x) {
  using v8 = long long __attribute__((vector_size(64)));
  return reinterpret_cast<__m256i>(__builtin_shufflevector(v8(x), v8(x), 0, 1, 2, 3));
}
template <unsigned N>
[[gnu::always_inline]] ICV_AVX512_TARGET inline __m512i shift_words_left(__m512i x) {
  return _mm512_maskz_slli_epi16(~__mmask32{0}, x, N);
}
template <unsigned N>
[[gnu::always_inline]] ICV_AVX512_TARGET inline __m512i shift_dwords_left(__m512i x) {
  return _mm512_maskz_slli_epi32(static_cast<__mmask16>(0xFFFF), x, N);
}

template <unsigned N>
[[gnu::always_inline]] ICV_AVX512_TARGET inline __m512i shift_dwords_right(__m512i x) {
  return _mm512_maskz_srli_epi32(static_cast<__mmask16>(0xFFFF), x, N);
}

}  // namespace icv::engine::avx512
#endif
