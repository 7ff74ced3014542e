// SPDX-License-Identifier: MIT
// CP949 (Unified Hangul Code, Windows code page 949): EUC-KR, and the 8822
// Hangul syllables KS X 1001 lacks in the cells EUC-KR leaves free: lead
// bytes 0x81-0xA0 with trail bytes 0x41-0x5A, 0x61-0x7A and 0x81-0xFE, and
// lead bytes 0xA1-0xC6 with trail bytes 0x41-0x5A, 0x61-0x7A and 0x81-0xA0.
// There is no shift state.
//
// Internal code: an ASCII byte, or the two bytes of a character as they
// stand (lead byte in bits 8-15), or, for a KS X 1001 make-up sequence read
// as the syllable it spells (as EUC-KR reads it), the syllable's value with
// ksx1001::makeup::syllable_tag.
//
// Illegal input, cut as short as possible so that what follows is read again:
// - a byte 0x80 or 0xFF where a character begins: that byte;
// - a lead byte followed by a byte no cell of that lead has: the lead byte
//   alone (C7 41 is one illegal byte, then "A");
// - a pair of a lead's cell that holds no character (C6 53, A2 E8): both
//   bytes, one illegal character, reported by the mapping.
// A lead byte at the very end of the input is a character cut off (EINVAL).
//
// Writing: a syllable of the extension in its extension cell, everything
// else as EUC-KR writes it (the five syllables EUC-KR keeps at the end of
// user-defined row 0xC9 are read there too, but written in the extension).
//
// The whole codec is inline here; CP949.cpp gathers it into cp949_desc.
#pragma once

#include <cerrno>
#include <cstdint>

#include "EUC-KR.hpp"
#include "encoding_common.hpp"
#include "icv/generic_iconv.h"
#include "ksx1001.hpp"
#include "uhc.hpp"

// The exported descriptor of this encoding.
extern "C" const encoding_desc cp949_desc;

namespace icv::cp949 {

// Whether `trail` completes a character cell of `lead` (a lead 0x81-0xFE).
constexpr bool is_cell(uint32_t lead, uint32_t trail) {
  return uhc::is_extension_cell(lead, trail) || euckr::is_euc_byte(static_cast<unsigned char>(trail));
}

// ---------------------------------------------------------------------------
// Mapping

inline int32_t ucs4_to_cp949_inc(uint32_t *inc, const uint32_t *ucs4, size_t len) {
  if (const uint32_t code = uhc::code_of(*ucs4); code != 0) {
    *inc = code;
    return 4;
  }
  return euckr::ucs4_to_euckr_inc(inc, ucs4, len);
}

inline int32_t cp949_inc_to_ucs4(uint32_t *ucs4, size_t *ucs4_len, uint32_t inc) {
  if (inc > 0xFF && inc <= 0xFFFF && uhc::is_extension_cell(inc >> 8, inc & 0xFF)) {
    const uint32_t u = uhc::syllable_of(inc);
    if (u == 0) return 0;  // an empty cell: illegal input
    *ucs4 = u;
    *ucs4_len = sizeof(uint32_t);
    return 4;
  }
  return euckr::euckr_inc_to_ucs4(ucs4, ucs4_len, inc);
}

// ---------------------------------------------------------------------------
// Reader and writer

inline int32_t read_cp949_char(generic_iconv_state *st, const unsigned char *inbuf,
                               size_t inbytesleft, uint32_t *inc) {
  const unsigned char first = inbuf[0];
  if (first < 0x80) {
    *inc = first;
    return 1;
  }
  if (first == 0x80 || first == 0xFF) {
    st->_errno = EILSEQ;
    return 1;
  }
  if (inbytesleft < 2) {
    st->_errno = EINVAL;
    return 0;
  }
  const unsigned char second = inbuf[1];
  if (!is_cell(first, second)) {
    // The second byte may begin a character of its own: only the first is lost.
    st->_errno = EILSEQ;
    return 1;
  }
  *inc = (uint32_t{first} << 8) | second;
  return first == 0xA4 && second == 0xD4 ? euckr::read_makeup(st, inbuf, inbytesleft, inc) : 2;
}

// As EUC-KR's writer: one byte or two, and a syllable code as its make-up
// sequence (from a reader of the same encoding only).
inline constexpr auto output_cp949_char = euckr::output_euckr_char;

// The codec's functions by role, for a pair compiled directly
// (modules/direct_pair_template.hpp). CP949 keeps no state.
struct codec : stateless_codec {
  static constexpr auto read = read_cp949_char;
  static constexpr auto write = output_cp949_char;
  static constexpr auto inc_to_ucs4 = cp949_inc_to_ucs4;
  static constexpr auto ucs4_to_inc = ucs4_to_cp949_inc;
};

}  // namespace icv::cp949
