// SPDX-License-Identifier: MIT
// Runs the conformance cases against the module files of the build tree,
// and checks every module of the registry for the properties any converter
// must have: conversion in pieces with any output room equals one call, and
// text within KS X 1001 comes back unchanged through the reverse module.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "byte_text.hpp"
#include "conformance.hpp"
#include "converter.hpp"
#include "glibc_iconv.hpp"
#include "gtest_report.hpp"
#include "icv/generic_iconv.h"
#include "icv/icv_host.h"
#include "icv/icv_module.h"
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

// libicvhost's calls in the shape of a module's entry points.
size_t host_convert(void *h, const char **in, size_t *inleft, char **out, size_t *outleft) {
  return icv_host_convert(static_cast<icv_host_t *>(h), in, inleft, out, outleft);
}
void host_close(void *h) {
  icv_host_close(static_cast<icv_host_t *>(h));
}
int host_ctl(void *h, int request, void *arg) {
  return icv_host_ctl(static_cast<icv_host_t *>(h), request, static_cast<int *>(arg));
}

const test::pair_traits &traits_of(const std::string &pair) {
  static const test::pair_traits any{"module", false, false, 0};
  const test::pair_traits *t = test::module_traits(pair);
  return t != nullptr ? *t : any;
}

// A converter of the case's module, through the case's route, every call
// checked.
std::unique_ptr<test::checked_converter> open_for(const conformance_case &c, uint32_t flags) {
  if (c.through == route::module) {
    return std::make_unique<test::checked_converter>(
        test::module_in(ICV_BUILD_MODULE_DIR, c.module).entries(), flags, traits_of(c.module));
  }
  test::entry_points host{};
  host.iconv = host_convert;
  host.close = host_close;
  host.iconvctl = host_ctl;
  test::call_options opt;
  opt.generic_state = false;
  opt.flags_known = true;
  opt.flags = flags;
  icv_host_t *h = icv_host_open(target_of(c.module).c_str(), source_of(c.module).c_str(), flags,
                                ICV_BUILD_MODULE_DIR);
  if (h == nullptr) ADD_FAILURE() << icv_host_last_error();
  return std::make_unique<test::checked_converter>(h, host, traits_of(c.module), opt);
}

void set_flags(test::checked_converter &conv, uint32_t flags) {
  int word = static_cast<int>(flags);
  ASSERT_EQ(conv.entries().iconvctl(conv.cd(), ICVCTL_SET_FLAGS, &word), 0);
  conv.options().flags = flags;
}

// What a case's text gave in pieces: the output (the flush's included), the
// errno that ended it and the input it left.
struct pieces_outcome {
  bytes out;
  int err = 0;
  size_t in_left = 0;
};

// The case's text in pieces cut anywhere, with random output room, as a
// streaming caller gives it: a cut character again with the next piece,
// E2BIG retried (with more room after a call that got nowhere), EILSEQ or
// a cut at the end the end; then the flush, with more room until it fits.
// GENERIC_CUT_ILLEGAL is set for the last piece only.
pieces_outcome case_in_pieces(const conformance_case &c, const bytes &in, test::rng &r) {
  const bool tell_end = (c.flags & GENERIC_CUT_ILLEGAL) != 0;
  const std::unique_ptr<test::checked_converter> conv =
      open_for(c, c.flags & ~GENERIC_CUT_ILLEGAL);
  pieces_outcome p;
  if (!conv->ok()) {
    p.err = EBADF;
    return p;
  }
  conformance_pick pick{r};
  size_t at = 0;
  size_t must_offer = 1;
  size_t extra_room = 0;
  bool told = false;
  while (at < in.size()) {
    const size_t left = in.size() - at;
    const size_t piece = told ? left : std::min(std::max(pick.piece(at, left), must_offer), left);
    if (tell_end && !told && piece == left) {
      set_flags(*conv, c.flags);
      told = true;
    }
    const call_result k = conv->convert(in.data() + at, piece, pick.room() + extra_room);
    p.out.insert(p.out.end(), k.out.begin(), k.out.end());
    at += k.consumed;
    must_offer = 1;
    if (k.result != failed) {
      extra_room = 0;
      continue;
    }
    if (k.err == E2BIG) {
      extra_room = k.consumed == 0 && k.out.empty() ? extra_room + 16 : 0;
      if (extra_room >= 1000) {
        ADD_FAILURE() << "no progress with " << extra_room << " bytes of room";
        break;
      }
      continue;
    }
    if (k.err == EINVAL && at + k.in_left < in.size()) {
      must_offer = k.in_left + 1;
      continue;
    }
    p.err = k.err;
    break;
  }
  p.in_left = in.size() - at;
  for (size_t room = 0; room < 64; ++room) {
    const call_result f = conv->flush(room);
    p.out.insert(p.out.end(), f.out.begin(), f.out.end());
    if (f.result != failed) break;
  }
  return p;
}

TEST_P(Conformance, ByteExact) {
  const conformance_case &c = GetParam();
  const bytes in = spell(c.input);
  const std::unique_ptr<test::checked_converter> conv = open_for(c, c.flags);
  ASSERT_TRUE(conv->ok());
  const whole_result w = test::convert_whole(*conv, in);
  EXPECT_EQ(to_hex(w.out), to_hex(spell(c.output)));
  EXPECT_EQ(w.err, c.err);
  if (c.err == 0) {
    EXPECT_EQ(w.result, c.result);
  } else {
    EXPECT_EQ(w.in_left, c.in_left);
  }
}

// Every case, hex restoration and failures included, gives the same in
// pieces: the output, and how and where it stops (for an ISO-2022-KR
// source only up to the designators and shift bytes before the character,
// which an earlier piece may have taken on their own).
TEST_P(Conformance, InPiecesAsInOneCall) {
  const conformance_case &c = GetParam();
  const bytes in = spell(c.input);
  test::rng rng(11);
  for (int round = 0; round < 20; ++round) {
    const pieces_outcome p = case_in_pieces(c, in, rng);
    ASSERT_EQ(to_hex(p.out), to_hex(spell(c.output))) << "round " << round;
    ASSERT_EQ(p.err, c.err) << "round " << round;
    if (c.err != 0 && !traits_of(c.module).from_shifts) {
      ASSERT_EQ(p.in_left, c.in_left) << "round " << round;
    }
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
