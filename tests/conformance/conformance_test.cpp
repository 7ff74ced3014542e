// SPDX-License-Identifier: MIT
// Runs the conformance cases against the module files of the build tree,
// and checks every module of the registry for the properties any converter
// must have: conversion in pieces with any output room equals one call, and
// text within KS X 1001 comes back unchanged through the reverse module.
#include <optional>
#include <string>
#include <vector>

#include "byte_text.hpp"
#include "conformance.hpp"
#include "converter.hpp"
#include "glibc_iconv.hpp"
#include "gtest_report.hpp"
#include "icv/generic_iconv.h"
#include "ksx1001_pools.hpp"
#include "module_loader.hpp"
#include "random_text.hpp"
#include "stream.hpp"

#ifndef ICV_BUILD_MODULE_DIR
#error "ICV_BUILD_MODULE_DIR must name the build tree's module directory"
#endif
#ifndef ICV_MODULE_PAIRS
#error "ICV_MODULE_PAIRS must list the registry's modules, separated by ';'"
#endif

namespace icv::conformance {
namespace {

using test::bytes;
using test::call_result;
using test::failed;
using test::module_converter;
using test::source_of;
using test::spell;
using test::target_of;
using test::to_hex;
using test::whole_result;

std::vector<std::string> module_pairs() {
  return test::module_list(ICV_MODULE_PAIRS);
}

// A converter of the module file, every call checked.
class converter : public module_converter {
 public:
  converter(const std::string &pair, uint32_t flags)
      : module_converter(test::module_in(ICV_BUILD_MODULE_DIR, pair), pair, flags) {}
};

// The whole text in one call with room to spare, then the flush.
whole_result convert_whole(const std::string &pair, uint32_t flags, const bytes &in) {
  converter c(pair, flags);
  return c.whole(in);
}

// Pieces cut anywhere (a cut character is offered again with the next
// piece, as a streaming caller does), mostly tiny output rooms and now and
// then one that any character's text fits.
struct conformance_pick {
  size_t piece(size_t, size_t left) { return std::min(left, 1 + r.below(9)); }
  size_t room() { return r.below(4) == 0 ? 160 : 1 + r.below(12); }
  test::rng &r;
};

// The text in pieces with random output room, retrying after E2BIG, then
// the flush; nothing when the text does not convert to its end.
std::optional<bytes> convert_in_pieces(const std::string &pair, uint32_t flags, const bytes &in,
                                       test::rng &r) {
  converter c(pair, flags);
  if (!c.ok()) return std::nullopt;
  const test::stream s =
      test::run_stream(c.cd(), c.entries().iconv, in, c.traits(), conformance_pick{r}, c.options());
  if (s.final_err != 0) return std::nullopt;  // not convertible as a whole either
  return s.out;
}

// ---------------------------------------------------------------------------
// The cases

TEST_P(Conformance, ByteExact) {
  const conformance_case &c = GetParam();
  const bytes in = spell(c.input);
  const whole_result w = convert_whole(c.module, c.flags, in);
  EXPECT_EQ(to_hex(w.out), to_hex(spell(c.output)));
  EXPECT_EQ(w.err, c.err);
  if (c.err == 0) {
    EXPECT_EQ(w.result, c.result);
  } else {
    EXPECT_EQ(w.in_left, c.in_left);
  }
}

// A case that converts as a whole converts the same in pieces, hex
// restoration included.
TEST_P(Conformance, InPiecesAsInOneCall) {
  const conformance_case &c = GetParam();
  if (c.err != 0) GTEST_SKIP() << "not a whole text";
  const bytes in = spell(c.input);
  test::rng rng(11);
  for (int round = 0; round < 20; ++round) {
    const std::optional<bytes> pieces = convert_in_pieces(c.module, c.flags, in, rng);
    ASSERT_TRUE(pieces.has_value());
    ASSERT_EQ(to_hex(*pieces), to_hex(spell(c.output))) << "round " << round;
  }
}

// ---------------------------------------------------------------------------
// Every module of the registry

// glibc's name of the bytes of the registry's encoding `name`, as written
// here (UTF-16 and UTF-32 big-endian without a mark).
std::string glibc_name(const std::string &name) {
  const test::encoding_traits *e = test::encoding_named(name);
  return e != nullptr && e->glibc != nullptr ? e->glibc : name;
}

// Code points as `encoding`'s bytes by glibc, each character that glibc
// cannot write there left out.
bytes in_encoding(const std::vector<uint32_t> &text, const std::string &encoding) {
  const test::glibc_iconv cd(glibc_name(encoding).c_str(), "UTF-32BE");
  if (!cd.ok()) ADD_FAILURE() << "glibc has no " << encoding;
  return test::glibc_encode_each(text, glibc_name(encoding).c_str());
}

// `encoding`'s bytes as code points by glibc; nothing when glibc cannot read them.
std::optional<std::vector<uint32_t>> code_points(const bytes &text, const std::string &encoding) {
  return test::glibc_code_points(text, glibc_name(encoding).c_str());
}

// Random text of ASCII (line feeds among it), KS X 1001 characters,
// syllables KS X 1001 mostly lacks and characters outside the BMP; with
// within_ksx1001 only the first two.
std::vector<uint32_t> random_text(test::rng &r, size_t n, bool within_ksx1001) {
  test::mix m = {test::unit(1, 0x0A), test::range(3, 0x20, 0x7E),
                 test::pool(within_ksx1001 ? 6 : 4, test::ksx1001_chars())};
  if (!within_ksx1001)
    m.insert(m.end(), {test::range(1, 0xAC01, 0xD700), test::range(1, 0x10000, 0x10FFFF)});
  test::units text = test::random_units(r, n, m);
  text.resize(n);
  return text;
}

class EveryModule : public ::testing::TestWithParam<std::string> {};

TEST_P(EveryModule, InPiecesAsInOneCall) {
  const std::string pair = GetParam();
  test::rng rng(23);
  const uint32_t flag_words[] = {GENERIC_ILLEGAL_TO_CHARS,
                                 GENERIC_ILLEGAL_TO_HEX | GENERIC_NON_ID_TO_HEX, GENERIC_DROP_MASK,
                                 0};
  for (int round = 0; round < 150; ++round) {
    const bytes in = in_encoding(random_text(rng, 1 + rng.below(80), false), source_of(pair));
    const uint32_t flags = flag_words[round % std::size(flag_words)];
    const whole_result w = convert_whole(pair, flags, in);
    ASSERT_EQ(w.err, 0) << to_hex(in);
    const std::optional<bytes> pieces = convert_in_pieces(pair, flags, in, rng);
    ASSERT_TRUE(pieces.has_value()) << to_hex(in);
    ASSERT_EQ(to_hex(*pieces), to_hex(w.out)) << "input " << to_hex(in);
  }
}

TEST_P(EveryModule, RoundTripThroughTheReverseModule) {
  const std::string pair = GetParam();
  const std::string reverse = target_of(pair) + "@" + source_of(pair);
  const std::vector<std::string> all = module_pairs();
  if (std::find(all.begin(), all.end(), reverse) == all.end())
    GTEST_SKIP() << "no module " << reverse;
  test::rng rng(29);
  for (int round = 0; round < 100; ++round) {
    // The U+3400 twins come back as the syllables they stand for.
    std::vector<uint32_t> text = random_text(rng, 1 + rng.below(80), true);
    std::erase_if(text, [](uint32_t u) { return u >= 0x3400 && u < 0x4DC0; });
    const bytes in = in_encoding(text, source_of(pair));
    const whole_result there = convert_whole(pair, 0, in);
    ASSERT_EQ(there.err, 0) << to_hex(in);
    ASSERT_EQ(there.result, 0u) << to_hex(in);
    const whole_result back = convert_whole(reverse, 0, there.out);
    ASSERT_EQ(back.err, 0) << to_hex(there.out);
    // Compared as characters: glibc and the writer here put ISO-2022-KR's
    // designator in different places (at the start, or before the first SO).
    const auto expected = code_points(in, source_of(pair));
    const auto got = code_points(back.out, source_of(pair));
    ASSERT_TRUE(expected.has_value() && got.has_value()) << to_hex(back.out);
    ASSERT_EQ(*got, *expected) << to_hex(in) << " came back as " << to_hex(back.out);
  }
}

std::string pair_test_name(const ::testing::TestParamInfo<std::string> &p) {
  std::string name;
  for (char ch : p.param) name += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
  return name;
}

INSTANTIATE_TEST_SUITE_P(Registry, EveryModule, ::testing::ValuesIn(module_pairs()),
                         pair_test_name);

}  // namespace
}  // namespace icv::conformance
