// SPDX-License-Identifier: MIT
// Every kernel of the ISO-2022-KR -> UCS-2BE run loop that this machine
// runs, called explicitly: call by call the same as the loop through the
// descriptors, many calls the same as one, and no byte written past the
// reported output. The texts hold runs of ASCII and of two-byte characters
// of every length, with the shift bytes, designators and faults a stream
// may carry, so the 64-byte windows and their ends are reached.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "ISO2022-KR.hpp"
#include "UCS-2.hpp"
#include "iso2022kr_windows.hpp"
#include "kernel_test.hpp"
#include "ksx1001_decode_index.hpp"
#include "pair_call.hpp"

namespace icv::test {
namespace {

const kernel_pair pair = with_descriptor_copies<iso2022kr_desc, ucs2be_desc>(
    engine::pair_call<&iso2022kr_desc, &ucs2be_desc>);

// ISO-2022-KR text: a designator, then runs under SI and SO of 1 to 90
// characters, with now and then what the reader rejects or stops at.
bytes iso_text(rng &r, size_t runs, bool with_faults) {
  bytes text = {0x1B, 0x24, 0x29, 0x43};
  for (size_t run = 0; run < runs; ++run) {
    const size_t len = r.below(3) == 0 ? 1 + r.below(3) : 1 + r.below(90);
    if (r.below(2) == 0) {
      text.push_back(0x0F);
      if (r.below(8) == 0) text.push_back(0x0F);  // SI in the ASCII state
      for (size_t i = 0; i < len; ++i) {
        const size_t k = r.below(40);
        text.push_back(static_cast<unsigned char>(k == 0   ? 0x0A
                                                  : k == 1 ? 0x00
                                                           : r.in(0x20, 0x7E)));
      }
    } else {
      text.push_back(0x0E);
      if (r.below(8) == 0) text.push_back(0x0E);
      for (size_t i = 0; i < len; ++i) {
        const size_t k = r.below(60);
        uint32_t code;
        if (k == 0) {
          code = r.in(0x2221, 0x227C);  // row 0x22: has empty cells
        } else if (k == 1) {
          code = (r.below(2) ? 0x4900 : 0x7E00) + r.in(0x21, 0x7E);  // user-defined rows
        } else {
          const auto &p = r.pick(ksx1001::euc2uni_pairs);
          code = p.from & 0x7F7F;
        }
        text.push_back(static_cast<unsigned char>(code >> 8));
        text.push_back(static_cast<unsigned char>(code));
      }
    }
    if (with_faults && r.below(6) == 0) {
      // The last: a designator under SO leaves _shift set through an SI in
      // the ASCII state, which the hex text of the illegal byte shows.
      static const bytes faults[] = {{0x1B, 0x24, 0x29, 0x43},
                                     {0x1B, 0x28, 0x42},
                                     {0x80},
                                     {0x30, 0x0F},
                                     {0x20},
                                     {0xFF, 0x41},
                                     {0x30},
                                     {0x1B, 0x24, 0x29, 0x43, 0x41, 0x0F, 0x42, 0x0F, 0x80}};
      const bytes &f = r.pick(faults);
      text.insert(text.end(), f.begin(), f.end());
    }
  }
  if (r.below(4) == 0) text.push_back(r.below(2) ? 0x0E : 0x1B);  // cut or shift at the end
  return text;
}

class ReverseKernel : public kernel_test {};

// Random texts in calls of random input and room; the converters' states
// must still agree after them: a reset, then the same text.
TEST_P(ReverseKernel, SameCallsAsThroughTheDescriptors) {
  rng r(1221);
  const uint32_t flag_words[] = {0,
                                 GENERIC_ILLEGAL_TO_CHARS,
                                 GENERIC_ILLEGAL_TO_HEX,
                                 GENERIC_DROP_MASK,
                                 GENERIC_NUL_SKIP | GENERIC_ILLEGAL_TO_CHARS,
                                 GENERIC_ILLEGAL_FROM_HEX | GENERIC_ILLEGAL_TO_HEX};
  call_plan plan = {[&r](int, size_t left) { return r.below(3) == 0 ? r.below(100) : left; },
                    [&r](int) { return r.below(3) == 0 ? r.below(12) : r.below(700); }};
  plan.reset_after = true;
  expect_same_calls_in_rounds(
      pair, GetParam(), 300, flag_words,
      [&r](int round) { return iso_text(r, 1 + r.below(14), round % 3 != 0); }, plan);
}

TEST_P(ReverseKernel, ManyCallsEqualOneCall) {
  const kernel_choice v = GetParam();
  rng r(5);
  for (int round = 0; round < 200; ++round) {
    const bytes text = iso_text(r, 1 + r.below(14), false);
    converter one(0, &iso2022kr_desc, &ucs2be_desc);
    const call_result whole =
        kernel_call(pair.call, v, one, text.data(), text.size(), 2 * text.size() + 16);

    converter pieces(0, &iso2022kr_desc, &ucs2be_desc);
    const size_t stop = text.size() - whole.in_left;
    const pieces_result p =
        in_pieces(pair.call, v, pieces, text, stop, {text.size(), 150, 300, true}, r);
    ASSERT_EQ(p.pos, stop) << "round " << round;
    ASSERT_EQ(to_hex(p.out), to_hex(whole.out)) << "round " << round;
  }
}

// `plan` ending with a reset and the whole text again: the reader's state
// must agree after the calls.
call_plan with_reset(call_plan plan) {
  plan.reset_after = true;
  return plan;
}

const call_plan whole_text = with_reset(all_left(4096));

// Each thing a window stops at, at every offset of the first two windows
// (which start behind the designator, a cycle's), in one call and in two
// cut just behind it; the flags decide what a cycle makes of it.
TEST_P(ReverseKernel, WhatAWindowStopsAtOnEveryOffset) {
  const kernel_choice v = GetParam();
  const bytes base = window_text(14);
  const uint32_t flag_words[] = {0, GENERIC_ILLEGAL_TO_CHARS, GENERIC_ILLEGAL_TO_HEX};
  unsigned round = 0;
  for (const window_fault &f : window_faults()) {
    for (size_t at = 4; at < 4 + 2 * 64 + 2 && at < base.size(); ++at, ++round) {
      const bytes text = with_fault(base, at, f);
      const uint32_t flags = flag_words[round % std::size(flag_words)];
      const bool one_shot = round % 5 == 0;
      const std::string what = std::string(f.name) + " at " + std::to_string(at);
      ASSERT_NO_FATAL_FAILURE(expect_same_calls(pair, v, text, flags, one_shot, whole_text, what));
      ASSERT_NO_FATAL_FAILURE(expect_same_calls(pair, v, text, flags, one_shot,
                                                with_reset(cut_at(at + f.put.size(), 4096)),
                                                what + ", cut behind it"));
    }
  }
}

// Runs of pairs that cross the window bounds at either byte, each text in
// one call and in two cut at every offset around the first bounds.
TEST_P(ReverseKernel, PairsAcrossTheWindowBounds) {
  const kernel_choice v = GetParam();
  for (size_t lead = 0; lead <= 65; ++lead) {
    const bytes text = window_text(9, lead);
    const std::string what = "lead " + std::to_string(lead);
    ASSERT_NO_FATAL_FAILURE(expect_same_calls(pair, v, text, 0, false, whole_text, what));
    for (size_t cut = 56; cut < 140 && cut < text.size(); ++cut) {
      ASSERT_NO_FATAL_FAILURE(expect_same_calls(pair, v, text, 0, false,
                                                with_reset(cut_at(cut, 4096)),
                                                what + " cut at " + std::to_string(cut)));
    }
  }
}

// Every call with the same room, for every room up to the whole output:
// the room runs out at every offset of a window, and what does not fit
// is left whole for the next call.
TEST_P(ReverseKernel, RoomRunsOutAnywhereInAWindow) {
  const kernel_choice v = GetParam();
  for (const size_t lead : {size_t{0}, size_t{1}, size_t{33}, size_t{63}}) {
    const bytes text = window_text(12, lead);
    for (size_t room = 0; room <= 2 * text.size() + 2; ++room) {
      ASSERT_NO_FATAL_FAILURE(
          expect_same_calls(pair, v, text, 0, false, with_reset(all_left(room)),
                            "lead " + std::to_string(lead) + " room " + std::to_string(room)));
    }
  }
}

INSTANTIATE_KERNEL_TESTS(ReverseKernel);

// The run's index gives for every pair of bytes what the descriptors'
// mapping gives: the reader's code through KS X 1001 to Unicode, and on to
// UCS-2; but nothing for the filler, which a cycle reads.
TEST(ReverseKernel, PairIndexAgreesWithTheMappingForEveryPair) {
  for (uint32_t first = 0; first < 0x100; ++first) {
    for (uint32_t second = 0; second < 0x100; ++second) {
      const unsigned char raw[2] = {static_cast<unsigned char>(first),
                                    static_cast<unsigned char>(second)};
      uint16_t native;
      std::memcpy(&native, raw, 2);
      const uint16_t entry = ksx1001::wire_pair_to_ucs2be.ucs2be[native];
      unsigned char got[2];
      std::memcpy(got, &entry, 2);
      uint32_t want = 0;
      const bool in_94 = first >= 0x21 && first <= 0x7E && second >= 0x21 && second <= 0x7E;
      uint32_t u = 0, unit = 0;
      size_t len = 0;
      // The filler may begin a make-up sequence: left to a cycle.
      const bool filler = first == 0x24 && second == 0x54;
      if (in_94 && !filler &&
          iso2022kr::iso2022kr_inc_to_ucs4(&u, &len, (first << 8) | second) > 0 &&
          ucs2::ucs4_to_ucs2_inc(&unit, &u, len) > 0)
        want = unit;
      ASSERT_EQ((got[0] << 8) | got[1], want) << std::hex << first << " " << second;
    }
  }
}

}  // namespace
}  // namespace icv::test
