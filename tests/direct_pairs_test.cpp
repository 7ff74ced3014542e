// SPDX-License-Identifier: MIT
// A module whose pair is compiled directly from the template
// (modules/direct_pair_template.hpp), every kernel of its run loop that
// this machine runs, called explicitly: call by call the same as the loop
// through the descriptors, many calls the same as one, and no byte written
// past the reported output. One executable per module: the build names
// the module's call (ICV_PAIR_CALL), its two descriptors (ICV_PAIR_FROM,
// ICV_PAIR_TO) and the forms of text to make (ICV_PAIR_FROM_FORM,
// ICV_PAIR_TO_FORM, see text_form).
#include <gtest/gtest.h>

#include <algorithm>
#include <initializer_list>
#include <random>
#include <string>
#include <vector>

#include "direct_call.hpp"
#include "iso2022kr_windows.hpp"
#include "ksx1001.hpp"
#include "test_support.hpp"

extern "C" const encoding_desc ICV_PAIR_FROM;
extern "C" const encoding_desc ICV_PAIR_TO;

namespace icv::test {
namespace {

using engine::kernel_variant;

enum class text_form { ucs2be, iso2022kr, euckr, utf8, utf16, utf16be, utf16le };

constexpr text_form from_form = text_form::ICV_PAIR_FROM_FORM;

// Copies of the two descriptors: same encodings, but not the pair compiled
// directly, so a converter bound to them runs through the descriptors.
const encoding_desc from_copy = ICV_PAIR_FROM;
const encoding_desc to_copy = ICV_PAIR_TO;

uint32_t pick(std::mt19937 &rng, uint32_t n) {
  return static_cast<uint32_t>(rng() % n);
}

// Characters in runs of one kind each, of 1 to 80: ASCII, KS X 1001
// characters (mostly Hangul), Hangul and letters the charset lacks, line
// feeds, the odd NUL, signatures and marks, supplementary characters and
// noncharacters.
std::vector<uint32_t> run_chars(std::mt19937 &rng, size_t runs) {
  std::uniform_int_distribution<size_t> entry(0, ksx1001::uni2euc_tbl_len - 1);
  std::vector<uint32_t> chars;
  for (size_t r = 0; r < runs; ++r) {
    const uint32_t kind = pick(rng, 100);
    const size_t len = pick(rng, 4) == 0 ? 1 + pick(rng, 3) : 1 + pick(rng, 80);
    for (size_t i = 0; i < len; ++i) {
      uint32_t u;
      if (kind < 35) {
        u = 0x20 + pick(rng, 0x5F);
      } else if (kind < 72) {
        u = rng() % 4 ? ksx1001::uni2euc_tbl[entry(rng)].from : 0xAC00 + pick(rng, 11172);
      } else if (kind < 80) {
        u = rng() % 2 ? 0x0A : 0x00E9;
      } else if (kind < 88) {
        u = pick(rng, 8) == 0 ? 0 : 0x20 + pick(rng, 0x60);
      } else if (kind < 94) {
        const uint32_t odd[] = {0xFEFF, 0xFFFE, 0xFFFF, 0x1F600, 0x10FFFF,
                                0xF700, 0x0E,   0x0F,   0x1B};
        u = odd[pick(rng, std::size(odd))];
      } else {
        u = 0x3000 + pick(rng, 0x100);
      }
      chars.push_back(u);
    }
  }
  return chars;
}

void put(bytes &t, std::initializer_list<unsigned char> b) {
  for (const unsigned char c : b) t.push_back(c);
}

void put16(bytes &t, uint32_t unit, bool little) {
  const auto hi = static_cast<unsigned char>(unit >> 8);
  const auto lo = static_cast<unsigned char>(unit);
  t.push_back(little ? lo : hi);
  t.push_back(little ? hi : lo);
}

// The characters in `form`; those it cannot hold are left out.
bytes encode(const std::vector<uint32_t> &chars, text_form form, std::mt19937 &rng) {
  bytes t;
  const bool little = form == text_form::utf16le || (form == text_form::utf16 && rng() % 3 == 0);
  if (form == text_form::utf16 && (little || rng() % 2)) put16(t, 0xFEFF, little);
  if (form == text_form::iso2022kr && rng() % 8 != 0) put(t, {0x1B, 0x24, 0x29, 0x43});
  bool shifted = false;
  for (const uint32_t u : chars) {
    switch (form) {
      case text_form::ucs2be:
        if (u <= 0xFFFF) put16(t, u, false);
        break;
      case text_form::utf16:
      case text_form::utf16be:
      case text_form::utf16le:
        if (u <= 0xFFFF) {
          put16(t, u, little);
        } else {
          put16(t, 0xD800 + ((u - 0x10000) >> 10), little);
          put16(t, 0xDC00 + ((u - 0x10000) & 0x3FF), little);
        }
        break;
      case text_form::utf8:
        if (u < 0x80) {
          t.push_back(static_cast<unsigned char>(u));
        } else if (u < 0x800) {
          put(t, {static_cast<unsigned char>(0xC0 | u >> 6),
                  static_cast<unsigned char>(0x80 | (u & 0x3F))});
        } else if (u < 0x10000) {
          put(t, {static_cast<unsigned char>(0xE0 | u >> 12),
                  static_cast<unsigned char>(0x80 | (u >> 6 & 0x3F)),
                  static_cast<unsigned char>(0x80 | (u & 0x3F))});
        } else {
          put(t, {static_cast<unsigned char>(0xF0 | u >> 18),
                  static_cast<unsigned char>(0x80 | (u >> 12 & 0x3F)),
                  static_cast<unsigned char>(0x80 | (u >> 6 & 0x3F)),
                  static_cast<unsigned char>(0x80 | (u & 0x3F))});
        }
        break;
      case text_form::euckr:
      case text_form::iso2022kr: {
        const uint32_t code = ksx1001::code_by_search(u);  // 7-bit form
        if (code == 0 && u != 0) break;
        if (form == text_form::euckr) {
          if (code > 0xFF) {
            t.push_back(static_cast<unsigned char>(code >> 8 | 0x80));
            t.push_back(static_cast<unsigned char>(code | 0x80));
          } else {
            t.push_back(static_cast<unsigned char>(code));
          }
          break;
        }
        if ((code > 0xFF) != shifted) {
          shifted = !shifted;
          t.push_back(shifted ? 0x0E : 0x0F);
        }
        if (code > 0xFF) t.push_back(static_cast<unsigned char>(code >> 8 & 0x7F));
        t.push_back(static_cast<unsigned char>(code & 0x7F));
        break;
      }
    }
  }
  return t;
}

// Text in the source form, now and then with bytes changed, put in or cut.
bytes source_text(std::mt19937 &rng, bool with_illegal) {
  bytes t = encode(run_chars(rng, 1 + rng() % 12), from_form, rng);
  if (with_illegal && !t.empty()) {
    for (uint32_t n = pick(rng, 4); n != 0; --n) {
      const size_t at = pick(rng, static_cast<uint32_t>(t.size()));
      if (rng() % 2) {
        t[at] = static_cast<unsigned char>(rng());
      } else {
        t.insert(t.begin() + static_cast<ptrdiff_t>(at), static_cast<unsigned char>(rng()));
      }
    }
  }
  if (rng() % 5 == 0 && !t.empty()) t.pop_back();  // a cut final character
  return t;
}

// One call through the kernel `v`, guarded (test_support.hpp).
call_result call(kernel_variant v, converter &c, const unsigned char *data, size_t len, size_t room,
                 bytes *past = nullptr) {
  return guarded_call(
      [v](generic_iconv_state *st, const char **in, size_t *in_left, char **out, size_t *out_left) {
        return engine::ICV_PAIR_CALL(v, st, in, in_left, out, out_left);
      },
      c, data, len, room, past);
}

bytes flush(kernel_variant v, converter &c) {
  unsigned char buf[16];
  char *o = reinterpret_cast<char *>(buf);
  size_t left = sizeof buf;
  EXPECT_EQ(engine::ICV_PAIR_CALL(v, c.state(), nullptr, nullptr, &o, &left), 0u);
  return bytes(buf, reinterpret_cast<unsigned char *>(o));
}

class DirectPairKernel : public ::testing::TestWithParam<kernel_variant> {
 protected:
  void SetUp() override {
    if (!engine::kernel_available(GetParam()))
      GTEST_SKIP() << "this machine does not run the " << engine::kernel_name(GetParam())
                   << " kernel";
  }
};

TEST_P(DirectPairKernel, SameCallsAsThroughTheDescriptors) {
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
    const bytes text = source_text(rng, round % 2 == 0);
    converter direct(flags, &ICV_PAIR_FROM, &ICV_PAIR_TO);
    converter generic(flags, &from_copy, &to_copy);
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
      // behind the output; the run loop adds nothing there.
      ASSERT_EQ(to_hex(past_a), to_hex(past_b)) << "round " << round << " call " << n;
      ASSERT_EQ(a.result, b.result) << "round " << round << " call " << n;
      ASSERT_EQ(a.err, b.err);
      ASSERT_EQ(a.in_left, b.in_left);
      ASSERT_EQ(direct.state()->non_id_count, generic.state()->non_id_count);
      const size_t next = text.size() - a.in_left;
      if (a.result != failed && a.in_left == 0) break;
      // Past an error, or a NUL that ended a one-shot call, skip a byte.
      pos = a.result == failed && a.err == E2BIG ? next : next + 1;
    }
    ASSERT_EQ(to_hex(flush(v, direct)), to_hex(flush(v, generic))) << "round " << round;
  }
}

