// SPDX-License-Identifier: MIT
// The run loop of "X -> ISO-2022-KR" for any source: the source's plain
// characters are decoded a block at a time into UCS-2BE units (EUC-KR's
// into KS X 1001 table entries; UCS-2BE-shaped input is taken as it
// stands), then written by the ISO-2022-KR encoder's kernels
// (kernels/iso2022kr_encode.hpp: shift bytes, KS X 1001 bytes), and ASCII
// in the ASCII state is copied by the source's own wide step. The AVX2
// kernels decode UTF-8 and EUC-KR 16 bytes at a time where the bytes are
// ASCII and Korean text (three-byte forms, pairs); the SSE2 and portable
// ones, which have no byte shuffle, decode with the scalar decoder, which
// the vector one falls back to.
//
// A source `Src` provides:
//   in_place            its input may be read as UCS-2BE units (no stage)
//   copy_ascii<V>(p, end, o, o_end, nul_is_plain)
//                       copies the ASCII characters at p, one byte each
//   encode_block<V>     one block of the run (run_blocks); a source that
//                       decodes into a stage gets it from decoding_source,
//                       out of:
//   yields_entries      decode makes KS X 1001 table entries (the bytes on
//                       the wire, first byte lowest), not UCS-2BE units
//   decode<V>(p, end, units, max)
//                       decodes up to `max` characters at p (advanced past
//                       them) into 2 bytes each; stops before anything but
//                       a plain BMP character (illegal or cut input, a
//                       signature, beyond U+FFFF)
//   length_of(p, n)     the bytes of the first n characters decoded at p
// Characters the target lacks are left to cycles (the engine counts them),
// but in the UCS-2BE run, whose encoder writes "?" for them when that is
// the rule.
#pragma once

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>

#include "ISO2022-KR.hpp"
#include "UCS-2.hpp"
#include "UTF-16.hpp"
#include "euckr_decode.hpp"
#include "euckr_decode_avx512.hpp"
#include "iso2022kr_encode.hpp"
#include "kernel_variant.hpp"
#include "simd_bytes.hpp"
#include "substitution.hpp"
#include "utf16_swap.hpp"
#include "utf8_decode.hpp"
#include "utf8_decode_avx512.hpp"
#include "window_decode.hpp"

