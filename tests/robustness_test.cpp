// SPDX-License-Identifier: MIT
// Bad input at every interface of the two modules: input cut at every
// length (odd lengths, sequences cut in two), output room of 0 to 8 bytes at
// every position of a text, and a reset at every point of a text.
//
// Every expectation is a relation between conversions of the same text
// (a prefix of the one-call output, the same bytes as a fresh converter),
// never a hand-computed byte string.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "converter.hpp"
#include "gtest_report.hpp"
#include "icv/icv_module.h"
#include "module_loader.hpp"
#include "random_text.hpp"

namespace {

using icv::test::bytes;
using icv::test::call_result;
using icv::test::cat;
using icv::test::failed;
using icv::test::part;

std::string hexdump(const bytes &b) {
  return icv::test::to_hex(b);
}

bytes slice(const bytes &b, size_t from, size_t to) {
  return bytes(b.begin() + static_cast<std::ptrdiff_t>(from),
               b.begin() + static_cast<std::ptrdiff_t>(to));
}

bool is_prefix(const bytes &p, const bytes &whole) {
  return p.size() <= whole.size() && std::equal(p.begin(), p.end(), whole.begin());
}

// The entry points of one module.
struct module : icv::test::entry_points {
  std::string name;
  bool forward = true;  // UCS-2BE -> ISO-2022-KR
};

const module &forward_static() {
  static const module m{icv::test::linked_module(), "UCS-2BE@ISO2022-KR static", true};
  return m;
}

// A module file of the build tree, loaded as the host would load it. The
// file stays loaded for the life of the process; without all its entry
// points, open_attr is null.
module load_module(const char *path, const char *name, bool forward) {
  static std::vector<std::unique_ptr<icv::test::module_file>> files;
  files.push_back(std::make_unique<icv::test::module_file>(path));
  const icv::test::module_file &f = *files.back();
  module m;
  if (f.ok()) static_cast<icv::test::entry_points &>(m) = f.entries();
  m.name = name;
  m.forward = forward;
  return m;
}

const module &forward_file() {
  static const module m = load_module(ICV_FORWARD_MODULE, "UCS-2BE@ISO2022-KR.so", true);
  return m;
}

const module &reverse_file() {
#ifdef ICV_REVERSE_MODULE
  static const module m = load_module(ICV_REVERSE_MODULE, "ISO2022-KR@UCS-2BE.so", false);
#else
  static const module m;
#endif
  return m;
}

// What one call did.
using outcome = call_result;

// Output room large enough for one call over n input bytes, whatever the
// flags: a UCS-2 character becomes at most 13 bytes (SI and "NI--xxNI--xx"),
// an ISO-2022-KR byte at most 12 ("IL--xx" in UCS-2) plus a record of 7.
size_t ample(size_t n) {
  return n * 16 + 128;
}

// A converter of one module; every call is checked (converter.hpp).
class converter {
 public:
  converter(const module &m, uint32_t flags)
      : c_(m, flags, m.forward ? icv::test::ucs2be_to_iso2022kr : icv::test::iso2022kr_to_ucs2be) {}

  // One conversion call over in[from, to) with exactly `room` bytes of output.
  outcome convert(const bytes &in, size_t from, size_t to, size_t room) {
    return c_.convert(in.data() + from, to - from, room);
  }
  outcome convert(const bytes &in, size_t room) { return convert(in, 0, in.size(), room); }
  outcome convert_all(const bytes &in, size_t from, size_t to) {
    return convert(in, from, to, ample(to - from));
  }

  // A reset with `room` bytes of output (a flush).
  outcome flush(size_t room) { return c_.flush(room); }
  // A reset without an output buffer.
  size_t reset() { return c_.reset().result; }

  // Codes of an unfinished hex sequence that wait for the next call (the
  // handle is the converter's state record).
  size_t waiting() const { return c_.state()->hex_restore_len; }
  // Raw bytes the ISO-2022-KR reader keeps for a hex replacement.
  size_t recorded() const { return c_.state()->illegal_bytes_len; }

