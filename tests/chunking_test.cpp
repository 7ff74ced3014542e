// SPDX-License-Identifier: MIT
// Converting a text in many calls, with any input pieces and any output
// room, gives the bytes of one call, and no call leaves a partial character.
#include <gtest/gtest.h>

#include <set>

#include "ISO2022-KR.hpp"
#include "ksx1001.hpp"
#include "ksx1001_pools.hpp"
#include "random_text.hpp"
#include "stream.hpp"
#include "test_support.hpp"

namespace icv::test {
namespace {

// Random UCS-2BE text: ASCII, KS X 1001 characters, characters the target
// lacks, byte-order marks, and (when asked) illegal units.
bytes random_text(rng &r, size_t units, bool with_illegal) {
  static const mix common = {range(35, 0x20, 0x7E),    unit(5, 0x0A),   pool(40, ksx1001_chars()),
                             range(8, 0xAC00, 0xD7A3), unit(5, 0x00E9), unit(3, byte_order_mark)};
  static const mix illegal = [] {
    mix m = common;
    m.push_back(range(4, 0xD800, 0xDFFF));
    return m;
  }();
  static const mix legal = [] {
    mix m = common;
    m.push_back(unit(4, 0x3000));
    return m;
  }();
  return random_ucs2(r, units, with_illegal ? illegal : legal);
}

// The one-call result, and the output offsets at which a character ends.
struct reference {
  bytes out;
  std::set<size_t> boundaries;
};

reference convert_once(uint32_t flags, const bytes &text) {
  reference ref;
  converter one(flags);
  ref.out = convert_all(one, text);
  converter stepwise(flags);
  ref.boundaries.insert(0);
  size_t total = 0;
  for (size_t i = 0; i < text.size(); i += 2) {
    total += stepwise.convert(text.data() + i, 2, 64).out.size();
    ref.boundaries.insert(total);
  }
  ref.boundaries.insert(ref.out.size());
  return ref;
}

// Pieces of 1 to 9 bytes (a character cut by a piece's end is offered again
// with the next), output room of 0 to max_room (stream.hpp); no call leaves
// a partial character.
bytes convert_in_pieces(uint32_t flags, const bytes &text, rng &r, size_t max_room,
                        const reference &ref) {
  struct pieces {
    size_t piece(size_t, size_t) { return r.in(1, 9); }
    size_t room() { return r.in(0, static_cast<uint32_t>(max_room)); }
    rng &r;
    size_t max_room;
  };
  auto whole_characters = [&ref](const call_result &, const stream &so_far) {
    EXPECT_TRUE(ref.boundaries.count(so_far.out.size()))
        << "partial character at " << so_far.out.size();
  };
  converter conv(flags);
  const stream s = run_stream(conv.cd(), _icv_iconv, text, conv.checked().traits(),
                              pieces{r, max_room}, {}, whole_characters);
  EXPECT_EQ(s.final_err, 0) << "only a cut unit at the very end is left behind";
  EXPECT_EQ(s.stopped, text.size());
  return s.out;
}

struct chunk_case {
  const char *name;
  uint32_t flags;
  bool with_illegal;
  size_t max_room;
};

const chunk_case chunk_cases[] = {
    {"default", 0, false, 9},
    {"tiny_rooms", 0, false, 7},  // 7: the first Korean character
    {"illegal_to_question_mark", GENERIC_ILLEGAL_TO_CHARS, true, 9},
    {"illegal_to_hex", GENERIC_ILLEGAL_TO_HEX, true, 16},
    {"non_identical_to_hex", GENERIC_NON_ID_TO_HEX, false, 16},
    {"drop_both", GENERIC_DROP_MASK, true, 8},
};

class Chunking : public ::testing::TestWithParam<chunk_case> {};
void PrintTo(const chunk_case &c, std::ostream *os) {
  *os << c.name;
}

TEST_P(Chunking, ManyCallsEqualOneCall) {
  const chunk_case &c = GetParam();
  rng rng(20261220);
  for (int round = 0; round < 150; ++round) {
    const bytes text = random_text(rng, 1 + rng() % 80, c.with_illegal);
    const reference ref = convert_once(c.flags, text);
    const bytes pieces = convert_in_pieces(c.flags, text, rng, c.max_room, ref);
    ASSERT_EQ(to_hex(pieces), to_hex(ref.out)) << "round " << round;
  }
}

INSTANTIATE_TEST_SUITE_P(Ucs2beToIso2022kr, Chunking, ::testing::ValuesIn(chunk_cases),
                         case_name<chunk_case>);

}  // namespace
}  // namespace icv::test

