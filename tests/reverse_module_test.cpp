// SPDX-License-Identifier: MIT
// The ISO2022-KR@UCS-2BE.so module file, loaded with dlopen() from the build
// tree and driven through its entry points: round trip with the forward
// module, glibc's ISO-2022-KR codec as an oracle, and conversion in pieces
// against conversion in one call.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ksx1001_tables.hpp"
#include "byte_text.hpp"
#include "converter.hpp"
#include "glibc_iconv.hpp"
#include "gtest_report.hpp"
#include "icv/generic_iconv.h"
#include "module_loader.hpp"
#include "random_text.hpp"
#include "stream.hpp"

namespace {

using icv::test::bytes;
using icv::test::cat;
using icv::test::hex;
using icv::test::show_u;
using icv::test::to_hex;
using icv::test::u16;

constexpr size_t kFailed = static_cast<size_t>(-1);
constexpr unsigned char kDesignator[] = {0x1B, 0x24, 0x29, 0x43};

void put_u16(bytes &out, uint32_t u) {
  out.push_back(static_cast<unsigned char>(u >> 8));
  out.push_back(static_cast<unsigned char>(u & 0xFF));
}

std::vector<uint32_t> code_units(const bytes &ucs2be) {
  std::vector<uint32_t> units;
  for (size_t i = 0; i + 1 < ucs2be.size(); i += 2)
    units.push_back(uint32_t{ucs2be[i]} << 8 | ucs2be[i + 1]);
  return units;
}

// ---------------------------------------------------------------------------
// The module files

// A module file of the build tree, loaded once.
const icv::test::module_file &reverse_module() {
  static const icv::test::module_file m(std::string(ICV_BUILD_MODULE_DIR) +
                                        "/ISO2022-KR@UCS-2BE.so");
  return m;
}
const icv::test::module_file &forward_module() {
  static const icv::test::module_file m(std::string(ICV_BUILD_MODULE_DIR) +
                                        "/UCS-2BE@ISO2022-KR.so");
  return m;
}

#define ASSERT_MODULES()                                      \
  ASSERT_TRUE(reverse_module().ok() && forward_module().ok()) \
      << reverse_module().error() << forward_module().error()

using icv::test::call_result;

// An open converter of a module, closed on destruction; every call is
// checked (converter.hpp).
class converter {
 public:
  converter(const icv::test::module_file &m, uint32_t flags)
      : c_(m.entries(), flags,
           &m == &forward_module() ? icv::test::ucs2be_to_iso2022kr
                                   : icv::test::iso2022kr_to_ucs2be) {}

  // One call over exactly `len` input bytes with exactly `room` bytes of
  // output.
  call_result convert(const unsigned char *data, size_t len, size_t room) {
    return c_.convert(data, len, room);
  }
  call_result convert(const bytes &in, size_t room) { return convert(in.data(), in.size(), room); }
  void *cd() const { return c_.cd(); }

  // The closing call without input.
  bytes flush() {
    const call_result f = c_.flush(16);
    EXPECT_EQ(f.result, 0u);
    return f.out;
  }

