// SPDX-License-Identifier: MIT
// Texts whose runs are long enough to fill the run loops' stages: a stage's
// worth of two-byte characters, then ASCII, in every module out of
// ISO-2022-KR, in one call and in random pieces, against glibc's reading of
// the same bytes. Such texts once made the ISO-2022-KR -> UCS-2BE and
// UTF-16 run loops spin or write past their stage; the test's time limit
// makes a loop that does not end fail.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "converter.hpp"
#include "glibc_iconv.hpp"
#include "module_loader.hpp"
#include "random_text.hpp"
#include "stream.hpp"

namespace icv::test {
namespace {

#ifdef ICV_BUILD_MODULE_DIR

bytes repeat(const bytes &piece, size_t times) {
  bytes out;
  for (size_t i = 0; i < times; ++i) out.insert(out.end(), piece.begin(), piece.end());
  return out;
}

const bytes designator_so = hex("1B 24 29 43 0E");

// The designator, `pairs` times 가, SI, `ascii` times "a" and a line feed.
bytes pairs_then_ascii(size_t pairs, size_t ascii) {
  return cat(cat(cat(designator_so, repeat(hex("30 21"), pairs)), hex("0F")),
             cat(repeat(hex("61"), ascii), hex("0A")));
}

struct target {
  const char *name;   // the registry's
  const char *glibc;  // glibc's name of the same bytes
};

// Every target of a module out of ISO-2022-KR, as glibc names its form (our
// UTF-16 is big-endian without a mark).
const target targets[] = {{"UCS-2BE", "UCS-2BE"},   {"UTF-16", "UTF-16BE"},
                          {"UTF-16BE", "UTF-16BE"}, {"UTF-16LE", "UTF-16LE"},
                          {"UTF-8", "UTF-8"},       {"EUC-KR", "EUC-KR"}};

// `text` through the module ISO2022-KR@<t.name> in one call and in random
// pieces: both give what glibc gives.
void expect_as_glibc_reads(const target &t, const bytes &text, const std::string &what) {
  const std::string pair = std::string("ISO2022-KR@") + t.name;
  const module_file &m = module_in(ICV_BUILD_MODULE_DIR, pair);
  ASSERT_TRUE(m.ok()) << m.error();
  const std::optional<bytes> expected = glibc_convert(text, "ISO-2022-KR", t.glibc);
  ASSERT_TRUE(expected.has_value()) << "glibc cannot read " << what;
  module_converter one(m, pair, 0);
  const whole_result whole = one.whole(text);
  ASSERT_EQ(whole.err, 0) << pair << " " << what;
  ASSERT_EQ(whole.out, *expected) << pair << " " << what;
  module_converter pieces(m, pair, 0);
  sizes g(static_cast<uint32_t>(text.size()));
  const stream s = run_stream(pieces.cd(), m->iconv, text, pieces.traits(), random_pick{g});
  ASSERT_EQ(s.final_err, 0) << pair << " " << what << " in pieces";
  ASSERT_EQ(s.out, *expected) << pair << " " << what << " in pieces";
}

// The texts that stopped the run loops, as they were found.
TEST(LongRuns, ReportedTexts) {
  const std::vector<std::pair<std::string, bytes>> texts = {
      {"2017 pairs, 200 letters", pairs_then_ascii(2017, 200)},
      {"2006 pairs, 100 letters", pairs_then_ascii(2006, 100)},
      {"one pair, 2127 letters", cat(hex("1B 24 29 43 0E 30 21 0F"), repeat(hex("41"), 2127))},
      {"one pair, 2126 letters", cat(hex("1B 24 29 43 0E 30 21 0F"), repeat(hex("41"), 2126))},
  };
  for (const target &t : targets)
    for (const auto &[what, text] : texts)
      ASSERT_NO_FATAL_FAILURE(expect_as_glibc_reads(t, text, what));
}

// A stage's worth of pairs, give or take, before ASCII tails of two
// lengths: every way the stage can stand when the ASCII stretch begins.
TEST(LongRuns, PairsAroundAStageThenAscii) {
  for (const target &t : targets)
    for (size_t pairs = 2000; pairs < 2140; ++pairs)
      for (size_t ascii : {100, 200})
        ASSERT_NO_FATAL_FAILURE(expect_as_glibc_reads(
            t, pairs_then_ascii(pairs, ascii),
            std::to_string(pairs) + " pairs, " + std::to_string(ascii) + " letters"));
}

// Text as users have it: a UTF-8 mail of one syllable, a line break and a
// line of 3000 letters, and an HTML page of Korean paragraphs, written in
// ISO-2022-KR by glibc and read back by every module.
TEST(LongRuns, TextAsUsersHaveIt) {
  std::string mail = "\xEA\xB0\x80\n";  // 가
  mail.append(3000, 'x');
  mail += "\n";
  std::string page =
      "<!DOCTYPE html>\n<html "
      "lang=\"ko\"><head><title>\xEC\x95\x88\xEB\x82\xB4</title></head><body>\n";
  rng r(3);
  while (page.size() < 3072) {
    page += "<p class=\"text\">";
    for (size_t i = 0, n = 5 + r.below(60); i < n; ++i)
      page += r.below(6) == 0 ? " " : "\xED\x95\x9C";  // 한
    page += "</p>\n";
    if (r.below(3) == 0) page += std::string(40 + r.below(200), 'a') + "\n";
  }
  page += "</body></html>\n";
  for (const std::string &utf8 : {mail, page}) {
    const std::optional<bytes> iso =
        glibc_convert(bytes(utf8.begin(), utf8.end()), "UTF-8", "ISO-2022-KR");
    ASSERT_TRUE(iso.has_value());
    for (const target &t : targets)
      ASSERT_NO_FATAL_FAILURE(
          expect_as_glibc_reads(t, *iso, std::to_string(utf8.size()) + " bytes of UTF-8"));
  }
}

#else
TEST(LongRuns, NeedTheModules) {
  GTEST_SKIP() << "the modules out of ISO-2022-KR are not built";
}
#endif

}  // namespace
}  // namespace icv::test
