// What the fuzz targets share: one conversion call with every invariant of
// its result checked, a driver that feeds a text through a converter in
// pieces, and the flag words.
//
// A broken invariant prints what broke and aborts, which libFuzzer reports
// as a crash with the input that caused it.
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

#include "engine.hpp"
#include "icv/generic_iconv.h"
#include "icv/icv_module.h"

namespace icv::fuzz {

using bytes = std::vector<unsigned char>;
inline constexpr size_t failed = static_cast<size_t>(-1);

[[noreturn]] inline void broken(const char *what, const char *file, int line) {
  std::fprintf(stderr, "%s:%d: invariant broken: %s\n", file, line, what);
  std::fflush(stderr);
  std::abort();
}

#define FUZZ_CHECK(cond) \
  ((cond) ? static_cast<void>(0) : ::icv::fuzz::broken(#cond, __FILE__, __LINE__))

inline void dump(const char *label, const unsigned char *p, size_t n) {
  std::fprintf(stderr, "%s (%zu bytes):", label, n);
  for (size_t i = 0; i < n; ++i) std::fprintf(stderr, " %02X", p[i]);
  std::fprintf(stderr, "\n");
}

using iconv_fn = size_t (*)(void *, const char **, size_t *, char **, size_t *);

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

inline constexpr uint32_t illegal_substitution =
    GENERIC_ILLEGAL_TO_CHARS | GENERIC_ILLEGAL_DROP | GENERIC_ILLEGAL_TO_HEX;

inline bool illegal_ucs2_unit(const unsigned char *p) {
  const uint32_t c = (uint32_t{p[0]} << 8) | p[1];
  return c >= 0xFFFE || (c >= 0xD800 && c <= 0xDFFF);
}

// The most output one cycle can need: SI and "NI--xxNI--xx" for a UCS-2
// character; "IL--xx" in UCS-2 for each of the at most 7 bytes the
// ISO-2022-KR reader keeps.
inline size_t max_cycle_output(bool from_ucs2) {
  return from_ucs2 ? 13 : 7 * 12;
}

inline size_t ample_room(size_t n) {
  return n * 16 + 128;
}

// What one call did.
struct call {
  size_t result = 0;
  int err = 0;
  size_t consumed = 0;
  size_t in_left = 0;
  size_t room_left = 0;
  bytes out;
};

// One conversion call over n bytes with exactly `room` bytes of output;
// input and output live in allocations of exactly their size, so that
// AddressSanitizer sees a read or write beyond either. Checks every
// invariant of the result; a failed call is repeated with what it left,
// and must fail the same way without any progress.
inline call checked_call(void *cd, iconv_fn fn, const unsigned char *data, size_t n, size_t room,
                         bool from_ucs2, bool repeat_failure = true) {
  const auto *st = static_cast<const generic_iconv_state *>(cd);
  const uint32_t flags = st->flags;
  std::unique_ptr<unsigned char[]> in(new unsigned char[n == 0 ? 1 : n]);
  if (n != 0) std::memcpy(in.get(), data, n);
  std::unique_ptr<unsigned char[]> out(new unsigned char[room == 0 ? 1 : room]);
  const char *ip = reinterpret_cast<const char *>(in.get());
  size_t il = n;
  char *op = reinterpret_cast<char *>(out.get());
  size_t ol = room;
  errno = 12345;
  call c;
  c.result = fn(cd, &ip, &il, &op, &ol);
  c.err = errno;
  const auto *new_in = reinterpret_cast<const unsigned char *>(ip);
  const auto *new_out = reinterpret_cast<unsigned char *>(op);
  // Pointers and counts agree and stay inside the buffers.
  FUZZ_CHECK(new_in >= in.get() && il <= n);
  FUZZ_CHECK(static_cast<size_t>(new_in - in.get()) == n - il);
  FUZZ_CHECK(new_out >= out.get() && ol <= room);
  FUZZ_CHECK(static_cast<size_t>(new_out - out.get()) == room - ol);
  c.consumed = n - il;
  c.in_left = il;
  c.room_left = ol;
  c.out.assign(out.get(), out.get() + (room - ol));
  const size_t written = c.out.size();
  static const bool verbose = std::getenv("ICV_FUZZ_VERBOSE") != nullptr;
  if (verbose) {
    std::fprintf(
        stderr, "  call: room %zu -> result %zd, errno %d, consumed %zu of %zu, wrote %zu\n", room,
        static_cast<ssize_t>(c.result), c.result == failed ? c.err : 0, c.consumed, n, written);
  }
  auto report = [&](const char *what, int line) {
    std::fprintf(stderr, "call: flags 0x%X, room %zu, result %zd, errno %d, consumed %zu\n", flags,
                 room, static_cast<ssize_t>(c.result), c.err, c.consumed);
    dump("input", data, n);
    dump("output", c.out.data(), c.out.size());
    broken(what, __FILE__, line);
  };
#undef FUZZ_CHECK
#define FUZZ_CHECK(cond) ((cond) ? static_cast<void>(0) : report(#cond, __LINE__))

  if (c.result == failed) {
    FUZZ_CHECK(c.err == E2BIG || c.err == EILSEQ || c.err == EINVAL);
    FUZZ_CHECK(st->_errno == c.err);
    FUZZ_CHECK(il != 0);
  } else {
    FUZZ_CHECK(c.err == 0);
    FUZZ_CHECK(st->_errno == 0);
    FUZZ_CHECK(il == 0);  // an ordinary call stops early only by failing
    FUZZ_CHECK(c.result <= c.consumed);
  }
  if (from_ucs2) {
    FUZZ_CHECK(c.consumed % 2 == 0);  // never inside a UCS-2 character
    if (c.result != failed) FUZZ_CHECK(c.result % 2 == 0);
  } else if ((flags & GENERIC_FROM_HEX_MASK) == 0) {
    FUZZ_CHECK(written % 2 == 0);  // never half a UCS-2 character
  }
  switch (c.result == failed ? c.err : 0) {
    case E2BIG:
      FUZZ_CHECK(ol == 0 || ol < max_cycle_output(from_ucs2));
      break;
    case EILSEQ:
      FUZZ_CHECK((flags & illegal_substitution) == 0);
      if (from_ucs2) FUZZ_CHECK(il >= 2 && illegal_ucs2_unit(new_in));
      break;
    case EINVAL:
      if (from_ucs2) FUZZ_CHECK(il == 1);
      break;
    default:
      break;
  }

  if (c.result == failed && repeat_failure) {
    // (With no room left the repeat is a call without room: E2BIG.)
    const call again = checked_call(cd, fn, new_in, il, ol, from_ucs2, false);
    FUZZ_CHECK(again.result == failed);
    FUZZ_CHECK(again.err == (ol == 0 ? E2BIG : c.err));
    FUZZ_CHECK(again.consumed == 0);
    FUZZ_CHECK(again.out.empty());
  }
  return c;
#undef FUZZ_CHECK
#define FUZZ_CHECK(cond) \
  ((cond) ? static_cast<void>(0) : ::icv::fuzz::broken(#cond, __FILE__, __LINE__))
}

// A flush with `room` bytes of output.
inline call checked_flush(void *cd, iconv_fn fn, size_t room) {
  const auto *st = static_cast<const generic_iconv_state *>(cd);
  std::unique_ptr<unsigned char[]> out(new unsigned char[room == 0 ? 1 : room]);
  char *op = reinterpret_cast<char *>(out.get());
  size_t ol = room;
  call c;
  errno = 0;
  c.result = fn(cd, nullptr, nullptr, &op, &ol);
  c.err = errno;
  FUZZ_CHECK(ol <= room);
  FUZZ_CHECK(static_cast<size_t>(reinterpret_cast<unsigned char *>(op) - out.get()) == room - ol);
  c.out.assign(out.get(), out.get() + (room - ol));
  if (c.result == failed) {
    FUZZ_CHECK(c.err == E2BIG);
  } else {
    FUZZ_CHECK(c.result == 0);
    FUZZ_CHECK(st->_errno == 0);
    FUZZ_CHECK(st->hex_restore_len == 0);  // nothing waits after a flush
  }
  return c;
}

// A small generator for piece sizes and output room, seeded from the input.
class sizes {
 public:
  explicit sizes(uint32_t seed) : state_(seed | 1u) {}
  uint32_t next() {
    state_ ^= state_ << 13;
    state_ ^= state_ >> 17;
    state_ ^= state_ << 5;
    return state_;
  }
  size_t below(size_t n) { return n == 0 ? 0 : next() % n; }

 private:
  uint32_t state_;
};

// How a text went through a converter.
struct stream {
  bytes out;
  int final_err = 0;   // EILSEQ or EINVAL when the text did not convert to its end
  size_t stopped = 0;  // input bytes consumed
};

// Feeds `text` in pieces with output room chosen by `pick`:
//   pick.piece(at, left) -> bytes offered (at least 1), pick.room() -> room.
// A character cut by a piece's end (EINVAL) is offered again with the next
// piece; E2BIG is retried from where the call stopped, with more room after
// a call that got nowhere; EILSEQ ends the text. Then the converter is
// flushed, with more room until the flush fits.
template <class Pick>
stream run_stream(void *cd, iconv_fn fn, const bytes &text, bool from_ucs2, Pick &&pick) {
  stream s;
  size_t at = 0;
  size_t must_offer = 1;  // a cut character needs more than what was left of it
  size_t extra_room = 0;
  while (at < text.size()) {
    const size_t left = text.size() - at;
    size_t piece = std::max(pick.piece(at, left), must_offer);
    piece = std::min(piece, left);
    const size_t room = pick.room() + extra_room;
    const call c = checked_call(cd, fn, text.data() + at, piece, room, from_ucs2);
    s.out.insert(s.out.end(), c.out.begin(), c.out.end());
    at += c.consumed;
    must_offer = 1;
    if (c.result != failed) {
      extra_room = 0;
      continue;
    }
    if (c.err == E2BIG) {
      extra_room = c.consumed == 0 && c.out.empty() ? extra_room + 16 : 0;
      FUZZ_CHECK(extra_room < 1000);
      continue;
    }
    if (c.err == EINVAL && at + c.in_left < text.size()) {
      must_offer = c.in_left + 1;
      continue;
    }
    s.final_err = c.err;
    break;
  }
  s.stopped = at;
  for (size_t room = 0;; ++room) {
    const call f = checked_flush(cd, fn, room);
    s.out.insert(s.out.end(), f.out.begin(), f.out.end());
    if (f.result != failed) break;
    FUZZ_CHECK(f.out.empty() || room > 0);
    FUZZ_CHECK(room < 64);
  }
  return s;
}

// Feeds `text` to two converters call by call, in the same pieces with the
// same room, as run_stream does: every call must do exactly the same in
// both (result, errno, bytes consumed and written), and so must the flush.
template <class Pick>
void lockstep(void *a, void *b, iconv_fn fn, const bytes &text, bool from_ucs2, Pick &&pick) {
  size_t at = 0;
  size_t must_offer = 1;
  size_t extra_room = 0;
  auto agree = [](const call &x, const call &y) {
    if (x.result == y.result && x.err == y.err && x.consumed == y.consumed && x.out == y.out)
      return true;
    std::fprintf(stderr, "calls differ: result %zd / %zd, errno %d / %d, consumed %zu / %zu\n",
                 static_cast<ssize_t>(x.result), static_cast<ssize_t>(y.result), x.err, y.err,
                 x.consumed, y.consumed);
    dump("first", x.out.data(), x.out.size());
    dump("second", y.out.data(), y.out.size());
    return false;
  };
  while (at < text.size()) {
    const size_t left = text.size() - at;
    const size_t piece = std::min(std::max(pick.piece(at, left), must_offer), left);
    const size_t room = pick.room() + extra_room;
    const call x = checked_call(a, fn, text.data() + at, piece, room, from_ucs2);
    const call y = checked_call(b, fn, text.data() + at, piece, room, from_ucs2);
    FUZZ_CHECK(agree(x, y));
    at += x.consumed;
    must_offer = 1;
    if (x.result != failed) {
      extra_room = 0;
      continue;
    }
    if (x.err == E2BIG) {
      extra_room = x.consumed == 0 && x.out.empty() ? extra_room + 16 : 0;
      FUZZ_CHECK(extra_room < 1000);
      continue;
    }
    if (x.err == EINVAL && at + x.in_left < text.size()) {
      must_offer = x.in_left + 1;
      continue;
    }
    break;
  }
  for (size_t room = 0;; ++room) {
    const call x = checked_flush(a, fn, room);
    const call y = checked_flush(b, fn, room);
    FUZZ_CHECK(agree(x, y));
    if (x.result != failed) break;
    FUZZ_CHECK(room < 64);
  }
}

// One call over the whole text with ample room.
struct one_call_pick {
  size_t piece(size_t, size_t left) const { return left; }
  size_t room() const { return room_; }
  size_t room_;
};

// Random pieces, cut anywhere, and room of 0 to 19.
struct random_pick {
  size_t piece(size_t, size_t left) { return 1 + g.below(std::min<size_t>(left, 40)); }
  size_t room() { return g.below(20); }
  sizes &g;
};

// Room any cycle's output fits in, with random pieces.
struct random_pieces_ample_room {
  size_t piece(size_t, size_t left) { return 1 + g.below(std::min<size_t>(left, 40)); }
  size_t room() const { return ample_room(4096); }
  sizes &g;
};

// The whole rest of the text each time, random room.
struct room_only_pick {
  size_t piece(size_t, size_t left) const { return left; }
  size_t room() { return g.below(20); }
  sizes &g;
};

inline bool same(const stream &a, const stream &b) {
  if (a.out == b.out && a.final_err == b.final_err && a.stopped == b.stopped) return true;
  std::fprintf(stderr, "streams differ: errno %d / %d, stopped at %zu / %zu\n", a.final_err,
               b.final_err, a.stopped, b.stopped);
  dump("first", a.out.data(), a.out.size());
  dump("second", b.out.data(), b.out.size());
  return false;
}

// The same for ISO-2022-KR input, whose reader takes shift bytes and
// designators along with the character after them: a call that ends after
// them has consumed them, a call that fails on the character after them has
// not. The places where two runs stop may differ by such bytes only.
inline bool same_iso2022kr(const stream &a, const stream &b, const bytes &text) {
  if (a.out == b.out && a.final_err == b.final_err) {
    size_t i = std::min(a.stopped, b.stopped);
    const size_t hi = std::max(a.stopped, b.stopped);
    static const unsigned char designator[4] = {0x1B, 0x24, 0x29, 0x43};
    while (i < hi) {
      if (text[i] == 0x0E || text[i] == 0x0F) {
        ++i;
      } else if (i + 4 <= hi && std::memcmp(&text[i], designator, 4) == 0) {
        i += 4;
      } else {
        break;
      }
    }
    if (i == hi) return true;
  }
  return same(a, b);
}

// What a module target takes from its input: a flag word, a seed for piece
// sizes and output room, and the text to convert.
struct module_input {
  uint32_t flags;
  sizes g;
  bytes text;

  explicit module_input(FuzzedDataProvider &fdp)
      : flags(flags_from(fdp.ConsumeIntegral<uint16_t>())),
        g(fdp.ConsumeIntegral<uint32_t>()),
        text(fdp.ConsumeRemainingBytes<unsigned char>()) {}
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

// With ICV_FUZZ_VERBOSE set in the environment (when replaying a finding),
// prints what the input decoded to.
inline void describe(uint32_t flags, const bytes &text) {
  static const bool verbose = std::getenv("ICV_FUZZ_VERBOSE") != nullptr;
  if (!verbose) return;
  std::fprintf(stderr, "flags 0x%X\n", flags);
  dump("text", text.data(), text.size());
}

}  // namespace icv::fuzz
