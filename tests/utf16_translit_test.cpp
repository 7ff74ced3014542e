// SPDX-License-Identifier: MIT
// A character beyond the BMP that ISO-2022-KR lacks is one non-identical
// character in every substitution, transliteration included: one
// replacement, counted by its four source bytes.
#include <gtest/gtest.h>

#include <string>

#include "byte_text.hpp"
#include "converter.hpp"
#include "engine.hpp"
#include "gtest_report.hpp"

extern "C" const encoding_desc utf16_desc;
extern "C" const encoding_desc utf16be_desc;
extern "C" const encoding_desc utf16le_desc;

namespace icv::test {
namespace {

std::string fake(int kind) {
  return std::string(ICV_FAKE_TRANSLIT_DIR) + "/fake_translit_" + std::to_string(kind) + ".so";
}

struct beyond_bmp_case {
  const char *name;
  const encoding_desc *from;
  std::string library;
  uint32_t flags;
  const char *input;  // U+1F600 between "A" and "B"
  const char *output;
};

constexpr uint32_t translit = GENERIC_NON_ID_TRANSLIT;

const beyond_bmp_case beyond_bmp_cases[] = {
    {"real_library_has_none", &utf16be_desc, ICV_REAL_TRANSLIT, translit, "00 41 D8 3D DE 00 00 42",
     "41 3F 42"},
    {"library_answers_once", &utf16le_desc, fake(6), translit, "41 00 3D D8 00 DE 42 00",
     "41 'xxxxxxxxxxxxxxxx' 42"},
    {"answer_the_target_lacks", &utf16_desc, fake(3), translit, "FF FE 41 00 3D D8 00 DE 42 00",
     "41 3F 42"},
    {"library_knows_nothing", &utf16_desc, fake(1), translit, "00 41 D8 3D DE 00 00 42",
     "41 3F 42"},
    {"empty_answer", &utf16be_desc, fake(2), translit, "00 41 D8 3D DE 00 00 42", "41 42"},
    {"hex_wins_over_translit", &utf16le_desc, fake(6), translit | GENERIC_NON_ID_TO_HEX,
     "41 00 3D D8 00 DE 42 00", "41 'NI--3DNI--D8NI--00NI--DE' 42"},
};

class BeyondBmp : public ::testing::TestWithParam<beyond_bmp_case> {};

// The three forms read alike: units of two bytes, NI-- text of four source
// bytes and SI the most a cycle writes.
const pair_traits &utf16_to_iso2022kr = *module_traits("UTF-16@ISO2022-KR");

TEST_P(BeyondBmp, OneReplacementCountedByFourBytes) {
  const beyond_bmp_case &c = GetParam();
  checked_converter conv(open_converter(c.from, &iso2022kr_desc, c.library.c_str()),
                         linked_module(), utf16_to_iso2022kr);
  ASSERT_TRUE(conv.ok());
  conv.state()->flags = c.flags;
  const call_result r = conv.convert(hex(c.input), ample_room(64));
  ASSERT_NE(r.result, failed) << "errno " << r.err;
  ASSERT_NE(conv.state()->transliterate_fn, nullptr) << c.library;
  EXPECT_EQ(r.result, 4u);
  EXPECT_EQ(to_hex(cat(r.out, conv.flush(16).out)), to_hex(spell(c.output)));
}

INSTANTIATE_TEST_SUITE_P(Utf16, BeyondBmp, ::testing::ValuesIn(beyond_bmp_cases),
                         [](const auto &p) { return std::string(p.param.name); });

}  // namespace
}  // namespace icv::test
