// SPDX-License-Identifier: MIT
// Hex restoration: "IL--xx" and "NI--xx" texts in the source, as hex
// replacement writes them, become the byte they name again.
//
// The output never depends on how the input is cut into calls. A candidate
// that the input ends inside waits in hex_restore_buf; its codes are source
// characters whose bytes are gone. When such a candidate breaks, its first
// code goes out as an ordinary character and the codes after it are examined
// again as a possible start, exactly as one call over the whole input would
// examine the position after that first character.
#pragma once

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>

#include "cycle_io.hpp"
#include "icv_assert.hpp"
#include "icv/generic_iconv.h"
#include "code_writer.hpp"

namespace icv::engine {

enum class restore_outcome { restored, waiting, no_sequence, rescan, cut, out_of_room };

inline unsigned char toDecml(int32_t i0, int32_t i1) {
  ICV_ASSERT(i0 != -1 && i1 != -1, ::icv::engine_asserts::to_decml);
  return static_cast<unsigned char>(i0 * 16 + i1);
}

template <class Codecs>
struct hex_restoration {
  // Which prefix a candidate is compared with, by its first code; "IL--" wins.
  static const uint32_t *candidate_prefix(generic_iconv_state *st, uint32_t first) {
    const encoding_desc *src = st->from_enc;
    if ((st->flags & GENERIC_ILLEGAL_FROM_HEX) && first == src->illegal_replace_prefix[0])
      return src->illegal_replace_prefix;
    if ((st->flags & GENERIC_NON_ID_FROM_HEX) && first == src->non_id_replace_prefix[0])
      return src->non_id_replace_prefix;
    return nullptr;
  }

  // Whether `code` may stand at position i of a candidate that starts with
  // `first`: the prefix code for code, then two hex digits.
  static bool fits(generic_iconv_state *st, uint32_t first, size_t i, uint32_t code) {
    const uint32_t *prefix = candidate_prefix(st, first);
    if (prefix == nullptr) return false;
    return i < 4 ? code == prefix[i] : Codecs::hex_to_int(st, code) != -1;
  }

  // Whether the waiting codes still begin a sequence: the flags may have
  // changed since they were read, and after a broken candidate the codes
  // behind its first one are a new candidate.
  static bool waiting_codes_fit(generic_iconv_state *st) {
    for (size_t i = 0; i < st->hex_restore_len; ++i)
      if (!fits(st, st->hex_restore_buf[0], i, st->hex_restore_buf[i])) return false;
    return true;
  }

  // The slot behind the waiting codes says whether the call that left them
  // also consumed a no-character after them (shift bytes, a designator),
  // which belongs to what follows the codes. It is the slot a sixth code
  // would take, free while codes wait.
  static bool no_char_follows(const generic_iconv_state *st) {
    return st->hex_restore_buf[st->hex_restore_len] == GENERIC_NO_CHAR;
  }
  static void mark_no_char(generic_iconv_state *st, bool follows) {
    st->hex_restore_buf[st->hex_restore_len] = follows ? GENERIC_NO_CHAR : 0;
  }

  // The first waiting code goes out as an ordinary character; the rest move
  // up. False when it does not fit (E2BIG), with nothing changed.
  static bool write_first_waiting(generic_iconv_state *st, io &io) {
    ICV_ASSERT(st->hex_restore_len != 0 && st->hex_restore_len < GENERIC_HEX_RESTORE_MAX,
               ::icv::engine_asserts::hex_waiting_to_write);
    const bool follows = no_char_follows(st);
    st->_errno = 0;
    code_writer<Codecs>::write_waiting(st, io, st->hex_restore_buf, 1);
    if (st->_errno == E2BIG) return false;
    std::memmove(st->hex_restore_buf, st->hex_restore_buf + 1,
                 st->hex_restore_len * sizeof st->hex_restore_buf[0]);  // the mark moves along
    --st->hex_restore_len;
    // One call would have finished the character here, which clears the
    // raw-byte record; what a no-character after the codes put there
    // belongs to the character after them.
    if (!follows) st->illegal_bytes_len = 0;
    return true;
  }

  // Writes, one by one, the waiting codes that no longer begin a sequence.
  static bool settle_waiting(generic_iconv_state *st, io &io) {
    while (st->hex_restore_len != 0 && !waiting_codes_fit(st))
      if (!write_first_waiting(st, io)) return false;
    return true;
  }

