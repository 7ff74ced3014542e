// SPDX-License-Identifier: MIT
// 16-bit units with their two bytes swapped in place, 64 bytes per AVX-512
// step (a rotate of each unit by 8 bits). Included by utf16_swap.hpp.
#pragma once

#include "kernel_variant.hpp"

namespace icv::engine::kernels {

#if ICV_HAVE_AVX512_KERNEL
ICV_AVX512_TARGET inline unsigned char *swap_units_avx512(unsigned char *o, unsigned char *o_end) {
  for (; o_end - o >= 64; o += 64) {
    const __m512i v = _mm512_loadu_si512(o);
    _mm512_storeu_si512(o, _mm512_shldi_epi16(v, v, 8));
  }
  return o;
}
#endif

}  // namespace icv::engine::kernels
