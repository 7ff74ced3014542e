// SPDX-License-Identifier: MIT
// ISO-2022-KR: 7-bit Korean text in which KS X 1001 two-byte characters
// stand between SO and SI after a one-time designator ESC "$)C".
//
// Internal code: an ASCII byte (0x00-0x7F), or a two-byte character with its
// first byte in bits 8-15 and its second in bits 0-7, both 0x21-0x7E, as it
// stands on the wire. The tables hold the EUC form (both bytes | 0x80).
//
// Under SO, the filler 24 54 followed by three jamo that spell a syllable
// (KS X 1001's make-up sequence, four pairs) is read as that syllable, code
// ksx1001::makeup::syllable_tag with its value; followed by anything else it
// is the filler, U+3164. Input that ends inside what may still spell a
// syllable is a character cut off.
//
// The whole codec is inline here so that a converter with a fixed pair of
// encodings calls it directly; ISO2022-KR.cpp gathers it into iso2022kr_desc.
#pragma once

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "encoding_common.hpp"
#include "icv_assert.hpp"
#include "ksx1001.hpp"
#include "icv/generic_iconv.h"

// The exported descriptor without the U+3400 twins of UCS-2 text, for every
// source but UCS-2BE (iso2022kr_desc, with them, is in icv/icv_module.h).
extern "C" const encoding_desc iso2022kr_unicode_desc;

