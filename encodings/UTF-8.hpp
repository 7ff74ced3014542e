// SPDX-License-Identifier: MIT
// UTF-8 as Unicode defines it: every scalar value U+0000-U+10FFFF except
// the surrogates, in its shortest form of one to four bytes.
//
// Reading. Overlong forms, surrogates (ED A0 80-ED BF BF), values above
// U+10FFFF, the bytes C0, C1 and F5-FF and stray continuation bytes are
// illegal. Illegal input is cut into maximal subparts, the longest run of
// bytes that begins a well-formed sequence, or else one byte: E0 80 is two
// subparts (80 cannot follow E0), F0 90 80 41 is F0 90 80, then the letter.
// The engine then substitutes once per subpart. A valid beginning cut off by
// the end of the input is incomplete, not illegal. U+FEFF (EF BB BF, the
// signature editors put at the head of a file) stands for nothing wherever
// it occurs. The noncharacters U+FFFE and U+FFFF are scalar values like any
// other here: no byte order hangs on them in UTF-8, as it does in UCS-2.
//
// Writing: the shortest form, and no signature.
//
// Internal code: the scalar value itself. The encoding keeps no state.
//
// The whole codec is inline here so that a converter with a fixed pair of
// encodings calls it directly; UTF-8.cpp gathers it into utf8_desc.
#pragma once

#include <cerrno>
#include <cstdint>

#include "encoding_common.hpp"
#include "icv/generic_iconv.h"

// The exported descriptor of this encoding.
extern "C" const encoding_desc utf8_desc;

namespace icv::utf8 {

inline constexpr uint32_t signature = 0xFEFF;

constexpr bool is_scalar_value(uint32_t u) {
  return u <= 0x10FFFF && (u < 0xD800 || u > 0xDFFF);
}

// What a lead byte starts: the length of its sequence (0: none) and the
// range its second byte must lie in. The narrow ranges after E0, ED, F0
// and F4 exclude overlong forms, surrogates and values above U+10FFFF;
// every later byte is 80-BF.
struct lead_byte {
  uint8_t len;
  uint8_t second_lo;
  uint8_t second_hi;
};

constexpr lead_byte lead_of(unsigned char b) {
  if (b < 0x80) return {1, 0, 0};
  if (b < 0xC2) return {0, 0, 0};  // continuation bytes, and C0 C1 (overlong)
  if (b < 0xE0) return {2, 0x80, 0xBF};
  if (b == 0xE0) return {3, 0xA0, 0xBF};
  if (b == 0xED) return {3, 0x80, 0x9F};
  if (b < 0xF0) return {3, 0x80, 0xBF};
  if (b == 0xF0) return {4, 0x90, 0xBF};
  if (b < 0xF4) return {4, 0x80, 0xBF};
  if (b == 0xF4) return {4, 0x80, 0x8F};
  return {0, 0, 0};  // F5-FF
}

inline int32_t read_utf8_char(generic_iconv_state *st, const unsigned char *inbuf,
                              size_t inbytesleft, uint32_t *inc) {
  const unsigned char b0 = inbuf[0];
  if (b0 < 0x80) {
    *inc = b0;
    return 1;
  }
  const lead_byte lead = lead_of(b0);
  if (lead.len == 0) {
    st->_errno = EILSEQ;
    return 1;
  }
  uint32_t c = b0 & (0x7Fu >> lead.len);
  for (size_t i = 1; i < lead.len; ++i) {
    if (i == inbytesleft) {
      st->_errno = EINVAL;
      return 0;
    }
    const unsigned char b = inbuf[i];
    const bool fits = i == 1 ? b >= lead.second_lo && b <= lead.second_hi : (b & 0xC0) == 0x80;
    if (!fits) {
      st->_errno = EILSEQ;
      return static_cast<int32_t>(i);
    }
    c = (c << 6) | (b & 0x3Fu);
  }
  *inc = c == signature ? GENERIC_NO_CHAR : c;
  return lead.len;
}

inline int32_t output_utf8_char(generic_iconv_state *st, uint32_t inc, unsigned char *outbuf,
                                size_t outbytesleft) {
  const size_t len = inc < 0x80 ? 1 : inc < 0x800 ? 2 : inc < 0x10000 ? 3 : 4;
  if (outbytesleft < len) {
    st->_errno = E2BIG;
    return 0;
  }
  switch (len) {
    case 1:
      outbuf[0] = static_cast<unsigned char>(inc);
      break;
    case 2:
      outbuf[0] = static_cast<unsigned char>(0xC0 | inc >> 6);
      outbuf[1] = static_cast<unsigned char>(0x80 | (inc & 0x3F));
      break;
    case 3:
      outbuf[0] = static_cast<unsigned char>(0xE0 | inc >> 12);
      outbuf[1] = static_cast<unsigned char>(0x80 | (inc >> 6 & 0x3F));
      outbuf[2] = static_cast<unsigned char>(0x80 | (inc & 0x3F));
      break;
    default:
      outbuf[0] = static_cast<unsigned char>(0xF0 | (inc >> 18 & 0x07));
      outbuf[1] = static_cast<unsigned char>(0x80 | (inc >> 12 & 0x3F));
      outbuf[2] = static_cast<unsigned char>(0x80 | (inc >> 6 & 0x3F));
      outbuf[3] = static_cast<unsigned char>(0x80 | (inc & 0x3F));
      break;
  }
  return static_cast<int32_t>(len);
}

inline int32_t utf8_inc_to_ucs4(uint32_t *ucs4, size_t *ucs4_len, uint32_t inc) {
  if (inc == GENERIC_NO_CHAR) return -1;
  *ucs4 = inc;
  *ucs4_len = sizeof(uint32_t);
  return 4;
}

// One value per call (the length is at least 4 and otherwise not looked at).
inline int32_t ucs4_to_utf8_inc(uint32_t *inc, const uint32_t *ucs4, size_t) {
  const uint32_t u = *ucs4;
  if (!is_scalar_value(u)) return 0;
  *inc = u;
  return 4;
}

// The codec's functions by role, for a pair compiled directly
// (modules/direct_pair_template.hpp). UTF-8 keeps no state.
struct codec : stateless_codec {
  static constexpr auto read = read_utf8_char;
  static constexpr auto write = output_utf8_char;
  static constexpr auto inc_to_ucs4 = utf8_inc_to_ucs4;
  static constexpr auto ucs4_to_inc = ucs4_to_utf8_inc;
};

}  // namespace icv::utf8