TEST_P(DirectPairKernel, ManyCallsEqualOneCall) {
  const kernel_variant v = GetParam();
  std::mt19937 rng(77);
  const uint32_t flag_words[] = {GENERIC_ILLEGAL_TO_CHARS, 0, GENERIC_NON_ID_TO_HEX,
                                 GENERIC_DROP_MASK};
  for (int round = 0; round < 200; ++round) {
    const uint32_t flags = flag_words[round % std::size(flag_words)];
    const bytes text =
        source_text(rng, flags == GENERIC_ILLEGAL_TO_CHARS || flags == GENERIC_DROP_MASK);
    converter one(flags, &ICV_PAIR_FROM, &ICV_PAIR_TO);
    const call_result whole = call(v, one, text.data(), text.size(), text.size() * 24 + 64);
    if (whole.result == failed) {
      // A cut final character (or a character the target lacks, without a
      // flag for it): the pieces must stop at the same place.
      ASSERT_TRUE(whole.err == EINVAL || whole.err == EILSEQ) << whole.err;
    }
    const size_t end = text.size() - whole.in_left;

    converter pieces(flags, &ICV_PAIR_FROM, &ICV_PAIR_TO);
    bytes out;
    size_t pos = 0;
    int stuck = 0;
    for (int n = 0; n < 100000 && pos < end && stuck < 50; ++n) {
      const size_t len = std::min<size_t>(end - pos, 1 + rng() % 200);
      const size_t room = rng() % 2 ? rng() % 8 : rng() % 400;
      bytes past;
      const call_result r = call(v, pieces, text.data() + pos, len, room, &past);
      if (!(flags & GENERIC_NON_ID_TO_HEX)) {
        ASSERT_TRUE(untouched(past)) << "round " << round << ": written past the output";
      }
      out = cat(out, r.out);
      stuck = len == r.in_left ? stuck + 1 : 0;
      pos += len - r.in_left;
      if (r.result == failed) {
        ASSERT_TRUE(r.err == E2BIG || r.err == EINVAL) << "round " << round << " errno " << r.err;
      }
    }
    ASSERT_EQ(pos, end) << "round " << round;
    ASSERT_EQ(to_hex(out), to_hex(whole.out)) << "round " << round;
  }
}

