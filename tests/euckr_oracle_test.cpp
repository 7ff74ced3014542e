// SPDX-License-Identifier: MIT
// The EUC-KR modules against converters no one here wrote: glibc's iconv(3)
// ("EUC-KR") and Python's codecs ("euc_kr"), on every two-byte input, every
// BMP value and random text, both ways. The module files are loaded from the
// build tree.
//
// Where an oracle differs from this project on purpose, the difference is
// named below (the *_difference enumerations), checked to be exactly that and
// to occur as often as expected; any other difference fails.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "byte_text.hpp"
#include "converter.hpp"
#include "glibc_iconv.hpp"
#include "gtest_report.hpp"
#include "icv/generic_iconv.h"
#include "ksx1001_pools.hpp"
#include "module_loader.hpp"
#include "python_codec.hpp"
#include "random_text.hpp"

#ifndef ICV_BUILD_MODULE_DIR
#error "ICV_BUILD_MODULE_DIR must name the build tree's module directory"
#endif

namespace {

using icv::test::bytes;
using icv::test::points_of_utf32be;
using icv::test::show_u;
using icv::test::to_hex;
using icv::test::utf32be;
constexpr unsigned char kDesignator[] = {0x1B, 0x24, 0x29, 0x43};  // ESC $ ) C
constexpr unsigned char kSO = 0x0E, kSI = 0x0F;
using points = std::vector<uint32_t>;

std::string show(const points &p) {
  std::string s;
  for (uint32_t u : p) s += (s.empty() ? "" : " ") + show_u(u);
  return s.empty() ? "(nothing)" : s;
}

bool is_euc_byte(unsigned b) {
  return b >= 0xA1 && b <= 0xFE;
}

// ---------------------------------------------------------------------------
// The module files and glibc

// How one conversion of a whole text ended: all it wrote (the flush
// included), and for a failure errno and the input it left.
using outcome = icv::test::whole_result;

const icv::test::module_file &module(const std::string &pair) {
  return icv::test::module_in(ICV_BUILD_MODULE_DIR, pair);
}

// One converter of `pair` opened with `flags` and kept for many texts, every
// call checked; every text starts from the initial state.
class converter : public icv::test::module_converter {
 public:
  converter(const std::string &pair, uint32_t flags)
      : module_converter(module(pair), pair, flags) {}
  outcome convert(const bytes &in) { return whole(in); }
};

// glibc: the whole text from the initial state, flushed; errno and the input
// left when glibc stops.
class glibc : public icv::test::glibc_iconv {
 public:
  glibc(const char *to, const char *from) : glibc_iconv(to, from) {
    EXPECT_TRUE(ok()) << "glibc has no " << from << " to " << to;
  }
  outcome convert(const bytes &in) const {
    outcome o;
    if (!ok()) return o;
    auto r = run(in);
    o.out = std::move(r.out);
    o.err = r.err;
    o.in_left = r.in_left;
    return o;
  }
};

// ---------------------------------------------------------------------------
// Python's codecs, through tests/oracles/python_codec.py

namespace python = icv::test::python;

#define SKIP_WITHOUT_PYTHON()                                 \
  if (!python::usable())                                      \
  GTEST_SKIP() << "no Python interpreter that this user can " \
                  "run: " ICV_PYTHON

using points = std::vector<uint32_t>;

// ISO-2022-KR text without its designator: glibc and Python write it at the
// start of the output, this project just before the first SO.
bytes without_designator(const bytes &b) {
  return icv::test::without_designators(b, true);
}

// ---------------------------------------------------------------------------
// EUC-KR read by this project as code points: EUC-KR@ISO2022-KR, then
// ISO2022-KR@UCS-2BE. With `replace`, illegal input becomes "?" and a
// character cut at the end of the text one "?" more (as Python's "replace"
// treats it), so the result compares with Python's with U+FFFD as "?".

struct decoded {
  points text;  // up to where the conversion stopped
  int err = 0;
  size_t in_left = 0;
};

class euckr_reader {
 public:
  explicit euckr_reader(bool replace)
      : replace_(replace),
        euckr_(std::string("EUC-KR@ISO2022-KR"), replace ? GENERIC_ILLEGAL_TO_CHARS : 0),
        iso_("ISO2022-KR@UCS-2BE", 0) {}

