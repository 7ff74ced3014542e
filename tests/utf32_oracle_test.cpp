// SPDX-License-Identifier: MIT
// UTF-32, UTF-32BE and UTF-32LE against glibc's, ICU's and Python's codecs: every
// BMP value, the ends of the code space and the values that are none, read
// and written, through the engine and the descriptors (with UTF-8 on the
// other side).
//
// Where this project and an oracle differ on purpose, the test names it:
// - U+FEFF stands for nothing here wherever it occurs (as in UTF-16 and
//   UTF-8 here); the oracles keep it as ZERO WIDTH NO-BREAK SPACE.
// - glibc's "UTF-32" reads text without a mark in the machine's order and
//   writes a mark; UTF-32 here is big-endian without a mark, both ways, so
//   glibc's and Python's "UTF-32BE" stand for it.
#include <gtest/gtest.h>
#include <unicode/ucnv.h>

#include <cerrno>
#include <cstdint>
#include <optional>
#include <vector>

#include "byte_text.hpp"
#include "converter.hpp"
#include "glibc_iconv.hpp"
#include "gtest_report.hpp"
#include "python_codec.hpp"
#include "test_support.hpp"

extern "C" const encoding_desc utf8_desc;
extern "C" const encoding_desc utf32_desc;
extern "C" const encoding_desc utf32be_desc;
extern "C" const encoding_desc utf32le_desc;