// `text` through the kernel `v` and through the descriptors, every call
// with all that is left and `room` bytes; each pair of calls must agree,
// and neither may write past its output.
void expect_same_calls(kernel_variant v, const bytes &text, uint32_t flags, bool one_shot,
                       size_t room, const std::string &what) {
  converter direct(flags, &ICV_PAIR_FROM, &ICV_PAIR_TO);
  converter generic(flags, &from_copy, &to_copy);
  direct.state()->via_iconvstr = one_shot;
  generic.state()->via_iconvstr = one_shot;
  size_t pos = 0;
  for (int n = 0; n < 2000 && pos <= text.size(); ++n) {
    bytes past_a, past_b;
    const call_result a = call(v, direct, text.data() + pos, text.size() - pos, room, &past_a);
    const call_result b = call(v, generic, text.data() + pos, text.size() - pos, room, &past_b);
    if (a.out != b.out || !untouched(past_a) || past_a != past_b || a.result != b.result ||
        a.err != b.err || a.in_left != b.in_left) {
      const std::string at = what + " call " + std::to_string(n) + " at " + std::to_string(pos) +
                             " room " + std::to_string(room) + ": " + to_hex(text);
      ASSERT_EQ(to_hex(a.out), to_hex(b.out)) << at;
      ASSERT_TRUE(untouched(past_a)) << "written past the output, " << at;
      ASSERT_EQ(to_hex(past_a), to_hex(past_b)) << at;
      ASSERT_EQ(a.result, b.result) << at;
      ASSERT_EQ(a.err, b.err) << at;
      ASSERT_EQ(a.in_left, b.in_left) << at;
    }
    const size_t next = text.size() - a.in_left;
    if (a.result != failed && a.in_left == 0) break;
    if (a.result == failed && (a.err == E2BIG || a.err == EINVAL) && next == pos) break;
    // Past an illegal character, or a NUL that ended a one-shot call, skip
    // a byte.
    pos = a.result == failed && a.err != EILSEQ ? next : next + 1;
  }
  ASSERT_EQ(to_hex(flush(v, direct)), to_hex(flush(v, generic))) << what;
}

