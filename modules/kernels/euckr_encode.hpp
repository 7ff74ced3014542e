// SPDX-License-Identifier: MIT
// EUC-KR written from UCS-2BE units that the ISO-2022-KR reader's kernels
// give (ASCII and KS X 1001 characters): each character's KS X 1001 code
// with the high bits set, looked up from its value as the writer's mapping
// does (a few codes decode to a character whose code is another).
#pragma once

#include <bit>
#include <cstdint>

#include "ksx1001.hpp"
#include "euckr_encode_avx512.hpp"
#include "kernel_variant.hpp"
#include "ksx1001_decode_index.hpp"
#include "simd_bytes.hpp"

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

}  // namespace icv::engine::kernels
