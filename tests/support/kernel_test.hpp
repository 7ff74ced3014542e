// SPDX-License-Identifier: MIT
// What the tests of the directly compiled pairs' kernels share: a fixture
// over the kernels that skips those the machine does not run, one guarded
// call through a kernel, the comparison of the pair compiled directly with
// the same encodings through the descriptors call by call, and a text
// converted in random pieces. Each test keeps its own texts and its own
// plan of calls through them.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <ostream>
#include <span>
#include <string>
#include <vector>

#include "kernel_variant.hpp"
#include "random_text.hpp"
#include "test_support.hpp"

namespace icv::engine {
// For gtest's names of the parameters.
inline void PrintTo(const kernel_choice &k, std::ostream *os) {
  *os << kernel_name(k.variant) << (k.tiny_stages ? " with tiny stages" : "");
}
}  // namespace icv::engine

namespace icv::test {

using engine::kernel_choice;
using engine::kernel_variant;

// A pair's conversion call with the kernel named (a module's <pair>_call).
using kernel_pair_call = size_t (*)(kernel_choice, generic_iconv_state *, const char **, size_t *,
                                    char **, size_t *);

#if !ICV_TINY_STAGE_KERNELS
#error "the kernel tests need the static twins built with ICV_TINY_STAGE_KERNELS"
#endif

// Every kernel as the modules have it, and again with tiny stages (a few
// steps each), so that texts of a few hundred bytes cross every stage bound.
inline const std::vector<kernel_choice> &all_kernel_choices() {
  static const std::vector<kernel_choice> choices = [] {
    std::vector<kernel_choice> c;
    for (bool tiny : {false, true})
      for (kernel_variant v : engine::all_kernel_variants) c.emplace_back(v, tiny);
    return c;
  }();
  return choices;
}

inline std::string kernel_choice_name(kernel_choice k) {
  return std::string(engine::kernel_name(k.variant)) + (k.tiny_stages ? "_tiny_stages" : "");
}

// Run over every kernel choice (INSTANTIATE_KERNEL_TESTS); a kernel the
// machine does not run is skipped.
class kernel_test : public ::testing::TestWithParam<kernel_choice> {
 protected:
  void SetUp() override {
    if (!engine::kernel_available(GetParam().variant))
      GTEST_SKIP() << "this machine does not run the " << engine::kernel_name(GetParam().variant)
                   << " kernel";
  }
};

inline std::string kernel_case_name(const ::testing::TestParamInfo<kernel_choice> &p) {
  return kernel_choice_name(p.param);
}

#define INSTANTIATE_KERNEL_TESTS(fixture)                                                \
  INSTANTIATE_TEST_SUITE_P(Variants, fixture, ::testing::ValuesIn(all_kernel_choices()), \
                           kernel_case_name)

// One call of `fn` through the kernel `v` on `c`'s state, guarded
// (guarded_call).
inline call_result kernel_call(kernel_pair_call fn, kernel_choice v, converter &c,
                               const unsigned char *data, size_t len, size_t room,
                               bytes *past = nullptr) {
  return guarded_call([fn, v](generic_iconv_state *st, const char **in, size_t *in_left, char **out,
                              size_t *out_left) { return fn(v, st, in, in_left, out, out_left); },
                      c, data, len, room, past);
}

// The flush of `fn` through the kernel `v` (expected to succeed).
inline bytes kernel_flush(kernel_pair_call fn, kernel_choice v, converter &c) {
  // (A Hangul run that waits may go out as hex text.)
  unsigned char buf[64];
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

// A pair compiled directly, and copies of its two descriptors: the same
// encodings, but not the pair compiled directly, so a converter bound to
// them runs through the descriptors.
struct kernel_pair {
  kernel_pair_call call;
  const encoding_desc *from;
  const encoding_desc *to;
  const encoding_desc *from_copy;
  const encoding_desc *to_copy;
};

// The pair `call` compiled directly from From to To, with its copies of the
// two descriptors.
template <const encoding_desc &From, const encoding_desc &To>
kernel_pair with_descriptor_copies(kernel_pair_call call) {
  static const encoding_desc from_copy = From;
  static const encoding_desc to_copy = To;
  return {call, &From, &To, &from_copy, &to_copy};
}

// Characters in runs of one kind each, of 1 to 80 (often 1 to 3): `runs`
// runs, each of a kind from 0 to 99 drawn from `r`, whose characters
// pick(kind) gives.
template <typename pick_char>
std::vector<uint32_t> runs_of_kinds(rng &r, size_t runs, pick_char pick) {
  std::vector<uint32_t> chars;
  for (size_t run = 0; run < runs; ++run) {
    const size_t kind = r.below(100);
    const size_t len = r.below(4) == 0 ? 1 + r.below(3) : 1 + r.below(80);
    for (size_t i = 0; i < len; ++i) chars.push_back(pick(kind));
  }
  return chars;
}

// How expect_same_calls cuts a text into calls.
struct call_plan {
  std::function<size_t(int n, size_t left)> len;  // input offered to call n (at most `left`)
  std::function<size_t(int n)> room;              // output room of call n
  size_t skip = 1;           // how far past an error the next call starts (a code unit)
  bool reset_after = false;  // end with a reset and the whole text again; else with a flush
};

// Every call all that is left, with `room` bytes.
inline call_plan all_left(size_t room) {
  return {[](int, size_t left) { return left; }, [room](int) { return room; }};
}

// The first call up to `cut`, the next ones all the rest.
inline call_plan cut_at(size_t cut, size_t room) {
  return {[cut](int n, size_t left) { return n == 0 ? cut : left; }, [room](int) { return room; }};
}

// Every call all that is left, with rooms from `r`: now and then too small
// for the next block or window.
inline call_plan random_rooms(rng &r, size_t skip) {
  return {[](int, size_t left) { return left; },
          [&r](int) { return r.below(3) == 0 ? r.below(24) : r.below(600); }, skip};
}

// Feeds `text` to the pair `p` through the kernel `v` and through the
// descriptors alike, in the calls of `plan`: every pair of calls must do
// the same (same_calls: neither writes behind its output; the count of
// characters converted non-identically and the raw-byte record), and so
// must the flush, or the reset and the whole text again after it. Past an
// illegal character, a character cut at the end of the text, or a NUL that
// ended a one-shot call, both go on `plan.skip` bytes further; a character
// cut where a call's input ends is offered again with more. `translit`,
// when given, is both converters' transliteration function.
inline void expect_same_calls(const kernel_pair &p, kernel_choice v, const bytes &text,
                              uint32_t flags, bool one_shot, const call_plan &plan,
                              const std::string &what, generic_transliterate_fn translit = nullptr) {
  converter direct(flags, p.from, p.to);
  converter generic(flags, p.from_copy, p.to_copy);
  direct.state()->via_iconvstr = one_shot;
  generic.state()->via_iconvstr = one_shot;
  direct.state()->transliterate_fn = translit;
  generic.state()->transliterate_fn = translit;
  size_t pos = 0;
  int full = 0;  // calls in a row with no room for the next character
  for (int n = 0; n < 2000 && pos <= text.size() && full < 8; ++n) {
    const size_t left = text.size() - pos;
    const size_t len = std::min(plan.len(n, left), left);
    const size_t room = plan.room(n);
    bytes past_a, past_b;
    const call_result a = kernel_call(p.call, v, direct, text.data() + pos, len, room, &past_a);
    const call_result b = kernel_call(p.call, v, generic, text.data() + pos, len, room, &past_b);
    ASSERT_TRUE(same_calls(a, past_a, b, past_b))
        << what << " call " << n << " at " << pos << " room " << room << ": " << to_hex(text);
    ASSERT_EQ(direct.state()->non_id_count, generic.state()->non_id_count) << what << " call " << n;
    ASSERT_EQ(direct.state()->illegal_bytes_len, generic.state()->illegal_bytes_len)
        << what << " call " << n;
    const size_t next = pos + len - a.in_left;
    if (a.result != failed && next == text.size()) break;
    full = a.result == failed && a.err == E2BIG && next == pos ? full + 1 : 0;
    const bool past =
        a.result == failed ? a.err != E2BIG && (a.err != EINVAL || len == left) : next != pos + len;
    pos = past ? next + plan.skip : next;
  }
  if (plan.reset_after) {
    ASSERT_EQ(direct.reset(16).result, generic.reset(16).result) << what;
    const size_t room = 24 * text.size() + 64;
    const call_result a = kernel_call(p.call, v, direct, text.data(), text.size(), room);
    const call_result b = kernel_call(p.call, v, generic, text.data(), text.size(), room);
    if (a.out != b.out) {
      ASSERT_EQ(to_hex(a.out), to_hex(b.out)) << what << " after reset";
    }
  } else {
    ASSERT_EQ(to_hex(kernel_flush(p.call, v, direct)), to_hex(kernel_flush(p.call, v, generic)))
        << what << " flush";
  }
}

// Flag words to compare calls under: none, each way with illegal and
// non-identical characters, and NUL skipping.
inline constexpr uint32_t lockstep_flag_words[] = {0,
                                                   GENERIC_ILLEGAL_TO_CHARS,
                                                   GENERIC_ILLEGAL_TO_HEX | GENERIC_NON_ID_TO_HEX,
                                                   GENERIC_DROP_MASK,
                                                   GENERIC_NUL_SKIP | GENERIC_ILLEGAL_TO_CHARS,
                                                   GENERIC_ILLEGAL_FROM_HEX};

// Rounds of random text (text_of(round)) through expect_same_calls, each
// under the next of `flag_words`, every fourth in one-shot mode.
template <typename make_text>
void expect_same_calls_in_rounds(const kernel_pair &p, kernel_choice v, int rounds,
                                 std::span<const uint32_t> flag_words, make_text text_of,
                                 const call_plan &plan) {
  for (int round = 0; round < rounds; ++round) {
    const bytes text = text_of(round);
    ASSERT_NO_FATAL_FAILURE(expect_same_calls(p, v, text, flag_words[round % flag_words.size()],
                                              round % 4 == 0, plan,
                                              "round " + std::to_string(round)));
  }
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
inline pieces_result in_pieces(kernel_pair_call fn, kernel_choice v, converter &c,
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
