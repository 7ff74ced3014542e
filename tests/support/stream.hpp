// SPDX-License-Identifier: MIT
// A text fed through a converter in pieces, with output room chosen per
// call, every call checked (converter.hpp): the streaming caller of the
// fuzzers and tests. Pickers choose the pieces and the room.
#pragma once

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "converter.hpp"

namespace icv::test {

// A small generator for piece sizes and output room (xorshift32).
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

namespace detail {

inline std::string differ(const char *what, const bytes &x, const bytes &y) {
  return std::string(what) + "\n  first  " + to_hex(x, 512) + "\n  second " + to_hex(y, 512);
}

}  // namespace detail

// Sees every call of run_stream: the call, and the stream so far.
struct no_observer {
  void operator()(const call_result &, const stream &) const {}
};

// Feeds `text` in pieces with output room chosen by `pick`:
//   pick.piece(at, left) -> bytes offered (at least 1), pick.room() -> room.
// A character cut by a piece's end (EINVAL) is offered again with the next
// piece; E2BIG is retried from where the call stopped, with more room after
// a call that got nowhere; EILSEQ ends the text. Then the converter is
// flushed, with more room until the flush fits. `observe` sees each call
// (not the flush).
template <class Fn, class Pick, class Observe = no_observer>
stream run_stream(void *cd, Fn &&fn, const bytes &text, const pair_traits &t, Pick &&pick,
                  const call_options &opt = {}, Observe &&observe = Observe{}) {
  stream s;
  size_t at = 0;
  size_t must_offer = 1;  // a cut character needs more than what was left of it
  size_t extra_room = 0;
  while (at < text.size()) {
    const size_t left = text.size() - at;
    size_t piece = std::max(pick.piece(at, left), must_offer);
    piece = std::min(piece, left);
    const size_t room = pick.room() + extra_room;
    const call_result c = checked_call(cd, fn, text.data() + at, piece, room, t, opt);
    s.out.insert(s.out.end(), c.out.begin(), c.out.end());
    at += c.consumed;
    observe(c, s);
    must_offer = 1;
    if (c.result != failed) {
      extra_room = 0;
      continue;
    }
    if (c.err == E2BIG) {
      extra_room = c.consumed == 0 && c.out.empty() ? extra_room + 16 : 0;
      ICV_CHECK(extra_room < 1000);
      if (extra_room >= 1000) break;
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
    const call_result f = checked_flush(cd, fn, room, opt);
    s.out.insert(s.out.end(), f.out.begin(), f.out.end());
    if (f.result != failed) break;
    ICV_CHECK(f.out.empty() || room > 0);
    ICV_CHECK(room < 64);
    if (room >= 64) break;
  }
  return s;
}

// Feeds `text` to two converters call by call, in the same pieces with the
// same room, as run_stream does: every call must do exactly the same in
// both (result, errno, bytes consumed and written), and so must the flush.
template <class Fn, class Pick>
void lockstep(void *a, void *b, Fn &&fn, const bytes &text, const pair_traits &t, Pick &&pick,
              const call_options &opt = {}) {
  size_t at = 0;
  size_t must_offer = 1;
  size_t extra_room = 0;
  auto agree = [](const call_result &x, const call_result &y) {
    if (x.result == y.result && x.err == y.err && x.consumed == y.consumed && x.out == y.out)
      return true;
    char buf[160];
    std::snprintf(buf, sizeof buf,
                  "calls differ: result %zd / %zd, errno %d / %d, consumed %zu / %zu",
                  static_cast<ssize_t>(x.result), static_cast<ssize_t>(y.result), x.err, y.err,
                  x.consumed, y.consumed);
    report_failure(__FILE__, __LINE__, detail::differ(buf, x.out, y.out));
    return false;
  };
  while (at < text.size()) {
    const size_t left = text.size() - at;
    const size_t piece = std::min(std::max(pick.piece(at, left), must_offer), left);
    const size_t room = pick.room() + extra_room;
    const call_result x = checked_call(a, fn, text.data() + at, piece, room, t, opt);
    const call_result y = checked_call(b, fn, text.data() + at, piece, room, t, opt);
    if (!agree(x, y)) return;
    at += x.consumed;
    must_offer = 1;
    if (x.result != failed) {
      extra_room = 0;
      continue;
    }
    if (x.err == E2BIG) {
      extra_room = x.consumed == 0 && x.out.empty() ? extra_room + 16 : 0;
      ICV_CHECK(extra_room < 1000);
      if (extra_room >= 1000) return;
      continue;
    }
    if (x.err == EINVAL && at + x.in_left < text.size()) {
      must_offer = x.in_left + 1;
      continue;
    }
    break;
  }
  for (size_t room = 0;; ++room) {
    const call_result x = checked_flush(a, fn, room, opt);
    const call_result y = checked_flush(b, fn, room, opt);
    if (!agree(x, y)) return;
    if (x.result != failed) break;
    ICV_CHECK(room < 64);
    if (room >= 64) return;
  }
}

// One call over the whole text with the given room.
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
  char buf[128];
  std::snprintf(buf, sizeof buf, "streams differ: errno %d / %d, stopped at %zu / %zu", a.final_err,
                b.final_err, a.stopped, b.stopped);
  std::fprintf(stderr, "%s\n", detail::differ(buf, a.out, b.out).c_str());
  return false;
}

// The same for ISO-2022-KR input, whose reader takes shift bytes and
// designators along with the character after them: a call that ends after
// them has consumed them, a call that fails on the character after them has
// not. The places where two runs stop may differ by such bytes only.
// Whether text[lo, hi) holds ISO-2022-KR shift bytes and designators only.
inline bool iso2022kr_shifts_only(const bytes &text, size_t lo, size_t hi) {
  static const unsigned char designator[4] = {0x1B, 0x24, 0x29, 0x43};
  size_t i = lo;
  while (i < hi) {
    if (text[i] == 0x0E || text[i] == 0x0F) {
      ++i;
    } else if (i + 4 <= hi && std::memcmp(&text[i], designator, 4) == 0) {
      i += 4;
    } else {
      break;
    }
  }
  return i == hi;
}

inline bool same_iso2022kr(const stream &a, const stream &b, const bytes &text) {
  if (a.out == b.out && a.final_err == b.final_err &&
      iso2022kr_shifts_only(text, std::min(a.stopped, b.stopped), std::max(a.stopped, b.stopped)))
    return true;
  return same(a, b);
}

}  // namespace icv::test
