// SPDX-License-Identifier: MIT
// UTF-16 in its three forms: UTF-16 (byte order from a leading byte-order
// mark, big-endian without one), UTF-16BE and UTF-16LE (order fixed by the
// name). A character is one 16-bit unit, or a high and a low surrogate
// together for a value beyond U+FFFF. The internal code of a character is
// its Unicode scalar value.
//
// As with UCS-2, U+FEFF stands for nothing wherever it occurs, and unpaired
// surrogates are illegal input. The noncharacters U+FFFE and U+FFFF are
// scalar values to be converted, as in every Unicode form (UCS-2 alone
// keeps them out). A writer puts the units in its form's order (big-endian
// for UTF-16) and never writes a mark.
//
// The whole codec is inline here, one template over the form; UTF-16.cpp
// gathers it into utf16_desc, utf16be_desc and utf16le_desc.
#pragma once

#include <cerrno>
#include <cstdint>

#include "byte_order.hpp"
#include "encoding_common.hpp"
#include "icv/generic_iconv.h"

// The exported descriptors of this encoding.
extern "C" const encoding_desc utf16_desc;
extern "C" const encoding_desc utf16be_desc;
extern "C" const encoding_desc utf16le_desc;

namespace icv::utf16 {

using byte_order::form;
using byte_order::byte_order_mark;
// The reader's state block of the detected form (UTF-16).
using utf16_udata = byte_order::mark_udata;

constexpr bool is_high_surrogate(uint32_t u) {
  return u >= 0xD800 && u <= 0xDBFF;
}
constexpr bool is_low_surrogate(uint32_t u) {
  return u >= 0xDC00 && u <= 0xDFFF;
}

// ---------------------------------------------------------------------------
// Reader

inline uint32_t unit_at(const unsigned char *p, bool little) {
  return little ? (uint32_t{p[1]} << 8) | p[0] : (uint32_t{p[0]} << 8) | p[1];
}

template <form Form>
int32_t read_utf16_char(generic_iconv_state *st, const unsigned char *inbuf, size_t inbytesleft,
                        uint32_t *inc) {
  if (inbytesleft < 2) {
    st->_errno = EINVAL;
    return 0;
  }
  // The first unit of a UTF-16 stream decides its order (a mark in
  // either order is then consumed as every U+FEFF is).
  const bool little = byte_order::little_endian<Form>(st, inbuf[0] == 0xFF && inbuf[1] == 0xFE);
  const uint32_t c = unit_at(inbuf, little);
  if (c == byte_order_mark) {
    *inc = GENERIC_NO_CHAR;
    return 2;
  }
  if (is_low_surrogate(c)) {
    st->_errno = EILSEQ;
    return 2;
  }
  if (!is_high_surrogate(c)) {
    *inc = c;
    return 2;
  }
  if (inbytesleft < 4) {
    // A high surrogate at the end: its low half may still come.
    st->_errno = EINVAL;
    return 0;
  }
  const uint32_t low = unit_at(inbuf + 2, little);
  if (!is_low_surrogate(low)) {
    // Only the high surrogate is illegal; the unit after it is read anew.
    st->_errno = EILSEQ;
    return 2;
  }
  *inc = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
  return 4;
}

// ---------------------------------------------------------------------------
// Writer: one unit, or a surrogate pair beyond U+FFFF, all or nothing.

template <form Form>
int32_t output_utf16_char(generic_iconv_state *st, uint32_t inc, unsigned char *outbuf,
                          size_t outbytesleft) {
  constexpr bool little = Form == form::little_endian;
  uint32_t units[2] = {inc, 0};
  size_t count = 1;
  if (inc >= 0x10000) {
    units[0] = 0xD800 + ((inc - 0x10000) >> 10);
    units[1] = 0xDC00 + ((inc - 0x10000) & 0x3FF);
    count = 2;
  }
  if (outbytesleft < 2 * count) {
    st->_errno = E2BIG;
    return 0;
  }
  for (size_t k = 0; k < count; ++k) {
    const auto high = static_cast<unsigned char>(units[k] >> 8);
    const auto low = static_cast<unsigned char>(units[k]);
    outbuf[2 * k] = little ? low : high;
    outbuf[2 * k + 1] = little ? high : low;
  }
  return static_cast<int32_t>(2 * count);
}

// ---------------------------------------------------------------------------
// Mapping: the internal code is the scalar value.

inline int32_t utf16_inc_to_ucs4(uint32_t *ucs4, size_t *ucs4_len, uint32_t inc) {
  if (inc == GENERIC_NO_CHAR) return -1;
  *ucs4 = inc;
  *ucs4_len = sizeof(uint32_t);
  return 4;
}

inline int32_t ucs4_to_utf16_inc(uint32_t *inc, const uint32_t *ucs4, size_t) {
  const uint32_t u = *ucs4;
  if (u > 0x10FFFF || is_high_surrogate(u) || is_low_surrogate(u)) return 0;
  *inc = u;
  return 4;
}

// The codec's functions by role for one form, for a pair compiled directly
// (modules/direct_pair_template.hpp). Only the detected form keeps state.
template <form Form>
struct codec : byte_order::form_state<Form> {
  static constexpr auto read = read_utf16_char<Form>;
  static constexpr auto write = output_utf16_char<Form>;
  static constexpr auto inc_to_ucs4 = utf16_inc_to_ucs4;
  static constexpr auto ucs4_to_inc = ucs4_to_utf16_inc;
};

}  // namespace icv::utf16