namespace icv::test {
namespace {

// Copies of the two descriptors: same encodings, but not the pair the
// engine compiles directly, so they take the loop through the descriptors.
const encoding_desc ucs2be_copy = ucs2be_desc;
const encoding_desc iso2022kr_copy = iso2022kr_desc;

TEST(DirectPair, SameCallsAsThroughTheDescriptors) {
  rng rng(7);
  const uint32_t flag_words[] = {0,
                                 GENERIC_ILLEGAL_TO_CHARS,
                                 GENERIC_ILLEGAL_TO_HEX | GENERIC_NON_ID_TO_HEX,
                                 GENERIC_DROP_MASK,
                                 GENERIC_NON_ID_TRANSLIT,
                                 GENERIC_NUL_SKIP | GENERIC_ILLEGAL_TO_CHARS,
                                 GENERIC_ILLEGAL_FROM_HEX};
  for (int round = 0; round < 400; ++round) {
    const uint32_t flags = flag_words[round % std::size(flag_words)];
    const bool one_shot = round % 3 == 0;
    bytes text = random_text(rng, 1 + rng() % 120, true);
    if (rng() % 4 == 0) text.push_back(0x41);  // a cut final unit
    if (rng() % 4 == 0)
      text.insert(text.begin() + static_cast<ptrdiff_t>(rng() % text.size() / 2 * 2), {0, 0});
    converter direct(flags);
    converter generic(flags, &ucs2be_copy, &iso2022kr_copy);
    direct.state()->via_iconvstr = one_shot;
    generic.state()->via_iconvstr = one_shot;
    size_t pos = 0;
    for (int call = 0; call < 200 && pos <= text.size(); ++call) {
      const size_t room = rng() % 24;
      const call_result a = direct.convert(text.data() + pos, text.size() - pos, room);
      const call_result b = generic.convert(text.data() + pos, text.size() - pos, room);
      ASSERT_EQ(to_hex(a.out), to_hex(b.out)) << "round " << round << " call " << call;
      ASSERT_EQ(a.result, b.result);
      ASSERT_EQ(a.err, b.err);
      ASSERT_EQ(a.in_left, b.in_left);
      ASSERT_EQ(direct.state()->non_id_count, generic.state()->non_id_count);
      const size_t next = text.size() - a.in_left;
      if (a.result != failed && a.in_left == 0) break;
      // Past an error, skip the unit the call stopped at.
      pos = a.result == failed && a.err != E2BIG ? next + 2 : next;
      if (a.result != failed) pos = next + 2;  // a NUL that ended a one-shot call
    }
    const call_result fa = direct.reset(16), fb = generic.reset(16);
    ASSERT_EQ(to_hex(fa.out), to_hex(fb.out));
  }
}

TEST(Mapping, IndexAgreesWithTheTableSearchForEveryValue) {
  for (uint32_t u = 0; u < 0x110000 + 0x100; ++u) {
    const uint32_t by_search = ksx1001::code_by_search(u);
    ASSERT_EQ(ksx1001::code_of(u), by_search) << std::hex << u;
    uint32_t a = 0xDEAD;
    const int32_t r = iso2022kr::ucs4_to_iso2022kr_inc(&a, &u, 4);
    if (by_search == 0 && u != 0) {
      ASSERT_EQ(r, 0) << std::hex << u;
      ASSERT_EQ(a, 0xDEADu) << std::hex << u;
    } else {
      ASSERT_EQ(r, 4) << std::hex << u;
      ASSERT_EQ(a, by_search) << std::hex << u;
    }
  }
  for (uint32_t u : {0xFFFFFFFFu, 0x80000000u, 0x00110000u}) {
    uint32_t a = 0;
    EXPECT_EQ(iso2022kr::ucs4_to_iso2022kr_inc(&a, &u, 4), 0);
  }
}

}  // namespace
}  // namespace icv::test

namespace icv::test {
namespace {

TEST(DirectPair, LeavesTheUnusedOutputAlone) {
  rng rng(11);
  for (int round = 0; round < 300; ++round) {
    const bytes text = random_text(rng, 1 + rng() % 300, false);
    converter conv;
    const size_t room = rng() % 1200;
    bytes out(room + 8, 0xA5);
    const char *in = reinterpret_cast<const char *>(text.data());
    size_t in_left = text.size();
    char *o = reinterpret_cast<char *>(out.data());
    size_t out_left = room;
    _icv_iconv(conv.cd(), &in, &in_left, &o, &out_left);
    for (size_t i = room - out_left; i < out.size(); ++i)
      ASSERT_EQ(out[i], 0xA5) << "byte " << i << " past the " << room - out_left << " written";
  }
}

}  // namespace
}  // namespace icv::test