namespace icv::engine::to_iso2022kr {

// The most characters a block holds (stage_sizes::forward_block_chars, or
// fewer in a build with tiny stages): short, so that a run of ASCII soon
// gets the wide copy.
inline constexpr size_t max_block = stage_sizes::forward_block_chars;

// How a source's block ended: nothing to encode (no input, no room, or a
// character the source leaves to a cycle first), all of it encoded, or
// stopped before a character left to a cycle.
enum class block_end { empty, whole, stopped };

// The block loop of every run into ISO-2022-KR. `Src` gives the ASCII copy
// while SI is in effect (copy_ascii<V>) and the encoding of one block of at
// most `room` characters (Sizes::forward_block_chars at most) into a stage
// (encode_block<V>), advancing its
// input by what it encoded. Every character is written whole, exactly as a
// cycle would write it; the stage's used bytes are copied out, so the
// caller's buffer gets exactly the converted bytes and nothing past them.
// Before the designator is out (`blocks` false) only ASCII is copied: the
// first two-byte character is left to an ordinary cycle.
template <kernel_variant V, class Src, class Sizes>
inline void run_blocks(const unsigned char *&p, const unsigned char *end, unsigned char *&o,
                       unsigned char *const o_end, uint32_t &shift, size_t &non_id_bytes,
                       const iso2022kr_encode::run_rules &rules, bool blocks) {
  if (shift == 0) p = Src::template copy_ascii<V>(p, end, o, o_end, rules.nul_is_plain);
  bool stopped = !blocks;
  while (!stopped) {
    static_assert(Sizes::forward_block_chars <= max_block);
    alignas(32) unsigned char stage[3 * Sizes::forward_block_chars + 16];
    const size_t room = std::min(static_cast<size_t>(o_end - o) / 3, Sizes::forward_block_chars);
    unsigned char *w = stage;
    const block_end e = Src::template encode_block<V>(p, end, room, w, shift, non_id_bytes, rules);
    if (e == block_end::empty) break;
    stopped = e == block_end::stopped;
    const size_t written = static_cast<size_t>(w - stage);
    std::memcpy(o, stage, written);
    o += written;
    if (!stopped && shift == 0)
      p = Src::template copy_ascii<V>(p, end, o, o_end, rules.nul_is_plain);
  }
}

// UCS-2BE units encoded where they stand (an even `end`).
struct ucs2be_blocks
    : simd_bytes::ascii_copy<simd_bytes::unit_narrowing<simd_bytes::unit_order::big_endian>> {
  template <kernel_variant V>
  static block_end encode_block(const unsigned char *&p, const unsigned char *end, size_t room,
                                unsigned char *&w, uint32_t &shift, size_t &non_id_bytes,
                                const iso2022kr_encode::run_rules &r) {
    const size_t block = std::min(static_cast<size_t>(end - p) / 2, room);
    if (block == 0) return block_end::empty;
    return iso2022kr_encode::kernel<V>::encode(p, p + 2 * block, w, shift, non_id_bytes, r)
               ? block_end::whole
               : block_end::stopped;
  }
};

// How many of the n 16-bit units at p (big- or little-endian) come before
// the first U+3400 twin: a source of today's Unicode (UTF-16) leaves those
// ideographs to a cycle, since the encoder's table gives them the syllables
// of UCS-2 text. Four units at a time: a word whose high bytes are none of
// 0x34-0x3D has none.
inline size_t units_before_twin(const unsigned char *p, size_t n, bool little) {
  constexpr uint64_t ones = 0x0101010101010101ull;
  // The high byte of each unit as it lies in memory, in a word loaded in
  // the machine's order.
  const uint64_t high_bytes = little == (std::endian::native == std::endian::little)
                                  ? 0xFF00FF00FF00FF00ull
                                  : 0x00FF00FF00FF00FFull;
  size_t i = 0;
  for (; i + 4 <= n; i += 4) {
    uint64_t x;
    std::memcpy(&x, p + 2 * i, 8);
    x &= high_bytes;
    // A byte b with 0x33 < b < 0x3E, by the bit trick for bytes between two
    // values (the low bytes, 0, are outside the range).
    const uint64_t low7 = x & (ones * 127);
    const uint64_t between =
        ((ones * (127 + 0x3E)) - low7) & ~x & (low7 + ones * (127 - 0x33)) & (ones * 128);
    if (between != 0) break;
  }
  for (; i < n; ++i)
    if (ksx1001::is_twin(utf16::unit_at(p + 2 * i, little))) return i;
  return n;
}

// The block of a source that decodes into a stage: decoded, encoded, and
// the input advanced by what the encoder took.
template <class Src>
struct decoding_source {
  template <kernel_variant V>
  static block_end encode_block(const unsigned char *&p, const unsigned char *end, size_t room,
                                unsigned char *&w, uint32_t &shift, size_t &non_id_bytes,
                                const iso2022kr_encode::run_rules &r) {
    using k = iso2022kr_encode::kernel<V>;
    alignas(32) unsigned char units[2 * max_block];
    const unsigned char *decoded_end = p;
    const size_t n = Src::template decode<V>(decoded_end, end, units, room);
    if (n == 0) return block_end::empty;
    const unsigned char *u = units;
    bool done;
    if constexpr (Src::yields_entries) {
      done = k::encode_entries(u, units + 2 * n, w, shift, non_id_bytes, r);
    } else {
      done = k::encode(u, units + 2 * n, w, shift, non_id_bytes, r);
    }
    const size_t taken = static_cast<size_t>(u - units) / 2;
    p = taken == n ? decoded_end : p + Src::length_of(p, taken);
    return done ? block_end::whole : block_end::stopped;
  }
};

// A source whose ASCII characters are single bytes as they stand (UTF-8,
// EUC-KR): `Decoder::decode_scalar` decodes, and with AVX2 its
// `decode_window_avx2` takes what windows it can first.
template <class Decoder, bool Entries>
struct byte_source
    : decoding_source<byte_source<Decoder, Entries>>,
      simd_bytes::ascii_copy<simd_bytes::byte_copy<simd_bytes::ascii_stops::high_and_nul>> {
  static constexpr bool in_place = false;
  static constexpr bool yields_entries = Entries;
  template <kernel_variant V>
  static size_t decode(const unsigned char *&p, const unsigned char *end, unsigned char *units,
                       size_t max) {
#if ICV_HAVE_AVX512_KERNEL
    if constexpr (V == kernel_variant::avx512 && kernels::avx512_window<Decoder>::present)
      return kernels::decode_windows_avx512<Decoder>(p, end, units, max);
#endif
#if ICV_HAVE_AVX2_KERNEL
    if constexpr (runs_avx2(V))
      return kernels::decode_windows_avx2<Decoder>(p, end, units, max);
#endif
    return Decoder::decode_scalar(p, end, units, max);
  }
  static size_t length_of(const unsigned char *p, size_t n) {
    return Decoder::length_of(p, n);
  }
};

// UTF-8: one- to three-byte forms of BMP characters but the signature.
using utf8_source = byte_source<kernels::utf8_decoder, false>;

// EUC-KR: ASCII, and pairs of A1-FE bytes that are KS X 1001 characters,
// as table entries.
using euckr_source = byte_source<kernels::euckr_decoder, true>;

// UTF-16BE: its BMP units are UCS-2BE units; the UCS-2BE kernels stop
// before surrogates and marks, which cycles read. A block ends before a
// U+3400 twin, which is no syllable in UTF-16.
struct utf16be_source : ucs2be_blocks {
  static constexpr bool in_place = true;