  // Looks for "IL--xx" / "NI--xx" at the cycle's position, continuing a
  // candidate that waited from earlier calls.
  static restore_outcome hex_restore(generic_iconv_state *st, io &io, record_snapshot &snap) {
    const size_t c0 = st->hex_restore_len;
    ICV_ASSERT(c0 < GENERIC_HEX_RESTORE_MAX, ::icv::engine_asserts::hex_restore_room);
    if (!waiting_codes_fit(st))
      return write_first_waiting(st, io) ? restore_outcome::rescan : restore_outcome::out_of_room;
    const bool follows = c0 != 0 && no_char_follows(st);
    size_t i = c0;
    const unsigned char *cur = io.in;
    size_t left = io.in_left;
    for (;;) {
      uint32_t code = GENERIC_NO_CHAR;
      const int32_t n = Codecs::read(st, cur, left, &code);
      if (st->_errno == EINVAL && !cut_is_illegal(st) && i != 0)
        return cut(st, io, snap, c0, i, cur, left);
      if (st->_errno != 0 || n <= 0) break;
      if (code == GENERIC_NO_CHAR && i != 0 && static_cast<size_t>(n) == left &&
          reads_on(st, io, snap, c0, i, follows, cur, static_cast<size_t>(n))) {
        // Bytes that prefix the next character (shift bytes, a designator)
        // end the input: in one call they would have been read with it.
        io.in = cur + n;
        io.in_left = 0;
        st->hex_restore_len = i;
        mark_no_char(st, true);
        return restore_outcome::waiting;
      }
      if (!fits(st, i == 0 ? code : st->hex_restore_buf[0], i, code)) break;
      st->hex_restore_buf[i] = code;
      cur += n;
      left -= static_cast<size_t>(n);
      ++i;
      st->hex_restore_len = i;
      if (i == GENERIC_HEX_RESTORE_MAX) {
        *io.out = toDecml(Codecs::hex_to_int(st, st->hex_restore_buf[4]),
                          Codecs::hex_to_int(st, st->hex_restore_buf[5]));
        io.advance_out(1);
        st->hex_restored = 1;
        // The sequence is finished like a character: what its reads put
        // into the raw-byte record (shift bytes, a designator) is no part of
        // the next character's hex text.
        st->illegal_bytes_len = 0;
        io.in = cur;
        io.in_left = left;
        st->hex_restore_len = 0;
        return restore_outcome::restored;
      }
      if (left == 0) {
        const size_t src_len = left;
        ICV_ASSERT(src_len == 0, ::icv::engine_asserts::hex_restore_input_used);
        io.in = cur;
        io.in_left = 0;
        mark_no_char(st, false);
        return restore_outcome::waiting;
      }
    }
    // Not a sequence. What this call read is read again: as ordinary
    // characters when nothing waited, else as the rest of a new candidate
    // behind the first waiting code.
    rollback_source<Codecs>(st, snap);
    st->_errno = 0;
    st->hex_restore_len = c0;
    if (c0 == 0) return restore_outcome::no_sequence;
    mark_no_char(st, follows);
    return write_first_waiting(st, io) ? restore_outcome::rescan : restore_outcome::out_of_room;
  }

 private:
  // Reads the `count` codes this cycle matched again, from the cycle's
  // position, so that the source state lies behind them.
  static void replay(generic_iconv_state *st, const io &io, size_t count) {
    const unsigned char *p = io.in;
    size_t left = io.in_left;
    for (size_t k = 0; k < count; ++k) {
      uint32_t code = GENERIC_NO_CHAR;
      const int32_t n = Codecs::read(st, p, left, &code);
      ICV_ASSERT(st->_errno == 0 && n > 0, ::icv::engine_asserts::hex_replayed_code);
      p += n;
      left -= static_cast<size_t>(n);
    }
  }

  // The input ends inside a character after a candidate's codes: they wait,
  // and the call ends as for any cut character (EINVAL), which leaves that
  // character's bytes to the next call.
  static restore_outcome cut(generic_iconv_state *st, io &io, record_snapshot &snap, size_t c0,
                             size_t i, const unsigned char *cur, size_t left) {
    const bool follows = c0 == i && no_char_follows(st);
    rollback_source<Codecs>(st, snap);
    st->_errno = 0;
    replay(st, io, i - c0);
    // The call's rollback must keep what the waiting codes consumed.
    Codecs::save_source(st);
    snap.take(st);
    io.in = cur;
    io.in_left = left;
    st->hex_restore_len = i;
    mark_no_char(st, follows);
    st->_errno = EINVAL;
    return restore_outcome::cut;
  }

  // Whether the reader reads on past the no-character bytes at `at`: given
  // them twice, a reader that takes both copies as one no-character treats
  // them as a prefix of what follows (shift bytes); one that stops after
  // the first has a no-character of its own (a byte-order mark), which
  // breaks the candidate as it does in one call.
  //
  // When it reads on, the source state is left behind the candidate's codes
  // and those bytes, and the raw-byte record holds what the bytes put there
  // on their own (on top of what an earlier such run of bytes put there):
  // one call would have read them with the character after the codes, once
  // the codes were finished.
  static bool reads_on(generic_iconv_state *st, const io &io, record_snapshot &snap, size_t c0,
                       size_t i, bool follows, const unsigned char *at, size_t n) {
    constexpr size_t probe_max = 32;
    rollback_source<Codecs>(st, snap);
    replay(st, io, i - c0);
    if (n <= probe_max) {  // a reader that took more as one no-character reads on
      unsigned char twice[2 * probe_max];
      std::memcpy(twice, at, n);
      std::memcpy(twice + n, at, n);
      uint32_t code = GENERIC_NO_CHAR;
      const int32_t m = Codecs::read(st, twice, 2 * n, &code);
      const bool on =
          st->_errno == 0 && code == GENERIC_NO_CHAR && m > 0 && static_cast<size_t>(m) > n;
      st->_errno = 0;
      rollback_source<Codecs>(st, snap);
      if (!on) return false;
      replay(st, io, i - c0);
    }
    if (!(c0 == i && follows)) st->illegal_bytes_len = 0;
    uint32_t code = GENERIC_NO_CHAR;
    Codecs::read(st, at, n, &code);
    return true;
  }
};

}  // namespace icv::engine