 private:
  icv::test::checked_converter c_;
};

// One checked _icv_iconvstr call (converter.hpp).
icv::test::string_result checked_iconvstr(const module &m, const bytes &text, size_t room,
                                          int flags) {
  return icv::test::checked_iconvstr(
      m.iconvstr, text, room, flags,
      m.forward ? icv::test::ucs2be_to_iso2022kr : icv::test::iso2022kr_to_ucs2be);
}

// The result of one call over the whole text (no flush).
size_t one_call_result(const module &m, uint32_t flags, const bytes &text) {
  converter c(m, flags);
  return c.convert_all(text, 0, text.size()).result;
}

// Converts the whole text in one call and flushes.
bytes one_call(const module &m, uint32_t flags, const bytes &text, bool with_flush = true) {
  converter c(m, flags);
  outcome o = c.convert_all(text, 0, text.size());
  if (with_flush) {
    outcome f = c.flush(64);
    EXPECT_EQ(f.result, 0u);
    o.out = cat(o.out, f.out);
  }
  return o.out;
}

// ---------------------------------------------------------------------------
// Texts

bytes ucs2(std::initializer_list<uint32_t> units) {
  return icv::test::ucs2be(units);
}

bytes ascii16(const char *s) {
  return icv::test::u16(s);
}

enum class mix { plain, with_illegal, hex_text };

// A random UCS-2BE text of `chars` characters: ASCII, KS X 1001 Hangul and
// syllables it lacks, Hanja, symbols, the U+3400 twins, the user-defined
// area, byte-order marks, characters without a target; illegal units and
// hex-replacement texts when asked for. No NUL and no SO, SI or ESC.
bytes random_text(uint32_t seed, size_t chars, mix kind) {
  using namespace icv::test;
  icv::test::mix m = {range(2, 0x20, 0x7E),     range(1, 0xAC00, 0xD7A3), range(1, 0x4E00, 0x9FA5),
                      range(1, 0x00A1, 0x33FF), range(1, 0x3400, 0x3D2D), range(1, 0xF700, 0xF7C0),
                      unit(1, byte_order_mark), range(1, 0x0080, 0x00FF)};
  if (kind == mix::with_illegal) {
    m.push_back(one_of(2, {std::begin(illegal_ucs2_units), std::end(illegal_ucs2_units)}));
  } else if (kind == mix::hex_text) {
    m.push_back(text_of(2, {"IL--", "NI--", "IL-", "I", "N", "-", "4", "1", "c8", "g", "ILIL--"}));
  }
  icv::test::rng g(seed);
  return random_ucs2(g, chars, m);
}

struct text_case {
  std::string name;
  bytes text;
  uint32_t flags;
};

std::vector<text_case> forward_cases() {
  const bytes fixed = cat(cat(ucs2({0x41, 0xAC00, 0x42, 0xFEFF, 0xAC01, 0x00E9, 0x3400, 0xF700,
                                    0xD7A3, 0x78, 0x79, 0xD55C, 0xAE00, 0x4E00, 0xF759, 0x20}),
                              ascii16("IL--41NI--4gILIL--c8")),
                          ucs2({0xB894, 0x2015, 0xFFE6, 0x7E}));
  std::vector<text_case> v;
  for (uint32_t f : {0x0u, 0x800u, 0x1000u, 0x4000u, 0x400u, 0x2000u, 0x2400u, 0x3400u})
    v.push_back({"fixed", fixed, f});
  for (uint32_t f : {0x2u, 0x100u, 0x200u, 0x1200u, 0x602u, 0x2600u}) {
    v.push_back({"fixed_illegal", cat(fixed, ucs2({0xD800, 0x41, 0xFFFE, 0xAC00, 0xDFFF})), f});
    v.push_back({"random_illegal", random_text(7 + f, 40, mix::with_illegal), f});
  }
  for (uint32_t f : {0x0u, 0x1000u})
    v.push_back({"random", random_text(11 + f, 48, mix::plain), f});
  for (uint32_t f : {0x400u, 0x2000u, 0x2400u})
    v.push_back({"random_hex", random_text(23 + f, 48, mix::hex_text), f});
  return v;
}

std::vector<text_case> reverse_cases() {
  std::vector<text_case> v;
  for (const text_case &c : forward_cases()) {
    if (c.flags != 0 && c.flags != 0x1000) continue;
    // Valid ISO-2022-KR: what the forward module makes of the text.
    v.push_back({"from_forward_" + c.name, one_call(forward_static(), c.flags, c.text), 0});
  }
  // Shifts, designators and illegal sequences of every kind the reader knows.
  const bytes odd = {0x41, 0x1B, 0x24, 0x29, 0x43, 0x0E, 0x30, 0x21, 0x0F, 0x42, 0x0E,
                     0x30, 0x7F, 0x0F, 0x43, 0x80, 0x1B, 0x28, 0x42, 0x0E, 0x20, 0x0E,
                     0x0A, 0x0F, 0x0E, 0x0E, 0x49, 0x21, 0x7E, 0x7E, 0x49, 0x7A, 0x22,
                     0x67, 0x7A, 0x7A, 0x0F, 0x0F, 0x1B, 0x24, 0x29, 0x43, 0x0E, 0x1B,
                     0x24, 0x29, 0x43, 0x44, 0x0E, 0x30, 0x22, 0xFF, 0x0F};
  // Shift bytes and designators that end a call, illegal bytes that start the next.
  const bytes trailing = {0x41, 0x0E, 0x0F, 0x80, 0x42, 0x1B, 0x24, 0x29, 0x43, 0xFF,
                          0x0E, 0x30, 0x21, 0x0E, 0x0A, 0x0F, 0x0E, 0x0F, 0x43};
  for (uint32_t f : {0x2u, 0x100u, 0x200u, 0x1200u}) {
    v.push_back({"illegal_sequences", odd, f});
    v.push_back({"trailing_shifts", trailing, f});
  }
  // Hex texts in ISO-2022-KR, restored by the reverse converter.
  for (const text_case &c : forward_cases()) {
    if ((c.flags & GENERIC_FROM_HEX_MASK) == 0 || c.name == "fixed_illegal") continue;
    v.push_back({"from_forward_" + c.name, one_call(forward_static(), 0, c.text), c.flags});
  }
  // Shift bytes and designators inside hex texts, which the reader takes
  // with the character after them; with an illegal byte for the flags that
  // replace it.
  const bytes hex_and_shifts = {0x78, 0x49, 0x4C, 0x0E, 0x0F, 0x2D, 0x2D, 0x34, 0x1B, 0x24, 0x29,
                                0x43, 0x31, 0x49, 0x0F, 0x4C, 0x2D, 0x4E, 0x49, 0x2D, 0x2D, 0x0E,
                                0x30, 0x21, 0x0F, 0x37, 0x46, 0x49, 0x4C, 0x2D, 0x2D, 0x63, 0x0E};
  bytes with_illegal = hex_and_shifts;
  with_illegal.insert(with_illegal.begin() + 17, 0x80);
  for (uint32_t f : {0x400u, 0x2400u}) v.push_back({"hex_with_shifts", hex_and_shifts, f});
  for (uint32_t f : {0x600u, 0x2602u, 0x3600u})
    v.push_back({"hex_with_shifts_illegal", with_illegal, f});
  return v;
}

std::string case_label(const text_case &c) {
  char buf[32];
  std::snprintf(buf, sizeof buf, " flags 0x%X", c.flags);
  return c.name + buf;
}

// Byte positions at which a prefix of the text converts completely: every
// even position for UCS-2BE; for ISO-2022-KR every position at which the
// prefix is not cut inside a designator or a two-byte character.
std::vector<size_t> boundaries(const module &m, const text_case &c) {
  std::vector<size_t> ks;
  for (size_t k = 0; k <= c.text.size(); ++k) {
    if (m.forward) {
      if (k % 2 == 0) ks.push_back(k);
      continue;
    }
    converter conv(m, c.flags);
    const outcome o = conv.convert_all(c.text, 0, k);
    if (o.result != failed) ks.push_back(k);
  }
  return ks;
}

// How many output bytes the single character at `at` produces after
// text[0, at) (UCS-2BE source only; with hex restoration a character may
// start a sequence, so there the question has no answer).
size_t next_character_size(const module &m, const text_case &c, size_t at) {
  converter conv(m, c.flags);
  conv.convert_all(c.text, 0, at);
  return conv.convert_all(c.text, at, at + 2).out.size();
}

const module *need(const module &m) {
  if (m.open_attr == nullptr) return nullptr;
  return &m;
}

// ---------------------------------------------------------------------------
// Output room of 0 to 8 bytes at every position

void room_at_every_position(const module &m, const text_case &c) {
  SCOPED_TRACE(m.name + " " + case_label(c));
  const bool hex_restore = (c.flags & GENERIC_FROM_HEX_MASK) != 0;
  for (size_t k : boundaries(m, c)) {
    if (k == c.text.size()) continue;
    SCOPED_TRACE("position " + std::to_string(k));
    // The one-call output of the rest, from the state after text[0, k).
    bytes full;
    {
      converter ref(m, c.flags);
      ASSERT_NE(ref.convert_all(c.text, 0, k).result, failed);
      // (Codes of a hex sequence may wait from the call before; the rest
      // gives the same bytes whatever the room all the same.)
      const outcome r = ref.convert_all(c.text, k, c.text.size());
      ASSERT_NE(r.result, failed) << "the text must convert with these flags";
      full = r.out;
    }
    for (size_t room = 0; room <= 8; ++room) {
      SCOPED_TRACE("room " + std::to_string(room));
      converter conv(m, c.flags);
      conv.convert_all(c.text, 0, k);
      const outcome o = conv.convert(c.text, k, c.text.size(), room);
      ASSERT_TRUE(is_prefix(o.out, full))
          << hexdump(o.out) << " is not a prefix of " << hexdump(full);
      if (o.result != failed) {
        EXPECT_EQ(o.consumed, c.text.size() - k);
        EXPECT_EQ(o.out, full);
        continue;
      }
      ASSERT_EQ(o.err, E2BIG);
      if (m.forward) {
        EXPECT_EQ(o.consumed % 2, 0u) << "E2BIG inside a character";
      }
      const size_t at = k + o.consumed;
      // Nothing more fits: the same call again makes no progress at all.
      const outcome again = conv.convert(c.text, at, c.text.size(), o.out_left);
      EXPECT_EQ(again.result, failed);
      EXPECT_EQ(again.err, E2BIG);
      EXPECT_EQ(again.consumed, 0u);
      EXPECT_TRUE(again.out.empty());
      // The next character really did not fit.
      if (m.forward && !hex_restore && o.out_left != 0) {
        EXPECT_GT(next_character_size(m, c, at), o.out_left);
      }
      if (!m.forward && (c.flags & GENERIC_ILLEGAL_TO_HEX) == 0) {
        EXPECT_LT(o.out_left, 2u) << "room for a UCS-2 character was left unused";
      }
      // All or nothing: with room again, the rest is exactly what is missing.
      const outcome rest = conv.convert_all(c.text, at, c.text.size());
      EXPECT_NE(rest.result, failed);
      EXPECT_EQ(cat(o.out, rest.out), full);
      if (testing::Test::HasFailure()) return;
    }
  }
}

TEST(RoomAtEveryPosition, Forward) {
  for (const text_case &c : forward_cases()) {
    room_at_every_position(forward_static(), c);
    if (HasFailure()) return;
  }
}

TEST(RoomAtEveryPosition, ForwardModuleFile) {
  const module *m = need(forward_file());
  ASSERT_NE(m, nullptr) << dlerror();
  for (const text_case &c : forward_cases()) {
    if (c.name != "fixed") continue;
    room_at_every_position(*m, c);
  }
}

TEST(RoomAtEveryPosition, Reverse) {
  const module *m = need(reverse_file());
  if (m == nullptr) GTEST_SKIP() << "the reverse module is not built";
  for (const text_case &c : reverse_cases()) {
    room_at_every_position(*m, c);
    if (HasFailure()) return;
  }
}

// The one-shot string conversion with an output array of every size up to
// the one that fits: a prefix of the output with ample room, whole
// characters only, and the unconverted count to match.
TEST(RoomAtEveryPosition, OneShotString) {
  const module &m = forward_static();
  for (const text_case &c : forward_cases()) {
    if (c.flags != 0) continue;
    SCOPED_TRACE(case_label(c));
    for (int flags : {0, 1, 2, 3}) {
      const icv::test::string_result whole =
          checked_iconvstr(m, c.text, ample(c.text.size()), flags);
      ASSERT_EQ(whole.result, one_call_result(m, static_cast<uint32_t>(flags), c.text));
      const bytes &full = whole.out;
      ASSERT_EQ(whole.in_left, 0u);
      ASSERT_EQ(full, one_call(m, 0, c.text));
      for (size_t room = 0; room <= full.size(); ++room) {
        SCOPED_TRACE("room " + std::to_string(room));
        const icv::test::string_result s = checked_iconvstr(m, c.text, room, flags);
        const size_t r = s.result;
        const int e = s.err;
        const bytes &got = s.out;
        ASSERT_TRUE(is_prefix(got, full)) << hexdump(got);
        if (room == full.size()) {
          EXPECT_NE(r, failed);
          continue;
        }
        ASSERT_EQ(r, failed);
        EXPECT_EQ(e, E2BIG);
        const size_t consumed = c.text.size() - s.in_left;
        EXPECT_EQ(consumed % 2, 0u);
        // Exactly the bytes of the characters consumed: the same as an
        // ordinary converter makes of them before its flush.
        EXPECT_EQ(got, one_call(m, 0, slice(c.text, 0, consumed), false));
      }
    }
  }
}

// ---------------------------------------------------------------------------
// Input cut at every length

void cut_at_every_length(const module &m, const text_case &c) {
  SCOPED_TRACE(m.name + " " + case_label(c));
  const bytes full = one_call(m, c.flags, c.text);
  for (size_t len = 0; len <= c.text.size(); ++len) {
    SCOPED_TRACE("length " + std::to_string(len));
    converter conv(m, c.flags);
    const outcome first = conv.convert_all(c.text, 0, len);
    size_t carried = len - first.consumed;
    if (first.result == failed) {
      ASSERT_EQ(first.err, EINVAL) << "only a cut character may stop the call";
      ASSERT_GT(carried, 0u);
      if (m.forward) {
        EXPECT_EQ(len % 2, 1u);
        EXPECT_EQ(carried, 1u);
      }
      // What was written is what the whole prefix before the cut gives.
      converter shorter(m, c.flags);
      EXPECT_EQ(first.out, shorter.convert_all(c.text, 0, first.consumed).out);
    } else {
      EXPECT_EQ(carried, 0u);
      if (m.forward) {
        EXPECT_EQ(len % 2, 0u);
      }
    }
    // Carrying the cut bytes over to the next call loses nothing.
    const outcome second = conv.convert_all(c.text, first.consumed, c.text.size());
    ASSERT_NE(second.result, failed);
    const outcome f = conv.flush(64);
    EXPECT_EQ(cat(cat(first.out, second.out), f.out), full);
    if (testing::Test::HasFailure()) return;
  }
}

TEST(OddLengths, ForwardEveryCut) {
  for (const text_case &c : forward_cases()) {
    // Hex restoration examines a sequence cut by a call boundary on its
    // own terms, so a cut is not invisible there.
    if (c.flags & GENERIC_FROM_HEX_MASK) continue;
    cut_at_every_length(forward_static(), c);
    if (HasFailure()) return;
  }
}

TEST(OddLengths, ReverseEveryCut) {
  const module *m = need(reverse_file());
  if (m == nullptr) GTEST_SKIP() << "the reverse module is not built";
  for (const text_case &c : reverse_cases()) {
    cut_at_every_length(*m, c);
    if (HasFailure()) return;
  }
}

// An odd final byte in a one-shot conversion: EINVAL at that byte, or with
// GENERIC_ILLEGAL_TO_CHARS the same as an illegal unit in its place.
TEST(OddLengths, OneShotString) {
  const module &m = forward_static();
  const bytes text = random_text(5, 24, mix::plain);
  for (size_t len = 1; len < text.size(); len += 2) {
    SCOPED_TRACE("length " + std::to_string(len));
    for (int flags : {0, 1, 2, 3}) {
      const icv::test::string_result s =
          checked_iconvstr(m, slice(text, 0, len), ample(len), flags);
      const size_t r = s.result;
      const int e = s.err;
      const size_t in_left = s.in_left;
      const bytes &out = s.out;
      const bytes even = slice(text, 0, len - 1);
      if (flags & GENERIC_ILLEGAL_TO_CHARS) {
        EXPECT_NE(r, failed);
        EXPECT_EQ(in_left, 0u);
        EXPECT_EQ(out, one_call(m, GENERIC_ILLEGAL_TO_CHARS, cat(even, ucs2({0xD800}))));
      } else {
        EXPECT_EQ(r, failed);
        EXPECT_EQ(e, EINVAL);
        EXPECT_EQ(in_left, 1u);
        // No flush after a failure: the closing SI is missing.
        EXPECT_EQ(out, one_call(m, 0, even, false));
      }
    }
  }
}

// Illegal units and odd bytes without a substitution flag: the call stops
// at the unit (EILSEQ) or at the byte (EINVAL), with everything before it
// written, and a second call stops at the same place.
TEST(OddLengths, StopsAtTheBadUnit) {
  const module &m = forward_static();
  const bytes text = random_text(9, 40, mix::with_illegal);
  for (size_t len = 0; len <= text.size(); ++len) {
    SCOPED_TRACE("length " + std::to_string(len));
    converter conv(m, 0);
    const outcome o = conv.convert_all(text, 0, len);
    size_t bad = 0;  // where the first illegal unit or the odd byte starts
    while (bad + 1 < len && !((text[bad] >= 0xD8 && text[bad] <= 0xDF) ||
                              (text[bad] == 0xFF && text[bad + 1] >= 0xFE)))
      bad += 2;
    if (bad >= len) {
      EXPECT_NE(o.result, failed);
      continue;
    }
    ASSERT_EQ(o.result, failed);
    EXPECT_EQ(o.err, bad + 1 == len ? EINVAL : EILSEQ);
    EXPECT_EQ(o.consumed, bad);
    EXPECT_EQ(o.out, one_call(m, 0, slice(text, 0, bad), false));
    const outcome again = conv.convert_all(text, bad, len);
    EXPECT_EQ(again.result, failed);
    EXPECT_EQ(again.err, o.err);
    EXPECT_EQ(again.consumed, 0u);
    EXPECT_TRUE(again.out.empty());
    if (HasFailure()) return;
  }
}

// ---------------------------------------------------------------------------
// A reset at every point

void reset_at_every_point(const module &m, const text_case &c) {
  SCOPED_TRACE(m.name + " " + case_label(c));
  const bool hex_restore = (c.flags & GENERIC_FROM_HEX_MASK) != 0;
  for (size_t k = 0; k <= c.text.size(); ++k) {
    SCOPED_TRACE("point " + std::to_string(k));
    // Flush with output: what waits is written, the shift state closed.
    converter conv(m, c.flags);
    const outcome a = conv.convert_all(c.text, 0, k);
    const size_t rest_from = a.consumed;
    if (a.result == failed) {
      ASSERT_EQ(a.err, EINVAL);
    }
    const outcome f = conv.flush(64);
    ASSERT_EQ(f.result, 0u);
    if (m.forward && !hex_restore) {
      // At most the one byte that returns to ASCII, and none after a failure.
      EXPECT_LE(f.out.size(), 1u);
      if (!f.out.empty()) {
        EXPECT_EQ(f.out[0], 0x0F);
      }
      if (a.result == failed) {
        EXPECT_TRUE(f.out.empty());
      }
    }
    if (!m.forward && !hex_restore) {
      EXPECT_TRUE(f.out.empty()) << "UCS-2 has no shift state";
    }
    // The rest converts as a fresh converter converts it.
    const bytes fresh = one_call(m, c.flags, slice(c.text, rest_from, c.text.size()));
    {
      const outcome b = conv.convert_all(c.text, rest_from, c.text.size());
      ASSERT_NE(b.result, failed);
      EXPECT_EQ(cat(b.out, conv.flush(64).out), fresh);
    }
    // A flush that finds no room fails, writes nothing, and succeeds later.
    if (!f.out.empty()) {
      converter tight(m, c.flags);
      tight.convert_all(c.text, 0, k);
      const outcome none = tight.flush(0);
      EXPECT_EQ(none.result, failed);
      EXPECT_EQ(none.err, E2BIG);
      EXPECT_TRUE(none.out.empty());
      EXPECT_EQ(tight.flush(64).out, f.out);
      const outcome b = tight.convert_all(c.text, rest_from, c.text.size());
      EXPECT_EQ(cat(b.out, tight.flush(64).out), fresh);
    }
    // Reset without output: the shift state is forgotten, nothing written,
    // and codes of an unfinished hex sequence are dropped: the rest
    // converts as in a fresh converter.
    {
      converter quiet(m, c.flags);
      quiet.convert_all(c.text, 0, k);
      EXPECT_EQ(quiet.reset(), 0u);
      EXPECT_EQ(quiet.waiting(), 0u);
      const outcome b = quiet.convert_all(c.text, rest_from, c.text.size());
      ASSERT_NE(b.result, failed);
      EXPECT_EQ(cat(b.out, quiet.flush(64).out), fresh);
    }
    if (testing::Test::HasFailure()) return;
  }
}

TEST(ResetAtEveryPoint, Forward) {
  for (const text_case &c : forward_cases()) {
    reset_at_every_point(forward_static(), c);
    if (HasFailure()) return;
  }
}

TEST(ResetAtEveryPoint, Reverse) {
  const module *m = need(reverse_file());
  if (m == nullptr) GTEST_SKIP() << "the reverse module is not built";
  for (const text_case &c : reverse_cases()) {
    reset_at_every_point(*m, c);
    if (HasFailure()) return;
  }
}

// ---------------------------------------------------------------------------
// Odd sizes of output room for UCS-2 output: never half a character.

TEST(OddLengths, ReverseOutputRoomNeverSplitsACharacter) {
  const module *m = need(reverse_file());
  if (m == nullptr) GTEST_SKIP() << "the reverse module is not built";
  for (const text_case &c : reverse_cases()) {
    if (c.flags != 0) continue;
    SCOPED_TRACE(case_label(c));
    const bytes full = one_call(*m, 0, c.text);
    for (size_t room : {3u, 5u, 7u, 9u}) {
      converter conv(*m, 0);
      bytes got;
      size_t at = 0;
      for (int guard = 0; at < c.text.size() && guard < 100000; ++guard) {
        const outcome o = conv.convert(c.text, at, c.text.size(), room);
        EXPECT_EQ(o.out.size() % 2, 0u);
        got = cat(got, o.out);
        at += o.consumed;
        if (o.result != failed) break;
        ASSERT_EQ(o.err, E2BIG);
        ASSERT_TRUE(o.consumed != 0 || !o.out.empty()) << "no progress with room " << room;
      }
      EXPECT_EQ(at, c.text.size());
      EXPECT_EQ(cat(got, conv.flush(64).out), full);
    }
  }
}

}  // namespace

