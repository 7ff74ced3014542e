// SPDX-License-Identifier: MIT
// UTF-8 against converters no one here wrote: the codec against glibc's
// UTF-8 for every scalar value and against Python's decoder for the cutting
// of illegal input, and the module files UTF-8@ISO2022-KR.so and
// ISO2022-KR@UTF-8.so (loaded with dlopen() from the build tree) against
// glibc's iconv(3) and Python's codecs on all BMP values and on random text.
//
// Known differences, each named where it is allowed for:
// - designator placement: glibc writes ESC $ ) C at the start of every
//   ISO-2022-KR output, this writer (and Python's) just before the first SO;
//   outputs are compared with the designators taken out, and ours is checked
//   to stand right before the first SO;
// - U+FEFF: this reader consumes it and writes nothing; glibc and Python
//   decode it as a character (which ISO-2022-KR lacks);
// - a sequence cut by the end of a streaming call's input: EINVAL here,
//   one U+FFFD in Python's decoder with errors="replace" and final=True
//   (where the end of the input is known to end the text, the module
//   writes one "?" too); and glibc also reports EINVAL for a tail that only
//   has the shape of a cut sequence (F5, E0 80, ED A0, F4 90 at the end),
//   which is illegal here;
// - U+000E, U+000F, U+001B: written as the bytes SO, SI, ESC here and by
//   Python; glibc refuses SI and ESC;
// - the table's exceptions: the user-defined rows 0xC9/0xFE
//   (U+F700-U+F7BB), the five syllables at the end of row 0xC9, which this
//   table maps and the others do not (the U+3400 twins of the syllables
//   are a rule of UCS-2 text: from UTF-8 they are ideographs, lacking here
//   as there); 0xA2E8
//   (U+327E, added to KS X 1001 in 2002), which glibc maps and this table
//   does not; and glibc's one-way encodings of look-alikes (U+20A9 WON SIGN
//   to the code of U+FFE6), which this table leaves out.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "UTF-8.hpp"
#include "byte_text.hpp"
#include "converter.hpp"
#include "glibc_iconv.hpp"
#include "gtest_report.hpp"
#include "ksx1001_pools.hpp"
#include "module_loader.hpp"
#include "python_codec.hpp"
#include "random_text.hpp"

namespace {

using icv::test::bytes;
using icv::test::cat;
using icv::test::to_hex;
namespace python = icv::test::python;

constexpr size_t kFailed = icv::test::failed;
const bytes &kDesignator = icv::test::iso2022kr_designator;
constexpr uint32_t kReplacement = 0xFFFD;

using icv::test::show_u;
using icv::test::utf32be;
using icv::test::without_designators;

std::vector<uint32_t> from_utf32be(const bytes &b) {
  return icv::test::points_of_utf32be(b);
}

// The shortest UTF-8 form, written out here from the definition, for
// building input (the writer under test is checked against glibc).
bytes utf8_of(uint32_t u) {
  if (u < 0x80) return {static_cast<unsigned char>(u)};
  if (u < 0x800)
    return {static_cast<unsigned char>(0xC0 | u >> 6),
            static_cast<unsigned char>(0x80 | (u & 0x3F))};
  if (u < 0x10000)
    return {static_cast<unsigned char>(0xE0 | u >> 12),
            static_cast<unsigned char>(0x80 | (u >> 6 & 0x3F)),
            static_cast<unsigned char>(0x80 | (u & 0x3F))};
  return {static_cast<unsigned char>(0xF0 | u >> 18),
          static_cast<unsigned char>(0x80 | (u >> 12 & 0x3F)),
          static_cast<unsigned char>(0x80 | (u >> 6 & 0x3F)),
          static_cast<unsigned char>(0x80 | (u & 0x3F))};
}

bytes utf8_of(const std::vector<uint32_t> &text) {
  bytes out;
  for (uint32_t u : text) out = cat(out, utf8_of(u));
  return out;
}

// This writer's placement: one designator, right before the first SO, or
// none in text without SO.
testing::AssertionResult designator_before_first_so(const bytes &out) {
  const auto so = std::find(out.begin(), out.end(), 0x0E);
  const bytes plain = without_designators(out);
  const size_t designators = (out.size() - plain.size()) / 4;
  if (so == out.end()) {
    if (designators == 0) return testing::AssertionSuccess();
    return testing::AssertionFailure() << "designator without SO in " << to_hex(out, 80);
  }
  const size_t at = static_cast<size_t>(so - out.begin());
  if (designators == 1 && at >= 4 && std::equal(kDesignator.begin(), kDesignator.end(), so - 4))
    return testing::AssertionSuccess();
  return testing::AssertionFailure()
         << "designator not right before the first SO in " << to_hex(out, 80);
}

// ---------------------------------------------------------------------------
// The oracles

class glibc : public icv::test::glibc_iconv {
 public:
  using glibc_iconv::glibc_iconv;

