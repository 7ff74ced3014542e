// SPDX-License-Identifier: MIT
// The conversion loop, written once for every pair of encodings: the call,
// its cycles and the reset.
//
// `Codecs` says how the loop reaches the two encodings: through the
// descriptors in the state record (descriptor_codecs, any pair), or by
// direct, inlinable calls for a pair fixed at compile time, which may also
// convert runs of common characters itself (`run`). The parts a cycle uses
// live beside this file: substitutions and hex text, hex restoration,
// composition, and the all-or-nothing writer.
//
// A cycle converts one character all or nothing: either its codes are all
// written and its input consumed, or the call ends with the input, the
// output and both encodings' state as before the character.
#pragma once

#include <cerrno>
#include <cstdint>

#include "code_writer.hpp"
#include "composition.hpp"
#include "cycle_io.hpp"
#include "descriptor_codecs.hpp"
#include "hangul_composition.hpp"
#include "hex_restore.hpp"
#include "icv/generic_iconv.h"
#include "icv_assert.hpp"
#include "substitution.hpp"

namespace icv::engine {

// A pair compiled directly may convert runs of common characters itself,
// as the cycles would, before each ordinary cycle.
template <class Codecs>
concept has_run = requires(generic_iconv_state *st, const unsigned char *&in, size_t &in_left,
                           unsigned char *&out, size_t &out_left) {
  Codecs::run(st, in, in_left, out, out_left);
};

// Whether a converter's pair has a run loop: a pair chosen at run time
// may have none, and then its characters need not leave the short loop
// one at a time for it.
template <class Codecs>
bool pair_runs(const generic_iconv_state *st) {
  if constexpr (!has_run<Codecs>) {
    return false;
  } else if constexpr (requires { Codecs::runs(st); }) {
    return Codecs::runs(st);
  } else {
    return true;
  }
}

template <class Codecs>
class conversion {
 public:
  // _generic_iconv: a null input buffer makes the call a reset (and, with
  // output, a flush).
  static size_t call(generic_iconv_state *st, const char **inbuf, size_t *inbytesleft,
                     char **outbuf, size_t *outbytesleft) {
    if (st == nullptr) {
      errno = EBADF;
      return static_cast<size_t>(-1);
    }
    if (inbuf == nullptr || *inbuf == nullptr) return reset(st, outbuf, outbytesleft);
    return convert(st, inbuf, inbytesleft, outbuf, outbytesleft);
  }

  // _generic_iconv with a non-null input buffer.
  static size_t convert(generic_iconv_state *st, const char **inbuf, size_t *inbytesleft,
                        char **outbuf, size_t *outbytesleft) {
    io io{reinterpret_cast<const unsigned char *>(*inbuf), *inbytesleft,
          reinterpret_cast<unsigned char *>(*outbuf), *outbytesleft};
    st->non_id_count = 0;
    st->_errno = 0;
    errno = 0;
    record_snapshot snap;
    // Codes that wait from an earlier call and no longer begin a sequence
    // (a control request changed the flags) go out before anything else.
    if (!hex_restoration<Codecs>::settle_waiting(st, io)) {
      io.store(inbuf, inbytesleft, outbuf, outbytesleft);
      errno = st->_errno;
      return static_cast<size_t>(-1);
    }
    const bool may_run = (st->flags & GENERIC_FROM_HEX_MASK) == 0 && st->compose_tbl == nullptr &&
                         st->inc_map_fn == nullptr;
    // Plain characters need none of the cycle's bookkeeping when no hex
    // text reads or writes the raw-byte record.
    const bool plain = may_run && (st->flags & GENERIC_TO_HEX_MASK) == 0 && st->from_enc != st->to_enc;
    while (io.in_left != 0 && io.out_left != 0) {
      // Jamo that wait from an earlier call go before the next characters.
      if (may_run && !jamo::waiting(st)) {
        if constexpr (has_run<Codecs>) {
          Codecs::run(st, io.in, io.in_left, io.out, io.out_left);
          if (io.in_left == 0 || io.out_left == 0) break;
        }
        if (plain) {
          const unsigned char *const before = io.in;
          if (plain_chars(st, io, snap)) break;
          if (io.in_left == 0 || io.out_left == 0) break;
          if (has_run<Codecs> && io.in != before) continue;  // the run goes on from here
        }
      }
      const step s = cycle(st, io, snap);
      if (s == step::fail_now) {
        io.store(inbuf, inbytesleft, outbuf, outbytesleft);
        errno = st->_errno;
        return static_cast<size_t>(-1);
      }
      if (s == step::end_call) break;
    }
    io.store(inbuf, inbytesleft, outbuf, outbytesleft);
    if (st->_errno != 0) {
      rollback_source<Codecs>(st, snap);
      errno = st->_errno;
      return static_cast<size_t>(-1);
    }
    if (io.in_left != 0 && io.out_left == 0) {
      st->_errno = E2BIG;
      errno = E2BIG;
      return static_cast<size_t>(-1);
    }
    return st->non_id_count;
  }

