// SPDX-License-Identifier: MIT
// A pair's run loop, every kernel that this machine runs, called
// explicitly: call by call the same as the loop through the descriptors,
// many calls the same as one, and no byte written past the reported
// output. Built two ways:
// - for a module whose pair is compiled directly from the template
//   (modules/direct_pair_template.hpp), one executable per module: the
//   build names the module's two descriptors (ICV_PAIR_FROM, ICV_PAIR_TO)
//   and the forms of text to make (ICV_PAIR_FROM_FORM, ICV_PAIR_TO_FORM,
//   see text_form);
// - with ICV_BLOCK_RUN_PAIRS, one executable for every pair that the
//   core's block run serves (modules/block_run.hpp), listed by the build
//   in block_run_pairs.inc. The decoders and encoders there are shared by
//   many pairs, so each pair takes a share of the rounds.
#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <tuple>
#include <vector>

#if ICV_BLOCK_RUN_PAIRS
#include "block_run.hpp"
#else
#include "direct_pairs.hpp"
#endif
#include "iso2022kr_windows.hpp"
#include "kernel_test.hpp"
#include "ksx1001.hpp"
#include "pair_call.hpp"
#include "stream.hpp"
#include "structured_text.hpp"
#include "uhc.hpp"

#if !ICV_BLOCK_RUN_PAIRS
extern "C" const encoding_desc ICV_PAIR_FROM;
extern "C" const encoding_desc ICV_PAIR_TO;

// Else the module runs through the descriptors and every comparison below
// would hold trivially.
static_assert(icv::engine::compiled_directly<&ICV_PAIR_FROM, &ICV_PAIR_TO>,
              "the pair has no entry in modules/direct_pairs.hpp");
#endif

