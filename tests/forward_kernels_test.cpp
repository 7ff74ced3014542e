// SPDX-License-Identifier: MIT
// Every kernel of the UCS-2BE -> ISO-2022-KR run loop that this machine
// runs, called explicitly: call by call the same as the loop through the
// descriptors, many calls the same as one, and no byte written past the
// reported output. The texts hold long runs of one kind, so the wide steps
// (16 and 32 units at a time) and their ends are reached.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "direct_call.hpp"
#include "ksx1001.hpp"
#include "test_support.hpp"

namespace icv::test {
namespace {

using engine::kernel_variant;

// Copies of the two descriptors: same encodings, but not the pair compiled
// directly, so a converter bound to them runs through the descriptors.
const encoding_desc ucs2be_copy = ucs2be_desc;
const encoding_desc iso2022kr_copy = iso2022kr_desc;

uint32_t pick(std::mt19937 &rng, uint32_t n) {
  return static_cast<uint32_t>(rng() % n);
}

// UCS-2BE text in runs of one kind each, of 1 to 80 units.
bytes run_text(std::mt19937 &rng, size_t runs, bool with_illegal) {
  std::uniform_int_distribution<size_t> entry(0, ksx1001::uni2euc_tbl_len - 1);
  bytes text;
  for (size_t r = 0; r < runs; ++r) {
    const uint32_t kind = pick(rng, 100);
    const size_t len = pick(rng, 4) == 0 ? 1 + pick(rng, 3) : 1 + pick(rng, 80);
    for (size_t i = 0; i < len; ++i) {
      uint32_t u;
      if (kind < 35) {
        u = 0x20 + pick(rng, 0x5F);
      } else if (kind < 70) {
        u = 0xAC00 + pick(rng, 11172);  // KS X 1001 has 2350 of these syllables
        if (rng() % 3) u = ksx1001::uni2euc_tbl[entry(rng)].from;
      } else if (kind < 78) {
        u = rng() % 2 ? 0x0A : 0x00E9;  // line feed; a letter ISO-2022-KR lacks
      } else if (kind < 86) {
        u = pick(rng, 8) == 0 ? 0 : 0x20 + pick(rng, 0x60);  // ASCII with the odd NUL
      } else if (kind < 92) {
        u = pick(rng, 2) ? 0xFEFF : 0xF700 + pick(rng, 0x200);  // BOM, user-defined area
      } else if (with_illegal) {
        u = pick(rng, 2) ? 0xD800 + pick(rng, 0x800) : 0xFFFE + pick(rng, 2);
      } else {
        u = 0x3000;
      }
      text.push_back(static_cast<unsigned char>(u >> 8));
      text.push_back(static_cast<unsigned char>(u));
    }
  }
  return text;
}

// One call through the kernel `v`, guarded (test_support.hpp).
call_result call(kernel_variant v, converter &c, const unsigned char *data, size_t len, size_t room,
                 bytes *past = nullptr) {
  return guarded_call(
      [v](generic_iconv_state *st, const char **in, size_t *in_left, char **out, size_t *out_left) {
        return engine::ucs2be_to_iso2022kr_call(v, st, in, in_left, out, out_left);
      },
      c, data, len, room, past);
}

class ForwardKernel : public ::testing::TestWithParam<kernel_variant> {
 protected:
  void SetUp() override {
    if (!engine::kernel_available(GetParam()))
      GTEST_SKIP() << "this machine does not run the " << engine::kernel_name(GetParam())
                   << " kernel";
  }
};

TEST_P(ForwardKernel, SameCallsAsThroughTheDescriptors) {
  const kernel_variant v = GetParam();
  std::mt19937 rng(20261221);
  const uint32_t flag_words[] = {0,
                                 GENERIC_ILLEGAL_TO_CHARS,
                                 GENERIC_ILLEGAL_TO_HEX | GENERIC_NON_ID_TO_HEX,
                                 GENERIC_DROP_MASK,
                                 GENERIC_NUL_SKIP | GENERIC_ILLEGAL_TO_CHARS,
                                 GENERIC_ILLEGAL_FROM_HEX};
  for (int round = 0; round < 300; ++round) {
    const uint32_t flags = flag_words[round % std::size(flag_words)];
    const bool one_shot = round % 4 == 0;
    bytes text = run_text(rng, 1 + rng() % 12, round % 2 == 0);
    if (rng() % 4 == 0) text.push_back(0x41);  // a cut final unit
    converter direct(flags);
    converter generic(flags, &ucs2be_copy, &iso2022kr_copy);
    direct.state()->via_iconvstr = one_shot;
    generic.state()->via_iconvstr = one_shot;
    size_t pos = 0;
    for (int n = 0; n < 400 && pos <= text.size(); ++n) {
      const size_t room = rng() % 3 == 0 ? rng() % 24 : rng() % 600;
      bytes past_a, past_b;
      const call_result a = call(v, direct, text.data() + pos, text.size() - pos, room, &past_a);
      const call_result b = call(v, generic, text.data() + pos, text.size() - pos, room, &past_b);
      ASSERT_EQ(to_hex(a.out), to_hex(b.out)) << "round " << round << " call " << n;
      // A cycle whose codes do not all fit leaves the ones written before
      // behind the output (the writer only takes its position back); the
      // run loop adds nothing there.
      ASSERT_EQ(to_hex(past_a), to_hex(past_b)) << "round " << round << " call " << n;
      ASSERT_EQ(a.result, b.result) << "round " << round << " call " << n;
      ASSERT_EQ(a.err, b.err);
      ASSERT_EQ(a.in_left, b.in_left);
      ASSERT_EQ(direct.state()->non_id_count, generic.state()->non_id_count);
      const size_t next = text.size() - a.in_left;
      if (a.result != failed && a.in_left == 0) break;
      // Past an error, or a NUL that ended a one-shot call, skip a unit.
      pos = a.result == failed && a.err == E2BIG ? next : next + 2;
    }
    bytes flush_a, flush_b;
    {
      char buf[16];
      char *o = buf;
      size_t left = sizeof buf;
      ASSERT_EQ(engine::ucs2be_to_iso2022kr_call(v, direct.state(), nullptr, nullptr, &o, &left),
                0u);
      flush_a.assign(buf, o);
      o = buf;
      left = sizeof buf;
      ASSERT_EQ(_icv_iconv(generic.cd(), nullptr, nullptr, &o, &left), 0u);
      flush_b.assign(buf, o);
    }
    ASSERT_EQ(to_hex(flush_a), to_hex(flush_b)) << "round " << round;
  }
}

TEST_P(ForwardKernel, ManyCallsEqualOneCall) {
  const kernel_variant v = GetParam();
  std::mt19937 rng(77);
  const uint32_t flag_words[] = {0, GENERIC_ILLEGAL_TO_CHARS, GENERIC_NON_ID_TO_HEX,
                                 GENERIC_DROP_MASK};
  for (int round = 0; round < 200; ++round) {
    const uint32_t flags = flag_words[round % std::size(flag_words)];
    const bytes text = run_text(rng, 1 + rng() % 12, flags != 0 && flags != GENERIC_NON_ID_TO_HEX);
    converter one(flags);
    const call_result whole = call(v, one, text.data(), text.size(), text.size() * 24 + 64);
    ASSERT_NE(whole.result, failed) << "errno " << whole.err;

    converter pieces(flags);
    bytes out;
    size_t pos = 0;
    for (int n = 0; n < 100000 && pos < text.size(); ++n) {
      const size_t len = std::min<size_t>(text.size() - pos, 1 + rng() % 200);
      const size_t room = rng() % 2 ? rng() % 8 : rng() % 400;
      bytes past;
      const call_result r = call(v, pieces, text.data() + pos, len, room, &past);
      if (!(flags & GENERIC_NON_ID_TO_HEX)) {
        ASSERT_TRUE(untouched(past)) << "round " << round << ": written past the output";
      }
      out = cat(out, r.out);
      pos += len - r.in_left;
      if (r.result == failed) {
        ASSERT_TRUE(r.err == E2BIG || r.err == EINVAL) << r.err;
      }
    }
    ASSERT_EQ(pos, text.size());
    ASSERT_EQ(to_hex(out), to_hex(whole.out)) << "round " << round;
  }
}

INSTANTIATE_TEST_SUITE_P(Variants, ForwardKernel, ::testing::ValuesIn(engine::all_kernel_variants),
                         [](const ::testing::TestParamInfo<kernel_variant> &p) {
                           return std::string(engine::kernel_name(p.param));
                         });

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
