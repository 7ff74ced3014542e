// SPDX-License-Identifier: MIT
// Byte-exact conversion of UCS-2BE to ISO-2022-KR through the module's
// entry points: single calls, the failure table, reset and flush.
#include <gtest/gtest.h>

#include "test_support.hpp"

namespace icv::test {
namespace {

// One row of the single-call table: the input goes through a new converter in one call, so no row
// depends on the shift state or designator another row left behind.
struct call_case {
  const char *name;
  const char *input;
  // Output bytes offered to the call. The first Korean character needs 7: four for the designator
  // 1B 24 29 43, one for SO and two for its code. Hence the rows with room 6, which write nothing,
  // and room 7, which just fit.
  size_t room;
  const char *output;
  // The count the call returns, or `failed`. A character replaced by 3F adds two, so 00 E9 00 E9
  // gives 4.
  size_t result;
  int err;  // checked only when the call fails
  // Input bytes not consumed. The character that stopped the call stays unread: 00 41 DB FF leaves
  // 2, and the lone last byte of 00 41 00 leaves 1.
  size_t in_left;
};

// Fresh converter, flags 0, one call.
const call_case single_calls[] = {
    {"ascii", "00 41", big, "41", 0, 0, 0},
    {"hangul_then_ascii", "AC 00 00 41", big, "1B 24 29 43 0E 30 21 0F 41", 0, 0, 0},
    {"two_hangul_share_one_shift", "AC 00 B0 98", big, "1B 24 29 43 0E 30 21 33 2A", 0, 0, 0},
    {"designator_only_once", "AC 00 00 42 B0 98", big, "1B 24 29 43 0E 30 21 0F 42 0E 33 2A", 0, 0,
     0},
    {"designator_not_at_start", "00 41 AC 00 00 42", big, "41 1B 24 29 43 0E 30 21 0F 42", 0, 0, 0},
    {"no_korean_no_designator", "00 48 00 69 00 0A", big, "48 69 0A", 0, 0, 0},
    {"bom_at_start_is_dropped", "FE FF 00 41", big, "41", 0, 0, 0},
    {"bom_in_middle_is_dropped", "00 41 FE FF 00 42", big, "41 42", 0, 0, 0},
    {"only_a_bom", "FE FF", big, "", 0, 0, 0},
    {"nul_is_converted", "00 00 00 41", big, "00 41", 0, 0, 0},
    {"control_SO_is_plain_byte", "AC 00 00 0E", big, "1B 24 29 43 0E 30 21 0F 0E", 0, 0, 0},
    {"user_defined_area", "F7 00 F7 BB", big, "1B 24 29 43 0E 49 21 7E 7E", 0, 0, 0},
    {"non_ksx_hangul_counts_two", "D7 A3", big, "3F", 2, 0, 0},
    {"two_non_identical_count_four", "00 E9 00 E9", big, "3F 3F", 4, 0, 0},
    {"d7ff_is_a_character", "D7 FF", big, "3F", 2, 0, 0},
    {"e000_is_a_character", "E0 00", big, "3F", 2, 0, 0},
    {"non_id_inside_korean_shifts_in", "AC 00 00 E9 AC 01", big,
     "1B 24 29 43 0E 30 21 0F 3F 0E 30 22", 2, 0, 0},
    // Output too small.
    {"first_korean_needs_7_of_6", "AC 00", 6, "", failed, E2BIG, 2},
    {"first_korean_fits_7", "AC 00", 7, "1B 24 29 43 0E 30 21", 0, 0, 0},
    {"exact_fill_then_more_input", "AC 00 AC 01", 7, "1B 24 29 43 0E 30 21", failed, E2BIG, 2},
    {"korean_after_ascii_needs_designator_too", "00 41 AC 00", 7, "41", failed, E2BIG, 2},
    {"exact_fill_before_final_bom", "00 41 FE FF", 1, "41", failed, E2BIG, 2},
    {"no_room_at_all", "00 41", 0, "", failed, E2BIG, 2},
    {"no_input", "", big, "", 0, 0, 0},
    // Illegal and cut-off input.
    {"odd_final_byte", "00 41 00", big, "41", failed, EINVAL, 1},
    {"single_byte", "41", big, "", failed, EINVAL, 1},
    {"surrogate_first", "D8 00 00 41", big, "", failed, EILSEQ, 4},
    {"surrogate_after_text", "00 41 DB FF", big, "41", failed, EILSEQ, 2},
    {"low_surrogate", "DC 00", big, "", failed, EILSEQ, 2},
    {"last_surrogate", "DF FF", big, "", failed, EILSEQ, 2},
    {"swapped_bom_is_illegal", "FF FE 00 41", big, "", failed, EILSEQ, 4},
    {"ffff_is_illegal", "FF FF", big, "", failed, EILSEQ, 2},
    {"illegal_after_korean_keeps_shift", "AC 00 D8 00", big, "1B 24 29 43 0E 30 21", failed, EILSEQ,
     2},
};

// GoogleTest finds this overload by argument-dependent lookup, so it has to stay in the namespace
// of call_case.
void PrintTo(const call_case &c, std::ostream *os) {
  *os << c.name;
}
// Naming the struct in the parameter also declares it in this namespace, so the overload is known
// before the type is defined further down.
void PrintTo(const struct reset_case &c, std::ostream *os);

class SingleCall : public ::testing::TestWithParam<call_case> {};

// Both sides are compared as hex text, so a mismatch shows readable bytes. Output and in_left are
// checked for failing calls too, because what was converted before the stop must be kept.
TEST_P(SingleCall, BytesResultErrnoAndPosition) {
  const call_case &c = GetParam();
  converter conv;
  const bytes in = hex(c.input);
  const call_result r = conv.convert(in, c.room);
  EXPECT_EQ(to_hex(r.out), to_hex(hex(c.output)));
  EXPECT_EQ(r.result, c.result);
  EXPECT_EQ(r.in_left, c.in_left);
  if (c.result == failed) {
    EXPECT_EQ(r.err, c.err);
    // The converter state keeps its own copy of the error, which must agree with the errno the
    // caller sees.
    EXPECT_EQ(conv.state()->_errno, c.err);
  } else {
    EXPECT_EQ(r.err, 0) << "a successful call leaves errno 0";
  }
}

// The row names become test names, so they must be unique and hold only letters, digits and '_'.
INSTANTIATE_TEST_SUITE_P(Ucs2beToIso2022kr, SingleCall, ::testing::ValuesIn(single_calls),
                         case_name<call_case>);

// Seven bytes hold the designator, SO and the first character exactly. The second character then
// comes out as its bare code 30 22, which shows that the shift state outlives an E2BIG failure.
TEST(Conversion, RetryAfterExactFillContinuesInsideShift) {
  converter conv;
  const bytes in = hex("AC 00 AC 01");
  call_result first = conv.convert(in, 7);
  ASSERT_EQ(first.result, failed);
  // The first call consumed one two-byte character, so the retry starts at offset 2 with the
  // remaining two bytes.
  const call_result second = conv.convert(in.data() + 2, 2, big);
  EXPECT_EQ(to_hex(second.out), "30 22");
  EXPECT_EQ(second.result, 0u);
}

TEST(Conversion, FailedCharacterLeavesNoShiftStateBehind) {
  // 가 then "A" with room for 가 and SI but not "A": the SI must not stay
  // written, nor the shift state change.
  converter conv;
  const bytes in = hex("AC 00 00 41");
  // Room 8 is 7 bytes for the Korean character plus one for SI; the 41 would be the ninth.
  call_result first = conv.convert(in, 8);
  EXPECT_EQ(to_hex(first.out), "1B 24 29 43 0E 30 21");
  EXPECT_EQ(first.err, E2BIG);
  const call_result second = conv.convert(in.data() + 2, 2, big);
  // SI appears here because the failed attempt was undone as a whole: the converter still counts
  // as shifted out and writes 0F again before the letter.
  EXPECT_EQ(to_hex(second.out), "0F 41");
}

TEST(Conversion, NullDescriptorIsEbadf) {
  // The octal escape ends at the 'A', so these are the two bytes 00 41, one complete character.
  const char *in = "\0A";
  size_t in_left = 2;
  char out[4];
  char *o = out;
  size_t out_left = sizeof out;
  errno = 0;
  EXPECT_EQ(_icv_iconv(nullptr, &in, &in_left, &o, &out_left), failed);
  EXPECT_EQ(errno, EBADF);
  // Cleared again so that the EBADF below can come only from _icv_close and not from the call
  // before it.
  errno = 0;
  _icv_close(nullptr);
  EXPECT_EQ(errno, EBADF);
}

// ---------------------------------------------------------------------------
// Reset and flush

struct reset_step {
  // Selects the call made by the step. Only convert reads `bytes`, and reset_without_output
  // ignores `room` as well.
  enum kind { convert, flush, reset_without_output } what;
  const char *bytes;  // input for convert
  size_t room;
  const char *output;
  size_t result;
  // Compared only when result is `failed`, so 0 in a succeeding step makes no claim about errno.
  int err;
};

// A sequence of calls on one converter, where each step starts from the state the previous ones
// left.
struct reset_case {
  const char *name;
  uint32_t flags;
  std::vector<reset_step> steps;
};

// The bytes of a later step reveal the state after an earlier one. A full 1B 24 29 43 0E 30 21
// means the designator and shift were forgotten, while a bare 30 22 means both were kept, as after
// a flush that failed for lack of room. A flush after EILSEQ or EINVAL succeeds but writes no SI,
// unlike one after E2BIG.
const reset_case reset_cases[] = {
    {"flush_writes_si_and_forgets_designator",
     0,
     {{reset_step::convert, "AC 00", big, "1B 24 29 43 0E 30 21", 0, 0},
      {reset_step::flush, "", big, "0F", 0, 0},
      {reset_step::convert, "AC 00", big, "1B 24 29 43 0E 30 21", 0, 0}}},
    {"flush_after_ascii_writes_nothing",
     0,
     {{reset_step::convert, "00 41", big, "41", 0, 0}, {reset_step::flush, "", big, "", 0, 0}}},
    {"second_flush_writes_nothing",
     0,
     {{reset_step::convert, "AC 00", big, "1B 24 29 43 0E 30 21", 0, 0},
      {reset_step::flush, "", big, "0F", 0, 0},
      {reset_step::flush, "", big, "", 0, 0}}},
    {"flush_without_room_changes_nothing",
     0,
     {{reset_step::convert, "AC 00", big, "1B 24 29 43 0E 30 21", 0, 0},
      {reset_step::flush, "", 0, "", failed, E2BIG},
      {reset_step::convert, "AC 01", big, "30 22", 0, 0},
      {reset_step::flush, "", 1, "0F", 0, 0}}},
    {"reset_without_output_drops_the_shift",
     0,
     {{reset_step::convert, "AC 00", big, "1B 24 29 43 0E 30 21", 0, 0},
      {reset_step::reset_without_output, "", 0, "", 0, 0},
      {reset_step::convert, "AC 00", big, "1B 24 29 43 0E 30 21", 0, 0}}},
    {"flush_after_illegal_input_writes_no_si",
     0,
     {{reset_step::convert, "AC 00 D8 00", big, "1B 24 29 43 0E 30 21", failed, EILSEQ},
      {reset_step::flush, "", big, "", 0, 0},
      {reset_step::convert, "AC 00", big, "1B 24 29 43 0E 30 21", 0, 0}}},
    {"flush_after_cut_character_writes_no_si",
     0,
     {{reset_step::convert, "AC 00 00", big, "1B 24 29 43 0E 30 21", failed, EINVAL},
      {reset_step::flush, "", big, "", 0, 0}}},
    // A call that ran out of output leaves E2BIG behind; the flush that
    // follows with enough room must still close the shift.
    {"flush_after_e2big_call_still_writes_si",
     0,
     {{reset_step::convert, "AC 00 AC 01", 7, "1B 24 29 43 0E 30 21", failed, E2BIG},
      {reset_step::flush, "", big, "0F", 0, 0}}},
    {"flush_retry_after_its_own_e2big",
     0,
     {{reset_step::convert, "AC 00", big, "1B 24 29 43 0E 30 21", 0, 0},
      {reset_step::flush, "", 0, "", failed, E2BIG},
      {reset_step::flush, "", 1, "0F", 0, 0}}},
    {"flush_writes_waiting_hex_codes",
     GENERIC_ILLEGAL_FROM_HEX,
     {{reset_step::convert, "00 49 00 4C", big, "", 0, 0},
      {reset_step::flush, "", big, "49 4C", 0, 0}}},
};

void PrintTo(const reset_case &c, std::ostream *os) {
  *os << c.name;
}

class ResetSequence : public ::testing::TestWithParam<reset_case> {};

TEST_P(ResetSequence, StepByStep) {
  const reset_case &c = GetParam();
  // Created once outside the loop, since the steps test what carries over from call to call.
  converter conv(c.flags);
  int step = 0;
  for (const reset_step &s : c.steps) {
    // Names the step in failure messages, counting from 0. The checks do not abort, so a wrong
    // step can make later ones fail too; read the first failure first.
    SCOPED_TRACE("step " + std::to_string(step++));
    call_result r;
    switch (s.what) {
      case reset_step::convert:
        r = conv.convert(hex(s.bytes), s.room);
        break;
      case reset_step::flush:
        r = conv.reset(s.room);
        break;
      case reset_step::reset_without_output:
        r = conv.reset(0, false);
        break;
    }
    EXPECT_EQ(to_hex(r.out), to_hex(hex(s.output)));
    EXPECT_EQ(r.result, s.result);
    if (s.result == failed) {
      EXPECT_EQ(r.err, s.err);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Ucs2beToIso2022kr, ResetSequence, ::testing::ValuesIn(reset_cases),
                         case_name<reset_case>);

// A successful reset must leave the caller's errno as it was, so a value unrelated to conversion
// serves as the marker.
TEST(Reset, DoesNotClearErrnoOnSuccess) {
  converter conv;
  // Leaves the shift open, so the reset below has an SI to write and is not an empty operation.
  conv.convert(hex("AC 00"));
  char out[4];
  char *o = out;
  size_t left = sizeof out;
  // Set after the conversion, which may change errno itself.
  errno = EDOM;
  // Null input with a real output buffer is iconv's request to write the closing sequence and
  // return to the initial state.
  EXPECT_EQ(_icv_iconv(conv.cd(), nullptr, nullptr, &o, &left), 0u);
  EXPECT_EQ(errno, EDOM);
}

}  // namespace
}  // namespace icv::test
