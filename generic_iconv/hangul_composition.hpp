// SPDX-License-Identifier: MIT
// Hangul that arrives as conjoining jamo (U+1100-U+11FF, as macOS writes
// file names and text): a leading consonant that the target lacks, a vowel
// and an optional trailing consonant of the modern sets are written as the
// syllable they spell, by Unicode's arithmetic composition. Anything else is
// written as it would be without composition; a target that has the jamo
// gets them as they are (the converter does not normalise).
//
// The output never depends on how the input is cut into calls. A run that
// the input ends inside (a consonant, or a consonant and a vowel to which a
// trailing consonant may still come) is consumed and waits: its source
// codes in compose_buf, its bytes in the raw-byte record (for a hex text of
// the whole run). The next call, or the flush, ends it. A call's result
// counts the run's bytes that it consumed when the run, as far as it got
// then, has no identical target: a text that ends there is counted
// exactly, and a run that a later call completes to a character the target
// has may have been counted by the call that cut it.
//
// A converter whose opener set a composition table composes through that
// table instead (composition.hpp).
#pragma once

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "code_writer.hpp"
#include "cycle_io.hpp"
#include "icv/generic_iconv.h"
#include "substitution.hpp"

namespace icv::engine {

namespace hangul {

inline constexpr uint32_t leading_first = 0x1100;
inline constexpr uint32_t leading_count = 19;
inline constexpr uint32_t vowel_first = 0x1161;
inline constexpr uint32_t vowel_count = 21;
inline constexpr uint32_t trailing_first = 0x11A8;  // the first of 27; none is index 0
inline constexpr uint32_t trailing_count = 27;
inline constexpr uint32_t syllable_first = 0xAC00;

constexpr bool is_leading(uint32_t u) {
  return u - leading_first < leading_count;
}
constexpr bool is_vowel(uint32_t u) {
  return u - vowel_first < vowel_count;
}
constexpr bool is_trailing(uint32_t u) {
  return u - trailing_first < trailing_count;
}

// The syllable of a leading consonant, a vowel and a trailing consonant (0: none).
constexpr uint32_t syllable_of(uint32_t l, uint32_t v, uint32_t t) {
  const uint32_t final_index = t == 0 ? 0 : t - trailing_first + 1;
  return syllable_first + ((l - leading_first) * vowel_count + (v - vowel_first)) * 28 +
         final_index;
}

static_assert(syllable_of(0x1100, 0x1161, 0) == 0xAC00);
static_assert(syllable_of(0x1112, 0x1175, 0x11C2) == 0xD7A3);

}  // namespace hangul

enum class run_end { next, end_call };

template <class Codecs>
struct jamo_composition {
  using writer = code_writer<Codecs>;
  using subst = substitutions<Codecs>;

  // The most jamo of a run: consonant, vowel, consonant.
  static constexpr size_t max_run = 3;

  // Codes of a run wait from an earlier call.
  static bool waiting(const generic_iconv_state *st) {
    return st->compose_tbl == nullptr && st->compose_len != 0;
  }

  // A cycle's character begins a run: a leading consonant the target lacks.
  static bool begins_run(const generic_iconv_state *st, const uint32_t *ucs4, size_t ucs4_len) {
    return st->compose_tbl == nullptr && st->inc_map_fn == nullptr &&
           ucs4_len == sizeof(uint32_t) && hangul::is_leading(ucs4[0]);
  }

  // A cycle whose character (n bytes at io.in, source code `code`) is a
  // leading consonant the target lacks.
  static run_end start(generic_iconv_state *st, io &io, record_snapshot &snap, uint32_t code,
                       uint32_t u, size_t n) {
    run r;
    r.codes[0] = code;
    r.jamo[0] = u;
    r.count = 1;
    r.unread = n;
    return go_on(st, io, snap, r);
  }

  // A cycle that begins with codes waiting from an earlier call.
  static run_end resume(generic_iconv_state *st, io &io, record_snapshot &snap) {
    run r;
    r.count = st->compose_len;
    for (size_t k = 0; k < r.count; ++k) {
      r.codes[k] = st->compose_buf[k];
      r.jamo[k] = value_of(st, r.codes[k]);
    }
    r.waited = true;
    return go_on(st, io, snap, r);
  }

  // The flush: a run that waits is ended as the end of the text ends it.
  // False when its codes do not fit (E2BIG; they wait on).
  static bool flush(generic_iconv_state *st, io &io) {
    run r;
    r.count = st->compose_len;
    for (size_t k = 0; k < r.count; ++k) r.jamo[k] = value_of(st, st->compose_buf[k]);
    r.waited = true;
    code_list list;
    codes_of(st, r, nullptr, list);
    writer::write_incs(st, io, list.codes, list.count);
    if (st->_errno == E2BIG) return false;
    st->compose_len = 0;
    st->illegal_bytes_len = 0;
    return true;
  }