namespace icv::test {
namespace {

using points = std::vector<uint32_t>;

bytes units_of(const points &p, bool little) {
  bytes b;
  for (uint32_t u : p)
    for (int k = 0; k < 4; ++k)
      b.push_back(static_cast<unsigned char>(u >> (little ? 8 * k : 8 * (3 - k))));
  return b;
}

// Every scalar value of the BMP, and some beyond it.
points sample_values() {
  points p;
  for (uint32_t u = 0; u < 0x10000; ++u)
    if ((u < 0xD800 || u > 0xDFFF) && u != 0xFEFF) p.push_back(u);
  for (uint32_t u : {0x10000u, 0x1F600u, 0x20000u, 0xE0001u, 0x10FFFDu, 0x10FFFFu}) p.push_back(u);
  return p;
}

struct form_case {
  const char *name;
  const encoding_desc *desc;
  const char *glibc;  // ICU's name too
  const char *python;
  bool little;
};

const form_case forms[] = {
    {"utf32_without_mark", &utf32_desc, "UTF-32BE", "utf-32-be", false},
    {"utf32be", &utf32be_desc, "UTF-32BE", "utf-32-be", false},
    {"utf32le", &utf32le_desc, "UTF-32LE", "utf-32-le", true},
};

// ICU's conversion of all of `in`; nullopt when it refuses any of it.
std::optional<bytes> icu_convert(const bytes &in, const char *from, const char *to) {
  bytes out(in.size() * 4 + 16);
  UErrorCode e = U_ZERO_ERROR;
  UConverter *src = ucnv_open(from, &e);
  UConverter *dst = ucnv_open(to, &e);
  std::optional<bytes> result;
  if (U_SUCCESS(e)) {
    ucnv_setToUCallBack(src, UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &e);
    ucnv_setFromUCallBack(dst, UCNV_FROM_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &e);
    char *target = reinterpret_cast<char *>(out.data());
    const char *source = reinterpret_cast<const char *>(in.data());
    ucnv_convertEx(dst, src, &target, target + out.size(), &source, source + in.size(), nullptr,
                   nullptr, nullptr, nullptr, true, true, &e);
    if (U_SUCCESS(e)) {
      out.resize(static_cast<size_t>(target - reinterpret_cast<char *>(out.data())));
      result = out;
    }
  }
  if (src != nullptr) ucnv_close(src);
  if (dst != nullptr) ucnv_close(dst);
  return result;
}

class Utf32Oracle : public ::testing::TestWithParam<form_case> {};

// Read: every value as the oracles read it (to UTF-8, in one text).
TEST_P(Utf32Oracle, EveryValueReadsAsTheOraclesReadIt) {
  const form_case &f = GetParam();
  const points values = sample_values();
  const bytes text = units_of(values, f.little);
  converter c(0, f.desc, &utf8_desc);
  const call_result r = c.convert(text, text.size() * 2);
  ASSERT_EQ(r.result, 0u);
  const std::optional<bytes> g = glibc_convert(text, f.glibc, "UTF-8");
  ASSERT_TRUE(g.has_value());
  EXPECT_EQ(r.out, *g);
  const std::optional<bytes> i = icu_convert(text, f.glibc, "UTF-8");
  ASSERT_TRUE(i.has_value());
  EXPECT_EQ(r.out, *i);
  if (python::usable()) {
    const std::optional<bytes> p = python::convert(f.python, "utf-8", text);
    ASSERT_TRUE(p.has_value());
    EXPECT_EQ(r.out, *p);
  }
}

// Write: every value as the oracles write it (from UTF-8), without a mark.
TEST_P(Utf32Oracle, EveryValueWritesAsTheOraclesWriteIt) {
  const form_case &f = GetParam();
  const points values = sample_values();
  const std::optional<bytes> utf8 = glibc_convert(units_of(values, false), "UTF-32BE", "UTF-8");
  ASSERT_TRUE(utf8.has_value());
  converter c(0, &utf8_desc, f.desc);
  const call_result r = c.convert(*utf8, utf8->size() * 4);
  ASSERT_EQ(r.result, 0u);
  EXPECT_EQ(r.out, units_of(values, f.little));
  const std::optional<bytes> g = glibc_convert(*utf8, "UTF-8", f.glibc);
  ASSERT_TRUE(g.has_value());
  EXPECT_EQ(r.out, *g);
  EXPECT_EQ(icu_convert(*utf8, "UTF-8", f.glibc), r.out);
}

// Values that are none, one unit each: illegal here; the oracles refuse
// them too.
TEST_P(Utf32Oracle, SurrogatesAndValuesBeyondAreIllegal) {
  const form_case &f = GetParam();
  for (uint32_t u : {0xD800u, 0xDBFFu, 0xDC00u, 0xDFFFu, 0x110000u, 0x7FFFFFFFu, 0xFFFFFFFFu}) {
    const bytes text = units_of({'A', u, 'B'}, f.little);
    converter c(0, f.desc, &utf8_desc);
    const call_result r = c.convert(text, 64);
    EXPECT_EQ(r.result, failed) << std::hex << u;
    EXPECT_EQ(r.err, EILSEQ) << std::hex << u;
    EXPECT_EQ(r.in_left, 8u) << std::hex << u;
    EXPECT_EQ(to_hex(r.out), "41");
    EXPECT_FALSE(glibc_convert(text, f.glibc, "UTF-8").has_value()) << std::hex << u;
    EXPECT_FALSE(icu_convert(text, f.glibc, "UTF-8").has_value()) << std::hex << u;
    if (python::usable()) {
      EXPECT_FALSE(python::convert(f.python, "utf-8", text).has_value()) << std::hex << u;
    }
    converter replaced(GENERIC_ILLEGAL_TO_CHARS, f.desc, &utf8_desc);
    EXPECT_EQ(to_hex(replaced.convert(text, 64).out), "41 3F 42") << std::hex << u;
  }
}

// The mark: consumed and standing for nothing here, a character to the
// oracles; UTF-32 takes its order from a leading one.
TEST_P(Utf32Oracle, MarksStandForNothing) {
  const form_case &f = GetParam();
  const bytes text = units_of({0xFEFF, 'A', 0xFEFF, 0xAC00}, f.little);
  converter c(0, f.desc, &utf8_desc);
  EXPECT_EQ(to_hex(c.convert(text, 64).out), "41 EA B0 80");
  const std::optional<bytes> g = glibc_convert(text, f.glibc, "UTF-8");
  ASSERT_TRUE(g.has_value());
  EXPECT_EQ(to_hex(*g), "EF BB BF 41 EF BB BF EA B0 80") << "the oracle keeps the marks";
}

INSTANTIATE_TEST_SUITE_P(Utf32, Utf32Oracle, ::testing::ValuesIn(forms),
                         [](const auto &p) { return std::string(p.param.name); });

// UTF-32 with a little-endian mark reads as glibc's UTF-32 does (which
// takes the mark too); without one, as glibc's UTF-32BE (glibc's UTF-32
// would take the machine's order).
TEST(Utf32Detected, LeadingMarkChoosesTheOrder) {
  const points values = sample_values();
  bytes le = units_of({0xFEFF}, true);
  const bytes body = units_of(values, true);
  le.insert(le.end(), body.begin(), body.end());
  converter c(0, &utf32_desc, &utf8_desc);
  const call_result r = c.convert(le, le.size() * 2);
  ASSERT_EQ(r.result, 0u);
  const std::optional<bytes> g = glibc_convert(le, "UTF-32", "UTF-8");
  ASSERT_TRUE(g.has_value());
  EXPECT_EQ(r.out, *g);
}

}  // namespace
}  // namespace icv::test
