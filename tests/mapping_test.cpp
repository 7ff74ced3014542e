// SPDX-License-Identifier: MIT
// The KS X 1001 mapping of the writer side, checked code point by code
// point against glibc's own EUC-KR encoder.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>

#include "ISO2022-KR.hpp"
#include "glibc_iconv.hpp"
#include "test_support.hpp"

namespace icv::test {
namespace {

using iso2022kr::ucs4_to_iso2022kr_inc;

// glibc's EUC-KR code of one BMP value, 0 when it has none (or only a
// single byte).
uint32_t glibc_euc(const glibc_iconv &cd, uint32_t u) {
  // The value goes in as four big-endian bytes with the upper two fixed at zero, so `u` must not
  // exceed 0xFFFF: U+AC00 is sent as 00 00 AC 00.
  const bytes in = {0, 0, static_cast<unsigned char>(u >> 8), static_cast<unsigned char>(u)};
  const std::optional<bytes> out = cd.convert(in);
  if (!out || out->size() != 2) return 0;
  return (uint32_t{(*out)[0]} << 8) | (*out)[1];
}

// Passes one UCS-4 value, four bytes long, to the writer's table. The tests below expect 4 when
// the value has a code, with the seven-bit code in `*inc`, and 0 when it has none, with `*inc`
// left as it was.
int32_t map(uint32_t u, uint32_t *inc) {
  return ucs4_to_iso2022kr_inc(inc, &u, 4);
}

// glibc's decoding of an EUC-KR code, 0 when it has none.
uint32_t glibc_unicode(uint32_t euc) {
  // Static, so the converter is opened on the first call and reused for the thousands of codes the
  // sweep below looks up.
  static const glibc_iconv cd("UCS-4BE", "EUC-KR");
  const bytes in = {static_cast<unsigned char>(euc >> 8), static_cast<unsigned char>(euc)};
  const std::optional<bytes> out = cd.convert(in);
  if (!out || out->size() != 4) return 0;
  // Only the low two bytes are read, so the result is right for BMP characters only.
  return (uint32_t{(*out)[2]} << 8) | (*out)[3];
}

// Where this table and glibc's encoder part ways on purpose.
enum class expected_difference {
  // Both sides give the same code, or neither has one.
  none,
  unicode_1_1_twin,
  row_c9_syllable,
  user_defined,
  // The one case the other way round: glibc has a code and this table has none.
  glibc_only
};

// Chooses the category from the value alone, before either result is looked at, so a difference
// outside these ranges lands in `none` and fails the sweep.
expected_difference difference_for(uint32_t u) {
  if (u >= 0x3400 && u <= 0x3D2D) return expected_difference::unicode_1_1_twin;
  if (u == 0xB894 || u == 0xC330 || u == 0xC3BC || u == 0xC4D4 || u == 0xCB2C)
    return expected_difference::row_c9_syllable;
  // These are 188 values, two rows of 94 codes: U+F700 to U+F75D fill row 0xC9 and U+F75E to
  // U+F7BB row 0xFE.
  if (u >= 0xF700 && u <= 0xF7BB) return expected_difference::user_defined;
  if (u == 0x327E) return expected_difference::glibc_only;  // added to KS X 1001 in 2002
  return expected_difference::none;
}

TEST(Mapping, EveryBmpValueAgreesWithGlibcExceptTheDocumentedAdditions) {
  const glibc_iconv cd("EUC-KR", "UCS-4BE");
  ASSERT_TRUE(cd.ok());
  int twins = 0, row_c9 = 0, user_defined = 0;
  // Starts above ASCII, where glibc writes a single byte that `glibc_euc` reports as 0 although
  // `map` does find a code.
  for (uint32_t u = 0x80; u <= 0xFFFF; ++u) {
    // Surrogates are not characters, so neither encoder has anything to compare for them.
    if (u >= 0xD800 && u <= 0xDFFF) continue;
    uint32_t inc = 0;
    const int32_t r = map(u, &inc);
    // The table holds seven-bit codes; setting both high bits gives the EUC-KR form, so 0x3021
    // becomes 0xB0A1. 0 can then only mean that there is no mapping.
    const uint32_t ours = r == 4 ? (inc | 0x8080) : 0;
    ASSERT_TRUE(r == 4 || r == 0) << std::hex << u;
    uint32_t theirs = glibc_euc(cd, u);
    // glibc also encodes a few look-alikes one way only (U+20A9 WON SIGN
    // to the code of U+FFE6); the table maps each code from one value.
    if (theirs != 0 && glibc_unicode(theirs) != u) theirs = 0;
    switch (difference_for(u)) {
      case expected_difference::none:
        ASSERT_EQ(ours, theirs) << "U+" << std::hex << u;
        break;
      case expected_difference::unicode_1_1_twin:
        ASSERT_EQ(theirs, 0u);
        ASSERT_NE(ours, 0u) << "U+" << std::hex << u;
        ++twins;
        break;
      case expected_difference::row_c9_syllable:
        ASSERT_EQ(theirs, 0u);
        ASSERT_EQ(ours >> 8, 0xC9u);
        ++row_c9;
        break;
      case expected_difference::user_defined:
        ASSERT_EQ(theirs, 0u);
        ASSERT_TRUE((ours >> 8) == 0xC9 || (ours >> 8) == 0xFE) << std::hex << u;
        ++user_defined;
        break;
      case expected_difference::glibc_only:
        ASSERT_NE(theirs, 0u);
        ASSERT_EQ(ours, 0u);
        break;
    }
  }
  // The totals pin the ranges in `difference_for`: U+3400 to U+3D2D is 2350 values.
  EXPECT_EQ(twins, 2350);
  EXPECT_EQ(row_c9, 5);
  EXPECT_EQ(user_defined, 188);
}

TEST(Mapping, TwinsMapToTheCodeOfTheirModernSyllable) {
  // U+3400+n is the n-th KS X 1001 Hangul syllable in code order.
  const glibc_iconv cd("UCS-4BE", "EUC-KR");
  ASSERT_TRUE(cd.ok());
  uint32_t n = 0;
  for (uint32_t first = 0xB0; first <= 0xC8; ++first) {
    // `n` runs on across the rows and is not reset, since the twins are numbered through. B0 A1 is
    // n = 0, paired with U+3400; C8 FE is n = 2349, paired with U+3D2D.
    for (uint32_t second = 0xA1; second <= 0xFE; ++second, ++n) {
      const bytes in = {static_cast<unsigned char>(first), static_cast<unsigned char>(second)};
      const std::optional<bytes> out = cd.convert(in);
      ASSERT_TRUE(out && out->size() == 4);
      const uint32_t syllable = (uint32_t{(*out)[2]} << 8) | (*out)[3];
      uint32_t a = 0, b = 0;
      ASSERT_EQ(map(syllable, &a), 4);
      ASSERT_EQ(map(0x3400 + n, &b), 4);
      ASSERT_EQ(a, b) << std::hex << syllable;
      // Clearing the high bits turns the EUC-KR code into the table's form, 0xB0A1 into 0x3021, so
      // the twins are checked against the code itself and not just against each other.
      ASSERT_EQ(a, ((first << 8) | second) & 0x7F7F);
    }
  }
  EXPECT_EQ(n, 2350u);
}

struct mapping_case {
  const char *name;
  uint32_t unicode;
  int32_t result;
  // Compared only when `result` is 4; the 0 in the other rows is not an expected output.
  uint32_t inc;
};

// Mostly the edges of the mapped ranges and the values just past them. U+F759 shares 0x497A with
// U+B894: its offset 0x59 added to 0x21 gives 0x7A in row 0x49.
const mapping_case mapping_cases[] = {
    {"nul", 0x0000, 4, 0x00},
    {"del", 0x007F, 4, 0x7F},
    {"first_c1", 0x0080, 0, 0},
    {"nbsp", 0x00A0, 0, 0},
    {"first_entry", 0x00A1, 4, 0x222E},
    {"last_entry", 0xFFE6, 4, 0x235C},
    {"ga", 0xAC00, 4, 0x3021},
    {"ga_twin", 0x3400, 4, 0x3021},
    {"last_twin", 0x3D2D, 4, 0x487E},
    {"last_syllable_absent", 0xD7A3, 0, 0},
    {"hangul_filler", 0x3164, 4, 0x2454},
    {"euro", 0x20AC, 4, 0x2266},
    {"registered", 0x00AE, 4, 0x2267},
    {"compat_ideograph", 0xF900, 4, 0x4B50},
    {"unified_ideograph", 0x4E00, 4, 0x6C69},
    {"row_c9_syllable", 0xB894, 4, 0x497A},
    {"user_defined_twin_of_it", 0xF759, 4, 0x497A},
    {"user_defined_first", 0xF700, 4, 0x4921},
    {"user_defined_end_row_c9", 0xF75D, 4, 0x497E},
    {"user_defined_start_row_fe", 0xF75E, 4, 0x7E21},
    {"user_defined_last", 0xF7BB, 4, 0x7E7E},
    {"past_user_defined", 0xF7BC, 0, 0},
    {"end_of_private_block", 0xF8FF, 0, 0},
    {"bom_value", 0xFEFF, 0, 0},
    {"ffff", 0xFFFF, 0, 0},
    {"beyond_bmp", 0x10000, 0, 0},
    {"far_beyond", 0x7FFFFFFF, 0, 0},
};

class MappingCase : public ::testing::TestWithParam<mapping_case> {};
void PrintTo(const mapping_case &c, std::ostream *os) {
  *os << c.name;
}

TEST_P(MappingCase, ResultAndCode) {
  const mapping_case &c = GetParam();
  // A start value that is no code in the table, so even a stray write of 0 for an unmapped value
  // shows up.
  uint32_t inc = 0xDEADBEEF;
  EXPECT_EQ(map(c.unicode, &inc), c.result);
  EXPECT_EQ(inc, c.result == 4 ? c.inc : 0xDEADBEEF) << "nothing is written without a mapping";
}

INSTANTIATE_TEST_SUITE_P(Ksx1001, MappingCase, ::testing::ValuesIn(mapping_cases),
                         case_name<mapping_case>);

TEST(Mapping, HexDigitHelperAndBytePacking) {
  // Besides the digits, this takes the characters bordering each digit range, and 0x130 and 0x141,
  // whose low bytes are '0' and 'A': a lookup that cut the code to one byte would accept them.
  const std::pair<uint32_t, int32_t> digits[] = {
      {'0', 0},  {'9', 9},  {'A', 10}, {'a', 10}, {'F', 15}, {'f', 15},   {'G', -1},
      {'g', -1}, {'/', -1}, {':', -1}, {'@', -1}, {'`', -1}, {0x130, -1}, {0x141, -1}};
  for (auto [code, value] : digits) EXPECT_EQ(iso2022kr_desc.hex_to_int(code), value) << code;
  for (auto [code, value] : digits) EXPECT_EQ(ucs2be_desc.hex_to_int(code), value) << code;
  const unsigned char one[] = {0x41}, two[] = {0x30, 0x21};
  // The first byte ends up highest: 30 21 packs to 0x3021.
  EXPECT_EQ(mb_to_inc(one, 1), 0x41u);
  EXPECT_EQ(mb_to_inc(two, 2), 0x3021u);
}

TEST(Mapping, Ucs2Slots) {
  uint32_t u = 0;
  size_t len = 0;
  // All ones stands for a slot without a character and must give -1, while U+FFFD just below is an
  // ordinary character that converts both ways.
  EXPECT_EQ(ucs2be_desc.inc_to_ucs4(&u, &len, 0xFFFFFFFF), -1);
  EXPECT_EQ(ucs2be_desc.inc_to_ucs4(&u, &len, 0xFFFD), 4);
  EXPECT_EQ(u, 0xFFFDu);
  EXPECT_EQ(len, 4u);
  // A noncharacter, a surrogate and the first value too large for two bytes: none can be written
  // as UCS-2.
  for (uint32_t v : {0xFFFEu, 0xD800u, 0x10000u}) {
    uint32_t inc = 7;
    EXPECT_EQ(ucs2be_desc.ucs4_to_inc(&inc, &v, 4), 0) << std::hex << v;
  }
  uint32_t fffd = 0xFFFD, inc = 0;
  EXPECT_EQ(ucs2be_desc.ucs4_to_inc(&inc, &fffd, 4), 4);
  EXPECT_EQ(inc, 0xFFFDu);
}

}  // namespace
}  // namespace icv::test