namespace icv::iso2022kr {

// The assertion sites of the ISO-2022-KR codec.
namespace asserts {
// clang-format off
inline constexpr assert_site_info reset_block{"ust", "../encodings/ISO2022-KR", 370, "reset_iso2022kr_shift_state"};
inline constexpr assert_site_info stable_state{"ust->curr_states._gstate == G0 || ust->curr_states._gstate == G2", "../encodings/ISO2022-KR", 96, "_save_recover_states"};
inline constexpr assert_site_info read_arguments{"st != NULL && inbuf != NULL && inbytesleft != 0 && st->_errno == 0", "../encodings/ISO2022-KR", 134, "read_iso2022kr_char"};
// clang-format on
inline constexpr const assert_site_info *all[] = {&reset_block, &stable_state, &read_arguments};
}  // namespace asserts

inline constexpr unsigned char ESC = 0x1B;
inline constexpr unsigned char SO = 0x0E;
inline constexpr unsigned char SI = 0x0F;
inline constexpr unsigned char designator[4] = {0x1B, 0x24, 0x29, 0x43};  // ESC $ ) C

// Reader states.
enum : uint32_t {
  G0 = 0,  // ASCII
  G1 = 1,  // ESC received, rest of the designator expected
  G2 = 2,  // SO in effect: two-byte characters
  G3 = 3,  // first byte of a two-byte character received
};

struct iso2022kr_states {
  uint32_t _gstate : 4;        // reader state, G0..G3
  uint32_t _saved_gstate : 4;  // last stable reader state, G0 or G2
  uint32_t _shift : 4;         // 0: SI in effect, 1: SO in effect
  uint32_t _designated : 8;    // writer: 1 once the designator is out
  uint32_t _unused : 12;
};

struct iso2022kr_udata {
  iso2022kr_states curr_states;   // live
  iso2022kr_states saved_states;  // snapshot
};
static_assert(sizeof(iso2022kr_states) == 4);
static_assert(sizeof(iso2022kr_udata) == 8);

// ---------------------------------------------------------------------------
// Private state block

inline int32_t init_iso2022kr_udata(void **udata) {
  iso2022kr_udata *u = obtain_udata<iso2022kr_udata>(udata);
  if (u == nullptr) return -1;
  u->curr_states._gstate = G0;
  u->curr_states._saved_gstate = G0;
  u->curr_states._shift = 0;
  u->curr_states._designated = 0;
  return 1;
}

inline void save_iso2022kr_udata(void *udata) {
  auto *u = static_cast<iso2022kr_udata *>(udata);
  u->saved_states = u->curr_states;
}

inline void restore_iso2022kr_udata(void *udata) {
  auto *u = static_cast<iso2022kr_udata *>(udata);
  u->curr_states = u->saved_states;
}

// ---------------------------------------------------------------------------
// Mapping: ASCII and KS X 1001 in GL form are the internal codes as they are.

inline int32_t ucs4_to_iso2022kr_inc(uint32_t *inc, const uint32_t *ucs4, size_t) {
  const uint32_t u = *ucs4;
  const uint32_t code = ksx1001::code_of(u);
  if (code == 0 && u != 0) return 0;
  *inc = code;
  return 4;
}

// The same for text of today's Unicode (every source but UCS-2): the U+3400
// twins are characters ISO-2022-KR lacks.
inline int32_t ucs4_to_iso2022kr_unicode_inc(uint32_t *inc, const uint32_t *ucs4, size_t len) {
  if (ksx1001::is_twin(*ucs4)) return 0;
  return ucs4_to_iso2022kr_inc(inc, ucs4, len);
}

inline int32_t iso2022kr_inc_to_ucs4(uint32_t *ucs4, size_t *ucs4_len, uint32_t inc) {
  uint32_t u = inc;
  if (ksx1001::makeup::is_syllable_code(inc)) {
    u = inc & 0xFFFF;
  } else if (inc >= 0x80 && !ksx1001::ucs4_of_code(inc, &u)) {
    return 0;
  }
  *ucs4 = u;
  *ucs4_len = sizeof(uint32_t);
  return 4;
}

// ---------------------------------------------------------------------------
// Writer and shift reset

inline int32_t output_iso2022kr_char(generic_iconv_state *st, uint32_t inc, unsigned char *outbuf,
                                     size_t outbytesleft) {
  iso2022kr_states &state = static_cast<iso2022kr_udata *>(st->to_enc_udata)->curr_states;
  unsigned char bytes[4 + 1 + 2 * ksx1001::makeup::sequence_pairs];
  size_t len = 0;
  uint32_t designated = state._designated;
  uint32_t shift;
  // A syllable code (from a reader of the same encoding only) is written as
  // its make-up sequence, four pairs.
  uint32_t pairs[ksx1001::makeup::sequence_pairs] = {inc};
  size_t npairs = 1;
  if (ksx1001::makeup::is_syllable_code(inc)) {
    ksx1001::makeup::sequence_of(inc & 0xFFFF, pairs);
    npairs = ksx1001::makeup::sequence_pairs;
  }
  if ((inc & 0xFF00) == 0 && npairs == 1) {
    if (state._shift != 0) bytes[len++] = SI;
    bytes[len++] = static_cast<unsigned char>(inc);
    shift = 0;
  } else {
    if (designated == 0) {
      std::memcpy(bytes, designator, sizeof designator);
      len = sizeof designator;
      designated = 1;
    }
    if (state._shift != 1) bytes[len++] = SO;
    for (size_t k = 0; k < npairs; ++k) {
      bytes[len++] = static_cast<unsigned char>(pairs[k] >> 8);
      bytes[len++] = static_cast<unsigned char>(pairs[k]);
    }
    shift = 1;
  }
  if (len > outbytesleft) {
    st->_errno = E2BIG;
    return 0;
  }
  state._shift = shift & 0xF;
  state._designated = designated & 0xFF;
  std::memcpy(outbuf, bytes, len);
  return static_cast<int32_t>(len);
}

inline int32_t reset_iso2022kr_shift_state(generic_iconv_state *st, unsigned char *outbuf,
                                           size_t outbytesleft) {
  auto *ust = static_cast<iso2022kr_udata *>(st->to_enc_udata);
  ICV_ASSERT(ust, ::icv::iso2022kr::asserts::reset_block);
  if (st->_errno != 0) return 0;
  if (ust->curr_states._shift == 0) return 0;
  if (outbytesleft == 0) {
    st->_errno = E2BIG;
    return 0;
  }
  outbuf[0] = SI;
  ust->curr_states._shift = 0;
  return 1;
}

// What a run loop that writes ISO-2022-KR bytes itself may know and change
// of the writer's state: whether the designator is out, and which shift is
// in effect (0: SI, 1: SO) after the bytes it wrote.
inline bool designator_written(const generic_iconv_state *st) {
  return static_cast<const iso2022kr_udata *>(st->to_enc_udata)->curr_states._designated != 0;
}

inline uint32_t shift_in_effect(const generic_iconv_state *st) {
  return static_cast<const iso2022kr_udata *>(st->to_enc_udata)->curr_states._shift;
}

inline void continue_in_shift(generic_iconv_state *st, uint32_t shift) {
  static_cast<iso2022kr_udata *>(st->to_enc_udata)->curr_states._shift = shift & 1;
}

// ---------------------------------------------------------------------------
// Reader

// Recording keeps the last stable state; recovery goes back to it.
inline void record_state(iso2022kr_udata *ust) {
  ICV_ASSERT(ust->curr_states._gstate == G0 || ust->curr_states._gstate == G2,
             ::icv::iso2022kr::asserts::stable_state);
  ust->curr_states._saved_gstate = ust->curr_states._gstate;
}
inline void recover_state(iso2022kr_udata *ust) {
  ust->curr_states._gstate = ust->curr_states._saved_gstate;
}

inline bool is_94_byte(unsigned char b) {
  return b >= 0x21 && b <= 0x7E;
}

// Rebuilds st->illegal_bytes for hex replacement: the designator and the
// shift byte when this call read them (or the record already held them),
// then the bytes of this call's character or illegal sequence.
inline void record_raw_bytes(generic_iconv_state *st, const iso2022kr_udata *ust,
                             bool read_designator, bool read_shift, const unsigned char *seq,
                             size_t seq_len) {
  const unsigned char *rec = st->illegal_bytes;
  const size_t rec_len = st->illegal_bytes_len;
  bool with_designator = read_designator;
  bool with_shift = read_shift;
  if (rec_len != 0) {
    with_designator = with_designator || (rec_len >= sizeof designator &&
                                          std::memcmp(rec, designator, sizeof designator) == 0);
    with_shift = with_shift || std::memchr(rec, SO, rec_len) != nullptr ||
                 std::memchr(rec, SI, rec_len) != nullptr;
  }
  size_t len = 0;
  if (with_designator) {
    std::memcpy(st->illegal_bytes, designator, sizeof designator);
    len = sizeof designator;
  }
  if (with_shift) st->illegal_bytes[len++] = ust->curr_states._shift != 0 ? SO : SI;
  std::memcpy(st->illegal_bytes + len, seq, seq_len);
  st->illegal_bytes_len = len + seq_len;
}

// Reads one character, with the designators and shift bytes before it.
// A byte that breaks a sequence (the rest of a designator after ESC, the
// second byte of a two-byte character) is not part of the illegal
// sequence: that is the bytes before it, the ESC with what matched of
// "$)C", or the first byte alone, and the breaking byte is read again as
// the start of what follows (as maximal ill-formed subparts are cut).
inline int32_t read_iso2022kr_char(generic_iconv_state *st, const unsigned char *inbuf,
                                   size_t inbytesleft, uint32_t *inc) {
  ICV_ASSERT(st != NULL && inbuf != NULL && inbytesleft != 0 && st->_errno == 0,
             ::icv::iso2022kr::asserts::read_arguments);
  auto *ust = static_cast<iso2022kr_udata *>(st->from_enc_udata);
  iso2022kr_states &s = ust->curr_states;
  const bool keep_raw_bytes = (st->flags & GENERIC_TO_HEX_MASK) != 0;
  unsigned char collected[2];
  size_t ncollected = 0;
  bool read_designator = false;
  bool read_shift = false;
  size_t seq_start = 0;  // where the character or illegal sequence begins
  bool have_seq = false;
  size_t esc_at = 0;
  size_t i = 0;
  bool illegal = false;

  auto fail_at = [&](size_t start) {
    seq_start = start;
    have_seq = true;
    illegal = true;
    st->_errno = EILSEQ;
    recover_state(ust);
  };
  // The input ends inside the sequence that begins at `start`: nothing is
  // consumed. Its bytes are kept all the same, for a caller that takes the
  // end of the input for the end of the text.
  auto cut_at = [&](size_t start) {
    st->_errno = EINVAL;
    recover_state(ust);
    if (keep_raw_bytes)
      record_raw_bytes(st, ust, read_designator, read_shift, inbuf + start, inbytesleft - start);
    return 0;
  };

  for (;;) {
    const unsigned char b = inbuf[i];
    const size_t rest = inbytesleft - i;
    bool stop = false;
    switch (s._gstate) {
      case G0:
        if (ncollected != 0) {
          stop = true;
        } else if (b == ESC) {
          esc_at = i++;
          s._gstate = G1;
        } else if (b == SO) {
          ++i;
          s._shift = 1;
          s._gstate = G2;
          record_state(ust);
          read_shift = true;
        } else if (b == SI) {
          ++i;
          record_state(ust);
          read_shift = true;
        } else if (b >= 0x80) {
          fail_at(i++);
        } else {
          collected[ncollected++] = b;
          seq_start = i;
          have_seq = true;
          record_state(ust);
          ++i;
        }
        break;
      case G1: {
        const unsigned char *rest_of_designator = designator + 1;
        size_t matched = 0;
        while (matched < 3 && matched < rest && inbuf[i + matched] == rest_of_designator[matched])
          ++matched;
        if (matched == 3) {
          i += 3;
          s._gstate = G0;
          record_state(ust);
          read_designator = true;
        } else if (matched == rest) {
          return cut_at(esc_at);
        } else {
          // The ESC and what matched; the byte that broke them comes next.
          i += matched;
          fail_at(esc_at);
        }
        break;
      }
      case G2:
        if (ncollected != 0) {
          stop = true;
        } else if (b == SI) {
          ++i;
          s._shift = 0;
          s._gstate = G0;
          record_state(ust);
          read_shift = true;
        } else if (b == SO) {
          ++i;
          s._shift = 1;
          record_state(ust);
          read_shift = true;
        } else if (b == ESC) {
          esc_at = i++;
          s._gstate = G1;
        } else if (is_94_byte(b)) {
          collected[ncollected++] = b;
          seq_start = i++;
          have_seq = true;
          s._gstate = G3;
        } else {
          fail_at(i++);
        }
        break;
      case G3:
        if (is_94_byte(b)) {
          collected[ncollected++] = b;
          ++i;
          s._gstate = G2;
          record_state(ust);
        } else {
          // The first byte alone; the one that broke the pair comes next.
          fail_at(seq_start);
        }
        break;
      default:
        fail_at(i++);
        break;
    }
    if (illegal || stop) break;
    if (i == inbytesleft) {
      if (s._gstate == G1) return cut_at(esc_at);
      if (s._gstate == G3) return cut_at(seq_start);
      break;
    }
  }

  bool makeup = false;
  if (!illegal && ncollected == 2 && collected[0] == ksx1001::makeup::jamo_row &&
      collected[1] == ksx1001::makeup::filler_cell) {
    // The filler: with three jamo after it that spell a syllable, KS X
    // 1001's make-up sequence of that syllable; else a character of its own.
    uint32_t syllable = 0;
    switch (ksx1001::makeup::read_after_filler(inbuf + i, inbytesleft - i, 0, &syllable)) {
      case ksx1001::makeup::outcome::syllable:
        i += 2 * (ksx1001::makeup::sequence_pairs - 1);
        *inc = ksx1001::makeup::syllable_tag | syllable;
        makeup = true;
        break;
      case ksx1001::makeup::outcome::cut:
        return cut_at(seq_start);
      case ksx1001::makeup::outcome::nothing:
        break;
    }
  }
  if (!illegal && !makeup)
    *inc = ncollected != 0 ? mb_to_inc(collected, ncollected) : GENERIC_NO_CHAR;
  if (keep_raw_bytes) {
    record_raw_bytes(st, ust, read_designator, read_shift, inbuf + seq_start,
                     have_seq ? i - seq_start : 0);
  }
  return static_cast<int32_t>(i);
}

// The codec's functions by role, for a pair compiled directly
// (modules/direct_pair_template.hpp).
struct codec {
  static constexpr auto read = read_iso2022kr_char;
  static constexpr auto write = output_iso2022kr_char;
  static constexpr auto inc_to_ucs4 = iso2022kr_inc_to_ucs4;
  static constexpr auto ucs4_to_inc = ucs4_to_iso2022kr_inc;
  static constexpr auto init = init_iso2022kr_udata;
  static constexpr auto save = save_iso2022kr_udata;
  static constexpr auto restore = restore_iso2022kr_udata;
  static constexpr auto reset_shift = reset_iso2022kr_shift_state;
  // Which of the optional functions the encoding has (the descriptor's
  // null entries).
  static constexpr bool has_init = true;
  static constexpr bool has_snapshot = true;
  static constexpr bool has_shift_reset = true;
};

// The codec for a source of today's Unicode: without the twins.
struct unicode_codec : codec {
  static constexpr auto ucs4_to_inc = ucs4_to_iso2022kr_unicode_inc;
};

}  // namespace icv::iso2022kr
