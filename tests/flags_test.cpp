// SPDX-License-Identifier: MIT
// The behaviour flags: which substitution wins for illegal input and for
// characters without an identical target, how they are counted, how a
// substitution fits the output, and the control requests of _icv_iconvctl.
#include <gtest/gtest.h>

#include <unistd.h>

#include <climits>
#include <iterator>
#include <utility>

#include "random_text.hpp"
#include "test_support.hpp"

namespace icv::test {
namespace {

// The text a hex replacement stands for: the prefix and two digits per byte.
std::string hex_text(const char *prefix, const bytes &source) {
  // Each source byte costs the prefix plus two upper-case digits, so "NI--" with 00 E9 gives
  // NI--00NI--E9, 12 characters for one UCS-2 unit.
  static const char digits[] = "0123456789ABCDEF";
  std::string s;
  for (unsigned char b : source) {
    s += prefix;
    s += digits[b >> 4];
    s += digits[b & 0xF];
  }
  return s;
}

// ---------------------------------------------------------------------------
// Which bit decides, and what the call returns

struct flag_case {
  // Also what PrintTo shows, so it should say which rule the row pins down.
  const char *name;
  uint32_t flags;
  // UCS-2BE, so four digits make one character; D8 00 is a lone surrogate and therefore illegal.
  const char *input;  // spelled, hex pairs
  // Output bytes offered to the call; the rows about fitting set it one below or exactly at what
  // the substitution needs.
  size_t room;
  const char *output;  // spelled
  // The count of source bytes replaced or dropped as non-identical, or `failed` when the call
  // returns an error.
  size_t result;
  int err;  // checked only when the call fails
  // Input bytes not consumed. On a failure it still includes the character that stopped the call.
  size_t in_left;
  size_t counted;  // non_id_count left in the record, also after a failure
};

// GoogleTest finds this by argument-dependent lookup and prints the row's name in messages instead
// of dumping the struct's bytes.
void PrintTo(const flag_case &c, std::ostream *os) {
  *os << c.name;
}

// The rows with a small room are computed by hand. In non_id_hex_after_korean_needs_si_too the
// designator (4), SO (1) and the syllable (2) use 7 of 19 bytes; the 12 left would hold the hex
// text, but SI must come first and makes it 13. In second_hex_does_not_fit, 23 is 12 + 11, and the
// count is 4 because the character that failed is counted as well.
const flag_case flag_cases[] = {
    // A character ISO-2022-KR lacks: drop, then hex, then transliteration,
    // then "?"; it never fails and always counts its two source bytes.
    {"non_id_default", 0, "00 E9", big, "3F", 2, 0, 0, 2},
    {"non_id_drop", 0x800, "00 E9", big, "", 2, 0, 0, 2},
    {"non_id_hex", 0x1000, "00 E9", big, "'NI--00NI--E9'", 2, 0, 0, 2},
    {"non_id_drop_beats_hex", 0x1800, "00 E9", big, "", 2, 0, 0, 2},
    {"non_id_translit_without_library", 0x4000, "00 E9", big, "3F", 2, 0, 0, 2},
    {"non_id_hex_beats_translit", 0x5000, "00 E9", big, "'NI--00NI--E9'", 2, 0, 0, 2},
    {"non_id_drop_beats_translit", 0x4800, "00 E9", big, "", 2, 0, 0, 2},
    {"non_id_ignores_illegal_bits", 0x302, "00 E9", big, "3F", 2, 0, 0, 2},
    {"hangul_outside_ksx1001_hex", 0x1000, "D7 A3", big, "'NI--D7NI--A3'", 2, 0, 0, 2},
    {"every_dropped_character_counts", 0x800, "00 E9 D7 A3 00 41 AC 02", big, "41", 6, 0, 0, 6},
    {"hex_after_korean_shifts_in", 0x1000, "AC 00 00 E9", big,
     "1B 24 29 43 0E 30 21 0F 'NI--00NI--E9'", 2, 0, 0, 2},
    {"dropped_inside_korean_keeps_shift", 0x800, "AC 00 00 E9 AC 01", big,
     "1B 24 29 43 0E 30 21 30 22", 2, 0, 0, 2},
    // Illegal input: drop, then "?", then hex; none of them fails the call
    // at the illegal unit. Illegal input is never counted.
    {"illegal_fails_without_a_bit", 0, "D8 00 00 41", big, "", failed, EILSEQ, 4, 0},
    {"illegal_drop", 0x100, "D8 00 00 41", big, "41", 0, 0, 0, 0},
    {"illegal_to_chars", 0x2, "D8 00 00 41", big, "3F 41", 0, 0, 0, 0},
    {"illegal_hex", 0x200, "D8 00 00 41", big, "'IL--D8IL--00A'", 0, 0, 0, 0},
    {"illegal_drop_beats_chars", 0x102, "D8 00 00 41", big, "41", 0, 0, 0, 0},
    {"illegal_chars_beat_hex", 0x202, "D8 00 00 41", big, "3F 41", 0, 0, 0, 0},
    {"illegal_drop_beats_hex", 0x300, "D8 00 00 41", big, "41", 0, 0, 0, 0},
    {"illegal_ignores_non_id_bits", 0x5800, "D8 00 00 41", big, "", failed, EILSEQ, 4, 0},
    {"illegal_after_text_stops_there", 0, "00 41 DC 00 00 42", big, "41", failed, EILSEQ, 4, 0},
    {"swapped_bom_hex", 0x200, "FF FE", big, "'IL--FFIL--FE'", 0, 0, 0, 0},
    {"ffff_hex", 0x200, "FF FF", big, "'IL--FFIL--FF'", 0, 0, 0, 0},
    {"illegal_dropped_non_id_counted", 0x100, "D8 00 00 E9", big, "3F", 2, 0, 0, 2},
    {"illegal_hex_after_korean_shifts_in", 0x200, "AC 00 DF FF", big,
     "1B 24 29 43 0E 30 21 0F 'IL--DFIL--FF'", 0, 0, 0, 0},
    {"illegal_dropped_inside_korean_keeps_shift", 0x100, "AC 00 D8 00 AC 01", big,
     "1B 24 29 43 0E 30 21 30 22", 0, 0, 0, 0},
    // A substitution is written whole or not at all.
    {"non_id_hex_needs_12_of_11", 0x1000, "00 E9", 11, "", failed, E2BIG, 2, 2},
    {"non_id_hex_fits_12", 0x1000, "00 E9", 12, "'NI--00NI--E9'", 2, 0, 0, 2},
    {"non_id_hex_after_korean_needs_si_too", 0x1000, "AC 00 00 E9", 19, "1B 24 29 43 0E 30 21",
     failed, E2BIG, 2, 2},
    {"second_hex_does_not_fit", 0x1000, "00 E9 00 E9", 23, "'NI--00NI--E9'", failed, E2BIG, 2, 4},
    {"illegal_hex_needs_12_of_11", 0x200, "D8 00", 11, "", failed, E2BIG, 2, 0},
    {"question_mark_needs_room", 0x2, "00 41 D8 00", 1, "41", failed, E2BIG, 2, 0},
    // The output is used up and input is left, even input that would write
    // nothing.
    {"dropped_character_after_exact_fill", 0x800, "00 41 00 E9", 1, "41", failed, E2BIG, 2, 0},
};

class FlagPrecedence : public ::testing::TestWithParam<flag_case> {};

TEST_P(FlagPrecedence, OutputResultAndCount) {
  const flag_case &c = GetParam();
  converter conv(c.flags);
  // A fresh converter per row means the designator is still to be written and the count starts at
  // zero.
  const call_result r = conv.convert(spell(c.input), c.room);
  EXPECT_EQ(to_hex(r.out), to_hex(spell(c.output)));
  EXPECT_EQ(r.result, c.result);
  EXPECT_EQ(r.in_left, c.in_left);
  // errno carries no meaning after a successful call, so it is compared for failing rows alone.
  if (c.result == failed) {
    EXPECT_EQ(r.err, c.err);
  }
  // Read from the record because a failing call returns `failed` and so cannot report the count
  // itself.
  EXPECT_EQ(conv.state()->non_id_count, c.counted);
}

INSTANTIATE_TEST_SUITE_P(Ucs2beToIso2022kr, FlagPrecedence, ::testing::ValuesIn(flag_cases),
                         case_name<flag_case>);

TEST(FlagCounting, RetriedCharacterIsCountedAgain) {
  converter conv(GENERIC_NON_ID_TO_HEX);
  const bytes in = hex("00 E9 D7 A3");
  // The first hex text takes 12 of the 13 bytes; the one left cannot hold the second, so the call
  // stops with the second character's 2 bytes unread.
  const call_result first = conv.convert(in, 13);
  ASSERT_EQ(first.result, failed);
  EXPECT_EQ(first.err, E2BIG);
  EXPECT_EQ(first.in_left, 2u);
  EXPECT_EQ(conv.state()->non_id_count, 4u) << "the character that did not fit is counted too";
  // Resumes where in_left pointed: 4 bytes given, 2 left, so the retry starts at offset 2 with D7
  // A3.
  const call_result second = conv.convert(in.data() + 2, 2, big);
  EXPECT_EQ(second.result, 2u) << "a new call counts from 0 and counts the retried character";
  EXPECT_EQ(to_hex(second.out), to_hex(as_bytes("NI--D7NI--A3")));
}

// ---------------------------------------------------------------------------
// A substitution converts like the text it stands for

// Characters the property test mixes; whether KS X 1001 has them was checked
// with Python's euc_kr codec.
enum class kind { plain, non_id, illegal, bom };
// One UCS-2 unit and the treatment substitute() must model for it. A wrong kind here makes the
// model, not the engine, disagree.
struct unit {
  uint16_t value;
  kind what;
};
// Surrogates are listed singly, and a high one drawn before a low one still counts as two illegal
// units, since UCS-2 has no pairs. U+FEFF has its own kind but is passed through like plain text,
// so the test demands the same handling on both sides without stating what that handling is.
const unit unit_pool[] = {
    {0x0041, kind::plain},   {0x007A, kind::plain},   {0x002D, kind::plain},
    {0x000A, kind::plain},   {0x0000, kind::plain},   {0xAC00, kind::plain},
    {0xAC01, kind::plain},   {0xB098, kind::plain},   {0xD55C, kind::plain},
    {0x4E00, kind::plain},   {0x00B7, kind::plain},   {0x3000, kind::plain},
    {0x00E9, kind::non_id},  {0xAC02, kind::non_id},  {0xD7A3, kind::non_id},
    {0xD800, kind::illegal}, {0xDBFF, kind::illegal}, {0xDC00, kind::illegal},
    {0xDFFF, kind::illegal}, {0xFFFE, kind::illegal}, {0xFFFF, kind::illegal},
    {0xFEFF, kind::bom},
};

// What a character turns into under `flags`, as UCS-2BE text for a
// converter without flags; `counts` when it is counted.
bytes substitute(const unit &u, uint32_t flags, bool *counts) {
  // High byte first, as the source encoding wants: 0xAC00 becomes AC 00.
  const bytes self = {static_cast<unsigned char>(u.value >> 8),
                      static_cast<unsigned char>(u.value)};
  *counts = u.what == kind::non_id;
  // The order of the tests in each case is the precedence being modelled: drop, hex, "?" for
  // lacking characters, and drop, "?", hex for illegal ones. The transliteration bit is not looked
  // at, because without a library it ends in "?" too. The illegal case falls through to hex
  // without testing the bit, so it holds only for flag words with at least one illegal-input bit
  // set; add no other word to flag_sets.
  switch (u.what) {
    case kind::plain:
    case kind::bom:
      return self;
    case kind::non_id:
      if (flags & GENERIC_NON_ID_DROP) return {};
      if (flags & GENERIC_NON_ID_TO_HEX) return u16(hex_text("NI--", self));
      return u16("?");
    case kind::illegal:
      if (flags & GENERIC_ILLEGAL_DROP) return {};
      if (flags & GENERIC_ILLEGAL_TO_CHARS) return u16("?");
      return u16(hex_text("IL--", self));
  }
  return {};
}

// Builds two texts side by side: the random input, and the same text with each unit replaced by
// what substitute() says. Converting the first with flags must equal converting the second
// without, including the shifts in and out of Korean around a substitution, which the table above
// covers for a few fixed places.
TEST(FlagSubstitution, ConvertsLikeTheTextItStandsFor) {
  // Every set has an illegal-input bit, so no text makes the call fail.
  const uint32_t flag_sets[] = {0x900, 0x2, 0x1200, 0x1902, 0x4002, 0x5200, 0x1300, 0x4900};
  // A fixed seed keeps the drawn texts the same from run to run, and the trace below prints the
  // flags and input of a failing round.
  rng g(20240611);
  for (uint32_t flags : flag_sets) {
    for (int n = 0; n < 400; ++n) {
      bytes in, equivalent;
      size_t expected_count = 0;
      const size_t len = g.in(0, 24);
      for (size_t i = 0; i < len; ++i) {
        const unit &u = g.pick(unit_pool);
        bool counts = false;
        equivalent = cat(equivalent, substitute(u, flags, &counts));
        // Counted in source bytes, two per UCS-2 unit, whether the character is dropped or
        // replaced.
        if (counts) expected_count += 2;
        in.push_back(static_cast<unsigned char>(u.value >> 8));
        in.push_back(static_cast<unsigned char>(u.value));
      }
      SCOPED_TRACE("flags " + std::to_string(flags) + ", input " + to_hex(in));
      converter with_flags(flags);
      // Gives 16 output bytes per unit, above the worst case of 13 (SI and 12 hex codes), so E2BIG
      // cannot end the call; the extra 16 keep the room nonzero for empty input.
      const call_result r = with_flags.convert(in, in.size() * 8 + 16);
      ASSERT_EQ(r.result, expected_count) << "errno " << r.err;
      // Text that ends in Korean still owes its SI; joining the reset's output brings the end of
      // the stream into the comparison.
      const call_result f = with_flags.reset(16);
      converter plain;
      ASSERT_EQ(to_hex(cat(r.out, f.out)), to_hex(convert_all(plain, equivalent)));
    }
  }
}

// ---------------------------------------------------------------------------
// The longest substitution: all 24 kept bytes of an illegal character

constexpr unsigned char kept_byte(size_t i) {
  // Wraps modulo 256: index 0 gives 5, 1 gives 42, 7 gives 8. As 37 is odd, the 24 values differ,
  // so a lost, repeated or swapped byte changes the expected text.
  return static_cast<unsigned char>(i * 37 + 5);
}

// Reads two bytes as one illegal character and keeps 24 raw bytes for it,
// as a reader of a stateful encoding may.
int32_t read_keeping_24_bytes(generic_iconv_state *st, const unsigned char *, size_t left,
                              uint32_t *) {
  // A single trailing byte is an incomplete character: EINVAL with nothing consumed, the way both
  // fake readers report it.
  if (left < 2) {
    st->_errno = EINVAL;
    return 0;
  }
  for (size_t i = 0; i < GENERIC_ILLEGAL_BYTES_MAX; ++i) st->illegal_bytes[i] = kept_byte(i);
  st->illegal_bytes_len = GENERIC_ILLEGAL_BYTES_MAX;
  st->_errno = EILSEQ;
  // The return value is the number of bytes consumed even for an illegal character; _errno is what
  // marks it as illegal. The caller needs the 2 to step past it.
  return 2;
}

// Reads two bytes as U+00E9 but keeps three other raw bytes for it.
int32_t read_keeping_3_bytes(generic_iconv_state *st, const unsigned char *, size_t left,
                             uint32_t *inc) {
  if (left < 2) {
    st->_errno = EINVAL;
    return 0;
  }
  // Three bytes for a two-byte character, and other values than the input's, so that the test can
  // tell whether the hex text and the count come from the kept bytes or from the consumed ones.
  st->illegal_bytes[0] = 0x1B;
  st->illegal_bytes[1] = 0x24;
  st->illegal_bytes[2] = 0x41;
  st->illegal_bytes_len = 3;
  *inc = 0xE9;
  return 2;
}

// Reports its first character as illegal after taking no byte and keeping
// none, then reads as UCS-2BE.
bool report_empty_once = false;
int32_t read_empty_illegal_once(generic_iconv_state *st, const unsigned char *in, size_t left,
                                uint32_t *inc) {
  // The exchange clears the flag as it reads it. Since the illegal report consumes no input,
  // leaving the flag set would report the same position again and again.
  if (!std::exchange(report_empty_once, false)) return ucs2be_desc.read_char(st, in, left, inc);
  st->_errno = EILSEQ;
  return 0;
}

encoding_desc source_reading_with(decltype(encoding_desc::read_char) reader) {
  // A copy with one member replaced, so the shared descriptor stays as it is. The tests declare
  // the result before the converter that gets its address, so it outlives that converter.
  encoding_desc d = ucs2be_desc;
  d.read_char = reader;
  return d;
}

TEST(KeptBytes, TwentyFourBytesMake144CodesWrittenWholeOrNotAtAll) {
  const encoding_desc fake = source_reading_with(read_keeping_24_bytes);
  bytes kept;
  for (size_t i = 0; i < GENERIC_ILLEGAL_BYTES_MAX; ++i) kept.push_back(kept_byte(i));
  const bytes expected = as_bytes(hex_text("IL--", kept));
  ASSERT_EQ(expected.size(), 144u);

  converter conv(GENERIC_ILLEGAL_TO_HEX, &fake, &iso2022kr_desc);
  const bytes in = hex("00 41 00 42");
  // One byte short of 144: nothing may be written and both characters stay unread.
  const call_result short_room = conv.convert(in, 143);
  EXPECT_EQ(short_room.result, failed);
  EXPECT_EQ(short_room.err, E2BIG);
  EXPECT_EQ(short_room.out.size(), 0u);
  EXPECT_EQ(short_room.in_left, 4u);

  // Room for one text and all but one byte of the second: the call must stop cleanly between them,
  // with one character consumed.
  const call_result one = conv.convert(in, 144 + 143);
  EXPECT_EQ(to_hex(one.out), to_hex(expected));
  EXPECT_EQ(one.err, E2BIG);
  EXPECT_EQ(one.in_left, 2u);

  const call_result both = conv.convert(in, 288);
  EXPECT_EQ(both.result, 0u);
  EXPECT_EQ(to_hex(both.out), to_hex(cat(expected, expected)));
  EXPECT_EQ(both.in_left, 0u);
}

TEST(KeptBytes, HexTextUsesTheKeptBytesAndCountsTheInputBytes) {
  const encoding_desc fake = source_reading_with(read_keeping_3_bytes);
  converter conv(GENERIC_NON_ID_TO_HEX, &fake, &iso2022kr_desc);
  const call_result r = conv.convert(hex("00 E9"));
  // The text shows the three kept bytes, while the result below is 2, the bytes consumed.
  EXPECT_EQ(to_hex(r.out), to_hex(as_bytes("NI--1BNI--24NI--41")));
  EXPECT_EQ(r.result, 2u);
}

TEST(KeptBytes, EmptyByteSourceWritesNoPrefixEither) {
  const encoding_desc fake = source_reading_with(read_empty_illegal_once);
  converter conv(GENERIC_ILLEGAL_TO_HEX, &fake, &iso2022kr_desc);
  // Set right before the call, since the flag is shared by the whole file and the first read takes
  // it.
  report_empty_once = true;
  const call_result r = conv.convert(hex("00 41"));
  EXPECT_EQ(to_hex(r.out), "41");
  EXPECT_EQ(r.result, 0u);
  // Without this check the test could pass for the wrong reason: 00 41 gives 41 through the
  // ordinary reader as well.
  EXPECT_FALSE(report_empty_once) << "the fake reader was not reached";
}

// ---------------------------------------------------------------------------
// Control requests

struct ctl_step {
  // Passed on unchecked, so a row may use values that name no request.
  int request;
  int arg;
  int rc;
  int arg_after;  // *arg afterwards (unchanged for a request that only reads it)
  // The whole flag word in the record, compared after failing requests too.
  uint32_t flags_after;
};

struct ctl_case {
  const char *name;
  int open_flags;  // given to _icv_open_attr
  std::vector<ctl_step> steps;
};

void PrintTo(const ctl_case &c, std::ostream *os) {
  *os << c.name;
}

// Fills the argument before a request. No row expects a get to return this value, so a request
// that should write its argument but does not is noticed.
constexpr int untouched = 0x5A5A5A5A;

// The steps of a row share one descriptor, so flags carry from step to step. In
// drop_on_keeps_other_bits the word opens as 0x2101; a nonzero drop argument, here -1, adds both
// drop bits (0x900) to give 0x2901, and 0 clears both, leaving 0x2001 although 0x100 was set at
// opening.
const ctl_case ctl_cases[] = {
    {"unsupported_requests_change_nothing",
     0x1234,
     {{0, untouched, -1, untouched, 0x1234},
      {8, untouched, -1, untouched, 0x1234},
      {-1, untouched, -1, untouched, 0x1234},
      {INT_MIN, untouched, -1, untouched, 0x1234},
      {INT_MAX, untouched, -1, untouched, 0x1234},
      {0x104, untouched, -1, untouched, 0x1234},
      {ICVCTL_GET_FLAGS, untouched, 0, 0x1234, 0x1234}}},
    {"open_attr_stores_every_bit",
     -1,
     {{ICVCTL_GET_FLAGS, 0, 0, -1, 0xFFFFFFFF},
      {ICVCTL_GET_DROP, 0, 0, 1, 0xFFFFFFFF},
      {ICVCTL_GET_TRANSLIT, 0, 0, 1, 0xFFFFFFFF}}},
    {"set_flags_then_drop_off",
     0,
     {{ICVCTL_SET_FLAGS, 0x100, 0, 0x100, 0x100},
      {ICVCTL_GET_DROP, untouched, 0, 1, 0x100},
      {ICVCTL_GET_FLAGS, untouched, 0, 0x100, 0x100},
      {ICVCTL_SET_DROP, 0, 0, 0, 0},
      {ICVCTL_GET_FLAGS, untouched, 0, 0, 0},
      {ICVCTL_GET_DROP, untouched, 0, 0, 0}}},
    {"non_id_drop_alone_reports_drop", 0x800, {{ICVCTL_GET_DROP, untouched, 0, 1, 0x800}}},
    {"drop_off_keeps_translit",
     0,
     {{ICVCTL_SET_FLAGS, 0x4900, 0, 0x4900, 0x4900},
      {ICVCTL_SET_DROP, 0, 0, 0, 0x4000},
      {ICVCTL_GET_FLAGS, untouched, 0, 0x4000, 0x4000},
      {ICVCTL_GET_TRANSLIT, untouched, 0, 1, 0x4000}}},
    {"drop_on_sets_exactly_both_bits",
     0,
     {{ICVCTL_SET_DROP, 7, 0, 7, 0x900}, {ICVCTL_GET_FLAGS, untouched, 0, 0x900, 0x900}}},
    {"drop_on_keeps_other_bits",
     0x100 | 0x2000 | 0x1,
     {{ICVCTL_SET_DROP, -1, 0, -1, 0x2901}, {ICVCTL_SET_DROP, 0, 0, 0, 0x2001}}},
    {"translit_on_and_off",
     0x900,
     {{ICVCTL_SET_TRANSLIT, 1, 0, 1, 0x4900},
      {ICVCTL_GET_TRANSLIT, untouched, 0, 1, 0x4900},
      {ICVCTL_SET_TRANSLIT, 0, 0, 0, 0x900},
      {ICVCTL_GET_TRANSLIT, untouched, 0, 0, 0x900}}},
    {"translit_reads_only_its_bit",
     static_cast<int>(0xFFFFBFFF),
     {{ICVCTL_GET_TRANSLIT, untouched, 0, 0, 0xFFFFBFFF}}},
    {"meaningless_bits_round_trip",
     0,
     {{ICVCTL_SET_FLAGS, 0x7F0A00F8, 0, 0x7F0A00F8, 0x7F0A00F8},
      {ICVCTL_GET_FLAGS, untouched, 0, 0x7F0A00F8, 0x7F0A00F8},
      {ICVCTL_GET_DROP, untouched, 0, 0, 0x7F0A00F8},
      {ICVCTL_SET_FLAGS, INT_MIN, 0, INT_MIN, 0x80000000},
      {ICVCTL_GET_FLAGS, untouched, 0, INT_MIN, 0x80000000}}},
    {"query_flag_is_zero", -1, {{ICVCTL_GET_QUERY_FLAG, untouched, 0, 0, 0xFFFFFFFF}}},
};

class ControlRequest : public ::testing::TestWithParam<ctl_case> {};

TEST_P(ControlRequest, ResultArgumentAndFlagWord) {
  const ctl_case &c = GetParam();
  void *cd = _icv_open_attr(c.open_flags, nullptr);
  ASSERT_NE(cd, failed_open);
  // The handle is the conversion record itself, which lets the test read the flag word without
  // relying on ICVCTL_GET_FLAGS.
  const auto *st = static_cast<const generic_iconv_state *>(cd);
  int n = 0;
  for (const ctl_step &s : c.steps) {
    SCOPED_TRACE("step " + std::to_string(n++) + ", request " + std::to_string(s.request));
    int arg = s.arg;
    // Cleared so that ENOTSUP left by an earlier step cannot satisfy the check below.
    errno = 0;
    EXPECT_EQ(_icv_iconvctl(cd, s.request, &arg), s.rc);
    if (s.rc == -1) {
      EXPECT_EQ(errno, ENOTSUP);
    }
    EXPECT_EQ(arg, s.arg_after);
    EXPECT_EQ(st->flags, s.flags_after);
  }
  _icv_close(cd);
}

INSTANTIATE_TEST_SUITE_P(Module, ControlRequest, ::testing::ValuesIn(ctl_cases),
                         case_name<ctl_case>);

// Serves sets and gets alike: it returns the argument as the request left it. For a get, `value`
// is merely the initial fill.
int ctl(converter &c, int request, int value) {
  int arg = value;
  EXPECT_EQ(_icv_iconvctl(c.cd(), request, &arg), 0);
  return arg;
}

TEST(ControlEffect, GovernsTheNextCallOfThatConverterOnly) {
  converter a, b;
  // One lacking character, one illegal unit and "A": the dropping converter gets through all of it
  // with a count of 2, while the one without flags writes "?" and stops at D8 00.
  const bytes mixed = hex("00 E9 D8 00 00 41");
  EXPECT_EQ(to_hex(a.convert(hex("00 E9")).out), "3F");

  ctl(a, ICVCTL_SET_DROP, 1);
  call_result r = a.convert(mixed);
  EXPECT_EQ(to_hex(r.out), "41");
  EXPECT_EQ(r.result, 2u);

  r = b.convert(mixed);
  EXPECT_EQ(to_hex(r.out), "3F");
  EXPECT_EQ(r.err, EILSEQ);
  EXPECT_EQ(ctl(b, ICVCTL_GET_FLAGS, untouched), 0);

  // Replaces the whole word, which also removes the drop bits set above; had they stayed, they
  // would win over hex.
  ctl(a, ICVCTL_SET_FLAGS, GENERIC_TO_HEX_MASK);
  const bytes hexed = as_bytes("NI--00NI--E9IL--D8IL--00A");
  EXPECT_EQ(to_hex(a.convert(mixed).out), to_hex(hexed));
  ctl(a, ICVCTL_SET_DROP, 0);
  EXPECT_EQ(to_hex(a.convert(mixed).out), to_hex(hexed)) << "drop off leaves the hex bits";
  ctl(a, ICVCTL_SET_TRANSLIT, 1);
  EXPECT_EQ(to_hex(a.convert(mixed).out), to_hex(hexed)) << "hex beats transliteration";
}

// The shift state has to survive a flag change. The second call writes 30 22 with no new
// designator or SO, and the dropped character causes no SI; the hex text in the third call is
// ASCII, so SI (0F) precedes it.
TEST(ControlEffect, ChangeBetweenCallsInsideKoreanText) {
  converter conv;
  EXPECT_EQ(to_hex(conv.convert(hex("AC 00")).out), "1B 24 29 43 0E 30 21");
  ctl(conv, ICVCTL_SET_DROP, 1);
  EXPECT_EQ(to_hex(conv.convert(hex("00 E9 AC 01")).out), "30 22");
  ctl(conv, ICVCTL_SET_FLAGS, GENERIC_NON_ID_TO_HEX);
  EXPECT_EQ(to_hex(conv.convert(hex("00 E9")).out), to_hex(spell("0F 'NI--00NI--E9'")));
}

TEST(ControlEffect, TranslitOnWithoutLibraryStillGivesQuestionMark) {
  converter conv;  // opened without the transliteration library
  ctl(conv, ICVCTL_SET_TRANSLIT, 1);
  // The get reports the bit, not whether a library was loaded.
  EXPECT_EQ(ctl(conv, ICVCTL_GET_TRANSLIT, 0), 1);
  const call_result r = conv.convert(hex("00 E9 D7 A3"));
  EXPECT_EQ(to_hex(r.out), "3F 3F");
  EXPECT_EQ(r.result, 4u);
}

TEST(ControlEffect, TranslitOnWithTheFixedPathMissing) {
  // With a library at that path the replacement would be whatever the library answers, so the
  // expected "?" would no longer hold.
  if (access(GENERIC_TRANSLIT_LIB_PATH, F_OK) == 0) GTEST_SKIP() << "the library is installed";
  void *cd = _icv_open_attr(GENERIC_NON_ID_TRANSLIT, nullptr);
  ASSERT_NE(cd, failed_open);
  const char *in = "\x00\xE9";
  // Given explicitly because the text starts with a NUL byte, which would end it for strlen.
  size_t in_left = 2;
  char out[8];
  char *o = out;
  size_t out_left = sizeof out;
  EXPECT_EQ(_icv_iconv(cd, &in, &in_left, &o, &out_left), 2u);
  EXPECT_EQ(to_hex(bytes(out, o)), "3F");
  _icv_close(cd);
}

using ControlDeathTest = ::testing::Test;

TEST_F(ControlDeathTest, NullArgumentIsCheckedBeforeTheRequest) {
  // The threadsafe style runs the test binary anew for the child instead of continuing from a
  // plain fork.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  converter conv;
  // Request 99 is unsupported. Were the request looked at first, the call would return -1 with
  // ENOTSUP and the process would live on; the expected message shows that the argument check
  // comes before.
  EXPECT_DEATH(_icv_iconvctl(conv.cd(), 99, nullptr), "cd != NULL && arg != NULL");
}

}  // namespace
}  // namespace icv::test