  // All of `in` from the initial state, flushed; nullopt when glibc
  // rejects any of it.
  std::optional<bytes> convert(const bytes &in) const {
    auto r = run(in);
    if (r.err != 0) return std::nullopt;
    return std::move(r.out);
  }

  // From `start` up to the first byte glibc cannot convert: its position
  // and errno (0 when all converted).
  bytes convert_until_error(const bytes &in, size_t start, size_t *stop, int *err) const {
    auto r = run(bytes(in.begin() + static_cast<std::ptrdiff_t>(start), in.end()));
    *err = r.err;
    *stop = in.size() - r.in_left;
    return std::move(r.out);
  }
};

// ---------------------------------------------------------------------------
// The module files

constexpr const char *to_iso2022kr = "UTF-8@ISO2022-KR";
constexpr const char *from_iso2022kr = "ISO2022-KR@UTF-8";

const icv::test::module_file &module(const std::string &pair) {
  return icv::test::module_in(ICV_BUILD_MODULE_DIR, pair);
}

#define ASSERT_MODULES()                                                \
  ASSERT_TRUE(module(to_iso2022kr).ok() && module(from_iso2022kr).ok()) \
      << "cannot load the UTF-8 modules from " ICV_BUILD_MODULE_DIR

// Python is an oracle where its interpreter can be run: it may be missing,
// or (found under a home directory) closed to an unprivileged user.
#define ASSERT_PYTHON()                                                             \
  if (!python::usable())                                                            \
  GTEST_SKIP() << "the Python 3 interpreter found at configure time (\"" ICV_PYTHON \
                  "\") cannot be run here"

// The call's output then the flush's, the call's result, its errno (0 on
// success) and the input it left.
using outcome = icv::test::whole_result;

// A converter of a module file, every call checked; convert() takes all of
// `in` in one call with room to spare, then flushes (which also returns the
// converter to its initial state).
class converter : public icv::test::module_converter {
 public:
  converter(const char *pair, uint32_t flags) : module_converter(module(pair), pair, flags) {}
  outcome convert(const bytes &in) { return whole(in); }
};

// ---------------------------------------------------------------------------
// The codec

// Every scalar value, written by the writer and read back by the reader,
// against glibc's UTF-8 of the same values; U+FEFF reads as no character.
TEST(Utf8Codec, EveryScalarValueAsGlibcWritesIt) {
  std::vector<uint32_t> values;
  for (uint32_t u = 0; u <= 0x10FFFF; ++u)
    if (icv::utf8::is_scalar_value(u)) values.push_back(u);
  ASSERT_EQ(values.size(), 0x110000u - 0x800u);
  glibc enc("UTF-8", "UTF-32BE");
  ASSERT_TRUE(enc.ok());
  const std::optional<bytes> theirs = enc.convert(utf32be(values));
  ASSERT_TRUE(theirs.has_value());

  generic_iconv_state st{};
  size_t pos = 0;
  for (uint32_t u : values) {
    uint32_t inc = 0;
    ASSERT_EQ(icv::utf8::ucs4_to_utf8_inc(&inc, &u, 4), 4) << show_u(u);
    unsigned char buf[4];
    const int32_t w = icv::utf8::output_utf8_char(&st, inc, buf, sizeof buf);
    ASSERT_GT(w, 0);
    // One byte short: nothing written, E2BIG.
    ASSERT_EQ(icv::utf8::output_utf8_char(&st, inc, buf, static_cast<size_t>(w - 1)), 0);
    ASSERT_EQ(st._errno, E2BIG);
    st._errno = 0;
    ASSERT_LE(pos + static_cast<size_t>(w), theirs->size());
    ASSERT_TRUE(std::equal(buf, buf + w, theirs->begin() + static_cast<std::ptrdiff_t>(pos)))
        << show_u(u) << " written as " << to_hex(bytes(buf, buf + w));
    uint32_t read = 0;
    ASSERT_EQ(icv::utf8::read_utf8_char(&st, theirs->data() + pos, theirs->size() - pos, &read), w);
    ASSERT_EQ(st._errno, 0);
    ASSERT_EQ(read, u == 0xFEFF ? GENERIC_NO_CHAR : u) << show_u(u);
    pos += static_cast<size_t>(w);
  }
  EXPECT_EQ(pos, theirs->size());
}

TEST(Utf8Codec, NoCodeForSurrogatesOrBeyond10FFFF) {
  for (uint32_t u : {0xD800u, 0xDBFFu, 0xDC00u, 0xDFFFu, 0x110000u, 0x7FFFFFFFu, 0xFFFFFFFFu}) {
    uint32_t inc = 0x5A5A;
    EXPECT_EQ(icv::utf8::ucs4_to_utf8_inc(&inc, &u, 4), 0) << show_u(u);
    EXPECT_EQ(inc, 0x5A5Au);
  }
  uint32_t ucs4 = 0;
  size_t len = 0;
  EXPECT_LE(icv::utf8::utf8_inc_to_ucs4(&ucs4, &len, GENERIC_NO_CHAR), 0);
}

// Random bytes shaped like UTF-8: characters of every length (edges of the
// ranges among them), valid beginnings cut short, lead bytes followed by
// bytes of the narrow ranges' edges, stray and forbidden bytes.
bytes random_utf8_like(icv::test::rng &rng, size_t pieces) {
  static constexpr uint32_t edges[] = {0x7F,   0x80,   0x7FF,   0x800,  0xD7FF,  0xE000,
                                       0xFEFF, 0xFFFD, 0xFFFE,  0xFFFF, 0x10000, 0x10FFFF,
                                       0xAC00, 0x3000, 0x1F600, 0xFFE6};
  static constexpr unsigned char leads[] = {0xC0, 0xC1, 0xC2, 0xDF, 0xE0, 0xE1, 0xEC, 0xED,
                                            0xEE, 0xEF, 0xF0, 0xF1, 0xF3, 0xF4, 0xF5, 0xFF};
  static constexpr unsigned char trails[] = {0x00, 0x41, 0x7F, 0x80, 0x8F, 0x90, 0x9F,
                                             0xA0, 0xBF, 0xC0, 0xC2, 0xE0, 0xF0, 0xFF};
  auto roll = [&](uint32_t n) { return static_cast<uint32_t>(rng() % n); };
  auto scalar = [&]() {
    for (;;) {
      const uint32_t u = roll(4) == 0 ? roll(0x110000) : roll(3) ? roll(0x10000) : roll(0x800);
      if (icv::utf8::is_scalar_value(u)) return u;
    }
  };
  bytes out;
  for (size_t k = 0; k < pieces; ++k) {
    switch (roll(8)) {
      case 0:
      case 1:
        out.push_back(static_cast<unsigned char>(0x20 + roll(0x5F)));
        break;
      case 2:
        out = cat(out, utf8_of(edges[roll(std::size(edges))]));
        break;
      case 3:
        out = cat(out, utf8_of(scalar()));
        break;
      case 4: {  // a valid beginning, cut short
        const bytes full = utf8_of(0x80 + roll(0x10FF80 - 0x80));
        if (full.size() > 1)
          out.insert(out.end(), full.begin(),
                     full.begin() + 1 + roll(static_cast<uint32_t>(full.size() - 1)));
        break;
      }
      case 5:
      case 6:
        out.push_back(leads[roll(std::size(leads))]);
        for (uint32_t n = roll(4); n > 0; --n) out.push_back(trails[roll(std::size(trails))]);
        break;
      default:
        out.push_back(static_cast<unsigned char>(0x80 + roll(0x80)));
        break;
    }
  }
  return out;
}

// What the reader makes of `in`: the characters, U+FFFD for each illegal
// subpart, and (only at the very end) U+FFFD for a cut sequence.
std::vector<uint32_t> read_all(const bytes &in, bool *cut_at_end) {
  std::vector<uint32_t> text;
  generic_iconv_state st{};
  *cut_at_end = false;
  for (size_t pos = 0; pos < in.size();) {
    uint32_t inc = GENERIC_NO_CHAR;
    st._errno = 0;
    const int32_t n = icv::utf8::read_utf8_char(&st, in.data() + pos, in.size() - pos, &inc);
    if (st._errno == EINVAL) {
      EXPECT_EQ(n, 0);
      *cut_at_end = true;
      text.push_back(kReplacement);
      break;
    }
    EXPECT_GT(n, 0);
    if (st._errno == EILSEQ) {
      text.push_back(kReplacement);
    } else {
      EXPECT_EQ(st._errno, 0);
      if (inc != GENERIC_NO_CHAR) text.push_back(inc);
    }
    pos += static_cast<size_t>(n);
  }
  return text;
}

// Python's decoder with errors="replace" puts one U+FFFD per maximal
// subpart, as this reader cuts illegal input.
TEST(Utf8Codec, CutsIllegalInputAsPythonsDecoder) {
  ASSERT_PYTHON();
  icv::test::rng rng(8);
  for (int round = 0; round < 4; ++round) {
    const bytes in = random_utf8_like(rng, 40000);
    bool cut = false;
    const std::vector<uint32_t> ours = read_all(in, &cut);
    const std::optional<bytes> decoded = python::run("decode utf-8", in);
    ASSERT_TRUE(decoded.has_value());
    std::vector<uint32_t> theirs = from_utf32be(*decoded);
    std::erase(theirs, 0xFEFFu);  // named: the signature stands for nothing here
    ASSERT_EQ(ours.size(), theirs.size());
    const auto [a, b] = std::mismatch(ours.begin(), ours.end(), theirs.begin());
    ASSERT_TRUE(a == ours.end()) << show_u(*a) << " where Python has " << show_u(*b)
                                 << ", character " << (a - ours.begin());
    EXPECT_GT(std::count(ours.begin(), ours.end(), kReplacement), 10000);
  }
  // Make sure the cut end (named difference) was met, with a fixed tail.
  bool cut = false;
  EXPECT_EQ(read_all(icv::test::hex("41 F0 9F 98"), &cut),
            (std::vector<uint32_t>{0x41, kReplacement}));
  EXPECT_TRUE(cut);
  EXPECT_EQ(
      from_utf32be(python::run("decode utf-8", icv::test::hex("41 F0 9F 98")).value_or(bytes{})),
      (std::vector<uint32_t>{0x41, kReplacement}));
}

// glibc's decoder reports EINVAL for a tail at the end of the input that
// has the shape of a cut sequence: a lead byte C2-FD (the old five- and
// six-byte forms included) and continuation bytes 80-BF, fewer than the
// lead byte announces, whether or not they begin a well-formed sequence
// (E0 80, ED A0, F4 90, F5). This reader calls those illegal.
bool glibc_shape_incomplete(const bytes &in, size_t pos) {
  const unsigned char lead = in[pos];
  if (lead < 0xC2 || lead > 0xFD) return false;
  const size_t need = lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : lead < 0xF8 ? 4 : lead < 0xFC ? 5 : 6;
  if (in.size() - pos >= need) return false;
  return std::all_of(in.begin() + static_cast<std::ptrdiff_t>(pos) + 1, in.end(),
                     [](unsigned char b) { return (b & 0xC0) == 0x80; });
}

// glibc's strict decoder stops where this reader finds the first illegal
// subpart, with the same errno there, and at the same place for a cut end.
TEST(Utf8Codec, FirstErrorWhereGlibcStops) {
  glibc dec("UTF-32BE", "UTF-8");
  ASSERT_TRUE(dec.ok());
  icv::test::rng rng(9);
  int illegal = 0, incomplete = 0, shaped = 0;
  for (int round = 0; round < 3000; ++round) {
    const bytes in = random_utf8_like(rng, 1 + rng() % 12);
    for (size_t start = 0; start < in.size();) {
      // Ours: read up to the first error.
      generic_iconv_state st{};
      size_t pos = start;
      int32_t n = 0;
      while (pos < in.size()) {
        uint32_t inc;
        n = icv::utf8::read_utf8_char(&st, in.data() + pos, in.size() - pos, &inc);
        if (st._errno != 0) break;
        pos += static_cast<size_t>(n);
      }
      size_t stop = 0;
      int err = 0;
      dec.convert_until_error(in, start, &stop, &err);
      ASSERT_EQ(stop, pos) << to_hex(in) << " from " << start;
      if (err == EINVAL && st._errno == EILSEQ) {
        // Named: glibc calls a tail incomplete by its shape alone.
        ASSERT_TRUE(glibc_shape_incomplete(in, pos)) << to_hex(in) << " from " << start;
        ++shaped;
        break;
      }
      ASSERT_EQ(err, st._errno) << to_hex(in) << " from " << start;
      if (err == 0 || err == EINVAL) {
        incomplete += err == EINVAL;
        break;
      }
      ++illegal;
      start = pos + static_cast<size_t>(n);  // on after the subpart
    }
  }
  EXPECT_GT(illegal, 1000);
  EXPECT_GT(incomplete, 100);
  EXPECT_GT(shaped, 10);
}

// ---------------------------------------------------------------------------
// The modules on all BMP values

// U+000E, U+000F and U+001B: this writer and Python's write them as the
// bytes SO, SI and ESC (read back, they are shift and escape bytes); glibc
// refuses SI and ESC.
bool is_shift_or_escape(uint32_t u) {
  return u == 0x0E || u == 0x0F || u == 0x1B;
}

constexpr uint32_t kRowC9Syllables[] = {0xB894, 0xC330, 0xC3BC, 0xC4D4, 0xCB2C};

enum class exception {
  none,
  user_defined,
  row_c9_syllable,
  signature,
  glibc_only,
  shift_or_escape
};

exception exception_for(uint32_t u) {
  if (u >= 0xF700 && u <= 0xF7BB) return exception::user_defined;
  if (std::find(std::begin(kRowC9Syllables), std::end(kRowC9Syllables), u) !=
      std::end(kRowC9Syllables))
    return exception::row_c9_syllable;
  if (u == 0xFEFF) return exception::signature;
  if (u == 0x327E) return exception::glibc_only;  // 0xA2E8
  if (is_shift_or_escape(u)) return exception::shift_or_escape;
  return exception::none;
}

// Where ours differs from an oracle's encoding of u on its own (nullopt:
// the oracle lacks u; one_way: the oracle's bytes decode to another
// value), "" where it does not or the difference is a named one.
std::string bmp_difference(uint32_t u, const outcome &ours, const std::optional<bytes> &theirs,
                           bool one_way) {
  const std::string got = to_hex(ours.out) + " (result " + std::to_string(ours.result) + ")";
  if (ours.err != 0) return "failed with errno " + std::to_string(ours.err);
  if (is_shift_or_escape(u)) {
    if (ours.out == bytes{static_cast<unsigned char>(u)} && ours.result == 0 &&
        (!theirs || without_designators(*theirs) == ours.out))
      return "";
    return got;
  }
  if (!designator_before_first_so(ours.out)) return "designator misplaced: " + got;
  const bool replaced = to_hex(ours.out) == "3F" && ours.result == utf8_of(u).size();
  const bool mapped = ours.result == 0 && !ours.out.empty() && to_hex(ours.out) != "3F";
  switch (exception_for(u)) {
    case exception::none:
      if (theirs && !one_way) {
        if (ours.result == 0 && without_designators(ours.out) == without_designators(*theirs))
          return "";
        return got + ", theirs " + to_hex(*theirs);
      }
      return replaced ? "" : got + ", theirs none";
    case exception::user_defined:
    case exception::row_c9_syllable:
      if (theirs) return "the oracle maps an exception of this table: " + to_hex(*theirs);
      return mapped ? "" : got + ", not mapped";
    case exception::signature:
      if (theirs) return "the oracle maps U+FEFF: " + to_hex(*theirs);
      return ours.out.empty() && ours.result == 0 ? "" : got + ", not consumed";
    case exception::glibc_only:
      return replaced ? "" : got + ", not replaced";
    case exception::shift_or_escape:
      break;
  }
  return "";
}

std::vector<uint32_t> bmp_scalar_values() {
  std::vector<uint32_t> values;
  for (uint32_t u = 0; u <= 0xFFFF; ++u)
    if (u < 0xD800 || u > 0xDFFF) values.push_back(u);
  return values;
}

// Every BMP value on its own through UTF-8@ISO2022-KR against glibc and
// Python; and back through ISO2022-KR@UTF-8 from both oracles' bytes.
TEST(Utf8Modules, EveryBmpValueBothWaysAsGlibcAndPython) {
  ASSERT_MODULES();
  ASSERT_PYTHON();
  glibc enc("ISO-2022-KR", "UTF-8");
  glibc dec("UTF-8", "ISO-2022-KR");
  ASSERT_TRUE(enc.ok() && dec.ok());
  const std::vector<uint32_t> values = bmp_scalar_values();
  const std::vector<std::optional<bytes>> py = python::encode_each("iso2022_kr", values);
  ASSERT_EQ(py.size(), values.size());

  // Python's encodings, all in one text, decode back to the values they
  // came from: Python encodes no value one way only.
  bytes py_all;
  std::vector<uint32_t> py_values;
  for (size_t k = 0; k < values.size(); ++k) {
    if (!py[k] || is_shift_or_escape(values[k])) continue;  // named above
    py_all = cat(py_all, *py[k]);
    py_values.push_back(values[k]);
  }
  const std::optional<bytes> py_back = python::run("convert iso2022_kr utf-32-be", py_all);
  ASSERT_TRUE(py_back.has_value());
  ASSERT_EQ(from_utf32be(*py_back), py_values);

  converter fwd(to_iso2022kr, 0), rev(from_iso2022kr, 0);
  std::vector<std::string> differences;
  int glibc_one_way = 0, glibc_encodes = 0, python_encodes = 0;
  for (size_t k = 0; k < values.size() && differences.size() < 20; ++k) {
    const uint32_t u = values[k];
    const bytes in = utf8_of(u);
    const outcome ours = fwd.convert(in);
    const std::optional<bytes> g = enc.convert(in);
    const bool g_one_way = g && dec.convert(*g) != std::optional<bytes>(in);
    glibc_one_way += g_one_way;
    for (auto [oracle, theirs, one_way] :
         {std::tuple{"glibc", g, g_one_way}, std::tuple{"Python", py[k], false}}) {
      const std::string d = bmp_difference(u, ours, theirs, one_way);
      if (!d.empty()) differences.push_back(show_u(u) + " vs " + oracle + ": " + d);
      // Back from the oracle's bytes to the value itself.
      if (!theirs || one_way || exception_for(u) != exception::none) continue;
      (std::string(oracle) == "glibc" ? glibc_encodes : python_encodes) += 1;
      const outcome back = rev.convert(*theirs);
      if (back.err != 0 || back.out != in)
        differences.push_back(show_u(u) + " back from " + oracle + "'s " + to_hex(*theirs) + ": " +
                              to_hex(back.out) + " errno " + std::to_string(back.err));
    }
  }
  for (const std::string &d : differences) ADD_FAILURE() << d;
  EXPECT_GT(glibc_one_way, 0);  // the WON SIGN among them
  // ASCII, KS X 1001 less the exceptions, and a few more in glibc.
  EXPECT_GT(python_encodes, 128 + 8000);
  EXPECT_GE(glibc_encodes, python_encodes);

  // The surrogates' three-byte forms are illegal, three subparts each.
  converter lenient(to_iso2022kr, GENERIC_ILLEGAL_TO_CHARS);
  for (uint32_t u = 0xD800; u <= 0xDFFF; ++u) {
    const outcome s = fwd.convert(utf8_of(u));
    ASSERT_EQ(s.err, EILSEQ) << show_u(u);
    ASSERT_EQ(s.in_left, 3u);
    ASSERT_EQ(to_hex(lenient.convert(utf8_of(u)).out), "3F 3F 3F") << show_u(u);
  }
}

// Every two-byte code after SO through ISO2022-KR@UTF-8 against glibc's
// and Python's decoders: the same character or, for a code none of them
// maps, illegal here and not decoded there; the exceptions named.
TEST(Utf8Modules, EveryTwoByteCodeToUtf8AsGlibcAndPython) {
  ASSERT_MODULES();
  ASSERT_PYTHON();
  glibc dec("UTF-8", "ISO-2022-KR");
  ASSERT_TRUE(dec.ok());
  std::vector<uint32_t> codes;
  for (uint32_t first = 0x21; first <= 0x7E; ++first)
    for (uint32_t second = 0x21; second <= 0x7E; ++second) codes.push_back(first << 8 | second);
  auto text_of = [](uint32_t code) {
    return bytes{0x0E, static_cast<unsigned char>(code >> 8), static_cast<unsigned char>(code),
                 0x0F};
  };
  // Python: all codes in one text, one line each, undecodable as U+FFFD.
  bytes all(std::begin(kDesignator), std::end(kDesignator));
  for (uint32_t code : codes) all = cat(cat(all, text_of(code)), {0x0A});
  const std::optional<bytes> py_out = python::run("decode iso2022_kr", all);
  ASSERT_TRUE(py_out.has_value());
  std::vector<std::vector<uint32_t>> py_lines(1);
  for (uint32_t u : from_utf32be(*py_out)) {
    if (u == 0x0A) {
      py_lines.emplace_back();
    } else {
      py_lines.back().push_back(u);
    }
  }
  ASSERT_EQ(py_lines.size(), codes.size() + 1);

  converter rev(from_iso2022kr, 0);
  std::vector<std::string> differences;
  int user_defined = 0, syllables = 0, mapped = 0;
  for (size_t k = 0; k < codes.size() && differences.size() < 20; ++k) {
    const uint32_t code = codes[k];
    const bytes in = cat(bytes(std::begin(kDesignator), std::end(kDesignator)), text_of(code));
    const outcome ours = rev.convert(in);
    const std::optional<bytes> g = dec.convert(in);
    const std::vector<uint32_t> &p = py_lines[k];
    const std::optional<bytes> py =
        p.size() == 1 && p[0] != kReplacement ? std::optional<bytes>(utf8_of(p[0])) : std::nullopt;
    const std::optional<bytes> mine = ours.err == 0 ? std::optional<bytes>(ours.out) : std::nullopt;
    char name[8];
    std::snprintf(name, sizeof name, "0x%04X", static_cast<unsigned>(code));
    auto describe = [](const std::optional<bytes> &b) { return b ? to_hex(*b) : "illegal"; };
    const std::string all_three = std::string(name) + ": ours " + describe(mine) + ", glibc " +
                                  describe(g) + ", Python " + describe(py);
    if (ours.err != 0 && ours.err != EILSEQ) differences.push_back(all_three);
    const uint32_t row = code >> 8;
    if (row == 0x49 && code >= 0x497A) {  // named: the five syllables at the end of row 0xC9
      ++syllables;
      if (!mine || g || py || *mine != utf8_of(kRowC9Syllables[code - 0x497A]))
        differences.push_back(all_three);
    } else if (row == 0x49 || row == 0x7E) {  // named: user-defined rows 0xC9 and 0xFE
      ++user_defined;
      const uint32_t off = (code & 0xFF) - 0x21 + (row == 0x7E ? 94 : 0);
      if (!mine || g || py || *mine != utf8_of(0xF700 + off)) differences.push_back(all_three);
    } else if (code == 0x2268) {  // named: 0xA2E8, in glibc only
      if (mine || !g || *g != utf8_of(0x327E)) differences.push_back(all_three);
    } else {
      if (mine != g || mine != py) differences.push_back(all_three);
      mapped += mine.has_value();
    }
  }
  for (const std::string &d : differences) ADD_FAILURE() << d;
  EXPECT_EQ(user_defined, 2 * 94 - 5);
  EXPECT_EQ(syllables, 5);
  EXPECT_EQ(mapped, 8226);
}

// ---------------------------------------------------------------------------
// The modules on random text

// KS X 1001 characters that glibc and Python both encode (the row-0xC9
// syllables, the user-defined rows and the table's U+3400 twins left out),
// ASCII and line ends.
std::vector<uint32_t> korean_text(icv::test::rng &rng, size_t n) {
  static const std::vector<uint32_t> shared = [] {
    std::vector<uint32_t> v;
    for (uint32_t u : icv::test::ksx1001_chars())
      if (exception_for(u) == exception::none && (u < 0x3400 || u > 0x3D2D)) v.push_back(u);
    return v;
  }();
  const icv::test::mix m = {icv::test::unit(1, 0x0A), icv::test::range(2, 0x20, 0x7E),
                            icv::test::pool(7, shared)};
  std::vector<uint32_t> text = icv::test::random_units(rng, n, m);
  text.resize(n);
  return text;
}

// Korean text both ways: ours, glibc and Python write the same ISO-2022-KR
// (but for the designator's place) and read each other's back to the same
// UTF-8.
TEST(Utf8Modules, RandomKoreanTextBothWaysAsGlibcAndPython) {
  ASSERT_MODULES();
  ASSERT_PYTHON();
  glibc enc("ISO-2022-KR", "UTF-8");
  glibc dec("UTF-8", "ISO-2022-KR");
  ASSERT_TRUE(enc.ok() && dec.ok());
  converter fwd(to_iso2022kr, 0), rev(from_iso2022kr, 0);
  icv::test::rng rng(2026);
  // Python costs a process per call: it sees every 20th text.
  for (int round = 0; round < 200; ++round) {
    const bool ask_python = round % 20 == 0;
    const bytes text = utf8_of(korean_text(rng, round == 0 ? 20000 : 1 + rng() % 400));
    SCOPED_TRACE("text " + to_hex(text, 60));
    const outcome ours = fwd.convert(text);
    ASSERT_EQ(ours.err, 0);
    ASSERT_EQ(ours.result, 0u);
    EXPECT_TRUE(designator_before_first_so(ours.out));
    const std::optional<bytes> g = enc.convert(text);
    ASSERT_TRUE(g.has_value());
    ASSERT_EQ(to_hex(without_designators(ours.out), 200), to_hex(without_designators(*g), 200));
    if (ask_python) {
      const std::optional<bytes> p = python::run("convert utf-8 iso2022_kr", text);
      ASSERT_TRUE(p.has_value());
      ASSERT_EQ(to_hex(ours.out, 200), to_hex(*p, 200));  // Python places it as we do
      ASSERT_EQ(python::run("convert iso2022_kr utf-8", ours.out), std::optional<bytes>(text));
    }
    ASSERT_EQ(dec.convert(ours.out), std::optional<bytes>(text));
    // Back, from both placements of the designator.
    for (const bytes &iso : {ours.out, *g}) {
      const outcome back = rev.convert(iso);
      ASSERT_EQ(back.err, 0);
      ASSERT_EQ(back.result, 0u);
      ASSERT_EQ(to_hex(back.out, 200), to_hex(text, 200));
    }
  }
}

// Takes out of `text` the characters where ours and Python differ by name:
// the table's exceptions and U+FEFF. Taking one out may join the bytes
// around it, so the text is read again from the start.
void drop_named_differences(bytes &text) {
  for (bool again = true; again;) {
    again = false;
    generic_iconv_state st{};
    for (size_t pos = 0; pos < text.size() && !again;) {
      uint32_t inc = 0;
      st._errno = 0;
      const int32_t n = icv::utf8::read_utf8_char(&st, text.data() + pos, text.size() - pos, &inc);
      if (st._errno == EINVAL) {
        break;  // a cut at the end, which stays
      } else if (st._errno == 0 &&
                 (inc == GENERIC_NO_CHAR || exception_for(inc) != exception::none)) {
        text.erase(text.begin() + static_cast<std::ptrdiff_t>(pos),
                   text.begin() + static_cast<std::ptrdiff_t>(pos) + n);
        again = true;
      } else {
        pos += static_cast<size_t>(n);
      }
    }
  }
}

// Bytes shaped like UTF-8 (illegal and unmappable input among Korean
// text) to ISO-2022-KR with illegal input replaced: Python's decoder with
// errors="replace" cuts the same subparts and its encoder writes one "?"
// for each, and one for each character ISO-2022-KR lacks, also outside
// the BMP; a sequence cut by the end of the text (told to the converter
// with GENERIC_CUT_ILLEGAL) is one more. The named differences are kept
// out of the text: the table's exceptions and U+FEFF.
TEST(Utf8Modules, RandomIllFormedTextToIso2022krAsPython) {
  ASSERT_MODULES();
  ASSERT_PYTHON();
  converter lenient(to_iso2022kr, GENERIC_ILLEGAL_TO_CHARS | GENERIC_CUT_ILLEGAL);
  icv::test::rng rng(77);
  int cut = 0;
  for (int round = 0; round < 12; ++round) {
    bytes text;
    while (text.size() < 30000)
      text = cat(text,
                 rng() % 2 ? random_utf8_like(rng, 1) : utf8_of(korean_text(rng, 1 + rng() % 4)));
    // Every other text ends in a valid beginning cut short.
    if (round % 2 == 0) {
      const bytes emoji = utf8_of(0x1F600);
      text.insert(text.end(), emoji.begin(), emoji.begin() + 1 + round % 3);
    }
    drop_named_differences(text);
    bool cut_here = false;
    read_all(text, &cut_here);
    cut += cut_here;
    const outcome ours = lenient.convert(text);
    ASSERT_EQ(ours.err, 0);
    const std::optional<bytes> p = python::run("convert utf-8 iso2022_kr replace", text);
    ASSERT_TRUE(p.has_value());
    const auto [a, b] = std::mismatch(ours.out.begin(), ours.out.end(), p->begin(), p->end());
    ASSERT_TRUE(a == ours.out.end() && b == p->end())
        << "output differs at byte " << (a - ours.out.begin()) << ": ours "
        << to_hex(bytes(a, std::min(a + 16, ours.out.end()))) << ", Python "
        << to_hex(bytes(b, std::min(b + 16, p->end())));
  }
  EXPECT_GE(cut, 6);
}

// ---------------------------------------------------------------------------
// One-shot conversion: a sequence cut by the end of the string is the one
// place where incomplete UTF-8 is replaced, as illegal input is.

struct oneshot_case {
  const char *name;
  const char *input;
  int flags;
  const char *output;
  int err;  // 0: success
  size_t in_left;
};

const oneshot_case kOneshotCases[] = {
    {"cut_replaced", "'A' E2 82", GENERIC_ILLEGAL_TO_CHARS, "41 3F", 0, 0},
    {"cut_fails_at_its_first_byte", "'A' E2 82", 0, "41", EINVAL, 2},
    {"cut_after_korean_text", "EA B0 80 F0 9F 98", GENERIC_ILLEGAL_TO_CHARS,
     "1B 24 29 43 0E 30 21 0F 3F", 0, 0},
    {"subparts_replaced_each", "'A' E0 80 'B'", GENERIC_ILLEGAL_TO_CHARS, "41 3F 3F 42", 0, 0},
    {"illegal_fails", "'A' E0 80 'B'", 0, "41", EILSEQ, 3},
    {"nul_ends_the_string", "'A' 00 'B'", 0, "41", 0, 2},
    {"nul_skipped", "'A' 00 'B' EF BB BF", GENERIC_NUL_SKIP, "41 42", 0, 0},
};

class Utf8Oneshot : public testing::TestWithParam<oneshot_case> {};

TEST_P(Utf8Oneshot, ToIso2022kr) {
  ASSERT_MODULES();
  const oneshot_case &c = GetParam();
  const bytes in = icv::test::spell(c.input);
  const icv::test::string_result r =
      icv::test::checked_iconvstr(module(to_iso2022kr).entries().iconvstr, in, 64, c.flags,
                                  *icv::test::module_traits(to_iso2022kr));
  EXPECT_EQ(to_hex(r.out), to_hex(icv::test::spell(c.output)));
  EXPECT_EQ(r.result == kFailed ? r.err : 0, c.err);
  EXPECT_EQ(r.in_left, c.in_left);
}

INSTANTIATE_TEST_SUITE_P(Cases, Utf8Oneshot, testing::ValuesIn(kOneshotCases),
                         [](const testing::TestParamInfo<oneshot_case> &p) {
                           return std::string(p.param.name);
                         });

}  // namespace