namespace icv::test {
namespace {

enum class text_form {
  ucs2be,
  iso2022kr,
  euckr,
  cp949,
  utf8,
  utf16,
  utf16be,
  utf16le,
  utf32,
  utf32be,
  utf32le
};

// A pair under test: its call with every kernel, its descriptors and
// their copies, the forms of its text, and its share of the rounds.
struct pair_case {
  const char *name;
  kernel_pair pair;
  text_form from;
  text_form to;
};

#if ICV_BLOCK_RUN_PAIRS
// The core's block run, with the tiny stages compiled here.
size_t block_pair_call(kernel_choice k, generic_iconv_state *st, const char **inbuf,
                       size_t *inbytesleft, char **outbuf, size_t *outbytesleft) {
  if (k.tiny_stages)
    return engine::block_run::call<engine::tiny_stage_sizes>(k.variant, st, inbuf, inbytesleft,
                                                            outbuf, outbytesleft);
  return engine::block_run::core_call(k.variant, st, inbuf, inbytesleft, outbuf, outbytesleft);
}

// Every pair of the block run, as the build lists it: X(from descriptor,
// to descriptor, from form, to form).
const std::vector<pair_case> &pair_cases() {
  static const std::vector<pair_case> cases = {
#define X(from, to, from_form, to_form)                                       \
  {#from_form "_" #to_form, with_descriptor_copies<from, to>(block_pair_call), \
   text_form::from_form, text_form::to_form},
#include "block_run_pairs.inc"
#undef X
  };
  return cases;
}

// Each pair of the block run takes this share of a test's rounds: every
// decoder and encoder still serves nine pairs.
constexpr int round_share = 6;
#else
const std::vector<pair_case> &pair_cases() {
  static const std::vector<pair_case> cases = {
      {"pair",
       with_descriptor_copies<ICV_PAIR_FROM, ICV_PAIR_TO>(
           engine::pair_call<&ICV_PAIR_FROM, &ICV_PAIR_TO>),
       text_form::ICV_PAIR_FROM_FORM, text_form::ICV_PAIR_TO_FORM}};
  return cases;
}

constexpr int round_share = 1;
#endif

// The rounds a test runs for one pair.
constexpr int rounds_of(int all) {
  return (all + round_share - 1) / round_share;
}

// Characters in runs of one kind each (runs_of_kinds): ASCII, KS X 1001
// characters (mostly Hangul), Hangul and letters the charset lacks, line
// feeds, the odd NUL, signatures and marks, supplementary characters,
// noncharacters and CJK Extension A ideographs (U+3400 twins).
std::vector<uint32_t> run_chars(rng &r, size_t runs) {
  return runs_of_kinds(r, runs, [&r](size_t kind) {
    if (kind < 35) return r.in(0x20, 0x7E);
    if (kind < 72)
      return r.below(4) ? ksx1001::uni2euc_tbl[r.below(ksx1001::uni2euc_tbl_len)].from
                        : r.in(0xAC00, 0xD7A3);
    if (kind < 80) return r.below(2) ? uint32_t{0x0A} : uint32_t{0x00E9};
    if (kind < 88) return r.below(8) == 0 ? uint32_t{0} : r.in(0x20, 0x7F);
    if (kind < 94) {
      const uint32_t odd[] = {0xFEFF, 0xFFFE, 0xFFFF, 0x1F600, 0x10FFFF, 0xF700, 0x0E, 0x0F, 0x1B};
      return r.pick(odd);
    }
    if (kind < 97) {
      // Conjoining jamo: consonants, vowels and final consonants in turn
      // spell syllables, the odd one left alone.
      const auto k = r.below(3);
      return k == 0 ? r.in(0x1100, 0x1112) : k == 1 ? r.in(0x1161, 0x1175) : r.in(0x11A8, 0x11C2);
    }
    // Kana and CJK symbols, some of them moved to the U+3400 twins (CJK
    // Extension A, which the KS X 1001 encodings lack in today's Unicode).
    const uint32_t u = r.in(0x3000, 0x30FF);
    return u < 0x3010 ? u + 0x400 : u;
  });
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

void put32(bytes &t, uint32_t unit, bool little) {
  put16(t, little ? unit & 0xFFFF : unit >> 16, little);
  put16(t, little ? unit >> 16 : unit & 0xFFFF, little);
}

// The characters in `form`; those it cannot hold are left out.
bytes encode(const std::vector<uint32_t> &chars, text_form form, rng &r) {
  bytes t;
  const bool marked = form == text_form::utf16 || form == text_form::utf32;
  const bool little = form == text_form::utf16le || form == text_form::utf32le ||
                      (marked && r.below(3) == 0);
  const bool wide = form == text_form::utf32 || form == text_form::utf32be ||
                    form == text_form::utf32le;
  if (marked && (little || r.below(2))) {
    if (wide) {
      put32(t, 0xFEFF, little);
    } else {
      put16(t, 0xFEFF, little);
    }
  }
  if (form == text_form::iso2022kr && r.below(8) != 0) put(t, {0x1B, 0x24, 0x29, 0x43});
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
      case text_form::utf32:
      case text_form::utf32be:
      case text_form::utf32le:
        put32(t, u, little);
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
      case text_form::cp949:
        // The syllables of the extension in its cells, the rest as EUC-KR.
        if (const uint32_t ext = uhc::code_of(u); ext != 0) {
          put(t, {static_cast<unsigned char>(ext >> 8), static_cast<unsigned char>(ext)});
          break;
        }
        [[fallthrough]];
      case text_form::euckr:
      case text_form::iso2022kr: {
        const uint32_t code = ksx1001::code_by_search(u);  // 7-bit form
        if (code == 0 && u != 0) break;
        if (form != text_form::iso2022kr) {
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
bytes source_text(rng &r, text_form from_form, bool with_illegal) {
  bytes t = encode(run_chars(r, 1 + r.below(12)), from_form, r);
  if (with_illegal && !t.empty()) {
    for (size_t n = r.below(4); n != 0; --n) {
      const size_t at = r.below(t.size());
      if (r.below(2)) {
        t[at] = static_cast<unsigned char>(r());
      } else {
        t.insert(t.begin() + static_cast<ptrdiff_t>(at), static_cast<unsigned char>(r()));
      }
    }
  }
  if (r.below(5) == 0 && !t.empty()) t.pop_back();  // a cut final character
  return t;
}

// A pair and a kernel; a kernel the machine does not run is skipped.
using pair_kernel = std::tuple<size_t, kernel_choice>;

class DirectPairKernel : public ::testing::TestWithParam<pair_kernel> {
 protected:
  void SetUp() override {
    if (!engine::kernel_available(kernel().variant))
      GTEST_SKIP() << "this machine does not run the " << engine::kernel_name(kernel().variant)
                   << " kernel";
  }
  kernel_choice kernel() const { return std::get<1>(GetParam()); }
  const pair_case &under_test() const { return pair_cases()[std::get<0>(GetParam())]; }
  // Where a pair's share of the places a test tries begins: each pair of
  // the block run takes every round_share-th, from its own offset.
  size_t first_place() const { return std::get<0>(GetParam()) % round_share; }
};

// Rooms from `r` (now and then too small for the next block or window); a
// byte at a time past an error, since any byte may start a character.
TEST_P(DirectPairKernel, SameCallsAsThroughTheDescriptors) {
  const kernel_pair &pair = under_test().pair;
  const text_form from_form = under_test().from;
  rng r(20261221);
  expect_same_calls_in_rounds(
      pair, kernel(), rounds_of(300), lockstep_flag_words,
      [&r, from_form](int round) { return source_text(r, from_form, round % 2 == 0); }, random_rooms(r, 1));
}

// The vector decoders of UTF-8 and EUC-KR take windows of 16 bytes (32
// with AVX-512) made only of ASCII and KS X 1001 characters (three-byte
// forms; pairs of rows without empty cells), the last character possibly
// ending past the window. Text of that kind, starting at three alignments,
// with each thing a window must leave to the scalar decoder put in at
// every byte of the first three windows (inside a character too), or cut
// there.
struct window_breaker {
  const char *name;
  bytes bytes_in;  // none: the text is cut there instead
};

std::vector<window_breaker> window_breakers(text_form form) {
  if (form == text_form::utf8) {
    return {{"two-byte form", {0xC3, 0xA9}},
            {"lowest two-byte form", {0xC2, 0x80}},
            {"highest two-byte form", {0xDF, 0xBF}},
            {"overlong two-byte form C1", {0xC1, 0xBF}},
            {"two-byte form cut by ASCII", {0xC3, 0x41}},
            {"four-byte form", {0xF0, 0x9F, 0x98, 0x80}},
            {"stray continuation byte", {0x80}},
            {"byte FF", {0xFF}},
            {"overlong three-byte form", {0xE0, 0x80, 0xAF}},
            {"overlong two-byte form", {0xC0, 0xAF}},
            {"surrogate", {0xED, 0xA0, 0x80}},
            {"signature", {0xEF, 0xBB, 0xBF}},
            {"U+FFFE", {0xEF, 0xBF, 0xBE}},
            {"syllable KS X 1001 lacks", {0xEA, 0xB0, 0x82}},
            {"NUL", {0x00}},
            {"shift byte", {0x0E}},
            {"cut input", {}}};
  } else {
    std::vector<window_breaker> b = {{"stray byte", {0x80}},
                                     {"byte FF", {0xFF}},
                                     {"first byte then ASCII", {0xB0, 0x41}},
                                     {"first byte A0", {0xA0, 0xA1}},
                                     {"empty cell", {0xA5, 0xAB}},
                                     {"character of a row with empty cells", {0xA5, 0xA1}},
                                     {"row without characters", {0xAD, 0xA1}},
                                     {"user-defined row", {0xC9, 0xA1}},
                                     {"NUL", {0x00}},
                                     {"shift byte", {0x0E}},
                                     {"cut input", {}}};
    if (form == text_form::cp949) {
      // The extension: trail bytes in the ASCII range and below A1.
      b.push_back({"extension syllable, trail in the ASCII range", {0x81, 0x41}});
      b.push_back({"extension syllable, high trail", {0xA0, 0xFE}});
      b.push_back({"extension syllable of a KS X 1001 lead", {0xB0, 0x81}});
      b.push_back({"empty extension cell", {0xC6, 0x53}});
      b.push_back({"extension lead then a byte of no cell", {0x81, 0x5B}});
    }
    return b;
  }
}

TEST_P(DirectPairKernel, VectorWindowEdgesAsThroughTheDescriptors) {
  const kernel_pair &pair = under_test().pair;
  const text_form from_form = under_test().from;
  if (from_form != text_form::utf8 && from_form != text_form::euckr &&
                from_form != text_form::cp949) {
    GTEST_SKIP() << "no vector decoder for this source";
  } else {
    const kernel_choice v = kernel();
    rng r(16032);
    // KS X 1001 syllables (rows B0-C8), a symbol and a CJK character.
    const uint32_t korean[] = {0xAC00,        0xAC01, 0xB098, 0xB2E4, 0xD799, 0xC548,
                               0xD7A3 - 0x3B, 0x3000, 0x4E00, 0xAC04, 0xD55C, 0xAE00};
    const uint32_t flag_words[] = {0, GENERIC_ILLEGAL_TO_CHARS, GENERIC_NON_ID_TO_HEX};
    int round = 0;
    for (size_t lead_ascii = 0; lead_ascii < 3; ++lead_ascii) {
      std::vector<uint32_t> chars(lead_ascii, 'a');
      for (size_t i = 0; i < 70; ++i)
        chars.push_back(i % 5 == 4 ? (i % 10 == 4 ? uint32_t{' '}
                                                  : uint32_t{'0'} + static_cast<uint32_t>(i % 10))
                                   : korean[i % 12]);
      const bytes base = encode(chars, from_form, r);
      for (const window_breaker &b : window_breakers(from_form)) {
        for (size_t at = first_place(); at < 100; at += round_share, ++round) {
          bytes text = base;
          if (b.bytes_in.empty()) {
            text.resize(at);
          } else {
            text.insert(text.begin() + static_cast<ptrdiff_t>(at), b.bytes_in.begin(),
                        b.bytes_in.end());
          }
          const std::string what = std::string(b.name) + " at " + std::to_string(at) + " after " +
                                   std::to_string(lead_ascii) + " ASCII";
          ASSERT_NO_FATAL_FAILURE(expect_same_calls(pair, v, text, flag_words[round % 3],
                                                    round % 7 == 0, random_rooms(r, 1), what));
        }
      }
    }
  }
}

// The ASCII copies go 64, 32 and 16 bytes or units at a time, as wide as
// the kernel goes: long runs of ASCII, after none to two other
// characters, with a character that stops the copy at each of the first
// 150 places (past two steps of the widest copy), in every pair.
TEST_P(DirectPairKernel, LongAsciiRunsAsThroughTheDescriptors) {
  const kernel_pair &pair = under_test().pair;
  const text_form from_form = under_test().from;
  const kernel_choice v = kernel();
  rng r(6464);
  // Hangul, a letter ISO-2022-KR lacks, NUL, SO taken as a character, DEL.
  const uint32_t stoppers[] = {0xD55C, 0x00E9, 0x0000, 0x000E, 0x007F};
  const uint32_t flag_words[] = {0, GENERIC_ILLEGAL_TO_CHARS, GENERIC_NON_ID_TO_HEX};
  int round = 0;
  for (size_t lead = 0; lead < 3; ++lead) {
    for (const uint32_t stop : stoppers) {
      for (size_t at = first_place(); at < 150; at += round_share, ++round) {
        std::vector<uint32_t> chars(lead, 0xAC00);
        for (size_t i = 0; i < 300; ++i)
          chars.push_back(i == at ? stop : uint32_t{'a'} + static_cast<uint32_t>(i % 26));
        const bytes text = encode(chars, from_form, r);
        const std::string what = to_hex(bytes{static_cast<unsigned char>(stop >> 8),
                                              static_cast<unsigned char>(stop)}) +
                                 " at " + std::to_string(at) + " after " + std::to_string(lead);
        ASSERT_NO_FATAL_FAILURE(expect_same_calls(pair, v, text, flag_words[round % 3],
                                                  round % 5 == 0, random_rooms(r, 1), what));
      }
    }
  }
}

// Every EUC-KR pair of A1-FE bytes in a run of Hangul, a row at a time
// (for CP949 every lead 81-FE with every trail 41-FE): the pair goes to
// the target as the table's code, or stops the run before it, exactly as
// through Unicode and the descriptors.
TEST_P(DirectPairKernel, EveryEucKrPairAsThroughTheDescriptors) {
  const kernel_pair &pair = under_test().pair;
  const text_form from_form = under_test().from;
  if (from_form != text_form::euckr && from_form != text_form::cp949) {
    GTEST_SKIP() << "for EUC-KR and CP949 sources";
  } else {
    const kernel_choice v = kernel();
    rng r(94);
    const unsigned low = from_form == text_form::cp949 ? 0x81 : 0xA1;
    const unsigned low_second = from_form == text_form::cp949 ? 0x41 : 0xA1;
    for (unsigned first = low + static_cast<unsigned>(first_place()); first <= 0xFE;
         first += round_share) {
      bytes text;
      for (int i = 0; i < 20; ++i) put(text, {0xB0, static_cast<unsigned char>(0xA1 + i)});
      for (unsigned second = low_second; second <= 0xFE; ++second) {
        put(text, {static_cast<unsigned char>(first), static_cast<unsigned char>(second)});
        if (second % 9 == 0) text.push_back(' ');
      }
      ASSERT_NO_FATAL_FAILURE(
          expect_same_calls(pair, v, text, GENERIC_ILLEGAL_TO_CHARS, false, random_rooms(r, 1),
                            "row " + to_hex(bytes{static_cast<unsigned char>(first)})));
    }
  }
}

// Each pair alone among characters the windows take whole, so that a
// window whose test of its pairs lets one through wrongly has no other
// stop to fall back on; the fill before each varies in length, so the
// pair stands at every place of a window (the run restarts after each one
// it leaves to a cycle).
TEST_P(DirectPairKernel, EachEucKrPairAloneInAWindowAsThroughTheDescriptors) {
  const kernel_pair &pair = under_test().pair;
  const text_form from_form = under_test().from;
  if (from_form != text_form::euckr && from_form != text_form::cp949) {
    GTEST_SKIP() << "for EUC-KR and CP949 sources";
  } else {
    const kernel_choice v = kernel();
    rng r(95);
    for (unsigned first = 0x81 + static_cast<unsigned>(first_place()); first <= 0xFE;
         first += round_share) {
      bytes text;
      for (unsigned second = 0x21; second <= 0xFE; ++second) {
        for (unsigned i = 0; i < second % 7; ++i) text.push_back('a');
        for (unsigned i = 0; i < 17; ++i) put(text, {0xB0, static_cast<unsigned char>(0xA1 + i)});
        put(text, {static_cast<unsigned char>(first), static_cast<unsigned char>(second)});
      }
      for (unsigned i = 0; i < 17; ++i) put(text, {0xC8, static_cast<unsigned char>(0xA1 + i)});
      ASSERT_NO_FATAL_FAILURE(
          expect_same_calls(pair, v, text, GENERIC_ILLEGAL_TO_CHARS, false, random_rooms(r, 1),
                            "lead " + to_hex(bytes{static_cast<unsigned char>(first)})));
    }
  }
}

TEST_P(DirectPairKernel, ManyCallsEqualOneCall) {
  const kernel_pair &pair = under_test().pair;
  const text_form from_form = under_test().from;
  const kernel_choice v = kernel();
  rng r(77);
  const uint32_t flag_words[] = {GENERIC_ILLEGAL_TO_CHARS, 0, GENERIC_NON_ID_TO_HEX,
                                 GENERIC_DROP_MASK};
  for (int round = 0; round < rounds_of(200); ++round) {
    const uint32_t flags = flag_words[round % std::size(flag_words)];
    const bytes text = source_text(r, from_form,
                                   flags == GENERIC_ILLEGAL_TO_CHARS || flags == GENERIC_DROP_MASK);
    converter one(flags, pair.from, pair.to);
    const call_result whole =
        kernel_call(pair.call, v, one, text.data(), text.size(), text.size() * 24 + 64);
    if (whole.result == failed) {
      // A cut final character (or a character the target lacks, without a
      // flag for it): the pieces must stop at the same place.
      ASSERT_TRUE(whole.err == EINVAL || whole.err == EILSEQ) << whole.err;
    }
    const size_t end = text.size() - whole.in_left;

    // The pieces may reach past where the one call stopped: what stands
    // there (a byte that breaks a sequence) decides what comes before.
    converter pieces(flags, pair.from, pair.to);
    const pieces_result p = in_pieces(pair.call, v, pieces, text, end,
                                      {text.size(), 200, 400, !(flags & GENERIC_NON_ID_TO_HEX)}, r);
    ASSERT_EQ(p.pos, end) << "round " << round << ": " << to_hex(text);
    // With the flushes: a Hangul run that the pieces end at `end` waits for
    // it, where the one call ended the run at what stopped it after `end`.
    // Either side may have failed there (the pieces when a piece reaches
    // the failure, the one call always), and a module's flush after a
    // failure writes nothing, so both are cleared before the flush.
    one.state()->_errno = 0;
    pieces.state()->_errno = 0;
    ASSERT_EQ(to_hex(cat(p.out, kernel_flush(pair.call, v, pieces))),
              to_hex(cat(whole.out, kernel_flush(pair.call, v, one))))
        << "round " << round;
  }
}

// Small calls: every call size from 1 to 300 bytes (around the size below
// which a run takes one character at a time, and past the windows), now
// and then a call of none, with the room ample or drawn; call by call as
// through the descriptors, and all the calls together as one call.
TEST_P(DirectPairKernel, SmallCallsAsThroughTheDescriptorsAndAsOneCall) {
  const kernel_pair &pair = under_test().pair;
  const text_form from_form = under_test().from;
  const kernel_choice v = kernel();
  rng r(1664);
  const uint32_t flag_words[] = {0, GENERIC_ILLEGAL_TO_CHARS, GENERIC_NON_ID_TO_HEX};
  for (size_t size = 1 + first_place(); size <= 300; size += round_share) {
    const uint32_t flags = flag_words[size % std::size(flag_words)];
    const bytes text = source_text(r, from_form, flags == GENERIC_ILLEGAL_TO_CHARS);
    const std::string what = "calls of " + std::to_string(size) + " bytes";
    call_plan plan = size % 2 ? all_left(text.size() * 24 + 64) : random_rooms(r, 1);
    plan.len = [size](int n, size_t left) { return n % 7 == 6 ? 0 : std::min(size, left); };
    ASSERT_NO_FATAL_FAILURE(expect_same_calls(pair, v, text, flags, false, plan, what));

    converter one(flags, pair.from, pair.to);
    const call_result whole =
        kernel_call(pair.call, v, one, text.data(), text.size(), text.size() * 24 + 64);
    converter calls(flags, pair.from, pair.to);
    bytes out;
    size_t pos = 0;
    size_t carried = 0;  // a cut character's bytes go with the next call's
    for (int n = 0; n < 100000; ++n) {
      const size_t len = std::min(size + carried, text.size() - pos);
      const call_result got =
          kernel_call(pair.call, v, calls, text.data() + pos, len, len * 24 + 64);
      out = cat(out, got.out);
      pos += len - got.in_left;
      if (got.result == failed && (got.err != EINVAL || pos + got.in_left == text.size())) {
        ASSERT_EQ(got.err, whole.err) << what;
        break;
      }
      carried = got.result == failed ? got.in_left : 0;
      if (pos == text.size()) break;
    }
    // An ISO-2022-KR reader takes shift bytes and designators along with
    // the character after them: calls that end after them have consumed
    // them, one call that fails on that character has not.
    const size_t whole_pos = text.size() - whole.in_left;
    if (from_form != text_form::iso2022kr || pos < whole_pos ||
        !iso2022kr_shifts_only(text, whole_pos, pos)) {
      ASSERT_EQ(pos, whole_pos) << what << ": " << to_hex(text);
    }
    one.state()->_errno = 0;
    calls.state()->_errno = 0;
    ASSERT_EQ(to_hex(cat(out, kernel_flush(pair.call, v, calls))),
              to_hex(cat(whole.out, kernel_flush(pair.call, v, one))))
        << what << ": " << to_hex(text);
  }
}

// An ISO-2022-KR source read by the windows of the reverse kernels: what
// they stop at on every offset of the first two windows, and every room
// up to the whole output, so that the room runs out anywhere in a window
// and in the target writer's last words.
TEST_P(DirectPairKernel, IsoWindowsAsThroughTheDescriptors) {
  const kernel_pair &pair = under_test().pair;
  const text_form from_form = under_test().from;
  if (from_form != text_form::iso2022kr) {
    GTEST_SKIP() << "the source is not ISO-2022-KR";
  } else {
    const kernel_choice v = kernel();
    const bytes base = window_text(14);
    unsigned round = 0;
    for (const window_fault &f : window_faults()) {
      for (size_t at = 4; at < 4 + 2 * 64 + 2 && at < base.size(); ++at, ++round) {
        const uint32_t flags = round % 2 ? GENERIC_ILLEGAL_TO_CHARS : 0;
        ASSERT_NO_FATAL_FAILURE(
            expect_same_calls(pair, v, with_fault(base, at, f), flags, round % 5 == 0,
                              all_left(4096), std::string(f.name) + " at " + std::to_string(at)));
      }
    }
    for (const size_t lead : {size_t{0}, size_t{1}, size_t{63}}) {
      const bytes text = window_text(12, lead);
      for (size_t room = 0; room <= 3 * text.size() + 2; ++room) {
        ASSERT_NO_FATAL_FAILURE(
            expect_same_calls(pair, v, text, 0, false, all_left(room),
                              "lead " + std::to_string(lead) + " room " + std::to_string(room)));
      }
    }
  }
}

// A transliteration of each kind the engine handles, by the character:
// none, nothing, ASCII and a KS X 1001 syllable (a shift inside the text),
// a character the target lacks ("?"), a twin of today's Unicode (lacking
// too, but from UCS-2 text) and a full buffer.
int varied_transliteration(uint32_t *buf, size_t *len, const uint32_t *ucs4, size_t ucs4_len) {
  if (ucs4_len != 4) return 0;
  const uint32_t u = ucs4[0];
  size_t n = 0;
  switch (u % 6) {
    case 0:
      return 0;
    case 1:
      break;
    case 2:
      buf[n++] = 'a' + u % 26;
      buf[n++] = 0xAC00;
      buf[n++] = '.';
      break;
    case 3:
      buf[n++] = 0x00E9;
      break;
    case 4:
      buf[n++] = 0x3400;
      break;
    case 5:
      for (; n < ICV_TRANSLIT_MAX_UCS4; ++n) buf[n] = n % 2 ? 'x' : 0xB098;
      break;
  }
  *len = 4 * n;
  return 1;
}

constexpr structured::encoding structured_form(text_form form) {
  switch (form) {
    case text_form::ucs2be:
      return structured::encoding::ucs2be;
    case text_form::iso2022kr:
      return structured::encoding::iso2022kr;
    case text_form::euckr:
      return structured::encoding::euckr;
    case text_form::cp949:
      return structured::encoding::cp949;
    case text_form::utf8:
      return structured::encoding::utf8;
    case text_form::utf16:
      return structured::encoding::utf16;
    case text_form::utf16be:
      return structured::encoding::utf16be;
    case text_form::utf16le:
      return structured::encoding::utf16le;
    case text_form::utf32:
      return structured::encoding::utf32;
    case text_form::utf32be:
      return structured::encoding::utf32be;
    case text_form::utf32le:
      return structured::encoding::utf32le;
  }
  return structured::encoding::ucs2be;
}

// Runs of characters the target lacks (Latin, Hangul outside KS X 1001,
// the U+3400 twins, characters beyond the BMP) among ASCII and KS X 1001
// text, their lengths drawn around the bounds of the blocks and steps of
// both stage sizes, under every way of handling them: call by call as
// through the descriptors, with the same count, in pieces and with rooms
// around the bounds too.
TEST_P(DirectPairKernel, LackingCharactersInEveryPolicyAsThroughTheDescriptors) {
  const kernel_pair &pair = under_test().pair;
  const text_form from_form = under_test().from;
  namespace st = structured;
  const kernel_choice v = kernel();
  rng r(3400);
  const uint32_t policies[] = {0,
                               GENERIC_NON_ID_TO_HEX,
                               GENERIC_NON_ID_DROP,
                               GENERIC_NON_ID_TRANSLIT,
                               GENERIC_NON_ID_FAIL,
                               GENERIC_NON_ID_TRANSLIT | GENERIC_NON_ID_FAIL,
                               GENERIC_NON_ID_TO_HEX | GENERIC_ILLEGAL_TO_HEX,
                               GENERIC_NON_ID_TRANSLIT | GENERIC_ILLEGAL_TO_CHARS};
  // The bounds of both builds' blocks (256 and 40 characters), vector
  // groups (16) and ASCII steps (8, 32).
  const size_t bounds[] = {1, 2, 8, 16, 32, 40, 80, 256, 512};
  const st::kinds kinds{st::kind::ascii, st::kind::two_byte, st::kind::lacking};
  // Under AddressSanitizer a round costs some twenty times as much; a
  // third of them still takes every policy and every way of calling four
  // times.
#if defined(__SANITIZE_ADDRESS__)
  constexpr int rounds = 32;
#else
  constexpr int rounds = 96;
#endif
  for (int round = 0; round < rounds_of(rounds); ++round) {
    const uint32_t flags = policies[round % std::size(policies)];
    const st::runs rs =
        st::draw_runs(r, round % 5 == 4 ? kinds.with(st::kind::illegal) : kinds, bounds, 1200);
    st::text t = st::materialize(rs, structured_form(from_form),
                                 structured_form(under_test().to), r);
    for (st::element &e : t.elements)
      if (e.k == st::kind::lacking && r.below(8) == 0) e.value = r.in(0x3400, 0x3D2D);
    const bytes text = st::render(t).data;
    call_plan plan = random_rooms(r, 1);
    if (round % 3 == 1) {
      plan.len = [&r](int, size_t left) { return r.below(2) ? left : 1 + r.below(700); };
    } else if (round % 3 == 2) {
      plan = all_left(64 * 1024);
    }
    ASSERT_NO_FATAL_FAILURE(expect_same_calls(
        pair, v, text, flags, round % 8 == 7, plan,
        "round " + std::to_string(round) + " flags " + std::to_string(flags),
        (flags & GENERIC_NON_ID_TRANSLIT) ? &varied_transliteration : nullptr));
  }
  // Every room for texts longer than 3 bytes a character followed by ones
  // that write nothing (U+00E9 has the full buffer, U+00E5 the empty
  // answer): the output fills up inside a block, and a call ends there.
  std::vector<uint32_t> chars = {0xAC00, 0x00E9, 0x00E5, 0x41,   0x00E9, 0x00E9,
                                 0x00E5, 0x00E5, 0xAC00, 0x00E9, 0x00E5};
  // CP949 holds neither letter: syllables of its extension, which
  // ISO-2022-KR and EUC-KR lack, stand in for them (U+AC0D with the full
  // buffer, U+AC03 with the empty answer).
  if (from_form == text_form::cp949)
    for (uint32_t &u : chars) u = u == 0x00E9 ? 0xAC0D : u == 0x00E5 ? 0xAC03 : u;
  const bytes text = encode(chars, from_form, r);
  for (const uint32_t flags : {GENERIC_NON_ID_TRANSLIT, GENERIC_NON_ID_TO_HEX, GENERIC_NON_ID_DROP}) {
    for (size_t room = 0; room < 128; ++room)
      ASSERT_NO_FATAL_FAILURE(expect_same_calls(pair, v, text, flags, false, all_left(room),
                                                "room " + std::to_string(room),
                                                &varied_transliteration));
  }
  // Characters beyond the BMP beside what only looks like them: a high
  // surrogate before a pair or another high one, a low one alone, the
  // first and last such characters, text cut inside one; every room.
  const std::vector<std::vector<uint32_t>> near_pairs = {
      {0xAC00, 0x10000, 0x10FFFF, 0x41, 0x1F600, 0x1F600},
      {0xD800, 0x1F600, 0xAC00, 0xDBFF, 0xDBFF, 0x10000},
      {0xDC00, 0x20000, 0xDFFF, 0x41, 0x10FFFF, 0xD800},
      {0x1F600, 0xE9, 0x20000, 0xAC00, 0x1F600, 0xD800, 0xDC00, 0x10000}};
  for (const auto &cs : near_pairs) {
    const bytes near = encode(cs, from_form, r);
    for (const uint32_t flags : {0u, GENERIC_ILLEGAL_TO_CHARS, GENERIC_ILLEGAL_TO_HEX}) {
      for (size_t cut = 0; cut < 4; ++cut) {
        const bytes t(near.begin(), near.end() - static_cast<ptrdiff_t>(std::min(cut, near.size())));
        for (size_t room = 0; room < 64; ++room)
          ASSERT_NO_FATAL_FAILURE(expect_same_calls(pair, v, t, flags, false, all_left(room),
                                                    "cut " + std::to_string(cut) + " room " +
                                                        std::to_string(room),
                                                    nullptr));
      }
    }
  }
}

std::string pair_kernel_name(const ::testing::TestParamInfo<pair_kernel> &p) {
  const std::string k = kernel_choice_name(std::get<1>(p.param));
  if (pair_cases().size() == 1) return k;
  return std::string(pair_cases()[std::get<0>(p.param)].name) + "_" + k;
}

INSTANTIATE_TEST_SUITE_P(Variants, DirectPairKernel,
                         ::testing::Combine(::testing::Range<size_t>(0, pair_cases().size()),
                                            ::testing::ValuesIn(all_kernel_choices())),
                         pair_kernel_name);

}  // namespace
}  // namespace icv::test
