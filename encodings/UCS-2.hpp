// SPDX-License-Identifier: MIT
// UCS-2 in big-endian byte order: one 16-bit code unit per character, most
// significant byte first. Surrogates and the non-characters U+FFFE and
// U+FFFF are not characters; U+FEFF (a byte-order mark) stands for nothing
// wherever it occurs. The internal code of a character is its UCS-2 value.
//
// The whole codec is inline here so that a converter with a fixed pair of
// encodings calls it directly; UCS-2.cpp gathers it into ucs2be_desc.
#pragma once

#include <cerrno>
#include <cstdint>

#include "encoding_common.hpp"
#include "icv_assert.hpp"
#include "icv/generic_iconv.h"

namespace icv::ucs2 {

// The assertion sites of the UCS-2 codec.
namespace asserts {
// clang-format off
inline constexpr assert_site_info read_arguments{"st != NULL && inbuf != NULL && inbytesleft != 0", "../encodings/UCS-2", 42, "read_ucs2_char"};
inline constexpr assert_site_info single_value{"ucs4_len == sizeof(unsigned)", "../encodings/UCS-2", 199, "ucs4_to_ucs2_inc"};
// clang-format on
inline constexpr const assert_site_info *all[] = {&read_arguments, &single_value};
}  // namespace asserts

// The live state word of a converter's UCS-2 block.
struct unicode_states {
  uint32_t _endian_assigned : 4;  // 1 once the byte order is fixed for this run
  uint32_t _little_endian : 4;    // 0: big-endian (the only order used)
  uint32_t _bom_written : 4;      // nonzero: no byte-order mark is due
  uint32_t _unused : 20;
};

// UCS-2 keeps no snapshot: its only state, the byte order, is the same
// before and after every character.
struct unicode_udata {
  unicode_states curr_states;
  uint32_t reserved;
};
static_assert(sizeof(unicode_states) == 4);
static_assert(sizeof(unicode_udata) == 8);

inline constexpr uint32_t byte_order_mark = 0xFEFF;

constexpr bool is_illegal_unit(uint32_t c) {
  return c >= 0xFFFE || (c >= 0xD800 && c <= 0xDFFF);
}

inline int32_t init_unicode_udata(void **udata) {
  unicode_udata *u = obtain_udata<unicode_udata>(udata);
  if (u == nullptr) return -1;
  u->curr_states._endian_assigned = 0;
  u->curr_states._little_endian = 0;
  u->curr_states._bom_written = 0;
  return 1;
}

inline void assign_endianness(unicode_states &word) {
  word._little_endian = 0;
  word._endian_assigned = 1;
  word._bom_written = 1;
}

// Big-endian is fixed by the encoding's name; the input is not examined.
inline void detect_endianness(unicode_states &, const unsigned char *) {}

inline void set_endianness(unicode_states &word, const unsigned char *inbuf) {
  assign_endianness(word);
  detect_endianness(word, inbuf);
}

// What reading the first character does to the private state, for a run
// loop that reads UCS-2 units itself.
inline void note_units_read(generic_iconv_state *st, const unsigned char *inbuf) {
  unicode_states &word = static_cast<unicode_udata *>(st->from_enc_udata)->curr_states;
  if (word._endian_assigned == 0) set_endianness(word, inbuf);
}

inline int32_t read_ucs2_char(generic_iconv_state *st, const unsigned char *inbuf,
                              size_t inbytesleft, uint32_t *inc) {
  ICV_ASSERT(st != NULL && inbuf != NULL && inbytesleft != 0, ::icv::ucs2::asserts::read_arguments);
  if (inbytesleft < 2) {
    st->_errno = EINVAL;
    return 0;
  }
  unicode_states &word = static_cast<unicode_udata *>(st->from_enc_udata)->curr_states;
  if (word._endian_assigned == 0) set_endianness(word, inbuf);
  const uint32_t c = (uint32_t{inbuf[0]} << 8) | inbuf[1];
  if (c == byte_order_mark) {
    *inc = GENERIC_NO_CHAR;
    return 2;
  }
  if (is_illegal_unit(c)) {
    st->_errno = EILSEQ;
    return 2;
  }
  if (st->_errno == 0) *inc = c;
  return 2;
}

inline int32_t output_ucs2_char(generic_iconv_state *st, uint32_t inc, unsigned char *outbuf,
                                size_t outbytesleft) {
  unicode_states &word = static_cast<unicode_udata *>(st->to_enc_udata)->curr_states;
  if (word._endian_assigned == 0) assign_endianness(word);
  if (outbytesleft < 2) {
    st->_errno = E2BIG;
    return 0;
  }
  outbuf[0] = static_cast<unsigned char>(inc >> 8);
  outbuf[1] = static_cast<unsigned char>(inc);
  return 2;
}

inline int32_t ucs2_inc_to_ucs4(uint32_t *ucs4, size_t *ucs4_len, uint32_t inc) {
  if (inc == GENERIC_NO_CHAR) return -1;
  *ucs4 = inc;
  *ucs4_len = sizeof(uint32_t);
  return 4;
}

inline int32_t ucs4_to_ucs2_inc(uint32_t *inc, const uint32_t *ucs4, size_t ucs4_len) {
  ICV_ASSERT(ucs4_len == sizeof(unsigned), ::icv::ucs2::asserts::single_value);
  const uint32_t u = *ucs4;
  if (is_illegal_unit(u)) return 0;
  *inc = u;
  return 4;
}

// The codec's functions by role, for a pair compiled directly
// (modules/direct_pair_template.hpp).
struct codec : stateless_codec {
  static constexpr auto read = read_ucs2_char;
  static constexpr auto write = output_ucs2_char;
  static constexpr auto inc_to_ucs4 = ucs2_inc_to_ucs4;
  static constexpr auto ucs4_to_inc = ucs4_to_ucs2_inc;
  // A state block for the byte order, but no snapshot (unicode_udata).
  static constexpr auto init = init_unicode_udata;
  static constexpr bool has_init = true;
};

}  // namespace icv::ucs2
