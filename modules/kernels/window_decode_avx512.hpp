// SPDX-License-Identifier: MIT
// The loop of a vector decoder with an AVX-512 window: windows of 32 bytes
// where avx512_window<Decoder> has one, then the AVX2 loop's 16-byte
// windows and its scalar decoder (window_decode.hpp) for anything else.
#pragma once

#include <algorithm>
#include <cstdint>

#include "kernel_variant.hpp"
#include "window_decode.hpp"

namespace icv::engine::kernels {

// A decoder's AVX-512 window: decode(p, units, n) decodes the 32 bytes at p
// whole (reading up to 64) or returns false. None unless specialized.
template <class Decoder>
struct avx512_window {
  static constexpr bool present = false;
};

#if ICV_HAVE_AVX512_KERNEL
template <class Decoder>
ICV_AVX512_TARGET inline size_t decode_windows_avx512(const unsigned char *&p,
                                                      const unsigned char *end,
                                                      unsigned char *units, size_t max) {
  size_t n = 0;
  for (;;) {
    // A window reads 64 bytes and writes at most 32 characters (64 bytes).
    if (max - n >= 32 && end - p >= 64 && avx512_window<Decoder>::decode(p, units, n)) continue;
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
