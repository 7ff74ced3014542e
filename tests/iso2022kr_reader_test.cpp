// SPDX-License-Identifier: MIT
// The ISO-2022-KR reader and its mapping to Unicode, called directly on a
// state record of their own.
//
// The reader returns one character per call together with the designators
// and shift bytes before it, and rebuilds the raw-byte record used for hex
// replacement. Between two calls the harness does what the conversion loop
// does: it clears the record after a character or an illegal sequence, and
// keeps it after a call that returned no character.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ISO2022-KR.hpp"
#include "byte_text.hpp"
#include "glibc_iconv.hpp"

namespace {

using icv::iso2022kr::G0;
using icv::iso2022kr::G1;
using icv::iso2022kr::G2;
using icv::iso2022kr::G3;
using icv::iso2022kr::iso2022kr_states;
using icv::iso2022kr::iso2022kr_udata;
using icv::test::bytes;
using icv::test::cat;
using icv::test::hex;
using icv::test::to_hex;
using icv::test::u16;

// Reads and mappings start from this value, so finding it afterwards shows that the call never
// wrote a code.
constexpr uint32_t kUntouched = 0xDEADBEEF;  // the code before a read
constexpr uint32_t kNoChar = GENERIC_NO_CHAR;

// What one call gave back: the bytes it consumed (0 when the input was cut short), the error
// number it left in the state record, and the code it stored, or kUntouched if it stored none.
struct read_result {
  int32_t n;
  int32_t err;
  uint32_t inc;
};

// A state record with only the reader's side set up.
class reader {
 public:
  // The flags decide whether the raw-byte record is kept. The check is EXPECT and not ASSERT
  // because a fatal gtest assertion contains a return statement, which a constructor does not
  // accept.
  explicit reader(uint32_t flags = 0) {
    st_.flags = flags;
    EXPECT_EQ(icv::iso2022kr::init_iso2022kr_udata(&st_.from_enc_udata), 1);
  }
  // Copying is off because the destructor frees from_enc_udata, and two copies would free the same
  // block twice.
  reader(const reader &) = delete;
  reader &operator=(const reader &) = delete;
  ~reader() { std::free(st_.from_enc_udata); }

  // One call over exactly `in` (copied to a buffer of its own size, so that
  // AddressSanitizer sees any read past it).
  read_result read(const bytes &in) {
    const auto copy = std::make_unique<unsigned char[]>(in.size());
    std::copy(in.begin(), in.end(), copy.get());
    // Cleared before the call, so that the error returned belongs to this call and not to an
    // earlier one on the same record.
    st_._errno = 0;
    uint32_t inc = kUntouched;
    const int32_t n = icv::iso2022kr::read_iso2022kr_char(&st_, copy.get(), in.size(), &inc);
    return {n, st_._errno, inc};
  }

  // The reference points into the block that the destructor frees, so it must not outlive this
  // object.
  iso2022kr_states &states() {
    return static_cast<iso2022kr_udata *>(st_.from_enc_udata)->curr_states;
  }
  // Puts the reader in the two-byte state by hand. An SO fed through read() gives the same _gstate
  // and _shift but also lands in the record, while this leaves the record as it was.
  void enter_g2() {
    states()._gstate = G2;
    states()._saved_gstate = G2;
    states()._shift = 1;
  }

  bytes record() const { return {st_.illegal_bytes, st_.illegal_bytes + st_.illegal_bytes_len}; }
  // The size check comes before the copy because illegal_bytes is a fixed array inside the state
  // record. A failed ASSERT returns from this helper only, so the record keeps its old content and
  // the calling test goes on.
  void set_record(const bytes &b) {
    ASSERT_LE(b.size(), sizeof st_.illegal_bytes);
    std::copy(b.begin(), b.end(), st_.illegal_bytes);
    st_.illegal_bytes_len = b.size();
  }