  // _generic_iconv with a null input buffer: write what waits, return the
  // target to its initial shift state, re-initialise both encodings.
  static size_t reset(generic_iconv_state *st, char **outbuf, size_t *outbytesleft) {
    if (outbuf != nullptr && *outbuf != nullptr) {
      io io{nullptr, 0, reinterpret_cast<unsigned char *>(*outbuf), *outbytesleft};
      // An E2BIG left by an earlier call is no failure of this flush; kept,
      // it would fail every retry and the closing shift would be lost.
      if (st->_errno == E2BIG) st->_errno = 0;
      // A failure of the last call outlives a flush that runs out of room:
      // the retry then ends the stream as a flush with room would have.
      const int32_t failed_call = st->_errno;
      Codecs::restore_source(st);
      if (st->hex_restore_len != 0)
        writer::write_waiting(st, io, st->hex_restore_buf, st->hex_restore_len);
      if (st->_errno == E2BIG) return fail_flush(st, failed_call, io, outbuf, outbytesleft);
      st->hex_restore_len = 0;
      if (st->compose_len != 0) {
        ICV_ASSERT(st->from_enc != st->to_enc,
                   ::icv::engine_asserts::reset_composition_needs_two_encodings);
        // Jamo of a Hangul run are ended as the end of the text ends them;
        // a table's codes go out as they are.
        if (jamo::waiting(st)) {
          if (!jamo::flush(st, io)) return fail_flush(st, failed_call, io, outbuf, outbytesleft);
        } else {
          writer::write_waiting(st, io, st->compose_buf, st->compose_len);
          if (st->_errno == E2BIG) return fail_flush(st, failed_call, io, outbuf, outbytesleft);
        }
        st->compose_len = 0;
      }
      if (Codecs::has_shift_reset(st)) {
        const int32_t r = Codecs::reset_shift(st, io.out, io.out_left);
        if (st->_errno == E2BIG) return fail_flush(st, failed_call, io, outbuf, outbytesleft);
        io.advance_out(static_cast<size_t>(r));
      }
      *outbuf = reinterpret_cast<char *>(io.out);
      *outbytesleft = io.out_left;
    } else {
      jamo::drop(st);
    }
    // The reset ends the stream: without output, codes that waited for the
    // rest of a hex text are dropped rather than joined to the next stream.
    st->hex_restore_len = 0;
    st->_errno = 0;
    // The raw-byte record describes what the source read before the reset;
    // kept, it would put that stream's shift bytes into a later hex text.
    st->illegal_bytes_len = 0;
    Codecs::init_both(st);
    return 0;
  }

 private:
  using writer = code_writer<Codecs>;
  using subst = substitutions<Codecs>;
  using jamo = jamo_composition<Codecs>;

  enum class step { next, end_call, fail_now };

  static size_t fail_flush(generic_iconv_state *st, int32_t failed_call, const io &io,
                           char **outbuf, size_t *outbytesleft) {
    if (failed_call != 0) st->_errno = failed_call;
    *outbuf = reinterpret_cast<char *>(io.out);
    *outbytesleft = io.out_left;
    errno = E2BIG;
    return static_cast<size_t>(-1);
  }

  // Characters that map to one target code and fit, each read, mapped and
  // written as a cycle would, without its snapshot of the record and its
  // substitutions. Returns before anything else (an error, NUL, a character
  // the target lacks or writes as several codes, no room) with both
  // encodings' state as before it, for the cycle to take; true when the
  // call ends there as after the cycle's read (a character cut off by the
  // end of an ordinary call's input: EINVAL, the snapshot the call rolls
  // back to taken as the cycle takes it).
  static bool plain_chars(generic_iconv_state *st, io &io, record_snapshot &snap) {
    // With a run loop, one character: the run takes what follows it
    // (asked only once a first character went through).
    int runs = -1;
    for (bool first = true; io.in_left != 0 && io.out_left != 0; first = false) {
      if (!first && has_run<Codecs>) {
        if (runs < 0) runs = pair_runs<Codecs>(st) ? 1 : 0;
        if (runs != 0) break;
      }
      Codecs::save_source(st);
      uint32_t inc = GENERIC_NO_CHAR;
      const int32_t n = Codecs::read(st, io.in, io.in_left, &inc);
      if (st->_errno == 0 && n > 0 && inc == GENERIC_NO_CHAR) {
        io.consume(static_cast<size_t>(n));
        continue;
      }
      if (st->_errno == EINVAL && !cut_is_illegal(st)) {
        snap.take(st);  // no hex text here: the read left the record as it was
        return true;
      }
      uint32_t ucs4[max_ucs4_values];
      size_t ucs4_len = 0;
      uint32_t codes[max_cycle_codes];
      if (st->_errno != 0 || n <= 0 || inc == 0 ||
          Codecs::inc_to_ucs4(st, ucs4, &ucs4_len, inc) <= 0 ||
          Codecs::ucs4_to_inc(st, codes, ucs4, ucs4_len) != sizeof(uint32_t)) {
        st->_errno = 0;
        Codecs::restore_source(st);
        return false;
      }
      Codecs::save_target(st);
      const int32_t w = Codecs::write(st, codes[0], io.out, io.out_left);
      if (w <= 0) {
        st->_errno = 0;
        Codecs::restore_target(st);
        Codecs::restore_source(st);
        return false;
      }
      io.advance_out(static_cast<size_t>(w));
      st->illegal_bytes_len = 0;
      io.consume(static_cast<size_t>(n));
    }
    return false;
  }

