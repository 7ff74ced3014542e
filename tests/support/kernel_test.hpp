// SPDX-License-Identifier: MIT
// What the tests of the directly compiled pairs' kernels share: a fixture
// over the kernels that skips those the machine does not run, one guarded
// call through a kernel, the comparison of two calls fed alike, and a text
// converted in random pieces. Each test keeps its own texts and its own
// way through them.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <string>

#include "kernel_variant.hpp"
#include "random_text.hpp"
#include "test_support.hpp"

namespace icv::test {

using engine::kernel_variant;

// A pair's conversion call with the kernel named (a module's <pair>_call).
using kernel_pair_call = size_t (*)(kernel_variant, generic_iconv_state *, const char **, size_t *,
                                    char **, size_t *);

// Run over every kernel (INSTANTIATE_KERNEL_TESTS); one the machine does
// not run is skipped.
class kernel_test : public ::testing::TestWithParam<kernel_variant> {
 protected:
  void SetUp() override {
    if (!engine::kernel_available(GetParam()))
      GTEST_SKIP() << "this machine does not run the " << engine::kernel_name(GetParam())
                   << " kernel";
  }
};

inline std::string kernel_case_name(const ::testing::TestParamInfo<kernel_variant> &p) {
  return engine::kernel_name(p.param);
}

#define INSTANTIATE_KERNEL_TESTS(fixture)                                                       \
  INSTANTIATE_TEST_SUITE_P(Variants, fixture, ::testing::ValuesIn(engine::all_kernel_variants), \
                           kernel_case_name)

// One call of `fn` through the kernel `v` on `c`'s state, guarded
// (guarded_call).
inline call_result kernel_call(kernel_pair_call fn, kernel_variant v, converter &c,
                               const unsigned char *data, size_t len, size_t room,
                               bytes *past = nullptr) {
  return guarded_call([fn, v](generic_iconv_state *st, const char **in, size_t *in_left, char **out,
                              size_t *out_left) { return fn(v, st, in, in_left, out, out_left); },
                      c, data, len, room, past);
}

// The flush of `fn` through the kernel `v` (expected to succeed).
inline bytes kernel_flush(kernel_pair_call fn, kernel_variant v, converter &c) {
  unsigned char buf[16];
  char *o = reinterpret_cast<char *>(buf);
  size_t left = sizeof buf;
  EXPECT_EQ(fn(v, c.state(), nullptr, nullptr, &o, &left), 0u);
  return bytes(buf, reinterpret_cast<unsigned char *>(o));
}

// Whether two calls fed alike did the same: the same output and nothing
// written behind it, the same result, errno and input left.
inline ::testing::AssertionResult same_calls(const call_result &a, const bytes &past_a,
                                             const call_result &b, const bytes &past_b) {
  if (a.out != b.out)
    return ::testing::AssertionFailure() << "output " << to_hex(a.out) << " / " << to_hex(b.out);
  if (!untouched(past_a) || !untouched(past_b))
    return ::testing::AssertionFailure()
           << "written behind the output " << to_hex(past_a) << " / " << to_hex(past_b);
  if (past_a != past_b)
    return ::testing::AssertionFailure()
           << "behind the output " << to_hex(past_a) << " / " << to_hex(past_b);
  if (a.result != b.result)
    return ::testing::AssertionFailure() << "result " << a.result << " / " << b.result;
  if (a.err != b.err) return ::testing::AssertionFailure() << "errno " << a.err << " / " << b.err;
  if (a.in_left != b.in_left)
    return ::testing::AssertionFailure() << "input left " << a.in_left << " / " << b.in_left;
  return ::testing::AssertionSuccess();
}

// Feeds `text` to `direct` and `generic` alike through the kernel `v` of
// `fn`, each call the rest of the text with random room, until it is all
// read: every call must do the same in both (same_calls, and the count of
// characters converted non-identically), and so must the flush. Past an
// error, or a NUL that ended a one-shot call, both go on `skip` bytes
// further (a code unit).
inline void rest_in_lockstep(kernel_pair_call fn, kernel_variant v, converter &direct,
                             converter &generic, const bytes &text, size_t skip, rng &r) {
  size_t pos = 0;
  for (int n = 0; n < 400 && pos <= text.size(); ++n) {
    const size_t room = r.below(3) == 0 ? r.below(24) : r.below(600);
    bytes past_a, past_b;
    const size_t left = text.size() - pos;
    const call_result a = kernel_call(fn, v, direct, text.data() + pos, left, room, &past_a);
    const call_result b = kernel_call(fn, v, generic, text.data() + pos, left, room, &past_b);
    ASSERT_TRUE(same_calls(a, past_a, b, past_b)) << "call " << n;
    ASSERT_EQ(direct.state()->non_id_count, generic.state()->non_id_count) << "call " << n;
    const size_t next = text.size() - a.in_left;
    if (a.result != failed && a.in_left == 0) break;
    pos = a.result == failed && a.err == E2BIG ? next : next + skip;
  }
  ASSERT_EQ(to_hex(kernel_flush(fn, v, direct)), to_hex(kernel_flush(fn, v, generic))) << "flush";
}

// How in_pieces cuts a text: pieces of 1 to max_piece bytes that do not
// reach past `limit`, room of 0 to 7 or of 0 to max_room - 1 bytes.
struct piece_plan {
  size_t limit;
  size_t max_piece;
  size_t max_room;
  bool nothing_past_output;  // no call writes behind its reported output
};

struct pieces_result {
  bytes out;
  size_t pos = 0;  // where the pieces stopped
};

// Converts text[0, end) on `c` through the kernel `v` of `fn` in random
// pieces: a call may fail only for want of room or with a cut character,
// until `end`; a call that makes no progress 50 times in a row ends it (the
// caller checks pos against end).
inline pieces_result in_pieces(kernel_pair_call fn, kernel_variant v, converter &c,
                               const bytes &text, size_t end, const piece_plan &plan, rng &r) {
  pieces_result p;
  int stuck = 0;
  for (int n = 0; n < 100000 && p.pos < end && stuck < 50; ++n) {
    const size_t len = std::min<size_t>(plan.limit - p.pos, 1 + r.below(plan.max_piece));
    const size_t room = r.below(2) ? r.below(8) : r.below(plan.max_room);
    bytes past;
    const call_result got = kernel_call(fn, v, c, text.data() + p.pos, len, room, &past);
    if (plan.nothing_past_output && !untouched(past)) {
      ADD_FAILURE() << "written past the output: " << to_hex(past);
      break;
    }
    p.out = cat(p.out, got.out);
    stuck = len == got.in_left ? stuck + 1 : 0;
    p.pos += len - got.in_left;
    if (got.result == failed && got.err != E2BIG && got.err != EINVAL) {
      EXPECT_EQ(p.pos, end) << "errno " << got.err << " before the end";
      break;
    }
  }
  return p;
}

}  // namespace icv::test