 private:
  icv::test::checked_converter c_;
};

// ---------------------------------------------------------------------------
// glibc as the oracle

using glibc = icv::test::glibc_iconv;

// ---------------------------------------------------------------------------
// Whole-input conversion: in one call, or in pieces as a streaming caller
// feeds it

// How a conversion ended: its output, and for a failure (EILSEQ, or EINVAL
// at the end of the input) where the unconverted input starts.
struct outcome {
  bytes out;
  int err = 0;
  size_t stop = 0;
};

// Output room that any input fits in: the longest hex text is six UCS-2
// characters for each of at most seven recorded bytes per input byte.
size_t ample_room(size_t input_len) {
  return input_len * 84 + 64;
}

outcome convert_in_one_call(uint32_t flags, const bytes &input) {
  converter c(reverse_module(), flags);
  const call_result r = c.convert(input, ample_room(input.size()));
  outcome o;
  o.out = r.out;
  // Flushed after a failure too, as a streaming caller (and run_stream)
  // flushes: codes that wait before a cut or illegal sequence go out then.
  if (r.result == kFailed) {
    EXPECT_TRUE(r.err == EILSEQ || r.err == EINVAL) << "errno " << r.err;
    o.err = r.err;
    o.stop = r.consumed;
  } else {
    EXPECT_EQ(r.consumed, input.size());
    o.stop = input.size();
  }
  o.out = cat(o.out, c.flush());
  return o;
}

// Input arrives in random pieces of 1-8 bytes; a cut-off sequence is
// offered again together with more input. Output room is tiny and random;
// a call that runs out of room without converting anything is retried with
// more room (stream.hpp).
outcome convert_in_pieces(uint32_t flags, const bytes &input, icv::test::rng &rng) {
  struct pieces {
    size_t piece(size_t, size_t) { return r.in(1, 8); }
    size_t room() { return r.in(0, 12); }
    icv::test::rng &r;
  };
  converter c(reverse_module(), flags);
  const icv::test::stream s = icv::test::run_stream(c.cd(), reverse_module()->iconv, input,
                                                    icv::test::iso2022kr_to_ucs2be, pieces{rng});
  outcome o;
  o.out = s.out;
  o.err = s.final_err;
  o.stop = s.stopped;
  return o;
}

// A failure position moved past the designators and shift bytes there: a
// call in pieces may have taken those in an earlier call, a single call
// takes them together with the sequence that fails.
size_t past_shifts(const bytes &in, size_t pos) {
  for (;;) {
    if (pos < in.size() && (in[pos] == 0x0E || in[pos] == 0x0F)) {
      ++pos;
    } else if (in.size() - pos >= 4 && std::equal(kDesignator, kDesignator + 4, in.begin() + pos)) {
      pos += 4;
    } else {
      return pos;
    }
  }
}

// Three conversions of `input` in random pieces, each giving what one call
// gave (`whole`): the same bytes, the same error, at the same place.
void expect_pieces_as_one_call(uint32_t flags, const bytes &input, const outcome &whole,
                               icv::test::rng &rng) {
  SCOPED_TRACE("input " + to_hex(input, 400));
  for (int split = 0; split < 3; ++split) {
    const outcome pieces = convert_in_pieces(flags, input, rng);
    ASSERT_EQ(to_hex(pieces.out, 400), to_hex(whole.out, 400));
    ASSERT_EQ(pieces.err, whole.err);
    ASSERT_EQ(past_shifts(input, pieces.stop), past_shifts(input, whole.stop))
        << "stopped at " << pieces.stop << " in pieces, " << whole.stop << " in one call";
  }
}

// ---------------------------------------------------------------------------
// Round trip through the forward module

constexpr uint32_t kTwinBase = 0x3400;
constexpr uint32_t kHangulCount = 2350;
constexpr uint32_t kUserFirst = 0xF700;
constexpr uint32_t kUserLast = 0xF7BB;
// U+F759-U+F75D are the cells 0xC9FA-0xC9FE, which decode as these syllables.
constexpr uint32_t kRowC9Syllables[] = {0xB894, 0xC330, 0xC3BC, 0xC4D4, 0xCB2C};

// The KS X 1001 Hangul syllables in code order, which is Unicode order: the
// syllables in U+AC00-U+D7A3 that glibc's EUC-KR encoder accepts.
std::vector<uint32_t> ksx1001_syllables() {
  glibc enc("EUC-KR", "UCS-2BE");
  std::vector<uint32_t> list;
  if (!enc.ok()) return list;
  for (uint32_t u = 0xAC00; u <= 0xD7A3; ++u) {
    bytes in;
    put_u16(in, u);
    const std::optional<bytes> out = enc.convert(in);
    if (out && out->size() == 2) list.push_back(u);
  }
  return list;
}

// Every character the forward module maps comes back from the reverse module
// as itself, except where two characters share one code: a U+3400 twin comes
// back as its U+AC00-block syllable, and U+F759-U+F75D as the five row-0xC9
// syllables.
TEST(ReverseModule, RoundTripOfEveryMappedCharacter) {
  ASSERT_MODULES();
  const std::vector<uint32_t> syllables = ksx1001_syllables();
  ASSERT_EQ(syllables.size(), kHangulCount);

  std::vector<uint32_t> chars;
  for (uint32_t u = 0; u < 0x80; ++u)
    if (u != 0x0E && u != 0x0F && u != 0x1B) chars.push_back(u);
  for (size_t i = 0; i < icv::ksx1001::uni2euc_tbl_len; ++i)
    chars.push_back(icv::ksx1001::uni2euc_tbl[i].from);
  for (uint32_t u = kUserFirst; u <= kUserLast; ++u) chars.push_back(u);

  std::vector<uint32_t> expected;
  for (uint32_t u : chars) {
    if (u >= kTwinBase && u < kTwinBase + kHangulCount) {
      expected.push_back(syllables[u - kTwinBase]);
    } else if (u >= 0xF759 && u <= 0xF75D) {
      expected.push_back(kRowC9Syllables[u - 0xF759]);
    } else {
      expected.push_back(u);
    }
  }

  // Once in one text (the writer's shift state carried along), and once with
  // ASCII between every two characters.
  for (const bool interleave : {false, true}) {
    SCOPED_TRACE(interleave ? "with ASCII between" : "one text");
    bytes text;
    std::vector<uint32_t> want, source;
    for (size_t i = 0; i < chars.size(); ++i) {
      put_u16(text, chars[i]);
      want.push_back(expected[i]);
      source.push_back(chars[i]);
      if (interleave) {
        put_u16(text, '.');
        want.push_back('.');
        source.push_back('.');
      }
    }
    converter fwd(forward_module(), 0);
    const call_result encoded = fwd.convert(text, text.size() * 4 + 16);
    ASSERT_EQ(encoded.result, 0u) << "errno " << encoded.err;
    const bytes iso = cat(encoded.out, fwd.flush());

    converter rev(reverse_module(), 0);
    const call_result decoded = rev.convert(iso, iso.size() * 2 + 16);
    ASSERT_EQ(decoded.result, 0u) << "errno " << decoded.err << " at " << decoded.consumed;
    const std::vector<uint32_t> got = code_units(decoded.out);
    ASSERT_EQ(got.size(), want.size());
    int reported = 0;
    for (size_t i = 0; i < got.size() && reported < 20; ++i) {
      if (got[i] != want[i]) {
        ADD_FAILURE() << show_u(source[i]) << " came back as " << show_u(got[i]) << ", not "
                      << show_u(want[i]);
        ++reported;
      }
    }
  }
}

// ---------------------------------------------------------------------------
// glibc's encoder and decoder as the oracle

// Random Korean text: Hangul and Hanja words, symbols, ASCII words, spaces
// and line ends, drawn from the KS X 1001 characters glibc encodes.
class korean_text {
 public:
  korean_text() {
    glibc enc("ISO-2022-KR", "UCS-2BE");
    for (size_t i = 0; i < icv::ksx1001::uni2euc_tbl_len; ++i) {
      const uint32_t u = icv::ksx1001::uni2euc_tbl[i].from;
      const uint32_t row = icv::ksx1001::uni2euc_tbl[i].to >> 8;
      if (u >= kTwinBase && u < kTwinBase + kHangulCount) continue;
      bytes in;
      put_u16(in, u);
      if (!enc.convert(in)) continue;
      if (row >= 0xB0 && row <= 0xC8) {
        hangul_.push_back(u);
      } else if (row >= 0xCA && row <= 0xFD) {
        hanja_.push_back(u);
      } else if (row <= 0xAC) {
        symbols_.push_back(u);
      }
    }
  }
  bool ok() const { return hangul_.size() == kHangulCount && hanja_.size() == 4888; }

