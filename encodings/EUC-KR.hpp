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
// The filler A4 D4 followed by three jamo that spell a syllable (KS X 1001's
// make-up sequence, eight bytes) is that syllable; followed by anything else
// it is the filler, U+3164. Its internal code is the syllable's value with
// ksx1001::makeup::syllable_tag. Input that ends inside what may still
// spell a syllable is a character cut off.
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
  if (ksx1001::makeup::is_syllable_code(inc)) {
    u = inc & 0xFFFF;
  } else if (inc >= 0x80 && !ksx1001::ucs4_of_code(inc & ~high_bits, &u)) {
    return 0;  // an empty cell has no value: the engine takes the pair as illegal input
  }
  *ucs4 = u;
  *ucs4_len = sizeof(uint32_t);
  return 4;
}

// ---------------------------------------------------------------------------
// Reader and writer

// After the filler pair at inbuf: the eight bytes of a make-up sequence as
// the syllable it spells, else the filler alone (its code already in *inc).
inline int32_t read_makeup(generic_iconv_state *st, const unsigned char *inbuf,
                           size_t inbytesleft, uint32_t *inc) {
  uint32_t syllable = 0;
  switch (ksx1001::makeup::read_after_filler(inbuf + 2, inbytesleft - 2, 0x80, &syllable)) {
    case ksx1001::makeup::outcome::syllable:
      *inc = ksx1001::makeup::syllable_tag | syllable;
      return 8;
    case ksx1001::makeup::outcome::cut:
      st->_errno = EINVAL;
      return 0;
    case ksx1001::makeup::outcome::nothing:
      break;
  }
  return 2;
}

// The make-up sequence of a syllable's code in EUC form, eight bytes.
inline int32_t output_makeup(generic_iconv_state *st, uint32_t inc, unsigned char *outbuf,
                             size_t outbytesleft) {
  if (outbytesleft < 8) {
    st->_errno = E2BIG;
    return 0;
  }
  uint32_t codes[ksx1001::makeup::sequence_pairs];
  ksx1001::makeup::sequence_of(inc & 0xFFFF, codes);
  for (size_t k = 0; k < ksx1001::makeup::sequence_pairs; ++k) {
    outbuf[2 * k] = static_cast<unsigned char>((codes[k] >> 8) | 0x80);
    outbuf[2 * k + 1] = static_cast<unsigned char>(codes[k] | 0x80);
  }
  return 8;
}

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
  return first == 0xA4 && second == 0xD4 ? read_makeup(st, inbuf, inbytesleft, inc) : 2;
}

inline int32_t output_euckr_char(generic_iconv_state *st, uint32_t inc, unsigned char *outbuf,
                                 size_t outbytesleft) {
  // A syllable code comes only from a reader of the same encoding.
  if (ksx1001::makeup::is_syllable_code(inc)) return output_makeup(st, inc, outbuf, outbytesleft);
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