  decoded read(const bytes &in) {
    const outcome o = euckr_.convert(in);
    const outcome u = iso_.convert(o.out);
    EXPECT_EQ(u.err, 0) << "ISO2022-KR@UCS-2BE on " << to_hex(o.out);
    decoded d{{}, o.err, o.in_left};
    for (size_t k = 0; k + 1 < u.out.size(); k += 2) d.text.push_back(u.out[k] << 8 | u.out[k + 1]);
    if (replace_ && o.err == EINVAL) {
      d.text.push_back('?');
      d.err = 0;
      d.in_left = 0;
    }
    return d;
  }

 private:
  bool replace_;
  converter euckr_;
  converter iso_;
};

// SO, SI and ESC are ASCII to EUC-KR and pass into ISO-2022-KR as they are
// (glibc and Python do the same), where the reader takes them for shifts and
// designators: such text does not come back through ISO2022-KR@UCS-2BE.
bool has_iso2022kr_control(const bytes &in) {
  return std::any_of(in.begin(), in.end(),
                     [](unsigned char b) { return b == kSO || b == kSI || b == 0x1B; });
}

// Every input of one or two bytes.
std::vector<bytes> every_short_input() {
  std::vector<bytes> inputs;
  for (unsigned b1 = 0; b1 < 0x100; ++b1) {
    inputs.push_back({static_cast<unsigned char>(b1)});
    for (unsigned b2 = 0; b2 < 0x100; ++b2)
      inputs.push_back({static_cast<unsigned char>(b1), static_cast<unsigned char>(b2)});
  }
  return inputs;
}

// ---------------------------------------------------------------------------
// Decoding: every input of one or two bytes

// The differences from glibc's EUC-KR decoder that this project means.
enum class glibc_read_difference {
  none,
  a2e8,            // glibc decodes 0xA2E8 as U+327E (KS X 1001:2002); the cell is empty here
  user_defined,    // rows 0xC9 and 0xFE: U+F700-U+F7BB here, illegal in glibc
  five_syllables,  // 0xC9FA-0xC9FE: five Hangul syllables here, illegal in glibc
  c1_controls,     // glibc passes 0x80-0x9F as U+0080-U+009F; illegal here
  ff_at_end,       // glibc takes a final 0xFF for a cut character; illegal here
  filler_at_end,   // 0xA4D4 at the end may begin a make-up sequence (eight bytes, one
                   // syllable): a cut character here, U+3164 to glibc
};

glibc_read_difference glibc_difference(const bytes &in) {
  if (in.size() >= 2 && in[in.size() - 2] == 0xA4 && in.back() == 0xD4)
    return glibc_read_difference::filler_at_end;
  for (size_t k = 0; k < in.size(); ++k) {
    const unsigned b = in[k];
    if (b >= 0x80 && b <= 0x9F) return glibc_read_difference::c1_controls;
    if (b == 0xFF && k + 1 == in.size() && (k == 0 || !is_euc_byte(in[k - 1])))
      return glibc_read_difference::ff_at_end;
    if (is_euc_byte(b) && k + 1 < in.size()) {
      const unsigned code = b << 8 | in[k + 1];
      if (code == 0xA2E8) return glibc_read_difference::a2e8;
      if (code >= 0xC9FA && code <= 0xC9FE) return glibc_read_difference::five_syllables;
      if ((b == 0xC9 || b == 0xFE) && is_euc_byte(in[k + 1]))
        return glibc_read_difference::user_defined;
      if (is_euc_byte(in[k + 1])) ++k;  // a pair: its second byte begins nothing
    }
  }
  return glibc_read_difference::none;
}

TEST(EucKrOracle, EveryShortInputReadsAsGlibcReadsIt) {
  glibc g("UTF-32BE", "EUC-KR");
  euckr_reader ours(false);
  ASSERT_TRUE(g.ok());
  std::map<glibc_read_difference, int> seen;
  int failures = 0;
  // Text with SO, SI or ESC is compared as ISO-2022-KR bytes instead.
  glibc g_iso("ISO-2022-KR", "EUC-KR");
  converter ours_iso("EUC-KR@ISO2022-KR", 0);
  int controls = 0;
  for (const bytes &in : every_short_input()) {
    if (has_iso2022kr_control(in)) {
      if (glibc_difference(in) != glibc_read_difference::none) continue;
      const outcome here = ours_iso.convert(in);
      const outcome there = g_iso.convert(in);
      EXPECT_EQ(to_hex(without_designator(here.out)), to_hex(without_designator(there.out)))
          << to_hex(in);
      EXPECT_EQ(here.err, there.err) << to_hex(in);
      EXPECT_EQ(here.in_left, there.in_left) << to_hex(in);
      ++controls;
      continue;
    }
    const decoded d = ours.read(in);
    const outcome theirs = g.convert(in);
    const points their_text = points_of_utf32be(theirs.out);
    const bool same = d.err == theirs.err && d.in_left == theirs.in_left && d.text == their_text;
    const glibc_read_difference why = glibc_difference(in);
    if (why == glibc_read_difference::none) {
      if (!same && ++failures <= 20)
        ADD_FAILURE() << to_hex(in) << ": here " << show(d.text) << " errno " << d.err << " left "
                      << d.in_left << "; glibc " << show(their_text) << " errno " << theirs.err
                      << " left " << theirs.in_left;
      continue;
    }
    if (same) continue;
    ++seen[why];
    // Each named difference is exactly what its name says.
    switch (why) {
      case glibc_read_difference::a2e8:
        if (in.size() == 2) {
          EXPECT_EQ(d.err, EILSEQ);
          EXPECT_EQ(their_text, points{0x327E});
        }
        break;
      case glibc_read_difference::user_defined:
      case glibc_read_difference::five_syllables:
        EXPECT_NE(theirs.err, 0) << to_hex(in);
        if (in.size() == 2) {
          EXPECT_EQ(d.err, 0) << to_hex(in);
          EXPECT_EQ(d.text.size(), 1u) << to_hex(in);
        }
        break;
      case glibc_read_difference::c1_controls:
        EXPECT_EQ(d.err, EILSEQ) << to_hex(in);
        if (in.size() == 1) {
          EXPECT_EQ(their_text, points{in[0]});
        }
        break;
      case glibc_read_difference::ff_at_end:
        EXPECT_EQ(d.err, EILSEQ) << to_hex(in);
        EXPECT_EQ(theirs.err, EINVAL) << to_hex(in);
        break;
      case glibc_read_difference::filler_at_end:
        EXPECT_EQ(d.err, EINVAL) << to_hex(in);
        EXPECT_EQ(d.in_left, 2u) << to_hex(in);
        EXPECT_EQ(their_text, points{0x3164}) << to_hex(in);
        break;
      default:
        ADD_FAILURE() << to_hex(in);
    }
  }
  EXPECT_EQ(failures, 0) << "unexplained differences from glibc";
  EXPECT_GT(controls, 3 * 2 * 128);
  // Every named difference was met (a name that no input shows is stale).
  for (auto why : {glibc_read_difference::a2e8, glibc_read_difference::user_defined,
                   glibc_read_difference::five_syllables, glibc_read_difference::c1_controls,
                   glibc_read_difference::ff_at_end, glibc_read_difference::filler_at_end})
    EXPECT_GT(seen[why], 0) << "difference " << static_cast<int>(why) << " never seen";
}

// The differences from Python's euc_kr decoder (errors="replace") that this
// project means, found by running it.
enum class python_read_difference {
  none,
  empty_cell,     // a well-formed pair whose cell is empty (0xA2E8 among them): one
                  // illegal character of two bytes here, as glibc skips it; Python
                  // drops only the first byte and reads the second again
  user_defined,   // rows 0xC9 and 0xFE, the five syllables 0xC9FA-0xC9FE among
                  // them: characters here, empty cells to Python
};
// (0xA4D4, HANGUL FILLER, alone at the end is a cut make-up sequence to
// both: it may begin the eight bytes of a syllable.)

python_read_difference python_difference(const bytes &in) {
  if (in.size() != 2 || !is_euc_byte(in[0]) || !is_euc_byte(in[1]))
    return python_read_difference::none;
  if (in[0] == 0xC9 || in[0] == 0xFE) return python_read_difference::user_defined;
  return python_read_difference::empty_cell;  // if the pair differs at all
}

TEST(EucKrOracle, EveryShortInputReadsAsPythonReadsIt) {
  SKIP_WITHOUT_PYTHON();
  const std::vector<bytes> inputs = every_short_input();
  const auto theirs = python::convert_each("euc_kr", "utf-32-be", "replace", inputs);
  euckr_reader ours(true);
  std::map<python_read_difference, int> seen;
  int failures = 0;
  for (size_t i = 0; i < inputs.size(); ++i) {
    const bytes &in = inputs[i];
    if (has_iso2022kr_control(in)) continue;
    const decoded d = ours.read(in);
    ASSERT_EQ(d.err, 0) << to_hex(in);
    ASSERT_TRUE(theirs[i].has_value()) << to_hex(in);
    points their_text = points_of_utf32be(*theirs[i]);
    std::replace(their_text.begin(), their_text.end(), uint32_t{0xFFFD}, uint32_t{'?'});
    if (d.text == their_text) continue;
    const python_read_difference why = python_difference(in);
    ++seen[why];
    const points two_marks{'?', '?'};
    bool explained = false;
    switch (why) {
      case python_read_difference::empty_cell:
        explained = d.text == points{'?'} && their_text == two_marks;
        break;
      case python_read_difference::user_defined:
        explained = d.text.size() == 1 && d.text[0] != '?' && their_text == two_marks;
        break;
      case python_read_difference::none:
        break;
    }
    if (!explained && ++failures <= 20)
      ADD_FAILURE() << to_hex(in) << ": here " << show(d.text) << "; Python " << show(their_text);
  }
  EXPECT_EQ(failures, 0) << "unexplained differences from Python";
  EXPECT_EQ(seen[python_read_difference::none], 0);
  // 0xA2E8 and the other empty cells (8836 cells, 8231 codes, 188 user-defined
  // of which 5 are tabled); the 188 user-defined cells.
  EXPECT_EQ(seen[python_read_difference::empty_cell], 8836 - 8231 - (188 - 5));
  EXPECT_EQ(seen[python_read_difference::user_defined], 188);
}

// ---------------------------------------------------------------------------
// Writing: every BMP value

// EUC-KR bytes of a UCS-4 value through the exported descriptor, nothing
// when EUC-KR lacks the value.
class euckr_writer {
 public:
  euckr_writer() {
    desc_ = static_cast<const encoding_desc *>(module("ISO2022-KR@EUC-KR").symbol("euckr_desc"));
    EXPECT_NE(desc_, nullptr) << "ISO2022-KR@EUC-KR.so exports no euckr_desc";
  }
  bool ok() const { return desc_ != nullptr; }
  std::optional<bytes> write(uint32_t u) {
    uint32_t inc = 0;
    if (desc_->ucs4_to_inc(&inc, &u, sizeof u) <= 0) return std::nullopt;
    generic_iconv_state st{};
    unsigned char buf[8];
    const int32_t n = desc_->output_char(&st, inc, buf, sizeof buf);
    EXPECT_GT(n, 0) << show_u(u);
    EXPECT_EQ(st._errno, 0);
    return bytes(buf, buf + std::max(n, 0));
  }