  bytes make(icv::test::rng &rng, size_t words) const {
    bytes text;
    auto kind = [](icv::test::rng &r) { return r.in(0, 9); };
    auto len = [](icv::test::rng &r) { return r.in(1, 6); };
    const std::string_view ascii = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    for (size_t w = 0; w < words; ++w) {
      const uint32_t k = kind(rng);
      const uint32_t n = len(rng);
      for (uint32_t i = 0; i < n; ++i) {
        if (k < 5) {
          put_u16(text, pick(hangul_, rng));
        } else if (k < 7) {
          put_u16(text, pick(hanja_, rng));
        } else if (k < 8) {
          put_u16(text, pick(symbols_, rng));
        } else {
          put_u16(text, static_cast<unsigned char>(ascii[rng() % ascii.size()]));
        }
      }
      const auto sep = rng() % 10;
      put_u16(text, sep < 6 ? ' ' : sep < 8 ? '\n' : sep < 9 ? ',' : '\r');
    }
    return text;
  }

 private:
  static uint32_t pick(const std::vector<uint32_t> &v, icv::test::rng &rng) {
    return v[rng() % v.size()];
  }
  std::vector<uint32_t> hangul_, hanja_, symbols_;
};

TEST(ReverseModule, DecodesGlibcOutputAsGlibcDoes) {
  ASSERT_MODULES();
  glibc enc("ISO-2022-KR", "UCS-2BE");
  glibc dec("UCS-2BE", "ISO-2022-KR");
  ASSERT_TRUE(enc.ok() && dec.ok());
  const korean_text gen;
  ASSERT_TRUE(gen.ok());
  icv::test::rng rng(20240611);
  for (int t = 0; t < 200; ++t) {
    const bytes text = gen.make(rng, t == 0 ? 5000 : 1 + rng() % 80);
    const std::optional<bytes> iso = enc.convert(text);
    ASSERT_TRUE(iso) << "glibc cannot encode " << to_hex(text);
    const std::optional<bytes> want = dec.convert(*iso);
    ASSERT_TRUE(want) << "glibc cannot decode " << to_hex(*iso);
    ASSERT_EQ(*want, text) << "glibc's own round trip";
    const outcome got = convert_in_one_call(0, *iso);
    EXPECT_EQ(got.err, 0) << to_hex(*iso);
    EXPECT_EQ(got.out, *want) << "input " << to_hex(*iso);
  }
}

// ---------------------------------------------------------------------------
// Conversion in pieces

// Random ISO-2022-KR: text of designators, shifts, ASCII and two-byte codes
// (KS X 1001, user-defined, and codes no table holds), optionally with
// illegal bytes, broken escapes, cut pairs and a cut-off end mixed in. The
// ASCII never contains '-', so no "IL--" text stands in the input itself.
constexpr unsigned char kNotFirstBytes[] = {0x20, 0x0A, 0x0D, 0x7F, 0x00};

bytes random_iso2022kr(icv::test::rng &rng, size_t items, bool with_illegal) {
  bytes out;
  bool so = false;
  auto roll = [&](size_t n) { return static_cast<unsigned>(rng() % n); };
  auto byte94 = [&]() { return static_cast<unsigned char>(0x21 + roll(94)); };
  if (roll(5) != 0) out.insert(out.end(), kDesignator, kDesignator + 4);
  for (size_t k = 0; k < items; ++k) {
    const unsigned r = roll(100);
    if (with_illegal && r < 12) {
      switch (roll(7)) {
        case 0:
          out.push_back(static_cast<unsigned char>(0x80 + roll(128)));
          break;
        case 1:
          out.insert(out.end(), {0x1B, 0x28, 0x42});
          break;
        case 2:
          out.insert(out.end(), {0x1B, 0x24, byte94()});
          break;
        case 3:
          out.push_back(0x1B);
          out.push_back(static_cast<unsigned char>(roll(256)));
          break;
        case 4:  // a byte that is not a first byte after SO
          out.push_back(0x0E);
          so = true;
          out.push_back(kNotFirstBytes[roll(sizeof kNotFirstBytes)]);
          break;
        case 5:  // a pair cut by a shift byte
          out.push_back(0x0E);
          out.push_back(byte94());
          out.push_back(0x0F);
          so = false;
          break;
        default:  // a bad second byte
          out.push_back(0x0E);
          out.push_back(byte94());
          out.push_back(static_cast<unsigned char>(roll(2) ? 0x7F : 0x20));
          so = true;
          break;
      }
    } else if (r < 22) {
      so = !so;
      out.push_back(so ? 0x0E : 0x0F);
    } else if (r < 25) {
      out.insert(out.end(), kDesignator, kDesignator + 4);
    } else if (so) {
      const unsigned w = roll(20);
      uint32_t code;
      if (w < 15) {
        code = icv::ksx1001::uni2euc_tbl[roll(icv::ksx1001::uni2euc_tbl_len)].to & 0x7F7F;
      } else if (w < 17) {
        code = (roll(2) ? 0x4900u : 0x7E00u) | byte94();
      } else {
        code = uint32_t{byte94()} << 8 | byte94();
      }
      out.push_back(static_cast<unsigned char>(code >> 8));
      out.push_back(static_cast<unsigned char>(code & 0xFF));
    } else {
      static constexpr std::string_view ascii = "abcxyzABCXYZ019 ,.!?\n\t\x01";
      out.push_back(static_cast<unsigned char>(ascii[roll(ascii.size())]));
    }
  }
  if (with_illegal && roll(4) == 0) {
    const bytes tails[] = {{0x1B}, {0x1B, 0x24}, {0x1B, 0x24, 0x29}, {0x0E, 0x30}};
    out = cat(out, tails[roll(4)]);
  }
  return out;
}

// Bytes from the alphabet of ISO-2022-KR's structure, in random order.
bytes random_bytes(icv::test::rng &rng, size_t len) {
  static constexpr unsigned char alphabet[] = {0x1B, 0x24, 0x29, 0x43, 0x0E, 0x0F, 0x30, 0x21,
                                               0x49, 0x7E, 0x7F, 0x80, 0xFF, 0x20, 0x0A, 0x41};
  bytes out(len);
  for (auto &b : out) b = alphabet[rng() % sizeof alphabet];
  return out;
}

class ReverseModulePieces : public testing::TestWithParam<uint32_t> {};

TEST_P(ReverseModulePieces, GiveWhatOneCallGives) {
  ASSERT_MODULES();
  const uint32_t flags = GetParam();
  icv::test::rng rng(7 + flags);
  for (int t = 0; t < 400; ++t) {
    const bytes input = t % 4 == 3 ? random_bytes(rng, 1 + rng() % 60)
                                   : random_iso2022kr(rng, 1 + rng() % 60, t % 4 != 0);
    const outcome whole = convert_in_one_call(flags, input);
    ASSERT_NO_FATAL_FAILURE(expect_pieces_as_one_call(flags, input, whole, rng));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Flags, ReverseModulePieces,
    testing::Values(0u, GENERIC_ILLEGAL_TO_CHARS, GENERIC_ILLEGAL_DROP, GENERIC_ILLEGAL_TO_HEX,
                    GENERIC_ILLEGAL_DROP | GENERIC_ILLEGAL_TO_CHARS,
                    GENERIC_ILLEGAL_TO_HEX | GENERIC_ILLEGAL_TO_CHARS,
                    GENERIC_ILLEGAL_TO_HEX | GENERIC_ILLEGAL_DROP, GENERIC_NON_ID_TO_HEX,
                    GENERIC_TO_HEX_MASK, GENERIC_TO_HEX_MASK | GENERIC_ILLEGAL_TO_CHARS),
    [](const testing::TestParamInfo<uint32_t> &flags_info) {
      char buf[16];
      std::snprintf(buf, sizeof buf, "0x%04X", static_cast<unsigned>(flags_info.param));
      return std::string(buf);
    });

// Random ISO-2022-KR as above with hex texts, their beginnings and hex
// digits spliced in anywhere, also between shift bytes and inside
// designators.
bytes random_iso2022kr_with_hex_text(::icv::test::rng &rng) {
  static constexpr std::string_view texts[] = {"IL--4A", "NI--c8", "IL--7f", "NI--30", "IL--",
                                               "NI--",   "IL-",    "NI",     "I",      "N",
                                               "-",      "4",      "F",      "x"};
  bytes out = random_iso2022kr(rng, 1 + rng() % 30, rng() % 3 == 0);
  for (size_t k = rng() % 8; k-- > 0;) {
    const std::string_view t = texts[rng() % std::size(texts)];
    out.insert(out.begin() + static_cast<std::ptrdiff_t>(rng() % (out.size() + 1)), t.begin(),
               t.end());
  }
  return out;
}

class ReverseModulePiecesRestoring : public testing::TestWithParam<uint32_t> {};

// With hex restoration the bytes written do not depend on the pieces or
// the room either: a hex text cut by a piece's end waits for the rest.
TEST_P(ReverseModulePiecesRestoring, GiveWhatOneCallGives) {
  ASSERT_MODULES();
  const uint32_t flags = GetParam();
  ::icv::test::rng rng(11 + flags);
  size_t restored = 0;
  for (int t = 0; t < 400; ++t) {
    const bytes input = random_iso2022kr_with_hex_text(rng);
    const outcome whole = convert_in_one_call(flags, input);
    const outcome plain = convert_in_one_call(flags & ~GENERIC_FROM_HEX_MASK, input);
    restored += whole.out != plain.out;
    ASSERT_NO_FATAL_FAILURE(expect_pieces_as_one_call(flags, input, whole, rng));
  }
  EXPECT_GT(restored, 25u) << "too few inputs with a restored byte";
}

INSTANTIATE_TEST_SUITE_P(
    Flags, ReverseModulePiecesRestoring,
    testing::Values(GENERIC_ILLEGAL_FROM_HEX, GENERIC_NON_ID_FROM_HEX, GENERIC_FROM_HEX_MASK,
                    GENERIC_FROM_HEX_MASK | GENERIC_ILLEGAL_TO_CHARS,
                    GENERIC_FROM_HEX_MASK | GENERIC_ILLEGAL_DROP,
                    GENERIC_ILLEGAL_FROM_HEX | GENERIC_ILLEGAL_TO_HEX,
                    GENERIC_FROM_HEX_MASK | GENERIC_TO_HEX_MASK,
                    GENERIC_FROM_HEX_MASK | GENERIC_TO_HEX_MASK | GENERIC_ILLEGAL_TO_CHARS),
    [](const testing::TestParamInfo<uint32_t> &flags_info) {
      char buf[16];
      std::snprintf(buf, sizeof buf, "0x%04X", static_cast<unsigned>(flags_info.param));
      return std::string(buf);
    });

// Without a substitution flag the conversion stops at the first illegal
// sequence; with one it reaches the end. The hex text stands exactly where
// dropping leaves nothing.
bytes without_hex_text(const bytes &ucs2be) {
  const std::vector<uint32_t> u = code_units(ucs2be);
  auto is_hex_digit = [](uint32_t c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); };
  bytes out;
  for (size_t i = 0; i < u.size();) {
    if (i + 6 <= u.size() && u[i] == 'I' && u[i + 1] == 'L' && u[i + 2] == '-' && u[i + 3] == '-' &&
        is_hex_digit(u[i + 4]) && is_hex_digit(u[i + 5])) {
      i += 6;
    } else {
      put_u16(out, u[i++]);
    }
  }
  return out;
}

TEST(ReverseModule, HexTextStandsWhereDroppingLeavesNothing) {
  ASSERT_MODULES();
  icv::test::rng rng(99);
  int with_hex = 0;
  for (int t = 0; t < 500; ++t) {
    const bytes input = random_iso2022kr(rng, 1 + rng() % 60, true);
    const outcome hex_out = convert_in_one_call(GENERIC_ILLEGAL_TO_HEX, input);
    const outcome dropped = convert_in_one_call(GENERIC_ILLEGAL_DROP, input);
    const outcome strict = convert_in_one_call(0, input);
    SCOPED_TRACE("input " + to_hex(input, 400));
    EXPECT_EQ(to_hex(without_hex_text(hex_out.out), 400), to_hex(dropped.out, 400));
    EXPECT_EQ(hex_out.stop, dropped.stop);
    EXPECT_NE(hex_out.err, EILSEQ);
    if (hex_out.out != dropped.out) ++with_hex;
    // The strict conversion's output is where both others start.
    EXPECT_TRUE(strict.out.size() <= dropped.out.size() &&
                std::equal(strict.out.begin(), strict.out.end(), dropped.out.begin()));
    if (strict.err == 0) {
      EXPECT_EQ(strict.out, dropped.out);
    }
  }
  EXPECT_GT(with_hex, 100);
}

// ---------------------------------------------------------------------------
// Hex text of illegal input, whatever the output room

struct hex_case {
  const char *name;
  const char *input;
  bytes text;  // UCS-2BE
};

const bytes kGa = {0xAC, 0x00};  // U+AC00, KS X 1001 0x3021

const hex_case kHexCases[] = {
    // The SI that breaks the ESC is read again, as a shift.
    {"bad_escape_then_ascii", "1B 0F 41", u16("IL--1BA")},
    {"designator_and_SO_go_with_a_bad_pair", "1B 24 29 43 0E 30 7F 0F 41",
     u16("IL--1BIL--24IL--29IL--43IL--0EIL--30IL--7FA")},
    {"designator_and_SO_go_with_an_unmapped_code", "1B 24 29 43 0E 2F 21 0F",
     u16("IL--1BIL--24IL--29IL--43IL--0EIL--2FIL--21")},
    {"not_after_a_character", "1B 24 29 43 0E 30 21 80", cat(kGa, u16("IL--80"))},
    {"shift_read_before_the_bad_byte", "1B 24 29 43 0E 30 21 0F 80", cat(kGa, u16("IL--0FIL--80"))},
    {"space_after_SO", "41 0E 20 30 21", cat(u16("AIL--0EIL--20"), kGa)},
};

void PrintTo(const hex_case &c, std::ostream *os) {
  *os << c.name;
}

class ReverseModuleHex : public testing::TestWithParam<hex_case> {};

TEST_P(ReverseModuleHex, TextDoesNotDependOnTheOutputRoom) {
  ASSERT_MODULES();
  const hex_case &c = GetParam();
  const bytes input = hex(c.input);
  for (size_t first_room = 0; first_room <= c.text.size(); ++first_room) {
    SCOPED_TRACE("first call with " + std::to_string(first_room) + " bytes of room");
    converter conv(reverse_module(), GENERIC_ILLEGAL_TO_HEX);
    bytes out;
    size_t pos = 0, room = first_room;
    for (int calls = 0; pos < input.size() && calls < 200; ++calls) {
      const call_result r = conv.convert(input.data() + pos, input.size() - pos, room);
      pos += r.consumed;
      out = cat(out, r.out);
      if (r.result == kFailed) {
        ASSERT_EQ(r.err, E2BIG);
        if (r.consumed == 0 && r.out.empty()) ++room;
      } else {
        EXPECT_EQ(r.result, 0u);  // illegal input is not counted
      }
    }
    EXPECT_EQ(pos, input.size());
    EXPECT_EQ(to_hex(cat(out, conv.flush()), 200), to_hex(c.text, 200));
  }
}

INSTANTIATE_TEST_SUITE_P(Table, ReverseModuleHex, testing::ValuesIn(kHexCases),
                         [](const testing::TestParamInfo<hex_case> &case_info) {
                           return std::string(case_info.param.name);
                         });

}  // namespace

namespace {

// A reset ends a stream: the raw bytes recorded before it must not reach
// the hex text of what comes after.
TEST(ReverseModule, HexTextAfterResetHoldsOnlyTheNewStream) {
  ASSERT_MODULES();
  converter c(reverse_module(), 0x200);
  const call_result shifted = c.convert(hex("0E"), 64);
  ASSERT_EQ(shifted.result, 0u);
  c.flush();
  const call_result r = c.convert(hex("80"), 64);
  EXPECT_EQ(to_hex(r.out), to_hex(u16("IL--80")));
}

}  // namespace
