// SPDX-License-Identifier: MIT
// CP949 against Python's "cp949", glibc's "CP949" and ICU's "windows-949":
// every input of one and two bytes read, every BMP value written, and
// random text both ways. The conversions run through the engine and the
// descriptors (CP949 with UTF-32BE).
//
// Where this project and an oracle differ on purpose, the test names it:
// - user_defined: rows 0xC9 and 0xFE (cells 0xA1-0xFE) are U+F700-U+F7BB
//   here, as in EUC-KR; glibc and Python lack them, ICU has them as
//   U+E000-U+E0BB. Among them, 0xC9FA-0xC9FE read as the five syllables the
//   KS X 1001 table keeps there (written in the extension, as the oracles
//   write them).
// - user_defined_lead_at_end: 0xC9 or 0xFE at the end of the text begins a
//   user-defined character cut off here (and in ICU); glibc finds it illegal.
// - filler_at_end: 0xA4D4 at the end of the text may begin a make-up
//   sequence: a cut character here; the oracles read U+3164 (none of them
//   reads make-up sequences in CP949).
// - icu_single_bytes: ICU reads 0x80 as U+0080 and 0xFF as U+F8F7 (and
//   writes them back); illegal here, as in glibc and Python.
// - twin: U+3400-U+3D2D, Unicode 1.1's Hangul, are written as the
//   syllables' codes here (as in EUC-KR); the oracles lack them.
// - icu_drops_ignorables: ICU writes nothing for the default-ignorable
//   characters CP949 lacks (U+200B, U+FE00, ...); lacking here and in the
//   other oracles.
#include <gtest/gtest.h>
#include <unicode/ucnv.h>

#include <cerrno>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "CP949.hpp"
#include "byte_text.hpp"
#include "converter.hpp"
#include "glibc_iconv.hpp"
#include "gtest_report.hpp"
#include "ksx1001_pools.hpp"
#include "python_codec.hpp"
#include "random_text.hpp"
#include "test_support.hpp"
#include "uhc.hpp"

extern "C" const encoding_desc cp949_desc;
extern "C" const encoding_desc utf32be_desc;

namespace icv::test {
namespace {

using points = std::vector<uint32_t>;

#define SKIP_WITHOUT_PYTHON() \
  if (!python::usable()) GTEST_SKIP() << "no Python interpreter that this user can run"

bytes utf32be_of(const points &p) {
  bytes b;
  for (uint32_t u : p)
    for (int k = 3; k >= 0; --k) b.push_back(static_cast<unsigned char>(u >> (8 * k)));
  return b;
}

// How a text read: its characters, or where and why it stopped.
struct reading {
  points text;
  int err = 0;  // 0, EILSEQ (illegal) or EINVAL (cut at the end)
  bool operator==(const reading &) const = default;
};

std::string show(const reading &r) {
  std::string s;
  char buf[16];
  for (uint32_t u : r.text) {
    std::snprintf(buf, sizeof buf, "U+%04X ", u);
    s += buf;
  }
  return s + (r.err == 0 ? "" : r.err == EINVAL ? "(cut)" : "(illegal)");
}

// This project: CP949 to UTF-32BE through the engine, one call and the flush.
class ours {
 public:
  reading read(const bytes &in) {
    converter c(0, &cp949_desc, &utf32be_desc);
    const call_result r = c.convert(in, in.size() * 4 + 64);
    reading d{utf32be_points(r.out), r.result == failed ? r.err : 0};
    c.reset(64);
    return d;
  }
  // The bytes of one value, nullopt where CP949 lacks it.
  std::optional<bytes> write(uint32_t u) {
    converter c(0, &utf32be_desc, &cp949_desc);
    const call_result r = c.convert(utf32be_of({u}), 64);
    if (r.result != 0) return std::nullopt;
    return r.out;
  }
  bytes write_all(const points &p) {
    converter c(0, &utf32be_desc, &cp949_desc);
    const call_result r = c.convert(utf32be_of(p), p.size() * 8 + 64);
    EXPECT_EQ(r.result, 0u);
    return r.out;
  }
};

reading glibc_read(const glibc_iconv &g, const bytes &in) {
  const auto r = g.run(in);
  return {utf32be_points(r.out), r.err};
}

// ICU's windows-949, stopping at the first sequence it cannot convert.
class icu {
 public:
  icu() {
    UErrorCode e = U_ZERO_ERROR;
    cnv_ = ucnv_open("windows-949", &e);
    if (U_FAILURE(e)) cnv_ = nullptr;
    if (cnv_ != nullptr) {
      ucnv_setToUCallBack(cnv_, UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &e);
      ucnv_setFromUCallBack(cnv_, UCNV_FROM_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &e);
    }
  }
  ~icu() {
    if (cnv_ != nullptr) ucnv_close(cnv_);
  }
  bool ok() const { return cnv_ != nullptr; }
  reading read(const bytes &in) {
    std::vector<UChar> out(in.size() * 2 + 8);
    UErrorCode e = U_ZERO_ERROR;
    const int32_t n =
        ucnv_toUChars(cnv_, out.data(), static_cast<int32_t>(out.size()),
                      reinterpret_cast<const char *>(in.data()), static_cast<int32_t>(in.size()), &e);
    reading r;
    if (U_FAILURE(e)) {
      r.err = e == U_TRUNCATED_CHAR_FOUND ? EINVAL : EILSEQ;
      return r;
    }
    for (int32_t k = 0; k < n; ++k) r.text.push_back(out[static_cast<size_t>(k)]);
    return r;
  }
  std::optional<bytes> write(uint32_t u) {
    if (u > 0xFFFF) return std::nullopt;
    const UChar c = static_cast<UChar>(u);
    char out[16];
    UErrorCode e = U_ZERO_ERROR;
    const int32_t n = ucnv_fromUChars(cnv_, out, sizeof out, &c, 1, &e);
    if (U_FAILURE(e)) return std::nullopt;
    return bytes(out, out + n);
  }

