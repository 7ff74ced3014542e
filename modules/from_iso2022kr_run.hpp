// SPDX-License-Identifier: MIT
// The run loop of "ISO-2022-KR -> X" for any target: the ISO-2022-KR
// reader's kernels (kernels/iso2022kr_decode.hpp) decode windows of the
// input to UCS-2BE units, and the target's writer `Dst` turns them into its
// own form.
//
// A target `Dst` provides:
//   in_place       the kernels write straight to the output, and
//                  finish(from, to) puts the units there into the target's
//                  form in place (the same length: UCS-2BE, UTF-16)
//   max_bytes      else: the most bytes one unit takes, and
//                  write(units, units_end, o) writes the units at o and
//                  returns the end (storing up to 16 bytes at a time: o
//                  needs 16 bytes of slack)
//   ascii_as_is    ASCII is one byte of its own (UTF-8, EUC-KR): in the
//                  ASCII state such bytes are copied without the kernels
//   note_written   optional: what the target's writer records once a run
//                  has written something (note_written(st))
//   put            optional, with ascii_as_is: put(c, o, room) writes the
//                  character of a KS X 1001 pair exactly, 0 without room
//                  (short inputs go one character at a time through it)
// Every unit the kernels give is a KS X 1001 or ASCII character, which
// each target here holds.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "ISO2022-KR.hpp"
#include "UCS-2.hpp"
#include "euckr_encode.hpp"
#include "iso2022kr_decode.hpp"
#include "kernel_variant.hpp"
#include "ksx_unicode_run.hpp"
#include "simd_bytes.hpp"
#include "utf16_swap.hpp"
#include "utf8_encode.hpp"