 private:
  const encoding_desc *desc_ = nullptr;
};

// The differences from glibc's and Python's EUC-KR encoders that this
// project means, found by running them.
enum class write_difference {
  none,
  twin,                    // U+3400-U+3D2D, Unicode 1.1's Hangul: the syllables' codes here; the
                           // oracles lack them
  user_defined,            // U+F700-U+F7BB: rows 0xC9 and 0xFE here; the oracles lack them
  five_syllables,          // U+B894 U+C330 U+C3BC U+C4D4 U+CB2C: 0xC9FA-0xC9FE here; glibc lacks
                           // them, Python writes an eight-byte composed syllable
  makeup,                  // the other 8817 syllables KS X 1001 lacks: "?" here and in glibc;
                           // Python writes each as 0xA4D4 and three jamo
  circled_hangul_ieung_u,  // U+327E: glibc writes 0xA2E8 (KS X 1001:2002), lacking here
  won_sign,                // U+20A9 WON SIGN: glibc writes 0xA3DC, which it reads as U+FFE6
                           // (FULLWIDTH WON SIGN), one way only; lacking here and in Python
  c1_control,              // U+0080-U+009F: glibc writes them as single bytes; lacking here
};

// `in_glibc`: whether glibc writes the value.
write_difference write_difference_of(uint32_t u, bool in_glibc) {
  if (u >= 0x3400 && u < 0x3400 + 2350) return write_difference::twin;
  if (u >= 0xF700 && u < 0xF7BC) return write_difference::user_defined;
  if (u == 0xB894 || u == 0xC330 || u == 0xC3BC || u == 0xC4D4 || u == 0xCB2C)
    return write_difference::five_syllables;
  if (u >= 0xAC00 && u <= 0xD7A3 && !in_glibc) return write_difference::makeup;
  if (u == 0x327E) return write_difference::circled_hangul_ieung_u;
  if (u == 0x20A9) return write_difference::won_sign;
  if (u >= 0x80 && u <= 0x9F) return write_difference::c1_control;
  return write_difference::none;
}

std::string show_opt(const std::optional<bytes> &b) {
  return b ? to_hex(*b) : std::string("(lacking)");
}

TEST(EucKrOracle, EveryBmpValueWritesAsGlibcAndPythonWriteIt) {
  euckr_writer ours;
  ASSERT_TRUE(ours.ok());
  glibc g("EUC-KR", "UTF-32BE");
  ASSERT_TRUE(g.ok());
  points all(0x10000);
  for (uint32_t u = 0; u < 0x10000; ++u) all[u] = u;
  std::vector<std::optional<bytes>> py(0x10000);
  const bool with_python = python::usable();
  if (with_python) {
    py = python::encode_each("euc_kr", all);
    ASSERT_EQ(py.size(), all.size());
  }
  std::map<write_difference, int> seen;
  int failures = 0;
  for (uint32_t u = 0; u < 0x10000; ++u) {
    if (u >= 0xD800 && u <= 0xDFFF) continue;  // not characters; glibc and Python refuse them
    const std::optional<bytes> here = ours.write(u);
    const outcome there = g.convert(utf32be({u}));
    const std::optional<bytes> theirs =
        there.err == 0 ? std::optional<bytes>(there.out) : std::nullopt;
    const bool same = here == theirs && (!with_python || here == py[u]);
    const write_difference why = write_difference_of(u, theirs.has_value());
    if (same) {
      EXPECT_EQ(why, write_difference::none) << show_u(u) << " is named but shows no difference";
      continue;
    }
    ++seen[why];
    bool explained = false;
    switch (why) {
      case write_difference::twin: {
        // The n-th twin is the n-th syllable of KS X 1001 in code order.
        const uint32_t n = u - 0x3400;
        const bytes syllable{static_cast<unsigned char>(0xB0 + n / 94),
                             static_cast<unsigned char>(0xA1 + n % 94)};
        explained = here == syllable && !theirs && (!with_python || !py[u]);
        break;
      }
      case write_difference::user_defined: {
        const uint32_t off = u - 0xF700;
        const bytes cell{static_cast<unsigned char>(off < 94 ? 0xC9 : 0xFE),
                         static_cast<unsigned char>(0xA1 + off % 94)};
        explained = here == cell && !theirs && (!with_python || !py[u]);
        break;
      }
      case write_difference::five_syllables:
        explained = here.has_value() && here->at(0) == 0xC9 && !theirs &&
                    (!with_python || (py[u] && py[u]->size() == 8));
        break;
      case write_difference::makeup:
        explained = !here && !theirs &&
                    (with_python && py[u] && py[u]->size() == 8 && (*py[u])[0] == 0xA4 &&
                     (*py[u])[1] == 0xD4);
        break;
      case write_difference::circled_hangul_ieung_u:
        explained = !here && theirs == bytes{0xA2, 0xE8} && (!with_python || !py[u]);
        break;
      case write_difference::won_sign:
        explained = !here && theirs == bytes{0xA3, 0xDC} && (!with_python || !py[u]);
        break;
      case write_difference::c1_control:
        explained =
            !here && theirs == bytes{static_cast<unsigned char>(u)} && (!with_python || !py[u]);
        break;
      case write_difference::none:
        break;
    }
    if (!explained && ++failures <= 40)
      ADD_FAILURE() << show_u(u) << ": here " << show_opt(here) << "; glibc " << show_opt(theirs)
                    << "; Python " << (with_python ? show_opt(py[u]) : "(not run)");
  }
  EXPECT_EQ(failures, 0) << "unexplained differences";
  EXPECT_EQ(seen[write_difference::twin], 2350);
  EXPECT_EQ(seen[write_difference::user_defined], 188);
  EXPECT_EQ(seen[write_difference::five_syllables], 5);
  if (with_python) {
    EXPECT_EQ(seen[write_difference::makeup], 11172 - 2350 - 5);
  }
  EXPECT_EQ(seen[write_difference::circled_hangul_ieung_u], 1);
  EXPECT_EQ(seen[write_difference::won_sign], 1);
  EXPECT_EQ(seen[write_difference::c1_control], 32);
}

// The modules write what the descriptor says: every BMP value through
// UCS-2BE@ISO2022-KR and ISO2022-KR@EUC-KR.
TEST(EucKrOracle, EveryBmpValueThroughTheModulesAsTheDescriptorWritesIt) {
  euckr_writer desc;
  ASSERT_TRUE(desc.ok());
  converter to_iso("UCS-2BE@ISO2022-KR", 0);
  converter to_euc("ISO2022-KR@EUC-KR", 0);
  ASSERT_TRUE(to_iso.ok() && to_euc.ok());
  for (uint32_t u = 0; u < 0x10000; ++u) {
    const bytes ucs2{static_cast<unsigned char>(u >> 8), static_cast<unsigned char>(u)};
    if (u == kSO || u == kSI || u == 0x1B) continue;  // see has_iso2022kr_control
    const outcome iso = to_iso.convert(ucs2);
    // Surrogates and U+FFFE/U+FFFF are no UCS-2 characters.
    if ((u >= 0xD800 && u <= 0xDFFF) || u >= 0xFFFE) {
      EXPECT_EQ(iso.err, EILSEQ) << show_u(u);
      continue;
    }
    ASSERT_EQ(iso.err, 0) << show_u(u);
    const outcome euc = to_euc.convert(iso.out);
    ASSERT_EQ(euc.err, 0) << show_u(u) << " as " << to_hex(iso.out);
    EXPECT_EQ(euc.result, 0u) << show_u(u);  // what ISO-2022-KR holds, EUC-KR holds
    const std::optional<bytes> expected = desc.write(u);
    if (u == 0xFEFF) {
      EXPECT_EQ(to_hex(euc.out), "") << "the byte-order mark stands for nothing";
    } else if (expected) {
      EXPECT_EQ(to_hex(euc.out), to_hex(*expected)) << show_u(u);
      EXPECT_EQ(iso.result, 0u) << show_u(u);
    } else {
      EXPECT_EQ(to_hex(euc.out), "3F") << show_u(u);
      EXPECT_EQ(iso.result, 2u) << show_u(u) << ": one character of two source bytes";
    }
  }
  // Beyond the BMP EUC-KR has nothing.
  for (uint32_t u : {0x10000u, 0x1F600u, 0x20000u, 0x10FFFFu})
    EXPECT_FALSE(desc.write(u).has_value()) << show_u(u);
}

// ---------------------------------------------------------------------------
// ISO-2022-KR to EUC-KR: every two-byte code

// The differences from glibc's and Python's ISO-2022-KR to EUC-KR that this
// project means: the same table differences as above, seen from ISO-2022-KR.
enum class iso_difference {
  none,
  a2e8,            // 0x2268: glibc writes A2 E8 (U+327E); an empty cell here and in Python
  user_defined,    // rows 0x49 and 0x7E: C9/FE here; the oracles refuse them
  five_syllables,  // 0x497A-0x497E: C9 FA-C9 FE here; the oracles refuse them
};

iso_difference iso_difference_of(unsigned code) {
  if (code == 0x2268) return iso_difference::a2e8;
  if (code >= 0x497A && code <= 0x497E) return iso_difference::five_syllables;
  if ((code >> 8) == 0x49 || (code >> 8) == 0x7E) return iso_difference::user_defined;
  return iso_difference::none;
}

TEST(EucKrOracle, EveryIso2022KrCodeWritesAsGlibcAndPythonWriteIt) {
  converter ours("ISO2022-KR@EUC-KR", 0);
  glibc g("EUC-KR", "ISO-2022-KR");
  ASSERT_TRUE(ours.ok() && g.ok());
  std::vector<bytes> texts;
  std::vector<unsigned> codes;
  for (unsigned b1 = 0x21; b1 <= 0x7E; ++b1)
    for (unsigned b2 = 0x21; b2 <= 0x7E; ++b2) {
      bytes t(std::begin(kDesignator), std::end(kDesignator));
      t.insert(t.end(), {kSO, static_cast<unsigned char>(b1), static_cast<unsigned char>(b2), kSI});
      texts.push_back(t);
      codes.push_back(b1 << 8 | b2);
    }
  const bool with_python = python::usable();
  std::vector<std::optional<bytes>> py(texts.size());
  if (with_python) py = python::convert_each("iso2022_kr", "euc_kr", "strict", texts);
  std::map<iso_difference, int> seen;
  int written = 0;
  int failures = 0;
  for (size_t i = 0; i < texts.size(); ++i) {
    const outcome o = ours.convert(texts[i]);
    std::optional<bytes> here;
    if (o.err == 0) {
      here = o.out;
      ++written;
      EXPECT_EQ(o.out.size(), 2u);
    } else {
      EXPECT_EQ(o.err, EILSEQ);
    }
    const outcome t = g.convert(texts[i]);
    const std::optional<bytes> theirs = t.err == 0 ? std::optional<bytes>(t.out) : std::nullopt;
    if (here == theirs && (!with_python || here == py[i])) continue;
    const iso_difference why = iso_difference_of(codes[i]);
    ++seen[why];
    bool explained = false;
    switch (why) {
      case iso_difference::a2e8:
        explained = !here && theirs == bytes{0xA2, 0xE8} && (!with_python || !py[i]);
        break;
      case iso_difference::user_defined:
      case iso_difference::five_syllables:
        explained =
            here && (*here)[0] == ((codes[i] >> 8) | 0x80) && !theirs && (!with_python || !py[i]);
        break;
      case iso_difference::none:
        break;
    }
    if (!explained && ++failures <= 20)
      ADD_FAILURE() << "code "
                    << to_hex({static_cast<unsigned char>(codes[i] >> 8),
                               static_cast<unsigned char>(codes[i])})
                    << ": here " << show_opt(here) << "; glibc " << show_opt(theirs) << "; Python "
                    << (with_python ? show_opt(py[i]) : "(not run)");
  }
  EXPECT_EQ(failures, 0);
  EXPECT_EQ(written, 8231 + (188 - 5)) << "codes written: the table's and the user-defined";
  EXPECT_EQ(seen[iso_difference::a2e8], 1);
  EXPECT_EQ(seen[iso_difference::user_defined], 188 - 5);
  EXPECT_EQ(seen[iso_difference::five_syllables], 5);
}

// ---------------------------------------------------------------------------
// Random text, both ways

// Code points of ASCII (line feeds among it) and of KS X 1001 as glibc
// knows it: the U+3400 twins and the five row-0xC9 syllables are left out,
// since the oracles lack them.
points random_text(icv::test::rng &r, size_t n) {
  static const std::vector<uint32_t> oracles_have = [] {
    std::vector<uint32_t> v;
    for (uint32_t u : icv::test::ksx1001_chars()) {
      const bool twin = u >= 0x3400 && u < 0x3400 + 2350;
      const bool five = u == 0xB894 || u == 0xC330 || u == 0xC3BC || u == 0xC4D4 || u == 0xCB2C;
      if (!twin && !five) v.push_back(u);
    }
    return v;
  }();
  const icv::test::mix m = {icv::test::unit(1, 0x0A), icv::test::range(2, 0x20, 0x7E),
                            icv::test::pool(5, oracles_have)};
  points text = icv::test::random_units(r, n, m);
  text.resize(n);
  return text;
}

TEST(EucKrOracle, RandomTextConvertsAsGlibcAndPythonConvertIt) {
  converter ours_from("EUC-KR@ISO2022-KR", 0);
  converter ours_to("ISO2022-KR@EUC-KR", 0);
  glibc to_euc("EUC-KR", "UTF-32BE");
  glibc to_iso("ISO-2022-KR", "UTF-32BE");
  glibc euc_to_iso("ISO-2022-KR", "EUC-KR");
  glibc iso_to_euc("EUC-KR", "ISO-2022-KR");
  icv::test::rng rng(0xE0C);
  std::vector<bytes> euc_texts, iso_texts;
  std::vector<bool> with_filler;
  for (int round = 0; round < 300; ++round) {
    points text = random_text(rng, 1 + rng.below(100));
    // HANGUL FILLER now and then, somewhere in the text.
    if (round % 10 == 0)
      text.insert(text.begin() + static_cast<std::ptrdiff_t>(rng.below(text.size())), 0x3164);
    with_filler.push_back(std::find(text.begin(), text.end(), 0x3164) != text.end());
    const outcome e = to_euc.convert(utf32be(text));
    const outcome i = to_iso.convert(utf32be(text));
    ASSERT_EQ(e.err, 0);
    ASSERT_EQ(i.err, 0);
    euc_texts.push_back(e.out);
    iso_texts.push_back(i.out);
  }
  const bool with_python = python::usable();
  std::vector<std::optional<bytes>> py_iso(euc_texts.size()), py_euc(iso_texts.size());
  if (with_python) {
    py_iso = python::convert_each("euc_kr", "iso2022_kr", "strict", euc_texts);
    py_euc = python::convert_each("iso2022_kr", "euc_kr", "strict", iso_texts);
  }
  int fillers = 0;
  for (size_t k = 0; k < euc_texts.size(); ++k) {
    // EUC-KR to ISO-2022-KR, the designator where each converter puts it.
    const outcome here = ours_from.convert(euc_texts[k]);
    ASSERT_EQ(here.err, 0) << to_hex(euc_texts[k]);
    const outcome there = euc_to_iso.convert(euc_texts[k]);
    ASSERT_EQ(there.err, 0);
    EXPECT_EQ(to_hex(without_designator(here.out)), to_hex(without_designator(there.out)))
        << "glibc, from " << to_hex(euc_texts[k]);
    if (with_python && with_filler[k]) {
      // Python reads 0xA4D4 as the start of an eight-byte composed syllable,
      // and refuses it when no jamo follow.
      EXPECT_FALSE(py_iso[k].has_value()) << "Python read 0xA4D4 in " << to_hex(euc_texts[k]);
      ++fillers;
    } else if (with_python) {
      ASSERT_TRUE(py_iso[k].has_value());
      EXPECT_EQ(to_hex(without_designator(here.out)), to_hex(without_designator(*py_iso[k])))
          << "Python, from " << to_hex(euc_texts[k]);
    }
    // ISO-2022-KR to EUC-KR.
    const outcome back = ours_to.convert(iso_texts[k]);
    ASSERT_EQ(back.err, 0) << to_hex(iso_texts[k]);
    const outcome back_there = iso_to_euc.convert(iso_texts[k]);
    ASSERT_EQ(back_there.err, 0);
    EXPECT_EQ(to_hex(back.out), to_hex(back_there.out)) << "glibc, from " << to_hex(iso_texts[k]);
    EXPECT_EQ(to_hex(back.out), to_hex(euc_texts[k])) << "glibc's own EUC-KR of the text";
    if (with_python) {
      ASSERT_TRUE(py_euc[k].has_value());
      EXPECT_EQ(to_hex(back.out), to_hex(*py_euc[k])) << "Python, from " << to_hex(iso_texts[k]);
    }
  }
  if (with_python) {
    EXPECT_GE(fillers, 30);
  }
}

}  // namespace
