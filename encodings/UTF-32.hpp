// SPDX-License-Identifier: MIT
// UTF-32 in its three forms: UTF-32 (byte order from a leading byte-order
// mark, big-endian without one), UTF-32BE and UTF-32LE (order fixed by the
// name; UCS-4 is UTF-32BE, as glibc has it). A character is one 32-bit unit,
// its scalar value, which is also its internal code.
//
// Values above U+10FFFF and surrogates are illegal input, one unit each. As
// in the other Unicode encodings here, U+FEFF stands for nothing wherever
// it occurs. A writer puts the units in its form's order (big-endian for
// UTF-32) and never writes a mark.
//
// The whole codec is inline here, one template over the form; UTF-32.cpp
// gathers it into utf32_desc, utf32be_desc and utf32le_desc.
#pragma once

#include <cerrno>
#include <cstdint>

#include "byte_order.hpp"
#include "encoding_common.hpp"
#include "icv/generic_iconv.h"

// The exported descriptors of this encoding.
extern "C" const encoding_desc utf32_desc;
extern "C" const encoding_desc utf32be_desc;
extern "C" const encoding_desc utf32le_desc;

namespace icv::utf32 {

using byte_order::form;
using byte_order::byte_order_mark;
// The reader's state block of the detected form (UTF-32).
using utf32_udata = byte_order::mark_udata;

constexpr bool is_scalar_value(uint32_t u) {
  return u <= 0x10FFFF && (u < 0xD800 || u > 0xDFFF);
}

// ---------------------------------------------------------------------------
// Reader

inline uint32_t unit_at(const unsigned char *p, bool little) {
  return little ? (uint32_t{p[3]} << 24) | (uint32_t{p[2]} << 16) | (uint32_t{p[1]} << 8) | p[0]
                : (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

template <form Form>
int32_t read_utf32_char(generic_iconv_state *st, const unsigned char *inbuf, size_t inbytesleft,
                        uint32_t *inc) {
  if (inbytesleft < 4) {
    st->_errno = EINVAL;
    return 0;
  }
  // The first unit of a UTF-32 stream decides its order (a mark in
  // either order is then consumed as every U+FEFF is).
  const bool little = byte_order::little_endian<Form>(st, unit_at(inbuf, true) == byte_order_mark);
  const uint32_t c = unit_at(inbuf, little);
  if (c == byte_order_mark) {
    *inc = GENERIC_NO_CHAR;
    return 4;
  }
  if (!is_scalar_value(c)) {
    st->_errno = EILSEQ;
    return 4;
  }
  *inc = c;
  return 4;
}

// ---------------------------------------------------------------------------
// Writer: one unit, all or nothing.

template <form Form>
int32_t output_utf32_char(generic_iconv_state *st, uint32_t inc, unsigned char *outbuf,
                          size_t outbytesleft) {
  if (outbytesleft < 4) {
    st->_errno = E2BIG;
    return 0;
  }
  for (size_t k = 0; k < 4; ++k) {
    const size_t shift = Form == form::little_endian ? 8 * k : 8 * (3 - k);
    outbuf[k] = static_cast<unsigned char>(inc >> shift);
  }
  return 4;
}

// ---------------------------------------------------------------------------
// Mapping: the internal code is the scalar value.

inline int32_t utf32_inc_to_ucs4(uint32_t *ucs4, size_t *ucs4_len, uint32_t inc) {
  if (inc == GENERIC_NO_CHAR) return -1;
  *ucs4 = inc;
  *ucs4_len = sizeof(uint32_t);
  return 4;
}

inline int32_t ucs4_to_utf32_inc(uint32_t *inc, const uint32_t *ucs4, size_t) {
  if (!is_scalar_value(*ucs4)) return 0;
  *inc = *ucs4;
  return 4;
}

// The codec's functions by role for one form, for a pair compiled directly
// (modules/direct_pair_template.hpp). Only the detected form keeps state.
template <form Form>
struct codec : byte_order::form_state<Form> {
  static constexpr auto read = read_utf32_char<Form>;
  static constexpr auto write = output_utf32_char<Form>;
  static constexpr auto inc_to_ucs4 = utf32_inc_to_ucs4;
  static constexpr auto ucs4_to_inc = ucs4_to_utf32_inc;
};

}  // namespace icv::utf32