// ---------------------------------------------------------------------------
// Cases the fuzz targets found. Each shows a rule that a first version of
// the targets' invariants had wrong; the rule is kept here.

namespace findings {

// Hex restoration: codes that waited from an earlier call and a call that
// ends inside a character (EINVAL, here the odd final byte). The cut
// character may still continue the candidate, so the codes keep waiting
// and nothing is written; the same call again fails the same way; the
// text loses nothing.
TEST(FuzzFindings, WaitingCodesStayWaitingBeforeACutCharacter) {
  const module &m = forward_static();
  const bytes text = ascii16("IA");
  converter conv(m, GENERIC_ILLEGAL_FROM_HEX);
  const outcome a = conv.convert(text, 0, 2, 8);  // "I" may start "IL--": it waits
  EXPECT_EQ(a.result, 0u);
  EXPECT_TRUE(a.out.empty());
  const bytes cut = {0x00};
  const outcome b = conv.convert(cut, 0, 1, 1);
  EXPECT_EQ(b.result, failed);
  EXPECT_EQ(b.err, EINVAL);
  EXPECT_EQ(b.consumed, 0u);
  EXPECT_TRUE(b.out.empty());
  EXPECT_EQ(conv.waiting(), 1u);
  const outcome again = conv.convert(cut, 0, 1, b.out_left);
  EXPECT_EQ(again.result, failed);
  EXPECT_EQ(again.err, EINVAL);
  EXPECT_TRUE(again.out.empty());
  const outcome rest = conv.convert_all(text, 2, 4);
  EXPECT_EQ(cat(cat(b.out, rest.out), conv.flush(8).out),
            one_call(m, GENERIC_ILLEGAL_FROM_HEX, text));
}

// ISO-2022-KR: a call that ends after a shift byte has consumed it; a call
// that fails on the character after it has not. So two runs over the same
// bytes in different pieces may stop at places that differ by shift bytes,
// with the same output.
TEST(FuzzFindings, ReverseStopsBeforeTheShiftBytesOfAFailedCharacter) {
  const module *m = need(reverse_file());
  if (m == nullptr) GTEST_SKIP() << "the reverse module is not built";
  const bytes text = {0x5D, 0x0E, 0xC3};
  converter whole(*m, 0);
  const outcome one = whole.convert_all(text, 0, text.size());
  EXPECT_EQ(one.result, failed);
  EXPECT_EQ(one.err, EILSEQ);
  converter split(*m, 0);
  const outcome first = split.convert_all(text, 0, 2);
  EXPECT_NE(first.result, failed);
  const outcome second = split.convert_all(text, 2, 3);
  EXPECT_EQ(second.result, failed);
  EXPECT_EQ(second.err, EILSEQ);
  EXPECT_EQ(cat(first.out, second.out), one.out);
  const size_t split_stop = first.consumed + second.consumed;
  ASSERT_LE(one.consumed, split_stop);
  for (size_t i = one.consumed; i < split_stop; ++i) EXPECT_EQ(text[i], 0x0E);
  EXPECT_EQ(split_stop, one.consumed + 1);
}

// One-shot conversion: without any room the call fails with E2BIG before it
// reads anything, even where one byte of room would let it stop at a NUL.
TEST(FuzzFindings, OneShotWithoutRoomFailsBeforeTheNul) {
  const module &m = forward_static();
  const unsigned char in[] = {0x00, 0x00, 0x00, 0x00};
  char out[1];
  for (size_t room : {0u, 1u}) {
    size_t inlen = sizeof in;
    size_t outlen = room;
    errno = 0;
    const size_t r = m.iconvstr(reinterpret_cast<const char *>(in), &inlen, out, &outlen,
                                GENERIC_ILLEGAL_TO_CHARS);
    EXPECT_EQ(inlen, sizeof in) << "room " << room;  // nothing consumed either way
    EXPECT_EQ(outlen, room);
    if (room == 0) {
      EXPECT_EQ(r, failed);
      EXPECT_EQ(errno, E2BIG);
    } else {
      EXPECT_EQ(r, 0u);
    }
  }
}

// One-shot conversion from UTF-16 with NULs skipped: a NUL first is the
// text's first unit, so the reader takes the order it finds without a mark
// (big-endian) and FF FE after it is no mark but U+FFFE, a noncharacter
// KS X 1001 lacks; 41 00 is then U+4100, which it lacks too. NULs are
// skipped as characters, not taken out of the bytes before they are read.
TEST(FuzzFindings, OneShotUtf16NulBeforeAMarkIsTheFirstUnit) {
#ifdef ICV_BUILD_MODULE_DIR
  const icv::test::module_file &m = icv::test::module_in(ICV_BUILD_MODULE_DIR, "UTF-16@ISO2022-KR");
  if (!m.ok()) GTEST_SKIP() << m.error();
  const icv::test::pair_traits &t = *icv::test::module_traits("UTF-16@ISO2022-KR");
  const int flags = GENERIC_NUL_SKIP | GENERIC_ILLEGAL_TO_CHARS;
  const icv::test::string_result nul_first =
      icv::test::checked_iconvstr(m->iconvstr, icv::test::hex("00 00 FF FE 41 00"), 16, flags, t);
  EXPECT_EQ(nul_first.result, 4u);  // U+FFFE and U+4100: two source bytes each
  EXPECT_EQ(nul_first.in_left, 0u);
  EXPECT_EQ(icv::test::to_hex(nul_first.out), "3F 3F");
  const icv::test::string_result mark_first =
      icv::test::checked_iconvstr(m->iconvstr, icv::test::hex("FF FE 41 00 00 00"), 16, flags, t);
  EXPECT_EQ(mark_first.result, 0u);
  EXPECT_EQ(icv::test::to_hex(mark_first.out), "41");
#else
  GTEST_SKIP() << "no module directory";
#endif
}

// Hex restoration: when the codes that waited are written and the call's
// first character then does not fit, the next call examines the same
// position as the call with room did, so every room gives the bytes of one
// call ("IL" as text, then the restored byte).
TEST(FuzzFindings, WaitingCodesWrittenThenNoRoomExaminesTheSamePosition) {
  const module *m = need(reverse_file());
  if (m == nullptr) GTEST_SKIP() << "the reverse module is not built";
  const bytes il = {'I', 'L'};
  const bytes rest = {'I', 'L', '-', '-', '4', '1'};
  const uint32_t flags = GENERIC_ILLEGAL_FROM_HEX;
  const bytes expected = one_call(*m, flags, cat(il, rest));
  EXPECT_EQ(expected, cat(one_call(*m, 0, il, false), bytes{0x41}));
  for (size_t room = 0; room <= 6; ++room) {
    SCOPED_TRACE("room " + std::to_string(room));
    converter tight(*m, flags);
    EXPECT_EQ(tight.convert_all(il, 0, il.size()).result, 0u);
    bytes out;
    size_t at = 0;
    for (int calls = 0; at < rest.size() && calls < 20; ++calls) {
      const outcome o = tight.convert(rest, at, rest.size(), room + static_cast<size_t>(calls));
      out = cat(out, o.out);
      at += o.consumed;
      if (o.result == failed) {
        EXPECT_EQ(o.err, E2BIG);
      }
    }
    EXPECT_EQ(cat(out, tight.flush(8).out), expected);
  }
}

// ISO-2022-KR with GENERIC_ILLEGAL_TO_HEX: a call that reads only shift
// bytes keeps them in the raw-byte record for the next character's hex
// text. A reset (with or without output) clears the record: the next
// illegal byte's text carries nothing from before the reset.
TEST(FuzzFindings, ResetClearsTheRawByteRecord) {
  const module *m = need(reverse_file());
  if (m == nullptr) GTEST_SKIP() << "the reverse module is not built";
  const bytes before = {0x41, 0x0E, 0x0F};
  const bytes after = {0x80};
  for (bool with_output : {true, false}) {
    SCOPED_TRACE(with_output ? "reset with output" : "reset without output");
    converter conv(*m, GENERIC_ILLEGAL_TO_HEX);
    conv.convert_all(before, 0, before.size());
    EXPECT_NE(conv.recorded(), 0u) << "the shift bytes are kept for the next character";
    if (with_output) {
      EXPECT_EQ(conv.flush(8).result, 0u);
    } else {
      EXPECT_EQ(conv.reset(), 0u);
    }
    EXPECT_EQ(conv.recorded(), 0u);
    const outcome o = conv.convert_all(after, 0, after.size());
    EXPECT_EQ(o.out, one_call(*m, GENERIC_ILLEGAL_TO_HEX, after, false));
  }
}

}  // namespace findings
