// SPDX-License-Identifier: MIT
// Transliteration through the outside library, and composition tables.
#include <gtest/gtest.h>

#include <string>

#include "test_support.hpp"

namespace icv::test {
namespace {

// Path of one numbered fake library: fake(3) ends in "/fake_translit_3.so". The number selects the
// library behaviour a case runs against.
std::string fake(int kind) {
  return std::string(ICV_FAKE_TRANSLIT_DIR) + "/fake_translit_" + std::to_string(kind) + ".so";
}

struct translit_case {
  const char *name;
  std::string library;  // empty: none installed
  uint32_t flags;
  const char *input;
  const char *output;
  // Expected return value of the conversion call. Each input with one character the target lacks
  // gives 2, whatever replaces it; the illegal D8 00 gives 0.
  size_t result;
};

// Output bytes include the shifts. In the make-up case, 1B 24 29 43 designates the two-byte set,
// 0E shifts out, four two-byte codes follow, and 0F shifts back before 42.
const translit_case translit_cases[] = {
    {"real_library_strips_the_accent", ICV_REAL_TRANSLIT, GENERIC_NON_ID_TRANSLIT, "00 E9", "65",
     2},
    // 똠 (U+B620) in KS X 1001's make-up form: filler, ㄸ, ㅗ, ㅁ.
    {"real_library_makes_up_a_syllable", ICV_REAL_TRANSLIT, GENERIC_NON_ID_TRANSLIT,
     "00 41 B6 20 00 42", "41 1B 24 29 43 0E 24 54 24 28 24 47 24 31 0F 42", 2},
    {"drop_wins_over_translit", ICV_REAL_TRANSLIT, GENERIC_NON_ID_TRANSLIT | GENERIC_NON_ID_DROP,
     "00 E9", "", 2},
    {"hex_wins_over_translit", ICV_REAL_TRANSLIT, GENERIC_NON_ID_TRANSLIT | GENERIC_NON_ID_TO_HEX,
     "00 E9", "4E 49 2D 2D 30 30 4E 49 2D 2D 45 39", 2},
    {"flag_off_library_unused", ICV_REAL_TRANSLIT, 0, "00 E9", "3F", 2},
    {"no_library_gives_question_mark", "", GENERIC_NON_ID_TRANSLIT, "00 E9", "3F", 2},
    {"library_knows_nothing", fake(1), GENERIC_NON_ID_TRANSLIT, "00 E9", "3F", 2},
    {"empty_replacement_writes_nothing", fake(2), GENERIC_NON_ID_TRANSLIT, "00 E9 00 41", "41", 2},
    {"replacement_target_lacks", fake(3), GENERIC_NON_ID_TRANSLIT, "00 E9", "3F", 2},
    {"oversized_length_is_a_failure", fake(4), GENERIC_NON_ID_TRANSLIT, "00 E9", "3F", 2},
    {"ragged_length_is_a_failure", fake(5), GENERIC_NON_ID_TRANSLIT, "00 E9", "3F", 2},
    {"fake_maps_e_acute", fake(6), GENERIC_NON_ID_TRANSLIT, "00 E9", "65", 2},
    {"full_buffer_is_accepted", fake(6), GENERIC_NON_ID_TRANSLIT, "D7 A3",
     "78 78 78 78 78 78 78 78 78 78 78 78 78 78 78 78", 2},
    {"illegal_input_is_not_transliterated", fake(6),
     GENERIC_NON_ID_TRANSLIT | GENERIC_ILLEGAL_TO_CHARS, "D8 00", "3F", 0},
};

class Transliteration : public ::testing::TestWithParam<translit_case> {};
// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of the case
// type; failures then print the case name instead of raw bytes.
void PrintTo(const translit_case &c, std::ostream *os) {
  *os << c.name;
}

TEST_P(Transliteration, OutputAndCount) {
  const translit_case &c = GetParam();
  // An empty library becomes a path that does not exist, so the open finds nothing to load.
  converter conv(c.flags, &ucs2be_desc, &iso2022kr_desc,
                 c.library.empty() ? "/nonexistent/cjkv_translit.so.1" : c.library.c_str());
  // Checked before converting because a library that failed to load would also give 3F, and the
  // cases expecting 3F from a loaded library would pass for the wrong reason.
  if (!c.library.empty()) {
    ASSERT_NE(conv.state()->transliterate_fn, nullptr) << c.library;
  }
  const call_result r = conv.convert(hex(c.input));
  const call_result f = conv.reset(16);
  EXPECT_EQ(to_hex(cat(r.out, f.out)), to_hex(hex(c.output)));
  EXPECT_EQ(r.result, c.result);
}

// GoogleTest requires unique names of letters, digits and underscores here, so new table rows must
// keep to that.
INSTANTIATE_TEST_SUITE_P(Ucs2beToIso2022kr, Transliteration, ::testing::ValuesIn(translit_cases),
                         case_name<translit_case>);

// One converter serves the whole loop and is never reset, so its shift state carries over. The
// first made-up syllable yields 5 + 8 bytes, each later one just 8.
TEST(Transliteration, EveryMissingSyllableComesOutAsFourKsX1001Codes) {
  converter conv(GENERIC_NON_ID_TRANSLIT, &ucs2be_desc, &iso2022kr_desc, ICV_REAL_TRANSLIT);
  int made_up = 0;
  for (uint32_t u = 0xAC00; u <= 0xD7A3; ++u) {
    uint32_t inc;
    if (iso2022kr_desc.ucs4_to_inc(&inc, &u, 4) == 4) continue;  // KS X 1001 has it
    const bytes in = {static_cast<unsigned char>(u >> 8), static_cast<unsigned char>(u)};
    const call_result r = conv.convert(in, 64);
    ASSERT_EQ(r.result, 2u);
    // Inside SO after the first syllable: four two-byte codes of row 0x24 (jamo).
    const bytes &o = r.out;
    const size_t skip = made_up == 0 ? 5 : 0;  // designator and SO before the first
    ASSERT_EQ(o.size(), skip + 8) << std::hex << u;
    // Steps over lead bytes only; the trail bytes differ by jamo, apart from the filler checked
    // below.
    for (size_t i = skip; i < o.size(); i += 2) ASSERT_EQ(o[i], 0x24) << std::hex << u;
    EXPECT_EQ(o[skip + 1], 0x54) << "starts with the filler";
    ++made_up;
  }
  // The exact count, 8817, catches a change in the mapping table, since a syllable that gained a
  // code would just be skipped above. 11172 is the size of the range AC00 to D7A3.
  EXPECT_EQ(made_up, 11172 - 2350 - 5);
}

// ---------------------------------------------------------------------------
// Composition

const compose_entry input_table[] = {
    {{'A', 'B'}, 2, 0xAC00},  // "AB" reads as 가
    {{'X'}, 1, 0xAC01},       // "X" alone hides the longer entry below
    {{'X', 'Y'}, 2, 0xAC02},
    {{'P', 'Q', 'R'}, 3, 0xB098},  // "PQR" reads as 나
};

struct compose_case {
  const char *name;
  std::vector<const char *> calls;  // each call's input, as ASCII text
  const char *output;               // all calls and a final flush
};

// In "PQX" the X breaks the wait for R, so P and Q come out as plain 50 51, and X then matches its
// own entry and becomes 30 22.
const compose_case compose_cases[] = {
    {"match", {"AB"}, "1B 24 29 43 0E 30 21 0F"},
    {"no_entry_is_plain_text", {"AC"}, "41 43"},
    {"prefix_broken_by_next_character", {"PQX"}, "50 51 1B 24 29 43 0E 30 22 0F"},
    {"shorter_entry_hides_longer", {"XY"}, "1B 24 29 43 0E 30 22 0F 59"},
    {"prefix_waits_across_calls", {"A", "B"}, "1B 24 29 43 0E 30 21 0F"},
    {"long_prefix_waits_across_calls", {"P", "Q", "R"}, "1B 24 29 43 0E 33 2A 0F"},
    {"waiting_prefix_flushed_by_reset", {"PQ"}, "50 51"},
    {"waiting_prefix_that_breaks_is_written", {"P", "Z"}, "50 5A"},
};

class Composition : public ::testing::TestWithParam<compose_case> {};
void PrintTo(const compose_case &c, std::ostream *os) {
  *os << c.name;
}

TEST_P(Composition, InputSequencesReadAsOneCode) {
  const compose_case &c = GetParam();
  converter conv;
  // The table is installed directly in the open state and must be in place before the first
  // conversion. Kind 0 matches sequences in the input; the output test below uses 1.
  conv.state()->compose_tbl = input_table;
  conv.state()->compose_tbl_len = std::size(input_table);
  conv.state()->compose_kind = 0;
  bytes out;
  for (const char *text : c.calls) {
    const call_result r = conv.convert(u16(text));
    EXPECT_EQ(r.result, 0u) << text;
    // Even a call ending in a partial sequence consumes all its input: the prefix waits in the
    // converter, not in the caller's buffer.
    EXPECT_EQ(r.in_left, 0u) << text;
    out = cat(out, r.out);
  }
  // The flush writes a prefix still waiting, such as 50 51 for "PQ", and the closing 0F.
  out = cat(out, conv.reset(16).out);
  EXPECT_EQ(to_hex(out), to_hex(hex(c.output)));
}

INSTANTIATE_TEST_SUITE_P(Ucs2beToIso2022kr, Composition, ::testing::ValuesIn(compose_cases),
                         case_name<compose_case>);

// Output expansion: target codes from 0xFFFF0000 up stand for sequences.
int map_to_composed(uint32_t *codes, uint32_t inc) {
  // Z maps to a code that output_table lists, W to one it does not; other codes pass unchanged.
  codes[0] = inc == 'Z' ? 0xFFFF0001 : inc == 'W' ? 0xFFFF0002 : inc;
  return 1;
}

const compose_entry output_table[] = {
    {{0x3021, 0x41}, 2, 0xFFFF0001},  // 가, then "A"
};

TEST(Composition, TargetCodesExpandAndUnknownOnesVanish) {
  converter conv;
  conv.state()->inc_map_fn = map_to_composed;
  conv.state()->compose_tbl = output_table;
  conv.state()->compose_tbl_len = std::size(output_table);
  conv.state()->compose_kind = 1;
  const call_result r = conv.convert(u16("bZWc"));
  EXPECT_EQ(r.result, 0u);
  // Z expands to 30 21 in the two-byte set, then 0F and 41. W leaves no bytes and does not raise
  // the result above 0.
  EXPECT_EQ(to_hex(cat(r.out, conv.reset(4).out)), "62 1B 24 29 43 0E 30 21 0F 41 63");
}

TEST(Composition, ModuleConvertersNeverCompose) {
  void *cd = _icv_open(nullptr);
  ASSERT_NE(cd, failed_open);
  EXPECT_EQ(static_cast<generic_iconv_state *>(cd)->compose_tbl, nullptr);
  _icv_close(cd);
}

}  // namespace
}  // namespace icv::test
