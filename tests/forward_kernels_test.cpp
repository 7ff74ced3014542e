// SPDX-License-Identifier: MIT
// Every kernel of the UCS-2BE -> ISO-2022-KR run loop that this machine
// runs, called explicitly: call by call the same as the loop through the
// descriptors, many calls the same as one, and no byte written past the
// reported output. The texts hold long runs of one kind, so the wide steps
// (16 and 32 units at a time) and their ends are reached.
#include <gtest/gtest.h>

#include "direct_call.hpp"
#include "kernel_test.hpp"
#include "ksx1001.hpp"

namespace icv::test {
namespace {

// Copies of the two descriptors: same encodings, but not the pair compiled
// directly, so a converter bound to them runs through the descriptors.
const encoding_desc ucs2be_copy = ucs2be_desc;
const encoding_desc iso2022kr_copy = iso2022kr_desc;
const kernel_pair pair = {engine::ucs2be_to_iso2022kr_call, &ucs2be_desc, &iso2022kr_desc,
                          &ucs2be_copy, &iso2022kr_copy};

// UCS-2BE text in runs of one kind each, of 1 to 80 units.
bytes run_text(rng &r, size_t runs, bool with_illegal) {
  bytes text;
  for (size_t run = 0; run < runs; ++run) {
    const size_t kind = r.below(100);
    const size_t len = r.below(4) == 0 ? 1 + r.below(3) : 1 + r.below(80);
    for (size_t i = 0; i < len; ++i) {
      uint32_t u;
      if (kind < 35) {
        u = r.in(0x20, 0x7E);
      } else if (kind < 70) {
        u = r.in(0xAC00, 0xD7A3);  // KS X 1001 has 2350 of these syllables
        if (r.below(3)) u = ksx1001::uni2euc_tbl[r.below(ksx1001::uni2euc_tbl_len)].from;
      } else if (kind < 78) {
        u = r.below(2) ? 0x0A : 0x00E9;  // line feed; a letter ISO-2022-KR lacks
      } else if (kind < 86) {
        u = r.below(8) == 0 ? 0 : r.in(0x20, 0x7F);  // ASCII with the odd NUL
      } else if (kind < 92) {
        u = r.below(2) ? 0xFEFF : r.in(0xF700, 0xF8FF);  // BOM, user-defined area
      } else if (with_illegal) {
        u = r.below(2) ? r.in(0xD800, 0xDFFF) : r.in(0xFFFE, 0xFFFF);
      } else {
        u = 0x3000;
      }
      put_ucs2(text, u);
    }
  }
  return text;
}

class ForwardKernel : public kernel_test {};

TEST_P(ForwardKernel, SameCallsAsThroughTheDescriptors) {
  rng r(20261221);
  const auto text_of = [&r](int round) {
    bytes text = run_text(r, 1 + r.below(12), round % 2 == 0);
    if (r.below(4) == 0) text.push_back(0x41);  // a cut final unit
    return text;
  };
  expect_same_calls_in_rounds(pair, GetParam(), 300, lockstep_flag_words, text_of,
                              random_rooms(r, 2));
}

TEST_P(ForwardKernel, ManyCallsEqualOneCall) {
  const kernel_variant v = GetParam();
  rng r(77);
  const uint32_t flag_words[] = {0, GENERIC_ILLEGAL_TO_CHARS, GENERIC_NON_ID_TO_HEX,
                                 GENERIC_DROP_MASK};
  for (int round = 0; round < 200; ++round) {
    const uint32_t flags = flag_words[round % std::size(flag_words)];
    const bytes text = run_text(r, 1 + r.below(12), flags != 0 && flags != GENERIC_NON_ID_TO_HEX);
    converter one(flags);
    const call_result whole =
        kernel_call(pair.call, v, one, text.data(), text.size(), text.size() * 24 + 64);
    ASSERT_NE(whole.result, failed) << "errno " << whole.err;

    converter pieces(flags);
    const pieces_result p = in_pieces(pair.call, v, pieces, text, text.size(),
                                      {text.size(), 200, 400, !(flags & GENERIC_NON_ID_TO_HEX)}, r);
    ASSERT_EQ(p.pos, text.size()) << "round " << round;
    ASSERT_EQ(to_hex(p.out), to_hex(whole.out)) << "round " << round;
  }
}

INSTANTIATE_KERNEL_TESTS(ForwardKernel);

// The module's own call takes the widest kernel the machine runs.
TEST(ForwardKernel, ModuleCallTakesTheBestKernel) {
  const kernel_variant best = engine::best_kernel();
  EXPECT_TRUE(engine::kernel_available(best));
#if defined(__x86_64__)
  EXPECT_NE(best, kernel_variant::generic);
  EXPECT_EQ(best == kernel_variant::avx2, __builtin_cpu_supports("avx2") != 0);
#endif
}

}  // namespace
}  // namespace icv::test
