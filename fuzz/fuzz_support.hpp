// SPDX-License-Identifier: MIT
// What the fuzz targets add to the test support library (converter.hpp,
// stream.hpp): the flag words taken from fuzz input, the checked call and
// the streaming driver with a failed call always repeated, and a converter
// of the linked module.
//
// A broken invariant prints what broke and aborts (the support library's
// default failure hook), which libFuzzer reports as a crash with the input
// that caused it.
#pragma once

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include <fuzzer/FuzzedDataProvider.h>

#include "converter.hpp"
#include "engine.hpp"
#include "icv/generic_iconv.h"
#include "icv/icv_module.h"
#include "stream.hpp"
#include "structured_text.hpp"

namespace icv::fuzz {

using icv::test::bytes;
using icv::test::failed;
using icv::test::iconv_fn;
using icv::test::illegal_substitution;
using icv::test::illegal_ucs2_unit;
using icv::test::lockstep;
using icv::test::one_call_pick;
using icv::test::random_pick;
using icv::test::random_pieces_ample_room;
using icv::test::room_only_pick;
using icv::test::same;
using icv::test::same_iso2022kr;
using icv::test::sizes;
using icv::test::stream;
using icv::test::traits_for;
using call = icv::test::call_result;

#define FUZZ_CHECK(cond) ICV_CHECK(cond)

inline void dump(const char *label, const unsigned char *p, size_t n) {
  std::fprintf(stderr, "%s (%zu bytes):", label, n);
  for (size_t i = 0; i < n; ++i) std::fprintf(stderr, " %02X", p[i]);
  std::fprintf(stderr, "\n");
}

// The flag bits with a meaning, in the order the fuzz input selects them.
inline constexpr uint32_t flag_bits[] = {
    GENERIC_NUL_SKIP,       GENERIC_ILLEGAL_TO_CHARS, GENERIC_ILLEGAL_DROP,
    GENERIC_ILLEGAL_TO_HEX, GENERIC_ILLEGAL_FROM_HEX, GENERIC_NON_ID_DROP,
    GENERIC_NON_ID_TO_HEX,  GENERIC_NON_ID_FROM_HEX,  GENERIC_NON_ID_TRANSLIT};

// A flag word from 16 bits of fuzz input: nine meaningful bits, and now and
// then bits without a meaning above them.
inline uint32_t flags_from(uint16_t v) {
  uint32_t f = 0;
  for (size_t i = 0; i < sizeof flag_bits / sizeof flag_bits[0]; ++i)
    if (v & (1u << i)) f |= flag_bits[i];
  if (v & 0x8000u) f |= static_cast<uint32_t>(v & 0x7E00u) << 8;
  return f;
}

inline size_t max_cycle_output(bool from_ucs2) {
  return traits_for(from_ucs2).max_cycle_output;
}

using icv::test::ample_room;

// The fuzzers check every failed call by repeating it.
inline icv::test::call_options options(bool repeat_failure = true) {
  icv::test::call_options o;
  o.repeat_failure = repeat_failure;
  return o;
}

// One checked call (converter.hpp) over n bytes with exactly `room` bytes
// of output; a failed call is repeated with what it left, and must fail the
// same way without any progress.
inline call checked_call(void *cd, iconv_fn fn, const unsigned char *data, size_t n, size_t room,
                         bool from_ucs2, bool repeat_failure = true) {
  return icv::test::checked_call(cd, fn, data, n, room, traits_for(from_ucs2),
                                 options(repeat_failure));
}

inline call checked_flush(void *cd, iconv_fn fn, size_t room) {
  return icv::test::checked_flush(cd, fn, room, options());
}

template <class Pick>
stream run_stream(void *cd, iconv_fn fn, const bytes &text, bool from_ucs2, Pick &&pick) {
  return icv::test::run_stream(cd, fn, text, traits_for(from_ucs2), pick, options());
}

template <class Pick>
void lockstep(void *a, void *b, iconv_fn fn, const bytes &text, bool from_ucs2, Pick &&pick) {
  icv::test::lockstep(a, b, fn, text, traits_for(from_ucs2), pick, options());
}

inline size_t &note_text_length_max() {
  static size_t n = 0;
  return n;
}

namespace structured = icv::test::structured;
using structured::encoding;

// The most characters of a structured text (ICV_FUZZ_RUNS).
inline constexpr size_t max_structured_chars = 1 << 17;

// The longest text a target ran, printed when the process ends (fuzz/run.sh
// reports it).
inline void note_text_length(size_t n) {
  static const bool registered = [] {
    std::atexit([] { std::fprintf(stderr, "longest text: %zu bytes\n", note_text_length_max()); });
    return true;
  }();
  (void)registered;
  note_text_length_max() = std::max(note_text_length_max(), n);
}

// The text of a fuzz input: the rest of its bytes as they stand; or, in a
// target built with ICV_FUZZ_RUNS, structured text in the source encoding
// `from` (tests/support/structured_text.hpp) that they describe: eight
// bytes seed the choice of characters, then each run takes a byte for its
// kind and a few for its length around a bound of the run loops, so that
// a short input makes long runs.
inline bytes text_from(FuzzedDataProvider &fdp, [[maybe_unused]] encoding from,
                       [[maybe_unused]] encoding to) {
#if ICV_FUZZ_RUNS
  const std::vector<unsigned char> program = fdp.ConsumeRemainingBytes<unsigned char>();
  structured::byte_source s(program.data(), program.size());
  icv::test::rng chars(s.u64());
  const structured::runs rs = structured::draw_runs(s, structured::kinds_for(from, to),
                                                    structured::kernel_bounds, max_structured_chars);
  bytes text = structured::render(rs, from, to, chars);
#else
  bytes text = fdp.ConsumeRemainingBytes<unsigned char>();
#endif
  note_text_length(text.size());
  return text;
}

// What a module target takes from its input: a flag word, a seed for piece
// sizes and output room, and the text to convert.
struct module_input {
  uint32_t flags;
  sizes g;
  bytes text;

