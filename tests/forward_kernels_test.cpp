// SPDX-License-Identifier: MIT
// Every kernel of the UCS-2BE -> ISO-2022-KR run loop that this machine
// runs, called explicitly: call by call the same as the loop through the
// descriptors, many calls the same as one, and no byte written past the
// reported output. The texts hold long runs of one kind, so the wide steps
// (16 and 32 units at a time) and their ends are reached.
#include <gtest/gtest.h>

#include "kernel_test.hpp"
#include "ksx1001.hpp"
#include "pair_call.hpp"

namespace icv::test {
namespace {

const kernel_pair pair = with_descriptor_copies<ucs2be_desc, iso2022kr_desc>(
    engine::pair_call<&ucs2be_desc, &iso2022kr_desc>);

// UCS-2BE text in runs of one kind each.
bytes run_text(rng &r, size_t runs, bool with_illegal) {
  const std::vector<uint32_t> chars = runs_of_kinds(r, runs, [&r, with_illegal](size_t kind) {
    if (kind < 35) return r.in(0x20, 0x7E);
    if (kind < 70) {
      const uint32_t u = r.in(0xAC00, 0xD7A3);  // KS X 1001 has 2350 of these syllables
      return r.below(3) ? ksx1001::uni2euc_tbl[r.below(ksx1001::uni2euc_tbl_len)].from : u;
    }
    // Line feeds and a letter ISO-2022-KR lacks; ASCII with the odd NUL;
    // signatures and the user-defined area.
    if (kind < 78) return r.below(2) ? uint32_t{0x0A} : uint32_t{0x00E9};
    if (kind < 86) return r.below(8) == 0 ? uint32_t{0} : r.in(0x20, 0x7F);
    if (kind < 92) return r.below(2) ? uint32_t{0xFEFF} : r.in(0xF700, 0xF8FF);
    // Conjoining jamo: leading consonants, vowels and trailing consonants
    // in turn spell syllables, which a cycle composes.
    if (kind < 95) {
      const auto k = r.below(3);
      return k == 0 ? r.in(0x1100, 0x1112) : k == 1 ? r.in(0x1161, 0x1175) : r.in(0x11A8, 0x11C2);
    }
    if (with_illegal) return r.below(2) ? r.in(0xD800, 0xDFFF) : r.in(0xFFFE, 0xFFFF);
    return uint32_t{0x3000};
  });
  bytes text;
  for (const uint32_t u : chars) put_ucs2(text, u);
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
  const kernel_choice v = GetParam();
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
  // AVX-512 as the kernel needs it: the sets of Ice Lake and Zen 4 on.
  const bool avx512 = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
                      __builtin_cpu_supports("avx512dq") && __builtin_cpu_supports("avx512vl") &&
                      __builtin_cpu_supports("avx512vbmi") &&
                      __builtin_cpu_supports("avx512vbmi2");
  const kernel_variant expected = !__builtin_cpu_supports("avx2") ? kernel_variant::sse2
                                  : avx512                        ? kernel_variant::avx512
                                                                  : kernel_variant::avx2;
  EXPECT_EQ(engine::kernel_name(best), std::string(engine::kernel_name(expected)));
#endif
}

}  // namespace
}  // namespace icv::test
