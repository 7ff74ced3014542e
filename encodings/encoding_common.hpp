// SPDX-License-Identifier: MIT
// What every encoding shares: the replacement constants, the hex-digit
// reader for hex restoration, byte packing, and private-state allocation.
//
// The constants and ascii_hex_to_int have internal linkage: each encoding
// that includes this header carries its own read-only copy.
#pragma once

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>

#include "icv/generic_iconv.h"
#include "icv_assert.hpp"

namespace icv {

// The assertion sites of the helpers every encoding shares.
namespace encoding_asserts {
// clang-format off
inline constexpr assert_site_info mb_to_inc_length{"len <= 4", "../encodings/encoding_common", 30, "mb_to_inc"};
// clang-format on
inline constexpr const assert_site_info *all[] = {&mb_to_inc_length};
}  // namespace encoding_asserts

namespace {

// "?" as UCS-4.
constexpr uint32_t GENERIC_UCS4_NON_ID_CHARS[] = {0x3F};
// "NI--" as UCS-4: prefix of the hex text for a character without an identical target.
constexpr uint32_t GENERIC_NON_ID_UCS4_REPLACE_PREFIX[] = {0x4E, 0x49, 0x2D, 0x2D};
// "IL--" as UCS-4: prefix of the hex text for illegal input.
constexpr uint32_t GENERIC_ILLEGAL_UCS4_REPLACE_PREFIX[] = {0x49, 0x4C, 0x2D, 0x2D};

// Value of an ASCII hexadecimal digit (either case), -1 for anything else.
constexpr int32_t ascii_hex_to_int(uint32_t c) {
  if (c >= '0' && c <= '9') return static_cast<int32_t>(c - 0x30);
  if (c >= 'A' && c <= 'F') return static_cast<int32_t>(c - 0x37);
  if (c >= 'a' && c <= 'f') return static_cast<int32_t>(c - 0x57);
  return -1;
}

// The operations of an encoding, in descriptor order.
struct encoding_ops {
  decltype(encoding_desc::init_udata) init_udata;
  decltype(encoding_desc::save_udata) save_udata;
  decltype(encoding_desc::restore_udata) restore_udata;
  decltype(encoding_desc::read_char) read_char;
  decltype(encoding_desc::read_wchar) read_wchar;
  decltype(encoding_desc::output_char) output_char;
  decltype(encoding_desc::output_wchar) output_wchar;
  decltype(encoding_desc::reset_shift_state) reset_shift_state;
  decltype(encoding_desc::inc_to_ucs4) inc_to_ucs4;
  decltype(encoding_desc::ucs4_to_inc) ucs4_to_inc;
};

// A descriptor whose replacement characters ("?"), hex prefixes and
// hex-digit reader are the shared ones above, so that hex text written by
// one module is restored by another.
constexpr encoding_desc with_shared_constants(const encoding_ops &ops) {
  return {
      .non_id_chars = GENERIC_UCS4_NON_ID_CHARS,
      .non_id_chars_len = sizeof GENERIC_UCS4_NON_ID_CHARS,
      .non_id_replace_prefix = GENERIC_NON_ID_UCS4_REPLACE_PREFIX,
      .non_id_replace_prefix_len = sizeof GENERIC_NON_ID_UCS4_REPLACE_PREFIX,
      .illegal_replace_prefix = GENERIC_ILLEGAL_UCS4_REPLACE_PREFIX,
      .illegal_replace_prefix_len = sizeof GENERIC_ILLEGAL_UCS4_REPLACE_PREFIX,
      .hex_to_int = ascii_hex_to_int,
      .init_udata = ops.init_udata,
      .save_udata = ops.save_udata,
      .restore_udata = ops.restore_udata,
      .read_char = ops.read_char,
      .read_wchar = ops.read_wchar,
      .output_char = ops.output_char,
      .output_wchar = ops.output_wchar,
      .reset_shift_state = ops.reset_shift_state,
      .inc_to_ucs4 = ops.inc_to_ucs4,
      .ucs4_to_inc = ops.ucs4_to_inc,
  };
}

}  // namespace

// The optional functions of an encoding that keeps no state, for the
// `codec` structs a pair compiled directly reads
// (modules/direct_pair_template.hpp): none of them, as the descriptor's
// null entries. A codec with state names its own and sets the flag.
struct stateless_codec {
  static constexpr int32_t (*init)(void **) = nullptr;
  static constexpr void (*save)(void *) = nullptr;
  static constexpr void (*restore)(void *) = nullptr;
  static constexpr int32_t (*reset_shift)(generic_iconv_state *, unsigned char *, size_t) = nullptr;
  static constexpr bool has_init = false;
  static constexpr bool has_snapshot = false;
  static constexpr bool has_shift_reset = false;
};

// Packs collected bytes into an internal code, first byte most significant.
inline uint32_t mb_to_inc(const unsigned char *bytes, std::size_t len) {
  ICV_ASSERT(len <= 4, ::icv::encoding_asserts::mb_to_inc_length);
  uint32_t code = 0;
  for (std::size_t i = 0; i < len; ++i) code = (code << 8) | bytes[i];
  return code;
}

// Allocates a private state block of type Udata on first use (with malloc,
// since the engine frees it with free) and reuses it afterwards.
// Returns the block, or null with errno ENOMEM.
template <class Udata>
Udata *obtain_udata(void **udata) {
  if (*udata == nullptr) {
    void *block = std::malloc(sizeof(Udata));
    if (block == nullptr) {
      errno = ENOMEM;
      return nullptr;
    }
    *udata = block;
  }
  return static_cast<Udata *>(*udata);
}

}  // namespace icv