  module_input(FuzzedDataProvider &fdp, encoding from, encoding to)
      : flags(flags_from(fdp.ConsumeIntegral<uint16_t>())),
        g(fdp.ConsumeIntegral<uint32_t>()),
        text(text_from(fdp, from, to)) {}
};

// Texts longer than this get the long-text picks below.
inline constexpr size_t long_text = 4096;

// The whole rest of the text with little room (room_only_pick); a long
// text, which would take quadratic time so, gets the rest up to a few
// stages' worth and room around the run loops' bounds.
struct tight_pick {
  tight_pick(sizes &g, size_t text_size) : g_(g), long_(text_size > long_text) {}
  size_t piece(size_t, size_t left) const { return long_ ? std::min<size_t>(left, 5 * 4096) : left; }
  size_t room() { return long_ ? structured::bound_pick<sizes>{g_, structured::kernel_bounds}.room() : g_.below(20); }

 private:
  sizes &g_;
  bool long_;
};

// Random pieces with random room (random_pick); a long text gets pieces and
// room around the run loops' bounds, and stretches of small ones.
struct pieces_pick {
  pieces_pick(sizes &g, size_t text_size) : g_(g), long_(text_size > long_text) {}
  size_t piece(size_t at, size_t left) {
    if (!long_ || g_.below(4) == 0) return random_pick{g_}.piece(at, left);
    return structured::bound_pick<sizes>{g_, structured::kernel_bounds}.piece(at, left);
  }
  size_t room() {
    if (!long_ || g_.below(4) == 0) return random_pick{g_}.room();
    return structured::bound_pick<sizes>{g_, structured::kernel_bounds}.room();
  }