  template <kernel_variant V>
  static block_end encode_block(const unsigned char *&p, const unsigned char *end, size_t room,
                                unsigned char *&w, uint32_t &shift, size_t &non_id_bytes,
                                const iso2022kr_encode::run_rules &r) {
    const size_t units = std::min(static_cast<size_t>(end - p) / 2, room);
    const size_t plain = units_before_twin(p, units, false);
    if (plain == 0) return block_end::empty;
    const block_end e =
        ucs2be_blocks::encode_block<V>(p, p + 2 * plain, room, w, shift, non_id_bytes, r);
    return e == block_end::whole && plain != units ? block_end::stopped : e;
  }
};

// UTF-16LE: its units with their bytes swapped; ASCII is a unit whose
// second byte is 0.
struct utf16le_source
    : decoding_source<utf16le_source>,
      simd_bytes::ascii_copy<simd_bytes::unit_narrowing<simd_bytes::unit_order::little_endian>> {
  static constexpr bool in_place = false;
  static constexpr bool yields_entries = false;
  // Every unit as it stands, swapped, up to a U+3400 twin (no syllable in
  // UTF-16); the UCS-2BE kernels stop before surrogates and marks.
  template <kernel_variant>
  static size_t decode(const unsigned char *&p, const unsigned char *end, unsigned char *units,
                       size_t max) {
    const size_t n = units_before_twin(p, std::min(static_cast<size_t>(end - p) / 2, max), true);
    kernels::copy_swapped_units(p, n, units);
    p += 2 * n;
    return n;
  }
  static size_t length_of(const unsigned char *, size_t n) { return 2 * n; }
};

// The run of a source: its characters written whole, exactly as cycles
// would write them (run_blocks).
template <class Src>
struct run_of {
  template <kernel_variant V, class Sizes>
  struct with {
    static void run(generic_iconv_state *st, const unsigned char *&in, size_t &in_left,
                    unsigned char *&out, size_t &out_left) {
      const iso2022kr_encode::run_rules rules{st->via_iconvstr == 0, false};
      const unsigned char *p = in;
      unsigned char *o = out;
      uint32_t shift = iso2022kr::shift_in_effect(st);
      size_t non_id_bytes = 0;  // stays 0: such characters stop the run
      run_blocks<V, Src, Sizes>(p, in + (Src::in_place ? in_left & ~size_t{1} : in_left), o,
                                out + out_left, shift, non_id_bytes, rules,
                                iso2022kr::designator_written(st));
      const size_t consumed = static_cast<size_t>(p - in);
      if (consumed != 0) {
        iso2022kr::continue_in_shift(st, shift);
        st->illegal_bytes_len = 0;
        in = p;
        in_left -= consumed;
        out_left -= static_cast<size_t>(o - out);
        out = o;
      }
    }
  };
};

// UTF-16 with its order found by the first unit: once a cycle has read
// that, the run of the order found; before, none.
template <kernel_variant V, class Sizes>
struct utf16_detected_run {
  static void run(generic_iconv_state *st, const unsigned char *&in, size_t &in_left,
                  unsigned char *&out, size_t &out_left) {
    const auto &word = static_cast<const utf16::utf16_udata *>(st->from_enc_udata)->curr_states;
    if (word._order_known == 0) return;
    if (word._little_endian != 0) {
      run_of<utf16le_source>::template with<V, Sizes>::run(st, in, in_left, out, out_left);
    } else {
      run_of<utf16be_source>::template with<V, Sizes>::run(st, in, in_left, out, out_left);
    }
  }
};

// Converts the characters that need no decision of the loop: ASCII, KS X
// 1001 characters once the designator is out, and (with no flag that says
// otherwise) characters ISO-2022-KR lacks, as "?". Anything else (a
// byte-order mark, illegal input, a first designator, a character that
// does not fit) is left to an ordinary cycle.
// The run of UCS-2BE, whose characters the table looks up where they
// stand.
template <kernel_variant V, class Sizes>
struct ucs2be_run {
  static void run(generic_iconv_state *st, const unsigned char *&in, size_t &in_left,
                  unsigned char *&out, size_t &out_left) {
    const iso2022kr_encode::run_rules rules{st->via_iconvstr == 0,
                                            non_id_action_of(st) == non_id_action::replace};
    const unsigned char *p = in;
    unsigned char *o = out;
    uint32_t shift = iso2022kr::shift_in_effect(st);
    size_t non_id_bytes = 0;
    run_blocks<V, ucs2be_blocks, Sizes>(p, in + (in_left & ~size_t{1}), o, out + out_left, shift,
                                        non_id_bytes, rules, iso2022kr::designator_written(st));
    const size_t consumed = static_cast<size_t>(p - in);
    if (consumed != 0) {
      ucs2::note_units_read(st, in);
      iso2022kr::continue_in_shift(st, shift);
      st->non_id_count += non_id_bytes;
      st->illegal_bytes_len = 0;
      in = p;
      in_left -= consumed;
      out_left -= static_cast<size_t>(o - out);
      out = o;
    }
  }
};

}  // namespace icv::engine::to_iso2022kr