namespace icv::engine::from_iso2022kr {

// Plain ASCII bytes in the ASCII state, as they stand; stops before ESC,
// SO, SI, a byte with the high bit, and NUL when a cycle decides about it.
using ascii_state_copy =
    simd_bytes::ascii_copy<simd_bytes::byte_copy<iso2022kr_decode::ascii_state_stops>>;

struct utf8_target {
  static constexpr bool in_place = false;
  static constexpr bool ascii_as_is = true;
  static constexpr size_t max_bytes = 3;
  template <kernel_variant V>
  static unsigned char *write(const unsigned char *u, const unsigned char *u_end,
                              unsigned char *o) {
    return kernels::write_utf8<V>(u, u_end, o);
  }
  // One character of a KS X 1001 pair (not ASCII) at o, exactly its bytes;
  // 0 when they do not fit.
  static size_t put(uint32_t c, unsigned char *o, size_t room) {
    if (c < 0x800) {
      if (room < 2) return 0;
      o[0] = static_cast<unsigned char>(0xC0 | c >> 6);
      o[1] = static_cast<unsigned char>(0x80 | (c & 0x3F));
      return 2;
    }
    if (room < 3) return 0;
    o[0] = static_cast<unsigned char>(0xE0 | c >> 12);
    o[1] = static_cast<unsigned char>(0x80 | (c >> 6 & 0x3F));
    o[2] = static_cast<unsigned char>(0x80 | (c & 0x3F));
    return 3;
  }
};

struct euckr_target {
  static constexpr bool in_place = false;
  static constexpr bool ascii_as_is = true;
  static constexpr size_t max_bytes = 2;
  template <kernel_variant V>
  static unsigned char *write(const unsigned char *u, const unsigned char *u_end,
                              unsigned char *o) {
#if ICV_HAVE_AVX512_KERNEL
    if constexpr (V == kernel_variant::avx512) u = kernels::write_euckr_avx512(u, u_end, o);
#endif
    return kernels::write_euckr_units(u, u_end, o);
  }
  static size_t put(uint32_t c, unsigned char *o, size_t room) {
    const uint32_t wire = ksx1001::bmp_to_wire.wire[c];  // first byte lowest
    if (wire <= 0xFF) {
      if (room < 1) return 0;
      o[0] = static_cast<unsigned char>(wire);
      return 1;
    }
    if (room < 2) return 0;
    o[0] = static_cast<unsigned char>(wire | 0x80);
    o[1] = static_cast<unsigned char>(wire >> 8 | 0x80);
    return 2;
  }
};

// CP949: every KS X 1001 character has its bytes in the table of
// ksx_unicode_run.hpp (the syllables of row 0xC9 in the extension), one
// 4-byte word each.
struct cp949_target {
  static constexpr bool in_place = false;
  static constexpr bool ascii_as_is = true;
  static constexpr size_t max_bytes = 2;
  template <kernel_variant>
  static unsigned char *write(const unsigned char *u, const unsigned char *u_end,
                              unsigned char *o) {
    for (; u != u_end; u += 2) {
      const uint32_t w = ksx_unicode::ksx1001_target_table<true>.wire[simd_bytes::load_be16(u)];
      simd_bytes::store_le32(o, w);
      o += 1 + ((w + 0xFF00) >> 16);
    }
    return o;
  }
};

// UTF-32 in either order (UTF-32 big-endian without a mark, as its writer
// does): each unit widened by the writer of ksx_unicode_run.hpp.
template <bool Little>
struct utf32_target {
  static constexpr bool in_place = false;
  static constexpr bool ascii_as_is = false;
  static constexpr size_t max_bytes = 4;
  template <kernel_variant V>
  static unsigned char *write(const unsigned char *u, const unsigned char *u_end,
                              unsigned char *o) {
    const ksx_unicode::run_rules rules{true, false};
    size_t none = 0;
    ksx_unicode::utf32_target<Little>::template write<V, ksx_unicode::utf32le_source>(
        u, static_cast<size_t>(u_end - u) / 2, o, rules, none);
    return o;
  }
};

using utf32be_target = utf32_target<false>;
using utf32le_target = utf32_target<true>;

// UTF-16 (big-endian without a mark, as its writer does) and UTF-16BE:
// the units as they stand.
struct utf16be_target {
  static constexpr bool in_place = true;
  static constexpr bool ascii_as_is = false;
  template <kernel_variant>
  static void finish(unsigned char *, unsigned char *) {}
};

// UCS-2BE: the units as they stand; its writer takes the byte order it
// writes as assigned once it has written.
struct ucs2be_target : utf16be_target {
  static void note_written(generic_iconv_state *st) {
    auto &writer = static_cast<ucs2::unicode_udata *>(st->to_enc_udata)->curr_states;
    if (writer._endian_assigned == 0) ucs2::assign_endianness(writer);
  }
};

// UTF-16LE: each unit's two bytes swapped.
struct utf16le_target {
  static constexpr bool in_place = true;
  static constexpr bool ascii_as_is = false;
  template <kernel_variant V>
  static void finish(unsigned char *o, unsigned char *o_end) {
    kernels::swap_units<V>(o, o_end);
  }
};

// Input shorter than a window (as in small calls): what run_units reads,
// one character at a time straight into the target's bytes, without the
// stage and the vector writer.
template <class Dst>
void short_run(iso2022kr_decode::run_state &rs, const unsigned char *end,
               unsigned char *const o_end, bool nul_is_plain) {
  const unsigned char *p = rs.in;
  unsigned char *o = rs.out;
  uint32_t gstate = rs.gstate;
  uint32_t shift = rs.shift;
  for (;;) {
    // Shift bytes count only with a character after them.
    const unsigned char *q = p;
    uint32_t g = gstate;
    uint32_t s = shift;
    while (q != end && (*q == iso2022kr::SO || *q == iso2022kr::SI))
      iso2022kr_decode::take_shift(*q++, g, s);
    if (q == end || o == o_end) break;
    const unsigned char *const first = q;
    if (g == iso2022kr::G0) {
      // ESC, SO and SI are no plain ASCII: the run of one shift state.
      while (q != end && o != o_end && iso2022kr_decode::plain_ascii(*q, nul_is_plain))
        *o++ = *q++;
    } else {
      // A shift byte is no first byte of a pair: the table has nothing.
      while (end - q >= 2) {
        const uint16_t v = ksx1001::wire_pair_to_ucs2be.ucs2be[iso2022kr_decode::load16(q)];
        if (v == 0) break;
        unsigned char be[2];
        std::memcpy(be, &v, 2);
        const size_t n = Dst::put(uint32_t{be[0]} << 8 | be[1], o, static_cast<size_t>(o_end - o));
        if (n == 0) break;
        o += n;
        q += 2;
      }
    }
    if (q == first) break;
    p = q;
    gstate = g;
    shift = s;
  }
  rs = {p, o, gstate, shift};
}

// The run: what the kernels convert, then the target's form of it; the
// caller's buffer gets only whole characters, and nothing past them.
template <class Dst>
struct run_of {
  template <kernel_variant V, class Sizes>
  struct with {
    // Below this many input bytes the windows take nothing; a target whose
    // ASCII is its own byte and that writes one character exactly takes
    // them one at a time.
    static constexpr size_t short_input = 64 + 16;
    static constexpr bool short_path =
        Dst::ascii_as_is && requires(unsigned char *o) { Dst::put(uint32_t{}, o, size_t{}); };