// An ISO-2022-KR source read by the windows of the reverse kernels: what
// they stop at on every offset of the first two windows, and every room
// up to the whole output, so that the room runs out anywhere in a window
// and in the target writer's last words.
TEST_P(DirectPairKernel, IsoWindowsAsThroughTheDescriptors) {
  if constexpr (from_form != text_form::iso2022kr) {
    GTEST_SKIP() << "the source is not ISO-2022-KR";
  } else {
    const kernel_variant v = GetParam();
    const bytes base = window_text(14);
    unsigned round = 0;
    for (const window_fault &f : window_faults()) {
      for (size_t at = 4; at < 4 + 2 * 64 + 2 && at < base.size(); ++at, ++round) {
        const uint32_t flags = round % 2 ? GENERIC_ILLEGAL_TO_CHARS : 0;
        ASSERT_NO_FATAL_FAILURE(
            expect_same_calls(v, with_fault(base, at, f), flags, round % 5 == 0, 4096,
                              std::string(f.name) + " at " + std::to_string(at)));
      }
    }
    for (const size_t lead : {size_t{0}, size_t{1}, size_t{63}}) {
      const bytes text = window_text(12, lead);
      for (size_t room = 0; room <= 3 * text.size() + 2; ++room) {
        ASSERT_NO_FATAL_FAILURE(
            expect_same_calls(v, text, 0, false, room,
                              "lead " + std::to_string(lead) + " room " + std::to_string(room)));
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Variants, DirectPairKernel,
                         ::testing::ValuesIn(engine::all_kernel_variants),
                         [](const ::testing::TestParamInfo<kernel_variant> &p) {
                           return std::string(engine::kernel_name(p.param));
                         });

}  // namespace
}  // namespace icv::test