 private:
  sizes &g_;
  bool long_;
};

// `text` through a fresh converter of the linked module opened with `flags`.
template <class Pick>
stream run_fresh(uint32_t flags, const bytes &text, bool from_ucs2, Pick &&pick) {
  void *cd = _icv_open_attr(static_cast<int>(flags), nullptr);
  FUZZ_CHECK(cd != icv::failed_open);
  const stream s = run_stream(cd, _icv_iconv, text, from_ucs2, pick);
  _icv_close(cd);
  return s;
}

// The input through fresh converters of the linked module three ways: in
// one call with room for everything, with only the room cut, and in random
// pieces. Checks what holds for both directions: an illegal sequence stops
// the one call only without a substitution flag, and a conversion that
// ends well has read everything.
struct three_runs {
  stream one, tight, pieces;
};

inline three_runs run_three_ways(module_input &input, bool from_ucs2) {
  three_runs r;
  r.one =
      run_fresh(input.flags, input.text, from_ucs2, one_call_pick{ample_room(input.text.size())});
  if (r.one.final_err == EILSEQ) FUZZ_CHECK((input.flags & illegal_substitution) == 0);
  if (r.one.final_err == 0) FUZZ_CHECK(r.one.stopped == input.text.size());
  r.tight = run_fresh(input.flags, input.text, from_ucs2, tight_pick{input.g, input.text.size()});
  r.pieces = run_fresh(input.flags, input.text, from_ucs2, pieces_pick{input.g, input.text.size()});
  return r;
}

// _icv_iconvstr over one string into an ample array and into one of
// `room` bytes (`convert(room)`): the ample one never runs short, the
// smaller one gives a prefix, stops no further in the input, and gives the
// same outcome when it was enough. Returns the ample one's result.
template <class Convert>
icv::test::string_result ample_and_small(Convert &&convert, size_t text_size, size_t room) {
  const icv::test::string_result full = convert(ample_room(text_size));
  FUZZ_CHECK(full.result != failed || full.err != E2BIG);
  const icv::test::string_result small = convert(room);
  FUZZ_CHECK(small.out.size() <= full.out.size() &&
             std::equal(small.out.begin(), small.out.end(), full.out.begin()));
  FUZZ_CHECK(small.in_left >= full.in_left);
  if (small.result == failed && small.err == E2BIG) {
    // Short of room: something missing, or the array used up to its end.
    FUZZ_CHECK(small.out.size() < full.out.size() || full.result == failed ||
               small.out.size() == room);
  } else {
    FUZZ_CHECK(small.result == full.result && small.err == full.err &&
               small.in_left == full.in_left && small.out == full.out);
  }
  return full;
}

// A one-shot result against what an ordinary converter made of the same
// string: the same output and input left, and the same failure (err not 0)
// or count of characters converted non-identically.
inline void same_as_converter(const icv::test::string_result &got, const bytes &out, size_t result,
                              int err, size_t in_left) {
  FUZZ_CHECK(got.out == out);
  FUZZ_CHECK(got.in_left == in_left);
  if (err != 0) {
    FUZZ_CHECK(got.result == failed && got.err == err);
  } else {
    FUZZ_CHECK(got.result == result);
  }
}

// With ICV_FUZZ_VERBOSE set in the environment (when replaying a finding),
// prints what the input decoded to.
inline void describe(uint32_t flags, const bytes &text) {
  static const bool verbose = std::getenv("ICV_FUZZ_VERBOSE") != nullptr;
  if (!verbose) return;
  std::fprintf(stderr, "flags 0x%X\n", flags);
  dump("text", text.data(), text.size());
}

// The characters of valid ISO-2022-KR as codes: ASCII bytes, and the byte
// pairs after SO; designators and shift bytes are no characters, and a
// designator returns the reader to ASCII.
inline std::vector<uint32_t> codes_of(const bytes &b) {
  std::vector<uint32_t> codes;
  bool shifted = false;
  for (size_t i = 0; i < b.size();) {
    if (b[i] == 0x1B && i + 4 <= b.size() && b[i + 1] == 0x24 && b[i + 2] == 0x29 &&
        b[i + 3] == 0x43) {
      shifted = false;
      i += 4;
    } else if (b[i] == 0x0E || b[i] == 0x0F) {
      shifted = b[i] == 0x0E;
      ++i;
    } else if (!shifted) {
      codes.push_back(b[i++]);
    } else {
      FUZZ_CHECK(i + 2 <= b.size());
      codes.push_back((uint32_t{b[i]} << 8) | b[i + 1]);
      i += 2;
    }
  }
  return codes;
}

}  // namespace icv::fuzz