  // A reset without output drops a waiting run with the rest of the stream.
  static void drop(generic_iconv_state *st) {
    if (st->compose_tbl == nullptr) st->compose_len = 0;
  }

 private:
  struct run {
    uint32_t codes[max_run] = {};  // source codes
    uint32_t jamo[max_run] = {};   // their values
    size_t count = 0;
    size_t unread = 0;    // bytes of the run at io.in, not consumed yet
    bool waited = false;  // its first codes were consumed by an earlier call
  };

  static uint32_t value_of(generic_iconv_state *st, uint32_t code) {
    uint32_t ucs4[max_ucs4_values] = {};
    size_t len = 0;
    return Codecs::inc_to_ucs4(st, ucs4, &len, code) > 0 ? ucs4[0] : 0;
  }

  // Reads on while the run can grow; ends it, or lets it wait when the
  // input ends (or ends inside a character) before it is complete.
  static run_end go_on(generic_iconv_state *st, io &io, record_snapshot &snap, run &r) {
    for (;;) {
      if (r.count == max_run) return finish(st, io, r);
      const size_t left = io.in_left - r.unread;
      if (left == 0) return wait(st, io, snap, r);
      uint32_t code = GENERIC_NO_CHAR;
      const int32_t k = Codecs::read(st, io.in + r.unread, left, &code);
      if (st->_errno != 0) {
        const int32_t err = st->_errno;
        st->_errno = 0;
        if (err == EINVAL && !cut_is_illegal(st)) {
          // The next character is cut and may come with the next call: the
          // run waits for it, and the call ends at it as at any cut
          // character. Where the cut is illegal input, the run ends and the
          // next cycle takes the cut bytes as such.
          wait(st, io, snap, r);
          st->_errno = EINVAL;
          return run_end::end_call;
        }
        // Illegal input after the run: the run ends, the next cycle reads
        // that input again.
        return finish(st, io, r);
      }
      const uint32_t u = k > 0 && code != GENERIC_NO_CHAR && code != 0 ? value_of(st, code) : 0;
      const bool grows =
          r.count == 1 ? hangul::is_vowel(u) : r.count == 2 && hangul::is_trailing(u);
      if (!grows) return finish(st, io, r);
      r.codes[r.count] = code;
      r.jamo[r.count] = u;
      ++r.count;
      r.unread += static_cast<size_t>(k);
    }
  }

  // The run's character, as far as it got: its syllable when it has a
  // vowel, else its consonant.
  static uint32_t character_of(const run &r) {
    if (r.count < 2) return r.jamo[0];
    return hangul::syllable_of(r.jamo[0], r.jamo[1], r.count == 3 ? r.jamo[2] : 0);
  }

  // Consumes the run's bytes at io.in; its codes and all its bytes wait.
  static run_end wait(generic_iconv_state *st, io &io, record_snapshot &snap, run &r) {
    code_list probe;
    const uint32_t u = character_of(r);
    if (Codecs::ucs4_to_inc(st, probe.codes, &u, sizeof u) <= 0) st->non_id_count += r.unread;
    if (!r.waited) st->illegal_bytes_len = 0;
    std::memcpy(st->illegal_bytes + st->illegal_bytes_len, io.in, r.unread);
    st->illegal_bytes_len += r.unread;
    for (size_t k = 0; k < r.count; ++k) st->compose_buf[k] = r.codes[k];
    st->compose_len = r.count;
    io.consume(r.unread);
    // What the run consumed stays consumed whatever the rest of the call does.
    Codecs::save_source(st);
    snap.take(st);
    return run_end::next;
  }

  // The codes of an ended run: its syllable when it has a vowel, else its
  // consonant, mapped or substituted as any character. `at` holds its
  // unread bytes (null: none).
  static void codes_of(generic_iconv_state *st, const run &r, const unsigned char *at,
                       code_list &list) {
    const uint32_t u = character_of(r);
    const int32_t mapped = Codecs::ucs4_to_inc(st, list.codes, &u, sizeof u);
    if (mapped > 0) {
      list.count = static_cast<size_t>(mapped) / sizeof(uint32_t);
      return;
    }
    // Bytes of an earlier call are in the raw-byte record with these
    // after them, for a hex text of the whole run; only this call's bytes
    // are counted here.
    if (r.waited && at != nullptr && r.unread != 0) {
      std::memcpy(st->illegal_bytes + st->illegal_bytes_len, at, r.unread);
      st->illegal_bytes_len += r.unread;
    }
    subst::non_id_list(st, list, at, r.unread, &u, sizeof u);
  }

  static run_end finish(generic_iconv_state *st, io &io, const run &r) {
    code_list list;
    codes_of(st, r, io.in, list);
    writer::write_incs(st, io, list.codes, list.count);
    if (st->_errno == E2BIG) return run_end::end_call;
    st->compose_len = 0;
    st->illegal_bytes_len = 0;
    io.consume(r.unread);
    return run_end::next;
  }
};

}  // namespace icv::engine