 private:
  // The braces zero the whole record, so fields the constructor does not set start at zero and the
  // raw-byte record starts empty.
  generic_iconv_state st_{};
};

// Gives gtest the table row's own name in place of an index. Names must be unique within one
// table, since gtest rejects duplicates.
template <class Case>
std::string case_name(const testing::TestParamInfo<Case> &info) {
  return info.param.name;
}

// Turns a code into text so that a failed comparison names the two sentinels instead of printing
// them as numbers. 0x41 becomes "0x0041"; larger values use up to eight digits, which still fit in
// the buffer.
std::string show_code(uint32_t inc) {
  if (inc == kUntouched) return "untouched";
  if (inc == kNoChar) return "no character";
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%04X", static_cast<unsigned>(inc));
  return buf;
}

// ---------------------------------------------------------------------------
// Edge cases: successive calls over one input

struct step {
  int32_t n;
  int32_t err;
  uint32_t inc;  // kUntouched for an error, kNoChar for no character
};

// One input, written as hex text, is read to its end by a single reader. The state and shift are
// compared once, after the last step.
struct edge_case {
  const char *name;
  const char *input;
  std::vector<step> steps;  // each call reads what the calls before left
  uint32_t gstate_after;
  uint32_t shift_after;
};

// The count in a step covers everything consumed for that character: 1B 24 29 43, 0E and 30 21
// make 4 + 1 + 2 = 7, and the trailing 0F is left for a call of its own. A cut sequence consumes
// nothing, yet an SO before it has already taken effect, so "0E 1B" gives 0 bytes but ends in G2
// with shift 1. A designator goes back to G0 without resetting the shift, which is why
// designator_returns_to_ascii ends with G0 and 1.
const edge_case kEdgeCases[] = {
    {"ascii", "41", {{1, 0, 0x41}}, G0, 0},
    {"one_character_per_call", "41 42", {{1, 0, 0x41}, {1, 0, 0x42}}, G0, 0},
    {"designator_and_shifts_go_with_the_character",
     "1B 24 29 43 0E 30 21 0F",
     {{7, 0, 0x3021}, {1, 0, kNoChar}},
     G0,
     0},
    {"repeated_SO", "0E 0E 30 21", {{4, 0, 0x3021}}, G2, 1},
    {"SI_in_ascii_state", "0F 41", {{2, 0, 0x41}}, G0, 0},
    {"two_byte_characters_in_a_row", "0E 30 21 30 22", {{3, 0, 0x3021}, {2, 0, 0x3022}}, G2, 1},
    {"SO_SI_then_ascii", "0E 0F 41", {{3, 0, 0x41}}, G0, 0},
    {"lone_ESC", "1B", {{0, EINVAL, kUntouched}}, G0, 0},
    {"ESC_dollar", "1B 24", {{0, EINVAL, kUntouched}}, G0, 0},
    {"ESC_dollar_paren", "1B 24 29", {{0, EINVAL, kUntouched}}, G0, 0},
    {"SO_then_cut_designator", "0E 1B", {{0, EINVAL, kUntouched}}, G2, 1},
    {"designator_alone", "1B 24 29 43", {{4, 0, kNoChar}}, G0, 0},
    // A byte that breaks a sequence is read again: the ESC (and what
    // matched of "$)C"), or the first byte of a pair, is the illegal part.
    {"other_escape_is_the_ESC_alone",
     "1B 28 42",
     {{1, EILSEQ, kUntouched}, {1, 0, 0x28}, {1, 0, 0x42}},
     G0,
     0},
    {"escape_breaking_off_after_dollar",
     "1B 24 41",
     {{2, EILSEQ, kUntouched}, {1, 0, 0x41}},
     G0,
     0},
    {"designator_with_a_wrong_final_byte",
     "1B 24 29 44",
     {{3, EILSEQ, kUntouched}, {1, 0, 0x44}},
     G0,
     0},
    {"stray_ESC_before_a_designator",
     "1B 1B 24 29 43 0E 30 21",
     {{1, EILSEQ, kUntouched}, {7, 0, 0x3021}},
     G2,
     1},
    {"stray_ESC_keeps_the_line_feed",
     "41 1B 0A 42",
     {{1, 0, 0x41}, {1, EILSEQ, kUntouched}, {1, 0, 0x0A}, {1, 0, 0x42}},
     G0,
     0},
    {"first_byte_at_end", "0E 30", {{0, EINVAL, kUntouched}}, G2, 1},
    {"bad_second_byte_DEL", "0E 30 7F", {{2, EILSEQ, kUntouched}, {1, EILSEQ, kUntouched}}, G2, 1},
    {"bad_second_byte_SI",
     "0E 30 0F 41 42",
     {{2, EILSEQ, kUntouched}, {2, 0, 0x41}, {1, 0, 0x42}},
     G0,
     0},
    {"space_after_SO", "0E 20", {{2, EILSEQ, kUntouched}}, G2, 1},
    {"line_feed_after_SO", "0E 0A", {{2, EILSEQ, kUntouched}}, G2, 1},
    {"designator_returns_to_ascii", "0E 1B 24 29 43 41", {{6, 0, 0x41}}, G0, 1},
    {"high_byte_in_ascii_state", "80", {{1, EILSEQ, kUntouched}}, G0, 0},
    {"high_byte_after_SO", "0E A1 A1", {{2, EILSEQ, kUntouched}, {1, EILSEQ, kUntouched}}, G2, 1},
};

// gtest finds this overload by argument-dependent lookup and prints the row's name in its
// messages; without it the struct would be dumped as raw bytes.
void PrintTo(const edge_case &c, std::ostream *os) {
  *os << c.name;
}

class ReaderEdge : public testing::TestWithParam<edge_case> {};

// One reader serves all the steps, so the state left by a call carries into the next, just as the
// unread bytes do.
TEST_P(ReaderEdge, CallsReturnTheTableOutcome) {
  const edge_case &c = GetParam();
  reader r;
  bytes rest = hex(c.input);
  for (size_t k = 0; k < c.steps.size(); ++k) {
    SCOPED_TRACE("call " + std::to_string(k + 1) + " over " + to_hex(rest));
    const step &want = c.steps[k];
    // Stops a row that lists more steps than its input can feed.
    ASSERT_FALSE(rest.empty());
    const read_result got = r.read(rest);
    EXPECT_EQ(got.n, want.n);
    EXPECT_EQ(got.err, want.err);
    EXPECT_EQ(show_code(got.inc), show_code(want.inc));
    // Drops what the call consumed. The lower bound of 0 keeps a negative return value from
    // forming an iterator before the start of the buffer.
    rest.erase(rest.begin(), rest.begin() + std::max(got.n, 0));
  }
  // Bytes may remain only when the last step expects EINVAL: "1B 24" consumes nothing and stays
  // whole. Otherwise a leftover means the row's steps do not cover its input.
  EXPECT_TRUE(rest.empty() || c.steps.back().err == EINVAL) << "left over: " << to_hex(rest);
  EXPECT_EQ(r.states()._gstate, c.gstate_after);
  EXPECT_EQ(r.states()._shift, c.shift_after);
}

INSTANTIATE_TEST_SUITE_P(Table, ReaderEdge, testing::ValuesIn(kEdgeCases), case_name<edge_case>);

// ---------------------------------------------------------------------------
// The raw-byte record

struct record_step {
  // Each step brings its own bytes; what an earlier call did not consume is not put in front of
  // them.
  const char *input;
  int32_t n;
  int32_t err;
  const char *record;  // after the call
};

struct record_case {
  const char *name;
  uint32_t flags;
  // Starts in the two-byte state without an SO in the input, so that no shift byte enters the
  // record.
  bool start_in_g2;
  const char *record_at_entry;
  std::vector<record_step> steps;  // the record is not cleared in between
};

// The record is put in a fixed order, designator, then shift, then the bytes of the current
// character, whatever the order of arrival: after a kept 0E, reading 1B 24 29 43 gives 1B 24 29 43
// 0E. Only the latest shift stays, so "0E 0F" leaves 0F. A character from an earlier call is
// dropped: 1B 24 29 43 0E 30 21 followed by the input 0F 41 becomes 1B 24 29 43 0F 41. A byte that
// breaks a pair is neither consumed nor recorded, so 30 7F in G2 leaves just 30.
const record_case kRecordCases[] = {
    {"designator_shift_and_bad_pair",
     GENERIC_ILLEGAL_TO_HEX,
     false,
     "",
     {{"1B 24 29 43 0E 30 7F", 6, EILSEQ, "1B 24 29 43 0E 30"}}},
    {"designator_shift_and_broken_designator",
     GENERIC_ILLEGAL_TO_HEX,
     false,
     "",
     {{"1B 24 29 43 0E 1B 24 29 41", 8, EILSEQ, "1B 24 29 43 0E 1B 24 29"}}},
    {"no_character_call_leaves_designator_and_SO",
     GENERIC_ILLEGAL_TO_HEX,
     false,
     "",
     {{"1B 24 29 43 0E", 5, 0, "1B 24 29 43 0E"}, {"30 21", 2, 0, "1B 24 29 43 0E 30 21"}}},
    {"bad_pair_in_g2_with_empty_record",
     GENERIC_ILLEGAL_TO_HEX,
     true,
     "",
     {{"30 7F", 1, EILSEQ, "30"}}},
    {"kept_designator_with_the_shift_now_in_effect",
     GENERIC_ILLEGAL_TO_HEX,
     true,
     "1B 24 29 43 0E 30 21",
     {{"0F 41", 2, 0, "1B 24 29 43 0F 41"}}},
    {"kept_shift_names_the_current_shift",
     GENERIC_ILLEGAL_TO_HEX,
     false,
     "",
     {{"0E 0F", 2, 0, "0F"}, {"0E", 1, 0, "0E"}, {"80", 1, EILSEQ, "0E 80"}}},
    {"designator_read_after_a_kept_shift",
     GENERIC_ILLEGAL_TO_HEX,
     false,
     "",
     {{"0E", 1, 0, "0E"},
      {"1B 24 29 43", 4, 0, "1B 24 29 43 0E"},
      {"41", 1, 0, "1B 24 29 43 0E 41"}}},
    {"bad_escape", GENERIC_ILLEGAL_TO_HEX, false, "", {{"1B 0F", 1, EILSEQ, "1B"}}},
    {"bad_escape_after_SO",
     GENERIC_ILLEGAL_TO_HEX,
     false,
     "",
     {{"0E 1B 41", 2, EILSEQ, "0E 1B"}}},
    // A cut sequence consumes nothing, but its bytes are recorded, for a
    // caller whose input ends there (the engine puts the record back when
    // the call ends on the cut).
    {"cut_off_input_records_its_bytes",
     GENERIC_ILLEGAL_TO_HEX,
     true,
     "1B 24 29 43 0E",
     {{"30", 0, EINVAL, "1B 24 29 43 0E 30"}, {"1B 24", 0, EINVAL, "1B 24 29 43 0E 1B 24"}}},
    {"non_identical_bit_records_too",
     GENERIC_NON_ID_TO_HEX,
     false,
     "",
     {{"1B 24 29 43 0E 30 7F", 6, EILSEQ, "1B 24 29 43 0E 30"}}},
    {"without_a_hex_bit_nothing_is_recorded",
     GENERIC_ILLEGAL_TO_CHARS | GENERIC_ILLEGAL_DROP,
     false,
     "AA BB",
     {{"1B 24 29 43 0E 30 7F", 6, EILSEQ, "AA BB"}, {"30", 0, EINVAL, "AA BB"}}},
};

void PrintTo(const record_case &c, std::ostream *os) {
  *os << c.name;
}

class ReaderRecord : public testing::TestWithParam<record_case> {};

TEST_P(ReaderRecord, RebuildsTheRecord) {
  const record_case &c = GetParam();
  reader r(c.flags);
  if (c.start_in_g2) r.enter_g2();
  r.set_record(hex(c.record_at_entry));
  for (const record_step &s : c.steps) {
    SCOPED_TRACE(s.input);
    const read_result got = r.read(hex(s.input));
    EXPECT_EQ(got.n, s.n);
    EXPECT_EQ(got.err, s.err);
    // The table text goes through hex and to_hex as well, so both sides are formatted alike and
    // spacing in the table cannot cause a mismatch.
    EXPECT_EQ(to_hex(r.record()), to_hex(hex(s.record)));
  }
}

INSTANTIATE_TEST_SUITE_P(Table, ReaderRecord, testing::ValuesIn(kRecordCases),
                         case_name<record_case>);

// ---------------------------------------------------------------------------
// Every byte value in every reader state

struct outcome {
  int32_t n;
  int32_t err;
  uint32_t inc;
  uint32_t gstate;  // after the call
  bytes record;     // after the call, with GENERIC_ILLEGAL_TO_HEX
};

// A complete character: no error, with the code stored.
outcome character(int32_t n, uint32_t inc, uint32_t g, bytes rec) {
  return {n, 0, inc, g, rec};
}
// Bytes were consumed without error but the input ended before a character, so the reader stores
// kNoChar.
outcome no_char(int32_t n, uint32_t g, bytes rec) {
  return {n, 0, kNoChar, g, rec};
}
// An illegal sequence: n is the length of the illegal part together with the shifts before it, and
// the code stays unwritten.
outcome illegal(int32_t n, uint32_t g, bytes rec) {
  return {n, EILSEQ, kUntouched, g, rec};
}
// A cut sequence always has a count of 0, so only the state and the recorded bytes vary.
outcome cut_off(uint32_t g, bytes rec) {
  return {0, EINVAL, kUntouched, g, rec};
}

// The range of either byte of a two-byte character, 0x7E - 0x21 + 1 = 94 values; space (0x20) and
// DEL (0x7F) fall just outside it.
bool is_94(unsigned b) {
  return b >= 0x21 && b <= 0x7E;
}

struct state_sweep {
  const char *name;
  const char *prefix;  // brings a fresh reader into the state
  const char *suffix;  // follows the byte under test
  // Computes the expected outcome from the byte under test. Its count and record take in the
  // prefix, and the suffix too if the reader gets that far.
  std::function<outcome(unsigned char)> expect;
};

// The prefix's bytes count in n: after "0E", a space is illegal with n = 2, one for the SO and one
// for itself. In G3 the byte 0x21 completes 30 21, giving 0x3000 | 0x21 = 0x3021 with n = 3. The
// G1 rows come in pairs: with nothing after it 0x24 is a cut designator, while with 29 43 behind
// it the designator is complete. Coming from G2, that completed designator uses 5 bytes, returns
// to G0 and is recorded ahead of the 0E.
const state_sweep kSweeps[] = {
    {"G0", "", "",
     [](unsigned char b) {
       if (b == 0x1B) return cut_off(G0, {b});
       if (b == 0x0E) return no_char(1, G2, {0x0E});
       if (b == 0x0F) return no_char(1, G0, {0x0F});
       if (b >= 0x80) return illegal(1, G0, {b});
       return character(1, b, G0, {b});
     }},
    {"G2", "0E", "",
     [](unsigned char b) {
       if (b == 0x0F) return no_char(2, G0, {0x0F});
       if (b == 0x0E) return no_char(2, G2, {0x0E});
       if (b == 0x1B || is_94(b)) return cut_off(G2, {0x0E, b});
       return illegal(2, G2, {0x0E, b});
     }},
    {"G3", "0E 30", "",
     [](unsigned char b) {
       if (is_94(b)) return character(3, 0x3000u | b, G2, {0x0E, 0x30, b});
       return illegal(2, G2, {0x0E, 0x30});  // b comes next
     }},
    {"G1_at_end", "1B", "",
     [](unsigned char b) {
       if (b == 0x24) return cut_off(G0, {0x1B, 0x24});
       return illegal(1, G0, {0x1B});
     }},
    {"G1", "1B", "29 43",
     [](unsigned char b) {
       if (b == 0x24) return no_char(4, G0, {0x1B, 0x24, 0x29, 0x43});
       return illegal(1, G0, {0x1B});
     }},
    {"G1_from_G2_at_end", "0E 1B", "",
     [](unsigned char b) {
       if (b == 0x24) return cut_off(G2, {0x0E, 0x1B, 0x24});
       return illegal(2, G2, {0x0E, 0x1B});
     }},
    {"G1_from_G2", "0E 1B", "29 43",
     [](unsigned char b) {
       if (b == 0x24) return no_char(5, G0, {0x1B, 0x24, 0x29, 0x43, 0x0E});
       return illegal(2, G2, {0x0E, 0x1B});
     }},
};

void PrintTo(const state_sweep &c, std::ostream *os) {
  *os << c.name;
}

class ReaderSweep : public testing::TestWithParam<state_sweep> {};

TEST_P(ReaderSweep, EveryByteValue) {
  const state_sweep &s = GetParam();
  // The counter is wider than a byte on purpose: an unsigned char would wrap from 255 to 0 and the
  // loop would never end.
  for (unsigned v = 0; v < 256; ++v) {
    const auto b = static_cast<unsigned char>(v);
    const bytes in = cat(cat(hex(s.prefix), {b}), hex(s.suffix));
    SCOPED_TRACE(to_hex(in));
    const outcome want = s.expect(b);
    // A new reader for each value, so that neither state nor record carries over from the byte
    // before.
    reader r(GENERIC_ILLEGAL_TO_HEX);
    const read_result got = r.read(in);
    EXPECT_EQ(got.n, want.n);
    EXPECT_EQ(got.err, want.err);
    EXPECT_EQ(show_code(got.inc), show_code(want.inc));
    EXPECT_EQ(r.states()._gstate, want.gstate);
    EXPECT_EQ(to_hex(r.record()), to_hex(want.record));
  }
}

INSTANTIATE_TEST_SUITE_P(States, ReaderSweep, testing::ValuesIn(kSweeps), case_name<state_sweep>);

// ---------------------------------------------------------------------------
// The mapping to Unicode

struct map_case {
  uint32_t inc;
  // Empty means the code has no mapping; the function must then return 0 and leave the output
  // alone.
  std::optional<uint32_t> ucs4;
};

// Two-byte codes hold the first byte in the high half, so 30 21 is 0x3021. The list takes both
// ends of the user-defined rows, the five codes 0x497A to 0x497E that map to Hangul syllables
// instead, and two codes without a mapping.
TEST(Iso2022krToUcs4, NamedCodes) {
  const map_case cases[] = {
      {0x00, 0x0000},         {0x41, 0x0041},         {0x7F, 0x007F},   {0x4921, 0xF700},
      {0x4979, 0xF758},       {0x497A, 0xB894},       {0x497B, 0xC330}, {0x497C, 0xC3BC},
      {0x497D, 0xC4D4},       {0x497E, 0xCB2C},       {0x7E21, 0xF75E}, {0x7E7E, 0xF7BB},
      {0x3021, 0xAC00},       {0x487E, 0xD79D},       {0x2121, 0x3000}, {0x7D7E, 0x8A70},
      {0x2268, std::nullopt}, {0x2F21, std::nullopt},
  };
  for (const map_case &c : cases) {
    uint32_t u = kUntouched;
    size_t len = 0;
    const int32_t r = icv::iso2022kr::iso2022kr_inc_to_ucs4(&u, &len, c.inc);
    if (c.ucs4) {
      EXPECT_EQ(r, 4) << show_code(c.inc);
      EXPECT_EQ(len, 4u) << show_code(c.inc);
      EXPECT_EQ(show_code(u), show_code(*c.ucs4)) << show_code(c.inc);
    } else {
      EXPECT_EQ(r, 0) << show_code(c.inc);
      EXPECT_EQ(u, kUntouched) << show_code(c.inc);
    }
  }
}

// glibc's EUC-KR decoder over all 94x94 codes; the user-defined rows, which
// glibc leaves unmapped, and 0xA2E8 (added to KS X 1001 after 1998) aside.
TEST(Iso2022krToUcs4, EveryTwoByteCodeAgreesWithGlibcOutsideTheUserRows) {
  // UCS-4BE gives four bytes per character, high byte first, with no byte order mark; the shifts
  // further down rely on that order.
  const icv::test::glibc_iconv cd("UCS-4BE", "EUC-KR");
  ASSERT_TRUE(cd.ok());
  size_t mapped = 0;
  for (uint32_t first = 0x21; first <= 0x7E; ++first) {
    for (uint32_t second = 0x21; second <= 0x7E; ++second) {
      const uint32_t inc = first << 8 | second;
      uint32_t u = kUntouched;
      size_t len = 0;
      const int32_t r = icv::iso2022kr::iso2022kr_inc_to_ucs4(&u, &len, inc);
      std::optional<uint32_t> ours;
      if (r > 0) ours = u;
      if (first == 0x49 || first == 0x7E) {
        // The two user rows form one run of 188 code points from 0xF700, with row 0x7E following
        // row 0x49. 0x4979 gives 0x79 - 0x21 = 0x58, so 0xF758; 0x7E21 gives 0 + 94 = 0x5E, so
        // 0xF75E.
        const uint32_t off = second - 0x21 + (first == 0x7E ? 94 : 0);
        // These five codes break the run and are not compared here; NamedCodes lists their values.
        const bool extra_syllable = first == 0x49 && second >= 0x7A;
        if (!extra_syllable) {
          EXPECT_EQ(ours, 0xF700 + off) << show_code(inc);
        }
        continue;
      }
      if (inc == 0x2268) {
        EXPECT_EQ(ours, std::nullopt);
        continue;
      }
      // EUC-KR carries the same two bytes with the high bit set, so 0x3021 is sent as B0 A1.
      const bytes euc = {static_cast<unsigned char>(first | 0x80),
                         static_cast<unsigned char>(second | 0x80)};
      const std::optional<bytes> out = cd.convert(euc);
      std::optional<uint32_t> glibc;
      // A failed conversion, or a result that is not exactly one character, counts as unmapped and
      // leaves glibc empty.
      if (out && out->size() == 4)
        glibc = uint32_t{(*out)[0]} << 24 | uint32_t{(*out)[1]} << 16 | uint32_t{(*out)[2]} << 8 |
                (*out)[3];
      EXPECT_EQ(ours, glibc) << show_code(inc);
      if (ours) ++mapped;
    }
  }
  // Agreement alone would also hold if both sides mapped nothing, so the total is pinned. The user
  // rows and 0x2268 skip the counter through their continue statements.
  EXPECT_EQ(mapped, 8226u);  // the KS X 1001 repertoire of 1998
}

}  // namespace