  static step cycle(generic_iconv_state *st, io &io, record_snapshot &snap) {
    const unsigned char *const start = io.in;
    uint32_t inc = GENERIC_NO_CHAR;
    Codecs::save_source(st);
    snap.take(st);
    if (jamo::waiting(st)) return step_of(jamo::resume(st, io, snap));
    if (st->flags & GENERIC_FROM_HEX_MASK) {
      switch (hex_restoration<Codecs>::hex_restore(st, io, snap)) {
        case restore_outcome::restored:
        case restore_outcome::rescan:
          return step::next;
        case restore_outcome::waiting:
        case restore_outcome::cut:
          return step::end_call;
        case restore_outcome::out_of_room:
          return step::fail_now;
        case restore_outcome::no_sequence:
          break;
      }
    }

    int32_t read_n;
    if (st->compose_tbl != nullptr && st->compose_kind == 0) {
      bool flush_waiting = false;
      read_n = composition<Codecs>::compose_read(st, start, io.in_left, &inc, &flush_waiting);
      if (flush_waiting) {
        const int32_t read_errno = st->_errno;
        st->_errno = 0;
        writer::write_waiting(st, io, st->compose_buf, st->compose_len);
        if (st->_errno == E2BIG) return step::end_call;
        st->compose_len = 0;
        st->_errno = read_errno;
      }
    } else {
      read_n = Codecs::read(st, start, io.in_left, &inc);
    }
    size_t n = read_n > 0 ? static_cast<size_t>(read_n) : 0;
    code_list list;

    if (st->_errno != 0) {
      const int32_t err = st->_errno;
      if (err != EILSEQ && !(err == EINVAL && cut_is_illegal(st))) return step::end_call;
      if (err == EINVAL && !(st->flags & GENERIC_CUT_ILLEGAL))
        ICV_ASSERT(st->via_iconvstr, ::icv::engine_asserts::einval_only_in_one_shot);
      // A cut character is all the input that is left: one illegal
      // sequence, whose bytes a hex text shows.
      if (err == EINVAL) n = io.in_left;
      if (!subst::illegal_list(st, list, start, n)) return step::end_call;
      st->_errno = 0;
      writer::write_incs(st, io, list.codes, list.count);
      if (st->_errno == E2BIG) return step::end_call;
      finish(st, io, n);
      return step::next;
    }

    if (inc == 0) {
      if (st->via_iconvstr) {
        if (!(st->flags & GENERIC_NUL_SKIP)) return step::end_call;
      } else {
        list.codes[list.count++] = 0;
      }
    } else if (inc == GENERIC_NO_CHAR) {
      io.consume(n);
      return step::next;
    } else if (st->from_enc == st->to_enc) {
      list.codes[list.count++] = inc;
    } else {
      uint32_t ucs4[max_ucs4_values];
      size_t ucs4_len = 0;
      enum { mapped, illegal, non_identical } kind = mapped;
      if (st->inc_map_fn != nullptr) {
        const int r = st->inc_map_fn(list.codes, inc);
        if (r == -1) {
          kind = illegal;
        } else if (r == 0) {
          Codecs::inc_to_ucs4(st, ucs4, &ucs4_len, inc);
          kind = non_identical;
        } else {
          list.count = 1;
        }
      } else if (Codecs::inc_to_ucs4(st, ucs4, &ucs4_len, inc) <= 0) {
        kind = illegal;
      } else {
        const int32_t r2 = Codecs::ucs4_to_inc(st, list.codes, ucs4, ucs4_len);
        if (r2 > 0) {
          list.count = static_cast<size_t>(r2) / sizeof(uint32_t);
        } else {
          kind = non_identical;
        }
      }
      if (kind == illegal) {
        if (!subst::illegal_list(st, list, start, n)) {
          st->_errno = EILSEQ;
          return step::end_call;
        }
        st->_errno = 0;
      } else if (kind == non_identical) {
        if (jamo::begins_run(st, ucs4, ucs4_len))
          return step_of(jamo::start(st, io, snap, inc, ucs4[0], n));
        if (!subst::non_id_list(st, list, start, n, ucs4, ucs4_len)) {
          st->_errno = EILSEQ;
          return step::end_call;
        }
      }
    }

    writer::write_incs(st, io, list.codes, list.count);
    if (st->_errno == E2BIG) return step::end_call;
    finish(st, io, n);
    return step::next;
  }

  static step step_of(run_end e) { return e == run_end::next ? step::next : step::end_call; }

  static void finish(generic_iconv_state *st, io &io, size_t n) {
    st->illegal_bytes_len = 0;
    io.consume(n);
  }
};

}  // namespace icv::engine