 private:
  UConverter *cnv_ = nullptr;
};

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

enum class read_difference {
  none,
  user_defined,
  user_defined_lead_at_end,
  filler_at_end,
  icu_single_bytes
};

read_difference read_difference_of(const bytes &in) {
  if (in.size() == 2 && in[0] == 0xA4 && in[1] == 0xD4) return read_difference::filler_at_end;
  for (size_t k = 0; k < in.size(); ++k) {
    const unsigned b = in[k];
    if (b == 0x80 || b == 0xFF) return read_difference::icu_single_bytes;
    if ((b == 0xC9 || b == 0xFE) && k + 1 == in.size())
      return read_difference::user_defined_lead_at_end;
    if (b >= 0x81 && k + 1 < in.size()) {
      if ((b == 0xC9 || b == 0xFE) && in[k + 1] >= 0xA1 && in[k + 1] != 0xFF)
        return read_difference::user_defined;
      if (cp949::is_cell(b, in[k + 1])) ++k;
    }
  }
  return read_difference::none;
}

TEST(Cp949Oracle, EveryShortInputReadsAsTheOraclesReadIt) {
  const std::vector<bytes> inputs = every_short_input();
  const glibc_iconv g("UTF-32BE", "CP949");
  ASSERT_TRUE(g.ok());
  icu i;
  ASSERT_TRUE(i.ok());
  const bool with_python = python::usable();
  std::vector<std::optional<bytes>> py;
  if (with_python) py = python::convert_each("cp949", "utf-32-be", "strict", inputs);
  ours here;
  std::map<read_difference, int> seen;
  int failures = 0;
  for (size_t n = 0; n < inputs.size(); ++n) {
    const bytes &in = inputs[n];
    const reading mine = here.read(in);
    const reading theirs_g = glibc_read(g, in);
    const reading theirs_i = i.read(in);
    // Python says only whether the text converts.
    const std::optional<points> theirs_p =
        with_python && py[n] ? std::optional<points>(utf32be_points(*py[n])) : std::nullopt;
    const auto agrees = [&](const reading &r) {
      return r.err == 0 ? mine == r : mine.err != 0 && (r.err == mine.err || mine.err == EILSEQ);
    };
    const bool python_agrees =
        !with_python || (mine.err == 0 ? theirs_p == mine.text : !theirs_p.has_value());
    // (glibc reads as far as it can before it stops; compare where it stops)
    const bool glibc_agrees = mine.err == 0 ? theirs_g == mine : theirs_g.err == mine.err;
    const read_difference why = read_difference_of(in);
    if (glibc_agrees && agrees(theirs_i) && python_agrees) {
      EXPECT_TRUE(why == read_difference::none || why == read_difference::icu_single_bytes ||
                  why == read_difference::user_defined)
          << to_hex(in) << " is named but reads alike";
      continue;
    }
    ++seen[why];
    bool explained = false;
    switch (why) {
      case read_difference::user_defined: {
        const unsigned b = in[in.size() - 2];
        const unsigned c = in.back();
        const bool tabled = b == 0xC9 && c >= 0xFA;
        const uint32_t want = b == 0xC9 ? 0xF700 + (c - 0xA1) : 0xF700 + 94 + (c - 0xA1);
        explained = in.size() == 2 && mine.err == 0 && mine.text.size() == 1 &&
                    (tabled ? mine.text[0] >= 0xAC00 : mine.text[0] == want) &&
                    theirs_g.err == EILSEQ && !theirs_p &&
                    theirs_i.text == points{0xE000 + (b == 0xC9 ? 0 : 94) + (c - 0xA1)};
        break;
      }
      case read_difference::user_defined_lead_at_end:
        explained = mine.err == EINVAL && theirs_i.err == EINVAL && theirs_g.err == EILSEQ &&
                    theirs_g.text == mine.text && !theirs_p;
        break;
      case read_difference::filler_at_end:
        explained = mine.err == EINVAL && theirs_g.text == points{0x3164} &&
                    theirs_i.text == points{0x3164} &&
                    (!with_python || theirs_p == points{0x3164});
        break;
      case read_difference::icu_single_bytes:
        explained = mine.err == EILSEQ && theirs_g.err == EILSEQ && !theirs_p &&
                    theirs_i.err == 0 && glibc_agrees;
        break;
      case read_difference::none:
        break;
    }
    if (!explained && ++failures <= 20)
      ADD_FAILURE() << to_hex(in) << ": here " << show(mine) << "; glibc " << show(theirs_g)
                    << "; ICU " << show(theirs_i) << "; Python "
                    << (theirs_p ? show(reading{*theirs_p, 0}) : "(fails)");
  }
  EXPECT_EQ(failures, 0) << "unexplained differences";
  EXPECT_EQ(seen[read_difference::none], 0);
  EXPECT_EQ(seen[read_difference::filler_at_end], 1);
  // The 188 cells alone, and after each of the 256 single bytes that is no lead.
  EXPECT_GE(seen[read_difference::user_defined], 188);
  EXPECT_GT(seen[read_difference::icu_single_bytes], 0);
}

enum class write_difference {
  none,
  twin,
  user_defined,
  icu_single_bytes,
  icu_drops_ignorables
};

write_difference write_difference_of(uint32_t u) {
  if (u >= 0x3400 && u < 0x3400 + 2350) return write_difference::twin;
  if (u >= 0xF700 && u < 0xF7BC) return write_difference::user_defined;
  if (u >= 0xE000 && u < 0xE0BC) return write_difference::user_defined;
  if (u == 0x80 || u == 0xF8F7) return write_difference::icu_single_bytes;
  return write_difference::none;
}

TEST(Cp949Oracle, EveryBmpValueWritesAsTheOraclesWriteIt) {
  const glibc_iconv g("CP949", "UTF-32BE");
  ASSERT_TRUE(g.ok());
  icu i;
  ASSERT_TRUE(i.ok());
  points all;
  // (U+FEFF stands for nothing in the UTF-32BE text the values come in.)
  for (uint32_t u = 0; u < 0x10000; ++u)
    if ((u < 0xD800 || u > 0xDFFF) && u != 0xFEFF) all.push_back(u);
  const bool with_python = python::usable();
  std::vector<std::optional<bytes>> py;
  if (with_python) py = python::encode_each("cp949", all);
  ours here;
  std::map<write_difference, int> seen;
  int failures = 0;
  int syllables = 0;
  for (size_t n = 0; n < all.size(); ++n) {
    const uint32_t u = all[n];
    const std::optional<bytes> mine = here.write(u);
    const std::optional<bytes> theirs_g = g.convert(utf32be_of({u}));
    const std::optional<bytes> theirs_i = i.write(u);
    const bool same = mine == theirs_g && mine == theirs_i && (!with_python || mine == py[n]);
    write_difference why = write_difference_of(u);
    if (why == write_difference::none && theirs_i && theirs_i->empty())
      why = write_difference::icu_drops_ignorables;
    if (u >= 0xAC00 && u <= 0xD7A3 && mine) ++syllables;
    if (same) {
      EXPECT_EQ(why, write_difference::none) << std::hex << u << " is named but writes alike";
      continue;
    }
    ++seen[why];
    bool explained = false;
    const bool python_lacks = !with_python || !py[n];
    switch (why) {
      case write_difference::twin: {
        const uint32_t k = u - 0x3400;
        explained = mine == bytes{static_cast<unsigned char>(0xB0 + k / 94),
                                  static_cast<unsigned char>(0xA1 + k % 94)} &&
                    !theirs_g && !theirs_i && python_lacks;
        break;
      }
      case write_difference::user_defined: {
        const bool ours_area = u >= 0xF700;
        const uint32_t k = u - (ours_area ? 0xF700 : 0xE000);
        const bytes cell{static_cast<unsigned char>(k < 94 ? 0xC9 : 0xFE),
                         static_cast<unsigned char>(0xA1 + k % 94)};
        explained = !theirs_g && python_lacks &&
                    (ours_area ? mine == cell && !theirs_i : !mine && theirs_i == cell);
        break;
      }
      case write_difference::icu_drops_ignorables:
        explained = !mine && !theirs_g && python_lacks;
        break;
      case write_difference::icu_single_bytes:
        explained = !mine && !theirs_g && python_lacks && theirs_i && theirs_i->size() == 1;
        break;
      case write_difference::none:
        break;
    }
    if (!explained && ++failures <= 20) {
      auto show_opt = [](const std::optional<bytes> &b) { return b ? to_hex(*b) : "(lacking)"; };
      ADD_FAILURE() << std::hex << "U+" << u << ": here " << show_opt(mine) << "; glibc "
                    << show_opt(theirs_g) << "; ICU " << show_opt(theirs_i) << "; Python "
                    << (with_python ? show_opt(py[n]) : "(not run)");
    }
  }
  EXPECT_EQ(failures, 0) << "unexplained differences";
  EXPECT_EQ(syllables, 11172) << "every syllable has a code";
  EXPECT_EQ(seen[write_difference::none], 0);
  EXPECT_EQ(seen[write_difference::twin], 2350);
  EXPECT_EQ(seen[write_difference::user_defined], 2 * 188);
  EXPECT_GT(seen[write_difference::icu_drops_ignorables], 0);
}

// Random text of every kind CP949 holds, both ways against Python, and
// read back against glibc.
TEST(Cp949Oracle, RandomTextBothWays) {
  SKIP_WITHOUT_PYTHON();
  rng r(949);
  const glibc_iconv g("UTF-32BE", "CP949");
  ours here;
  for (int round = 0; round < 60; ++round) {
    mix m = {unit(1, 0x0A), range(3, 0x20, 0x7E), range(4, 0xAC00, 0xD7A3),
             pool(2, ksx1001_chars())};
    points text = random_units(r, 1 + r.below(400), m);
    std::erase_if(text, [](uint32_t u) { return (u >= 0x3400 && u < 0x4DC0) || u >= 0xF700; });
    const std::optional<bytes> theirs = python::convert("utf-32-be", "cp949", utf32be_of(text));
    ASSERT_TRUE(theirs.has_value());
    EXPECT_EQ(to_hex(here.write_all(text)), to_hex(*theirs)) << "round " << round;
    const reading back = here.read(*theirs);
    EXPECT_EQ(back.err, 0);
    EXPECT_EQ(back.text, text) << "round " << round;
    EXPECT_EQ(glibc_read(g, *theirs).text, text) << "round " << round;
  }
}

}  // namespace
}  // namespace icv::test