    static void run(generic_iconv_state *st, const unsigned char *&in, size_t &in_left,
                    unsigned char *&out, size_t &out_left) {
      auto &reader = static_cast<iso2022kr::iso2022kr_udata *>(st->from_enc_udata)->curr_states;
      iso2022kr_decode::run_state rs{in, out, reader._gstate, reader._shift};
      if (rs.gstate != iso2022kr::G0 && rs.gstate != iso2022kr::G2) return;
      const bool nul_is_plain = st->via_iconvstr == 0;
      const unsigned char *const end = in + in_left;
      // The designator where the ASCII state reads it (a text's first
      // bytes) changes nothing in the reader: taken here together with
      // what follows it, or left with it to a cycle, which takes a
      // designator with the character after it.
      const bool designator = rs.gstate == iso2022kr::G0 &&
                              in_left > sizeof iso2022kr::designator &&
                              std::memcmp(in, iso2022kr::designator, sizeof iso2022kr::designator) == 0;
      if (designator) rs.in += sizeof iso2022kr::designator;
      unsigned char *const o_end = out + out_left;
      if constexpr (Dst::in_place) {
        iso2022kr_decode::kernel<V, Sizes>::run(rs, end, o_end, nul_is_plain);
        Dst::template finish<V>(out, rs.out);
      } else if (short_path && in_left < short_input) {
        if constexpr (short_path) short_run<Dst>(rs, end, o_end, nul_is_plain);
      } else {
        unsigned char *o = out;
        for (;;) {
          if constexpr (Dst::ascii_as_is) {
            if (rs.gstate == iso2022kr::G0)
              rs.in = ascii_state_copy::copy_ascii<V>(rs.in, end, o, o_end, nul_is_plain);
          }
          constexpr size_t stage_units = Sizes::reverse_stage_units;
          alignas(32) unsigned char stage[2 * stage_units + iso2022kr_decode::window_write_slack];
          const size_t units =
              std::min(stage_units, static_cast<size_t>(o_end - o) / Dst::max_bytes);
          if (units == 0) break;
          const unsigned char *const before = rs.in;
          rs.out = stage;
          // The windows write straight to the stage; the character loop
          // only where they take nothing (near the input's end, at what
          // they leave to a cycle), not at the end of every stage.
          iso2022kr_decode::kernel<V, Sizes>::windows(rs, end, stage + 2 * units, nul_is_plain);
          if (rs.in == before)
            iso2022kr_decode::run_units(rs, end, stage + 2 * units, nul_is_plain);
          // The writer stores whole words, up to 16 bytes past the last
          // character's: straight to the output when it has room for
          // that, but for the last 16 units, which go through a stage of
          // their own and then over whatever the words left behind.
          constexpr size_t tail_units = 16;
          const size_t produced = static_cast<size_t>(rs.out - stage) / 2;
          const unsigned char *tail = stage;
          if (produced > tail_units &&
              static_cast<size_t>(o_end - o) >= Dst::max_bytes * produced + 16) {
            tail = rs.out - 2 * tail_units;
            o = Dst::template write<V>(stage, tail, o);
          }
          unsigned char bytes[Dst::max_bytes * stage_units + 16];
          const size_t n = static_cast<size_t>(Dst::template write<V>(tail, rs.out, bytes) - bytes);
          std::memcpy(o, bytes, n);
          o += n;
          if (rs.in == before) break;
        }
        rs.out = o;
      }
      // Shift bytes that end the input after the run's characters: what
      // the cycle after the run would read alone, taken here where it
      // would (room left, no hex text keeping the bytes it reads).
      if (rs.in != in + (designator ? sizeof iso2022kr::designator : 0) && rs.out != o_end &&
          (st->flags & GENERIC_TO_HEX_MASK) == 0) {
        const unsigned char *q = rs.in;
        uint32_t g = rs.gstate;
        uint32_t s = rs.shift;
        while (q != end && (*q == iso2022kr::SO || *q == iso2022kr::SI))
          iso2022kr_decode::take_shift(*q++, g, s);
        if (q == end) rs = {q, rs.out, g, s};
      }
      const size_t consumed = static_cast<size_t>(rs.in - in);
      if (consumed == 0 || (designator && consumed == sizeof iso2022kr::designator)) return;
      reader._gstate = rs.gstate & 0xF;
      reader._saved_gstate = rs.gstate & 0xF;
      reader._shift = rs.shift & 0xF;
      if constexpr (requires { Dst::note_written(st); }) Dst::note_written(st);
      st->illegal_bytes_len = 0;
      in = rs.in;
      in_left -= consumed;
      out_left -= static_cast<size_t>(rs.out - out);
      out = rs.out;
    }
  };
};

}  // namespace icv::engine::from_iso2022kr
