// SPDX-License-Identifier: MIT
// One-shot string conversion (_icv_iconvstr), restoration of hex texts to
// bytes, and the round trip through hex text between two converters whose
// source and target are the same encoding.
#include <gtest/gtest.h>

#include <string_view>
#include <utility>

#include "random_text.hpp"
#include "stream.hpp"
#include "test_support.hpp"

namespace icv::test {
namespace {

// ---------------------------------------------------------------------------
// _icv_iconvstr

struct oneshot_case {
  const char *name;
  const char *input;  // spelled, UCS-2BE
  size_t outlen;
  int flags;
  const char *output;  // spelled
  size_t result;
  int err;  // checked only when the call fails
  size_t inlen_after;
};

void PrintTo(const oneshot_case &c, std::ostream *os) {
  *os << c.name;
}

const oneshot_case oneshot_cases[] = {
    {"hangul_then_ascii", "AC 00 00 41", big, 0, "1B 24 29 43 0E 30 21 0F 41", 0, 0, 0},
    {"flush_writes_si", "AC 00", big, 0, "1B 24 29 43 0E 30 21 0F", 0, 0, 0},
    {"si_fits_exactly", "AC 00", 8, 0, "1B 24 29 43 0E 30 21 0F", 0, 0, 0},
    {"no_room_for_si", "AC 00", 7, 0, "1B 24 29 43 0E 30 21", failed, E2BIG, 0},
    {"empty_input", "", big, 0, "", 0, 0, 0},
    {"only_a_bom", "FE FF", big, 0, "", 0, 0, 0},
    {"non_id_counted", "00 E9 AC 02 00 41", big, 0, "3F 3F 41", 4, 0, 0},
    // NUL
    {"stops_at_nul", "00 41 00 00 00 42", big, 0, "41", 0, 0, 4},
    {"skips_nul", "00 41 00 00 00 42", big, 1, "41 42", 0, 0, 0},
    {"nul_after_korean_flushes_si", "AC 00 00 00 00 41", big, 0, "1B 24 29 43 0E 30 21 0F", 0, 0,
     4},
    {"skipped_nul_keeps_shift", "AC 00 00 00 AC 01", big, 1, "1B 24 29 43 0E 30 21 30 22 0F", 0, 0,
     0},
    {"output_used_up_before_nul", "00 41 00 00 00 42", 1, 0, "41", failed, E2BIG, 4},
    // Cut-off final character and illegal input
    {"odd_byte_replaced", "00 41 00", big, 2, "41 3F", 0, 0, 0},
    {"odd_byte_fails", "00 41 00", big, 0, "41", failed, EINVAL, 1},
    {"odd_byte_after_korean_replaced", "AC 00 00", big, 2, "1B 24 29 43 0E 30 21 0F 3F", 0, 0, 0},
    {"odd_byte_after_korean_leaves_no_si", "AC 00 00", big, 0, "1B 24 29 43 0E 30 21", failed,
     EINVAL, 1},
    {"surrogate_replaced", "D8 00 00 41", big, 2, "3F 41", 0, 0, 0},
    {"surrogate_fails", "D8 00 00 41", big, 0, "", failed, EILSEQ, 4},
    {"illegal_after_korean_leaves_no_si", "AC 00 D8 00 00 41", big, 0, "1B 24 29 43 0E 30 21",
     failed, EILSEQ, 4},
    // An E2BIG of the conversion is not followed by a flush, even when the
    // SI would fit.
    {"e2big_in_the_middle_no_flush", "AC 00 00 41", 8, 0, "1B 24 29 43 0E 30 21", failed, E2BIG, 2},
    // Only the two lowest bits of flags reach the converter.
    {"hex_bit_ignored", "00 E9 00 00", big, 0x1000, "3F", 2, 0, 2},
    {"drop_bit_ignored", "D8 00 00 41", big, 0x100, "", failed, EILSEQ, 4},
    {"illegal_hex_bit_ignored", "D8 00 00 41", big, 0x200, "", failed, EILSEQ, 4},
    {"restore_bit_ignored", "'IL--41'", big, 0x400, "'IL--41'", 0, 0, 0},
    {"low_byte_acts_as_3", "00 E9 00 00 D8 00 00 41 00", big, 0xFF, "3F 3F 41 3F", 2, 0, 0},
};

struct oneshot_outcome {
  bytes out;
  size_t result;
  int err;
  size_t inlen;
  size_t outlen;
  bool wrote_past;
};

oneshot_outcome oneshot(const bytes &in, size_t outlen, int flags) {
  constexpr unsigned char guard = 0xA5;
  bytes buf(outlen + 16, guard);
  size_t inlen = in.size();
  size_t left = outlen;
  errno = 0;
  static const unsigned char empty = 0;
  const char *data = reinterpret_cast<const char *>(in.empty() ? &empty : in.data());
  const size_t r = _icv_iconvstr(data, &inlen, reinterpret_cast<char *>(buf.data()), &left, flags);
  oneshot_outcome o{{}, r, errno, inlen, left, false};
  const size_t used = left <= outlen ? outlen - left : 0;
  o.out.assign(buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(used));
  for (size_t i = outlen; i < buf.size(); ++i) o.wrote_past |= buf[i] != guard;
  return o;
}

class OneShot : public ::testing::TestWithParam<oneshot_case> {};

TEST_P(OneShot, OutputResultErrnoAndCounts) {
  const oneshot_case &c = GetParam();
  const bytes in = spell(c.input, true);
  // The same conversion with every bit above the lowest two set as well.
  for (int flags : {c.flags, c.flags | ~0x3}) {
    SCOPED_TRACE("flags " + std::to_string(flags));
    const oneshot_outcome o = oneshot(in, c.outlen, flags);
    EXPECT_EQ(to_hex(o.out), to_hex(spell(c.output)));
    EXPECT_EQ(o.result, c.result);
    if (c.result == failed) {
      EXPECT_EQ(o.err, c.err);
    }
    EXPECT_EQ(o.inlen, c.inlen_after);
    EXPECT_EQ(o.outlen, c.outlen - o.out.size());
    EXPECT_FALSE(o.wrote_past) << "bytes written beyond the output array";
  }
}

INSTANTIATE_TEST_SUITE_P(Ucs2beToIso2022kr, OneShot, ::testing::ValuesIn(oneshot_cases),
                         case_name<oneshot_case>);

// ---------------------------------------------------------------------------
// Hex restoration

struct hex_step {
  enum kind { convert, flush, reset_without_output, set_flags } what;
  const char *input;  // spelled, UCS-2BE
  size_t room;
  const char *output;  // spelled
  size_t result;
  int err;  // checked only when the call fails
  size_t in_left;
  size_t waiting;  // hex_restore_len afterwards
  uint32_t flags;  // for set_flags
};

hex_step run(const char *in, const char *out, size_t waiting = 0, size_t room = big) {
  return {hex_step::convert, in, room, out, 0, 0, 0, waiting, 0};
}
hex_step run_fail(const char *in, size_t room, const char *out, int err, size_t in_left,
                  size_t waiting = 0) {
  return {hex_step::convert, in, room, out, failed, err, in_left, waiting, 0};
}
hex_step flush(const char *out, size_t room = big) {
  return {hex_step::flush, "", room, out, 0, 0, 0, 0, 0};
}
hex_step flush_fail(size_t room, size_t waiting) {
  return {hex_step::flush, "", room, "", failed, E2BIG, 0, waiting, 0};
}
hex_step reset_only(size_t waiting) {
  return {hex_step::reset_without_output, "", 0, "", 0, 0, 0, waiting, 0};
}
hex_step set(uint32_t flags, size_t waiting) {
  return {hex_step::set_flags, "", 0, "", 0, 0, 0, waiting, flags};
}

struct hex_case {
  const char *name;
  uint32_t flags;
  std::vector<hex_step> steps;
  int restored;  // hex_restored at the end
};

void PrintTo(const hex_case &c, std::ostream *os) {
  *os << c.name;
}

const hex_case hex_cases[] = {
    {"restored", 0x400, {run("'IL--41'", "41")}, 1},
    {"lower_case_digits", 0x400, {run("'IL--c8'", "C8")}, 1},
    {"mixed_case_digits", 0x400, {run("'IL--aB'", "AB")}, 1},
    {"nul_byte", 0x400, {run("'IL--00'", "00")}, 1},
    {"text_around", 0x400, {run("'xIL--41y'", "'x' 41 'y'")}, 1},
    {"not_a_digit", 0x400, {run("'IL--4g'", "'IL--4g'")}, 0},
    {"prefix_is_case_sensitive", 0x400, {run("'il--41'", "'il--41'")}, 0},
    {"ni_needs_its_bit", 0x400, {run("'NI--41'", "'NI--41'")}, 0},
    {"ni_restored", 0x2000, {run("'NI--41'", "41")}, 1},
    {"il_needs_its_bit", 0x2000, {run("'IL--41'", "'IL--41'")}, 0},
    {"both_prefixes", 0x2400, {run("'IL--41NI--42'", "41 42")}, 1},
    {"candidate_inside_broken_prefix", 0x2400, {run("'NIL--41'", "'N' 41")}, 1},
    {"broken_candidate_is_read_again", 0x400, {run("'ILIL--41'", "'IL' 41")}, 1},
    {"bom_breaks_candidate", 0x400, {run("'IL' FE FF '--41'", "'IL--41'")}, 0},
    {"illegal_unit_breaks_candidate", 0x400, {run_fail("'IL' D8 00", big, "'IL'", EILSEQ, 2)}, 0},
    {"illegal_unit_after_prefix_replaced", 0x402, {run("'IL--' D8 00", "'IL--?'")}, 0},
    // A character cut by the end of the input may still continue the
    // candidate: the codes wait and the call fails as for any cut character.
    {"odd_byte_cuts_candidate",
     0x400,
     {run_fail("'IL' 00", big, "", EINVAL, 1, 2), flush("'IL'")},
     0},
    // The restored byte bypasses the writer: SO stays in effect for it.
    {"restored_inside_korean",
     0x400,
     {run("AC 00 'IL--41'", "1B 24 29 43 0E 30 21 41"), flush("0F")},
     1},
    {"writer_unaware_of_restored_byte",
     0x400,
     {run("AC 00 'IL--41A'", "1B 24 29 43 0E 30 21 41 0F 41"), flush("")},
     1},
    {"restored_byte_fills_output",
     0x400,
     {run_fail("'IL--41IL--42'", 1, "41", E2BIG, 12), run("'IL--42'", "42")},
     1},
    // Candidates split over calls.
    {"split_then_completed", 0x400, {run("'IL--4'", "", 5), run("'1'", "41")}, 1},
    {"one_character_per_call",
     0x400,
     {run("'I'", "", 1), run("'L'", "", 2), run("'-'", "", 3), run("'-'", "", 4), run("'4'", "", 5),
      run("'1'", "41")},
     1},
    {"split_then_flushed_as_text", 0x400, {run("'IL--4'", "", 5), flush("'IL--4'")}, 0},
    // A broken candidate's first code goes out; the codes after it and the
    // new input are examined again, as in one call.
    {"waiting_then_a_new_candidate", 0x400, {run("'IL'", "", 2), run("'IL--41'", "'IL' 41")}, 1},
    {"cut_before_a_new_candidate",
     0x400,
     {run("'ABCDIL--'", "'ABCD'", 4), run("'IL--4A'", "'IL--' 4A")},
     1},
    {"ni_cut_before_a_new_candidate",
     0x2000,
     {run("'NI--'", "", 4), run("'NI--4A'", "'NI--' 4A")},
     1},
    {"waiting_code_begins_the_other_prefix",
     0x2400,
     {run("'NI'", "", 2), run("'L--41'", "'N' 41")},
     1},
    {"waiting_then_odd_byte",
     0x400,
     {run("'IL'", "", 2), run_fail("00", big, "", EINVAL, 1, 2), run("00 2D '-41'", "41")},
     1},
    {"waiting_then_korean",
     0x400,
     {run("'IL'", "", 2), run("AC 00", "'IL' 1B 24 29 43 0E 30 21")},
     0},
    {"waiting_codes_need_room",
     0x400,
     {run("'IL'", "", 2), run_fail("'x'", 0, "", E2BIG, 2, 2),
      run_fail("'x'", 1, "'I'", E2BIG, 2, 1), run("'x'", "'Lx'")},
     0},
    {"flush_needs_room_for_waiting_codes",
     0x400,
     {run("'IL--'", "", 4), flush_fail(3, 4), flush("'IL--'", 4)},
     0},
    // A reset ends the stream: without output the waiting codes are dropped.
    {"reset_without_output_drops_waiting_codes",
     0x400,
     {run("'IL--'", "", 4), reset_only(0), run("'41'", "'41'")},
     0},
    {"reset_without_output_ends_the_candidate",
     0x400,
     {run("'IL--4'", "", 5), reset_only(0), run("'1x'", "'1x'")},
     0},
    // Flag changes while codes wait: the next call writes them first.
    {"both_bits_cleared_codes_written_first",
     0x400,
     {run("'IL'", "", 2), set(0, 2), run("'x'", "'ILx'"), run("'--41'", "'--41'"), flush("")},
     0},
    {"bits_cleared_text_keeps_its_order",
     0x400,
     {run("'IL--4'", "", 5), set(0, 5), run("'xyz'", "'IL--4xyz'"), flush("")},
     0},
    {"bits_cleared_call_without_input_writes_them",
     0x400,
     {run("'IL--4'", "", 5), set(0, 5), run("", "'IL--4'"), flush("")},
     0},
    {"candidate_bit_cleared_codes_written",
     0x2400,
     {run("'IL'", "", 2), set(0x2000, 2), run("'x'", "'ILx'")},
     0},
    {"ni_candidate_bit_cleared_codes_written",
     0x2400,
     {run("'NI'", "", 2), set(0x400, 2), run("'--41'", "'NI--41'")},
     0},
};

class HexRestore : public ::testing::TestWithParam<hex_case> {};

TEST_P(HexRestore, StepByStep) {
  const hex_case &c = GetParam();
  converter conv(c.flags);
  int n = 0;
  for (const hex_step &s : c.steps) {
    SCOPED_TRACE("step " + std::to_string(n++));
    call_result r{};
    switch (s.what) {
      case hex_step::convert:
        r = conv.convert(spell(s.input, true), s.room);
        break;
      case hex_step::flush:
        r = conv.reset(s.room);
        break;
      case hex_step::reset_without_output:
        r = conv.reset(0, false);
        break;
      case hex_step::set_flags: {
        int arg = static_cast<int>(s.flags);
        ASSERT_EQ(_icv_iconvctl(conv.cd(), ICVCTL_SET_FLAGS, &arg), 0);
        r.result = 0;
        break;
      }
    }
    EXPECT_EQ(to_hex(r.out), to_hex(spell(s.output)));
    EXPECT_EQ(r.result, s.result);
    if (s.result == failed) {
      EXPECT_EQ(r.err, s.err);
    }
    EXPECT_EQ(r.in_left, s.in_left);
    EXPECT_EQ(conv.state()->hex_restore_len, s.waiting);
  }
  EXPECT_EQ(conv.state()->hex_restored, c.restored);
}

INSTANTIATE_TEST_SUITE_P(Ucs2beToIso2022kr, HexRestore, ::testing::ValuesIn(hex_cases),
                         case_name<hex_case>);

// ---------------------------------------------------------------------------
// Round trip through hex text, UCS-2BE to UCS-2BE

uint16_t unit_at(const bytes &b, size_t i) {
  return static_cast<uint16_t>((b[i] << 8) | b[i + 1]);
}

bool is_hex_digit(uint16_t u) {
  return (u >= '0' && u <= '9') || (u >= 'A' && u <= 'F') || (u >= 'a' && u <= 'f');
}

// Whether six units from i read "IL--" and two hex digits.
bool hex_sequence_at(const std::vector<uint16_t> &u, size_t i) {
  return i + 6 <= u.size() && u[i] == 'I' && u[i + 1] == 'L' && u[i + 2] == '-' &&
         u[i + 3] == '-' && is_hex_digit(u[i + 4]) && is_hex_digit(u[i + 5]);
}

// Random UCS-2BE units, rich in hex-text material and illegal units.
bytes random_units(rng &r, bool restorable) {
  static constexpr std::string_view digits = "0123456789ABCDEFabcdef";
  static const mix m = {
      unit(8, 'I'), unit(6, 'L'), unit(8, '-'), char_of(10, digits),
      // "IL--" and at most one digit: a candidate that breaks late.
      sequence(4, {text_of(1, {"IL--"}), char_of(1, digits)}), text_of(4, {"IL--"}),
      sequence(2, {text_of(1, {"IL--"}), char_of(1, digits), char_of(1, digits)}),
      sequence(2, {text_of(1, {"NI--"}), char_of(1, digits), char_of(1, digits)}),
      range(6, 0, 0x7F), range(8, 0x80, 0xFFFF, true), unit(4, 0xAC00), unit(2, 0x00E9),
      range(16, 0xD800, 0xDFFF), unit(6, 0xFFFE), unit(6, 0xFFFF), unit(8, byte_order_mark)};
  const std::vector<uint32_t> drawn = icv::test::random_units(r, r.in(0, 30), m);
  const std::vector<uint16_t> units(drawn.begin(), drawn.end());
  if (restorable) {
    // The restoring converter would turn hex text that is already in the
    // input into a byte as well, and the byte-order marks vanish: keep only
    // inputs whose text without them holds no such sequence.
    std::vector<uint16_t> kept;
    for (uint16_t u : units)
      if (u != 0xFEFF) kept.push_back(u);
    for (size_t i = 0; i < kept.size(); ++i)
      if (hex_sequence_at(kept, i)) return random_units(r, restorable);
  }
  bytes b;
  for (uint16_t u : units) {
    b.push_back(static_cast<unsigned char>(u >> 8));
    b.push_back(static_cast<unsigned char>(u));
  }
  return b;
}

bytes without_boms(const bytes &in) {
  bytes out;
  for (size_t i = 0; i + 1 < in.size(); i += 2)
    if (unit_at(in, i) != 0xFEFF) out.insert(out.end(), in.begin() + i, in.begin() + i + 2);
  return out;
}

// One conversion call over all of `in` with ample room, then a flush.
bytes one_call(converter &c, const bytes &in) {
  const call_result r = c.convert(in, in.size() * 16 + 64);
  EXPECT_NE(r.result, failed) << "errno " << r.err;
  EXPECT_EQ(r.in_left, 0u);
  const call_result f = c.reset(64);
  EXPECT_EQ(f.result, 0u);
  return cat(r.out, f.out);
}

// Converts `in` in random pieces, cut at even offsets that `may_cut`
// accepts, each piece with random output rooms of 1 to `max_room` bytes
// and retried after E2BIG, then flushes (stream.hpp).
template <class CutRule>
bytes chunked(converter &c, const bytes &in, rng &rng, size_t max_room, CutRule may_cut) {
  std::vector<size_t> ends;
  for (size_t i = 2; i < in.size(); i += 2)
    if (rng.below(3) == 0 && may_cut(in, i)) ends.push_back(i);
  ends.push_back(in.size());
  struct at_ends {
    size_t piece(size_t at, size_t left) {
      while (*end <= at) ++end;
      return std::min(*end - at, left);
    }
    size_t room() { return r.in(1, static_cast<uint32_t>(max_room)); }
    const size_t *end;
    icv::test::rng &r;
    size_t max_room;
  };
  const stream s =
      run_stream(c.cd(), _icv_iconv, in, c.checked().traits(), at_ends{ends.data(), rng, max_room});
  EXPECT_EQ(s.final_err, 0) << "at offset " << s.stopped;
  EXPECT_EQ(s.stopped, in.size());
  return s.out;
}

bool anywhere(const bytes &, size_t) {
  return true;
}

TEST(IdenticalDescriptor, HexTextRestoresTheIllegalBytes) {
  rng rng(424242);
  size_t with_illegal = 0;
  for (int n = 0; n < 3000; ++n) {
    const bytes in = random_units(rng, true);
    SCOPED_TRACE("input " + to_hex(in));
    converter to_text(GENERIC_ILLEGAL_TO_HEX, &ucs2be_desc, &ucs2be_desc);
    converter to_text_once(GENERIC_ILLEGAL_TO_HEX, &ucs2be_desc, &ucs2be_desc);
    converter restore(GENERIC_ILLEGAL_FROM_HEX, &ucs2be_desc, &ucs2be_desc);
    converter restore_once(GENERIC_ILLEGAL_FROM_HEX, &ucs2be_desc, &ucs2be_desc);

    const bytes text = chunked(to_text, in, rng, 32, anywhere);
    ASSERT_EQ(to_hex(text), to_hex(one_call(to_text_once, in)));
    const bytes back = chunked(restore, text, rng, 9, anywhere);
    ASSERT_EQ(to_hex(back), to_hex(without_boms(in)));
    ASSERT_EQ(to_hex(one_call(restore_once, text)), to_hex(back));
    if (text.size() != without_boms(in).size()) ++with_illegal;
  }
  EXPECT_GT(with_illegal, 1500u) << "too few inputs with illegal units";
}

// The restoring converter gives the bytes of one call whatever the pieces
// and output rooms, for text that holds complete, broken and split hex
// sequences.
struct target_case {
  const char *name;
  const encoding_desc *target;
};

void PrintTo(const target_case &c, std::ostream *os) {
  *os << c.name;
}

const target_case restore_targets[] = {{"to_ucs2be", &ucs2be_desc},
                                       {"to_iso2022kr", &iso2022kr_desc}};

class RestoreChunking : public ::testing::TestWithParam<target_case> {};

TEST_P(RestoreChunking, ManyCallsEqualOneCall) {
  rng rng(777);
  const uint32_t flags = GENERIC_ILLEGAL_FROM_HEX | GENERIC_ILLEGAL_TO_CHARS;
  size_t restored = 0;
  for (int n = 0; n < 3000; ++n) {
    const bytes in = random_units(rng, false);
    SCOPED_TRACE("input " + to_hex(in));
    converter once(flags, &ucs2be_desc, GetParam().target);
    converter pieces(flags, &ucs2be_desc, GetParam().target);
    const bytes expected = one_call(once, in);
    ASSERT_EQ(to_hex(chunked(pieces, in, rng, 9, anywhere)), to_hex(expected));
    restored += static_cast<size_t>(once.state()->hex_restored);
  }
  EXPECT_GT(restored, 500u) << "too few inputs with a restored byte";
}

INSTANTIATE_TEST_SUITE_P(Ucs2be, RestoreChunking, ::testing::ValuesIn(restore_targets),
                         case_name<target_case>);

// ---------------------------------------------------------------------------
// Hex restoration as a stream, in both directions: the bytes written never
// depend on where the input is cut into calls or on the output room.

// Copies of the descriptors: not the pair compiled directly, so the loop
// runs through the descriptors.
const encoding_desc ucs2be_copy = ucs2be_desc;
const encoding_desc iso2022kr_copy = iso2022kr_desc;

struct pair_case {
  const char *name;
  const encoding_desc *from;
  const encoding_desc *to;
};

void PrintTo(const pair_case &c, std::ostream *os) {
  *os << c.name;
}

const pair_case stream_pairs[] = {
    {"forward_direct", &ucs2be_desc, &iso2022kr_desc},
    {"forward_descriptors", &ucs2be_copy, &iso2022kr_copy},
    {"reverse", &iso2022kr_desc, &ucs2be_desc},
};

bool from_ucs2(const pair_case &p) {
  return p.from == &ucs2be_desc || p.from == &ucs2be_copy;
}

// ASCII text in the pair's source encoding.
bytes source_text(const pair_case &p, std::string_view ascii) {
  return from_ucs2(p) ? u16(ascii) : as_bytes(ascii);
}

// What the pair writes for `spelled`: its characters as the target writes
// ASCII, "{4A}" for a restored byte, which bypasses the target's writer.
bytes target_text(const pair_case &p, std::string_view spelled) {
  bytes out;
  for (size_t i = 0; i < spelled.size(); ++i) {
    if (spelled[i] == '{') {
      out.push_back(static_cast<unsigned char>(
          std::stoi(std::string(spelled.substr(i + 1, 2)), nullptr, 16)));
      i += 3;
    } else {
      if (!from_ucs2(p)) out.push_back(0);
      out.push_back(static_cast<unsigned char>(spelled[i]));
    }
  }
  return out;
}

struct split_step {
  enum kind { piece, reset_without_output, set_flags } what;
  const char *text;
  uint32_t flags;
};

split_step piece(const char *text) {
  return {split_step::piece, text, 0};
}
split_step forget() {
  return {split_step::reset_without_output, "", 0};
}
split_step set_to(uint32_t flags) {
  return {split_step::set_flags, "", flags};
}

struct split_case {
  const char *name;
  uint32_t flags;
  std::vector<split_step> steps;
  const char *output;  // all calls and the final flush, as target_text spells it
  bool as_one_call;    // the pieces are one text, converted alike in one call
};

void PrintTo(const split_case &c, std::ostream *os) {
  *os << c.name;
}

const split_case split_cases[] = {
    {"cut_after_a_prefix", 0x400, {piece("ABCDIL--"), piece("IL--4A")}, "ABCDIL--{4A}", true},
    {"cut_after_a_prefix_ni", 0x2000, {piece("ABNI--"), piece("NI--4A")}, "ABNI--{4A}", true},
    {"cut_after_the_first_of_two", 0x400, {piece("aaIL--"), piece("IL--41")}, "aaIL--{41}", true},
    {"cut_inside_the_first_of_two", 0x400, {piece("IL-"), piece("-IL--41")}, "IL--{41}", true},
    {"cut_after_two_letters", 0x400, {piece("IL"), piece("IL--41")}, "IL{41}", true},
    {"waiting_letter_begins_the_other_prefix",
     0x2400,
     {piece("NI"), piece("L--41")},
     "N{41}",
     true},
    {"waiting_letter_begins_the_same_prefix",
     0x2400,
     {piece("NIL-"), piece("-41x")},
     "N{41}x",
     true},
    {"one_character_per_call",
     0x400,
     {piece("I"), piece("L"), piece("-"), piece("-"), piece("4"), piece("1")},
     "{41}",
     true},
    {"candidate_breaks_at_the_last_digit",
     0x400,
     {piece("IL--4"), piece("IL--4"), piece("1")},
     "IL--4{41}",
     true},
    {"flushed_as_text", 0x400, {piece("xIL--4")}, "xIL--4", true},
    // A reset without output ends the stream.
    {"reset_drops_what_waits", 0x400, {piece("IL--4"), forget(), piece("1x")}, "1x", false},
    {"reset_then_a_new_candidate", 0x400, {piece("IL-"), forget(), piece("IL--42")}, "{42}", false},
    // Clearing the restoration bits keeps the text in order.
    {"bits_cleared", 0x400, {piece("IL--4"), set_to(0), piece("xyz")}, "IL--4xyz", false},
    {"own_bit_cleared", 0x2400, {piece("NI--4"), set_to(0x400), piece("1")}, "NI--41", false},
    {"other_bit_cleared", 0x2400, {piece("NI--4"), set_to(0x2000), piece("1")}, "{41}", false},
    {"waiting_letter_keeps_its_bit",
     0x2400,
     {piece("NI"), set_to(0x400), piece("L--41")},
     "N{41}",
     false},
};

class StreamSplits : public ::testing::TestWithParam<std::tuple<pair_case, split_case>> {};

TEST_P(StreamSplits, GiveTheTableOutput) {
  const auto &[p, c] = GetParam();
  converter conv(c.flags, p.from, p.to);
  bytes out;
  std::string whole;
  for (const split_step &s : c.steps) {
    switch (s.what) {
      case split_step::piece: {
        const call_result r = conv.convert(source_text(p, s.text));
        EXPECT_EQ(r.result, 0u) << "errno " << r.err;
        out = cat(out, r.out);
        whole += s.text;
        break;
      }
      case split_step::reset_without_output:
        EXPECT_EQ(conv.reset(0, false).result, 0u);
        EXPECT_EQ(conv.state()->hex_restore_len, 0u);
        break;
      case split_step::set_flags: {
        int arg = static_cast<int>(s.flags);
        ASSERT_EQ(_icv_iconvctl(conv.cd(), ICVCTL_SET_FLAGS, &arg), 0);
        break;
      }
    }
  }
  const call_result f = conv.reset(64);
  EXPECT_EQ(f.result, 0u);
  out = cat(out, f.out);
  EXPECT_EQ(to_hex(out), to_hex(target_text(p, c.output)));
  if (c.as_one_call) {
    converter once(c.flags, p.from, p.to);
    EXPECT_EQ(to_hex(out), to_hex(convert_all(once, source_text(p, whole))));
  }
}

INSTANTIATE_TEST_SUITE_P(Pairs, StreamSplits,
                         ::testing::Combine(::testing::ValuesIn(stream_pairs),
                                            ::testing::ValuesIn(split_cases)),
                         [](const auto &param_info) {
                           return std::string(std::get<0>(param_info.param).name) + "_" +
                                  std::get<1>(param_info.param).name;
                         });

// Random text of hex-text material: "IL--" and "NI--", their beginnings,
// hex digits, other letters, Hangul; for UCS-2 byte-order marks and
// illegal units, for ISO-2022-KR stray shift bytes, designators and illegal
// bytes, also inside a hex text.
bytes random_stream_text(::icv::test::rng &rng, bool ucs2) {
  static const char *const pieces[] = {"IL--41", "NI--c8", "IL--", "NI--", "IL--4", "NI--F", "IL-",
                                       "IL",     "I",      "NI-",  "NI",   "N",     "-",     "4",
                                       "1",      "c",      "F",    "g",    "x",     "L"};
  static const uint32_t hangul[] = {0xAC00, 0xB098};  // KS X 1001 30 21 and 33 2A
  static const unsigned char hangul_iso[][2] = {{0x30, 0x21}, {0x33, 0x2A}};
  bytes out;
  bool so = false;
  bool designated = false;
  auto ascii = [&](char c) {
    if (ucs2) {
      out.push_back(0);
    } else if (so) {
      out.push_back(0x0F);
      so = false;
    }
    out.push_back(static_cast<unsigned char>(c));
  };
  const size_t items = 1 + rng() % 24;
  for (size_t k = 0; k < items; ++k) {
    const int r = static_cast<int>(rng.below(100));
    if (r < 70) {
      for (const char *q = pieces[rng() % std::size(pieces)]; *q; ++q) ascii(*q);
    } else if (r < 80) {
      const size_t h = rng() % 2;
      if (ucs2) {
        out.push_back(static_cast<unsigned char>(hangul[h] >> 8));
        out.push_back(static_cast<unsigned char>(hangul[h]));
      } else {
        if (!designated) out.insert(out.end(), {0x1B, 0x24, 0x29, 0x43});
        designated = true;
        if (!so) out.push_back(0x0E);
        so = true;
        out.insert(out.end(), hangul_iso[h], hangul_iso[h] + 2);
      }
    } else if (r < 94) {
      if (ucs2) {
        out.insert(out.end(), {0xFE, 0xFF});  // a byte-order mark: no character
      } else {
        static const bytes stray[] = {{0x0F}, {0x0E, 0x0F}, {0x1B, 0x24, 0x29, 0x43}};
        const bytes &b = stray[rng() % std::size(stray)];
        if (!so) out.insert(out.end(), b.begin(), b.end());
      }
    } else if (ucs2) {
      out.insert(out.end(), {0xD8, 0x00});
    } else {
      out.push_back(0x80);
    }
  }
  return out;
}

// How a text went through a converter: the bytes written (flush included)
// and the error that stopped it before the end (EILSEQ), if any.
struct streamed {
  bytes out;
  int err = 0;
};

// Converts `text` in pieces of 1 to `max_piece` bytes, cut anywhere, with
// 0 to `max_room` bytes of output per call; a character cut by a piece's
// end (EINVAL) is given again with the next piece, E2BIG is retried with
// more room after a call that got nowhere; then flushes likewise.
streamed stream_through(converter &c, const bytes &text, ::icv::test::rng &rng, size_t max_piece,
                        size_t max_room) {
  streamed s;
  size_t at = 0;
  size_t end = 0;
  size_t grow = 0;
  for (int calls = 0; at < text.size(); ++calls) {
    if (calls > 100000) {
      ADD_FAILURE() << "no progress at offset " << at;
      return s;
    }
    if (at == end) end = std::min(text.size(), end + 1 + rng() % max_piece);
    const call_result r = c.convert(text.data() + at, end - at, rng() % (max_room + 1) + grow);
    s.out = cat(s.out, r.out);
    const size_t consumed = end - at - r.in_left;
    at += consumed;
    grow = r.result == failed && consumed == 0 && r.out.empty() ? grow + 1 : 0;
    if (r.result != failed) continue;
    if (r.err == E2BIG) continue;
    if (r.err == EINVAL && end < text.size()) {
      end = std::min(text.size(), end + 1 + rng() % max_piece);
      continue;
    }
    s.err = r.err;
    break;
  }
  for (size_t room = 0;; ++room) {
    const call_result f = c.reset(room);
    s.out = cat(s.out, f.out);
    if (f.result == 0) break;
    if (f.err != E2BIG || room > 64) {
      ADD_FAILURE() << "flush failed, errno " << f.err;
      break;
    }
  }
  return s;
}

class StreamProperty : public ::testing::TestWithParam<pair_case> {};

TEST_P(StreamProperty, PiecesAndRoomsGiveTheBytesOfOneCall) {
  const pair_case &p = GetParam();
  const uint32_t restore_bits[] = {GENERIC_ILLEGAL_FROM_HEX, GENERIC_NON_ID_FROM_HEX,
                                   GENERIC_FROM_HEX_MASK};
  const uint32_t other_bits[] = {0,
                                 GENERIC_ILLEGAL_TO_CHARS,
                                 GENERIC_ILLEGAL_TO_HEX,
                                 GENERIC_NON_ID_TO_HEX,
                                 GENERIC_TO_HEX_MASK,
                                 GENERIC_TO_HEX_MASK | GENERIC_ILLEGAL_TO_CHARS};
  ::icv::test::rng rng(1313);
  size_t restored = 0;
  size_t differs_from_text = 0;
  for (uint32_t restore : restore_bits) {
    for (uint32_t other : other_bits) {
      const uint32_t flags = restore | other;
      for (int n = 0; n < 200; ++n) {
        const bytes text = random_stream_text(rng, from_ucs2(p));
        SCOPED_TRACE("flags " + std::to_string(flags) + ", input " + to_hex(text));
        converter once(flags, p.from, p.to);
        ::icv::test::rng whole_rng(0);
        const streamed one = stream_through(once, text, whole_rng, text.size() + 1, 1 << 16);
        restored += static_cast<size_t>(once.state()->hex_restored);
        for (int round = 0; round < 4; ++round) {
          converter pieces(flags, p.from, p.to);
          const streamed got = stream_through(pieces, text, rng, 1 + round * 3, 2 + round * 4);
          ASSERT_EQ(to_hex(got.out), to_hex(one.out)) << "round " << round;
          ASSERT_EQ(got.err, one.err);
        }
        converter plain(other, p.from, p.to);
        ::icv::test::rng plain_rng(0);
        differs_from_text +=
            stream_through(plain, text, plain_rng, text.size() + 1, 1 << 16).out != one.out;
      }
    }
  }
  EXPECT_GT(restored, 300u) << "too few texts with a restored byte";
  EXPECT_GT(differs_from_text, 300u);
}

INSTANTIATE_TEST_SUITE_P(Pairs, StreamProperty, ::testing::ValuesIn(stream_pairs),
                         case_name<pair_case>);

}  // namespace
}  // namespace icv::test
