// SPDX-License-Identifier: MIT
// EUC-KR: ASCII as itself, and KS X 1001 in its 8-bit form, the row byte
// and the cell byte each 0xA1-0xFE. There is no shift state.
//
// Internal code: an ASCII byte (0x00-0x7F), or a two-byte character with its
// first byte in bits 8-15 and its second in bits 0-7, as it stands on the
// wire (both 0xA1-0xFE). The charset speaks the 7-bit form; the mapping
// converts at its edges.
//
// Illegal input, cut as short as possible so that what follows is read again:
// - a byte 0x80-0xA0 or 0xFF where a character begins: that byte;
// - a first byte followed by a byte outside 0xA1-0xFE: the first byte alone
//   (A1 41 is one illegal byte, then "A");
// - a well-formed pair whose cell is empty (A2 E8): both bytes, one illegal
//   character, reported by the mapping.
// A first byte at the very end of the input is a character cut off (EINVAL).
//
// The whole codec is inline here so that a converter with a fixed pair of
// encodings calls it directly; EUC-KR.cpp gathers it into euckr_desc.
#pragma once

#include <cerrno>
#include <cstdint>

#include "encoding_common.hpp"
#include "icv/generic_iconv.h"
#include "ksx1001.hpp"

// The exported descriptor of this encoding.
extern "C" const encoding_desc euckr_desc;

namespace icv::euckr {

inline constexpr uint32_t high_bits = 0x8080;  // 7-bit form <-> 8-bit form

constexpr bool is_euc_byte(unsigned char b) {
  return b >= 0xA1 && b <= 0xFE;
}

// ---------------------------------------------------------------------------
// Mapping

inline int32_t ucs4_to_euckr_inc(uint32_t *inc, const uint32_t *ucs4, size_t) {
  const uint32_t u = *ucs4;
  const uint32_t code = ksx1001::code_of(u);
  if (code == 0 && u != 0) return 0;
  *inc = code < 0x80 ? code : code | high_bits;
  return 4;
}

inline int32_t euckr_inc_to_ucs4(uint32_t *ucs4, size_t *ucs4_len, uint32_t inc) {
  uint32_t u = inc;
  // An empty cell has no value: the engine takes the pair as illegal input.
  if (inc >= 0x80 && !ksx1001::ucs4_of_code(inc & ~high_bits, &u)) return 0;
  *ucs4 = u;
  *ucs4_len = sizeof(uint32_t);
  return 4;
}

// ---------------------------------------------------------------------------
// Reader and writer

inline int32_t read_euckr_char(generic_iconv_state *st, const unsigned char *inbuf,
                               size_t inbytesleft, uint32_t *inc) {
  const unsigned char first = inbuf[0];
  if (first < 0x80) {
    *inc = first;
    return 1;
  }
  if (!is_euc_byte(first)) {
    st->_errno = EILSEQ;
    return 1;
  }
  if (inbytesleft < 2) {
    st->_errno = EINVAL;
    return 0;
  }
  const unsigned char second = inbuf[1];
  if (!is_euc_byte(second)) {
    // The second byte may begin a character of its own: only the first is lost.
    st->_errno = EILSEQ;
    return 1;
  }
  *inc = (uint32_t{first} << 8) | second;
  return 2;
}

inline int32_t output_euckr_char(generic_iconv_state *st, uint32_t inc, unsigned char *outbuf,
                                 size_t outbytesleft) {
  const size_t len = inc < 0x100 ? 1 : 2;
  if (len > outbytesleft) {
    st->_errno = E2BIG;
    return 0;
  }
  if (len == 1) {
    outbuf[0] = static_cast<unsigned char>(inc);
  } else {
    outbuf[0] = static_cast<unsigned char>(inc >> 8);
    outbuf[1] = static_cast<unsigned char>(inc);
  }
  return static_cast<int32_t>(len);
}

// The codec's functions by role, for a pair compiled directly
// (modules/direct_pair_template.hpp). EUC-KR keeps no state.
struct codec : stateless_codec {
  static constexpr auto read = read_euckr_char;
  static constexpr auto write = output_euckr_char;
  static constexpr auto inc_to_ucs4 = euckr_inc_to_ucs4;
  static constexpr auto ucs4_to_inc = ucs4_to_euckr_inc;
};

}  // namespace icv::euckr
