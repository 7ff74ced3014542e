// SPDX-License-Identifier: MIT
// The committed KS X 1001 tables checked against glibc's EUC-KR converter.
//
// glibc's iconv(3) is an independent implementation of KS X 1001: every
// double-byte EUC code 0xA1A1-0xFEFE is decoded with it, and every Unicode
// value of the table is encoded with it. The table is KS X 1001 as of 1998
// plus two additions of our own (the U+3400 Hangul twins and five syllables
// in row 0xC9); the few codes where it deliberately parts from glibc are
// listed below, and any other difference fails.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "glibc_iconv.hpp"
#include "ksx1001_tables.hpp"

namespace {

using icv::ksx1001::code_pair;

std::span<const code_pair> uni2euc() {
  return {icv::ksx1001::uni2euc_tbl, icv::ksx1001::uni2euc_tbl_len};
}
std::span<const code_pair> euc2uni() {
  return {icv::ksx1001::euc2uni_tbl, icv::ksx1001::euc2uni_tbl_len};
}

constexpr uint32_t kTwinBase = 0x3400;
constexpr uint32_t kHangulCount = 2350;

bool is_twin(uint32_t uni) {
  return uni >= kTwinBase && uni < kTwinBase + kHangulCount;
}
uint32_t row_of(uint32_t code) {
  return code >> 8;
}
bool is_euc_double(uint32_t code) {
  const uint32_t lead = code >> 8, trail = code & 0xFF;
  return code <= 0xFFFF && lead >= 0xA1 && lead <= 0xFE && trail >= 0xA1 && trail <= 0xFE;
}
bool in_symbol_rows(uint32_t code) {
  return row_of(code) >= 0xA1 && row_of(code) <= 0xAC;
}
bool in_hangul_rows(uint32_t code) {
  return row_of(code) >= 0xB0 && row_of(code) <= 0xC8;
}
bool in_hanja_rows(uint32_t code) {
  return row_of(code) >= 0xCA && row_of(code) <= 0xFD;
}
bool in_ksx1001_rows(uint32_t code) {
  return in_symbol_rows(code) || in_hangul_rows(code) || in_hanja_rows(code);
}
bool is_syllable(uint32_t uni) {
  return uni >= 0xAC00 && uni <= 0xD7A3;
}

// The n-th Hangul syllable code of KS X 1001 in code order.
uint32_t hangul_code(uint32_t n) {
  return (0xB0 + n / 94) << 8 | (0xA1 + n % 94);
}

// Group (a) of uni2euc: the KS X 1001 mapping proper (no twins, no row 0xC9).
std::map<uint32_t, uint32_t> ksx1001_part() {
  std::map<uint32_t, uint32_t> code_to_uni;
  for (const code_pair &p : uni2euc()) {
    if (!is_twin(p.from) && row_of(p.to) != 0xC9) code_to_uni.emplace(p.to, p.from);
  }
  return code_to_uni;
}

std::optional<uint32_t> find(std::span<const code_pair> tbl, uint32_t key) {
  auto it = std::lower_bound(tbl.begin(), tbl.end(), key,
                             [](const code_pair &p, uint32_t k) { return p.from < k; });
  if (it == tbl.end() || it->from != key) return std::nullopt;
  return it->to;
}

std::string hex(uint32_t v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%04X", static_cast<unsigned>(v));
  return buf;
}

// ---------------------------------------------------------------------------
// glibc as the oracle

using Glibc = icv::test::glibc_iconv;

std::string two_bytes(uint32_t code) {
  return {static_cast<char>(code >> 8), static_cast<char>(code & 0xFF)};
}
std::string ucs4be(uint32_t uni) {
  return {static_cast<char>(uni >> 24), static_cast<char>(uni >> 16 & 0xFF),
          static_cast<char>(uni >> 8 & 0xFF), static_cast<char>(uni & 0xFF)};
}

// glibc's decoding of every double-byte EUC code it accepts. A code decoding
// to more than one character is recorded as 0xFFFFFFFF so that it never
// matches a table entry.
struct GlibcDecoding {
  bool ok = false;
  std::map<uint32_t, uint32_t> code_to_uni;
};

const GlibcDecoding &glibc_decoding() {
  static const GlibcDecoding decoding = [] {
    GlibcDecoding d;
    Glibc cv("UCS-4BE", "EUC-KR");
    if (!cv.ok()) return d;
    d.ok = true;
    for (uint32_t code = 0xA1A1; code <= 0xFEFE; ++code) {
      if (!is_euc_double(code)) continue;
      std::optional<std::string> out = cv.convert(two_bytes(code));
      if (!out) continue;
      uint32_t uni = 0xFFFFFFFF;
      if (out->size() == 4) {
        uni = 0;
        for (char c : *out) uni = uni << 8 | static_cast<unsigned char>(c);
      }
      d.code_to_uni.emplace(code, uni);
    }
    return d;
  }();
  return decoding;
}

std::optional<uint32_t> glibc_decode(uint32_t code) {
  const auto &m = glibc_decoding().code_to_uni;
  auto it = m.find(code);
  if (it == m.end()) return std::nullopt;
  return it->second;
}

#define ASSERT_GLIBC() \
  ASSERT_TRUE(glibc_decoding().ok) << "iconv_open(\"UCS-4BE\", \"EUC-KR\") failed"

// Where the table parts from glibc on purpose; 0 means "no mapping".
struct Difference {
  uint32_t code;
  uint32_t glibc;
  uint32_t ours;
  bool operator==(const Difference &) const = default;
};
constexpr Difference kDeliberateDifferences[] = {
    // CIRCLED HANGUL IEUNG U, added to KS X 1001 in 2002; the table keeps the
    // 1998 repertoire, whose row 0xA2 ends at REGISTERED SIGN 0xA2E7.
    {0xA2E8, 0x327E, 0},
    // Hangul syllables outside KS X 1001, put at the end of the user-defined
    // row 0xC9; glibc leaves that row unmapped.
    {0xC9FA, 0, 0xB894},
    {0xC9FB, 0, 0xC330},
    {0xC9FC, 0, 0xC3BC},
    {0xC9FD, 0, 0xC4D4},
    {0xC9FE, 0, 0xCB2C},
};

std::optional<Difference> deliberate(uint32_t code) {
  for (const Difference &d : kDeliberateDifferences)
    if (d.code == code) return d;
  return std::nullopt;
}

std::string show(const Difference &d) {
  return hex(d.code) + ": glibc " + (d.glibc ? "U+" + hex(d.glibc).substr(2) : "none") +
         ", table " + (d.ours ? "U+" + hex(d.ours).substr(2) : "none");
}

// ---------------------------------------------------------------------------
// Shape of the tables

TEST(Ksx1001Uni2Euc, IsAStrictlyAscendingUcs2TableOfDoubleByteCodes) {
  const auto tbl = uni2euc();
  ASSERT_EQ(tbl.size(), 10581u);
  EXPECT_EQ(tbl.front().from, 0x00A1u);
  EXPECT_EQ(tbl.back().from, 0xFFE6u);
  std::set<uint32_t> codes;
  for (size_t i = 0; i < tbl.size(); ++i) {
    const code_pair &p = tbl[i];
    if (i > 0) {
      EXPECT_LT(tbl[i - 1].from, p.from) << "not strictly ascending at index " << i;
    }
    EXPECT_GE(p.from, 0xA1u) << hex(p.from);
    EXPECT_LE(p.from, 0xFFFFu) << hex(p.from);
    EXPECT_FALSE(p.from >= 0xE000 && p.from <= 0xF8FF) << "private use " << hex(p.from);
    EXPECT_TRUE(is_euc_double(p.to)) << hex(p.from) << " -> " << hex(p.to);
    codes.insert(p.to);
  }
  EXPECT_EQ(codes.size(), 8231u);
  EXPECT_EQ(*codes.begin(), 0xA1A1u);
  EXPECT_EQ(*codes.rbegin(), 0xFDFEu);
}

TEST(Ksx1001Euc2Uni, IsStrictlyAscendingByCode) {
  const auto tbl = euc2uni();
  ASSERT_EQ(tbl.size(), 8231u);
  for (size_t i = 1; i < tbl.size(); ++i) {
    EXPECT_LT(tbl[i - 1].from, tbl[i].from) << "not strictly ascending at index " << i;
  }
}

TEST(Ksx1001Uni2Euc, KsX1001PartHasTheRepertoireOf1998) {
  const auto part = ksx1001_part();
  size_t symbols = 0, hangul = 0, hanja = 0, compat = 0;
  for (const auto &[code, uni] : part) {
    if (in_symbol_rows(code)) {
      ++symbols;
    } else if (in_hangul_rows(code)) {
      ++hangul;
      EXPECT_TRUE(is_syllable(uni)) << hex(code);
    } else if (in_hanja_rows(code)) {
      ++hanja;
      if (uni >= 0xF900 && uni <= 0xFAFF) ++compat;
    } else {
      ADD_FAILURE() << hex(code) << " is outside the KS X 1001 rows";
    }
  }
  EXPECT_EQ(part.size(), 8226u);
  EXPECT_EQ(symbols, 988u);
  EXPECT_EQ(hangul, kHangulCount);
  EXPECT_EQ(hanja, 4888u);
  EXPECT_EQ(compat, 268u);
}

// ---------------------------------------------------------------------------
// Agreement with glibc

TEST(Ksx1001VsGlibc, EveryKsX1001EntryDecodesAsGlibcDecodesIt) {
  ASSERT_GLIBC();
  for (const auto &[code, uni] : ksx1001_part()) {
    if (deliberate(code)) continue;
    EXPECT_EQ(glibc_decode(code), std::optional<uint32_t>(uni))
        << hex(code) << " is U+" << hex(uni).substr(2) << " in the table";
  }
}

TEST(Ksx1001VsGlibc, EveryCodeGlibcDecodesInTheKsX1001RowsIsInTheTable) {
  ASSERT_GLIBC();
  const auto part = ksx1001_part();
  size_t seen = 0;
  for (const auto &[code, uni] : glibc_decoding().code_to_uni) {
    if (!in_ksx1001_rows(code)) continue;
    ++seen;
    if (deliberate(code)) continue;
    auto it = part.find(code);
    EXPECT_TRUE(it != part.end() && it->second == uni)
        << hex(code) << ": glibc decodes it to U+" << hex(uni).substr(2);
  }
  EXPECT_GE(seen, part.size());
}

TEST(Ksx1001VsGlibc, GlibcEncodesEveryKsX1001ValueToTheSameCode) {
  Glibc cv("EUC-KR", "UCS-4BE");
  ASSERT_TRUE(cv.ok()) << "iconv_open(\"EUC-KR\", \"UCS-4BE\") failed";
  for (const auto &[code, uni] : ksx1001_part()) {
    if (deliberate(code)) continue;
    EXPECT_EQ(cv.convert(ucs4be(uni)), std::optional<std::string>(two_bytes(code)))
        << "U+" << hex(uni).substr(2) << " should encode to " << hex(code);
  }
}

// The decoding table against glibc over the whole double-byte area: the
// differences are exactly the deliberate ones, no more and no fewer.
TEST(Ksx1001VsGlibc, DecodingDiffersOnlyAtTheDeliberateCodes) {
  ASSERT_GLIBC();
  std::vector<Difference> found;
  for (uint32_t code = 0xA1A1; code <= 0xFEFE; ++code) {
    if (!is_euc_double(code)) continue;
    const uint32_t g = glibc_decode(code).value_or(0);
    const uint32_t t = find(euc2uni(), code).value_or(0);
    if (g != t) found.push_back({code, g, t});
  }
  const std::vector<Difference> listed(std::begin(kDeliberateDifferences),
                                       std::end(kDeliberateDifferences));
  for (const Difference &d : found) {
    if (std::find(listed.begin(), listed.end(), d) == listed.end()) {
      ADD_FAILURE() << "unlisted difference " << show(d);
    }
  }
  for (const Difference &d : listed) {
    if (std::find(found.begin(), found.end(), d) == found.end()) {
      ADD_FAILURE() << "listed difference not seen " << show(d);
    }
  }
}

// Values where the mapping tables in circulation disagree; these are the ones
// the table commits to, checked in both directions.
TEST(Ksx1001Tables, ContestedCodesHaveTheChosenValues) {
  struct Case {
    uint32_t code, uni;
  };
  constexpr Case cases[] = {
      {0xA1A1, 0x3000}, {0xA1A4, 0x00B7}, {0xA1A9, 0x00AD}, {0xA1AA, 0x2015}, {0xA1AB, 0x2225},
      {0xA1AD, 0x223C}, {0xA1CC, 0xFFE1}, {0xA1CD, 0xFFE5}, {0xA1FE, 0xFFE2}, {0xA2A6, 0xFF5E},
      {0xA2E6, 0x20AC}, {0xA2E7, 0x00AE}, {0xA3DC, 0xFFE6}, {0xA3FE, 0xFFE3}, {0xA4D4, 0x3164},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(find(euc2uni(), c.code), std::optional<uint32_t>(c.uni)) << hex(c.code);
    EXPECT_EQ(find(uni2euc(), c.uni), std::optional<uint32_t>(c.code)) << hex(c.uni);
  }
}

// ---------------------------------------------------------------------------
// Our additions

TEST(Ksx1001Uni2Euc, HangulTwinsFollowTheSyllablesInCodeOrder) {
  ASSERT_GLIBC();
  uint32_t previous = 0;
  for (uint32_t n = 0; n < kHangulCount; ++n) {
    const uint32_t code = hangul_code(n);
    EXPECT_EQ(find(uni2euc(), kTwinBase + n), std::optional<uint32_t>(code))
        << "U+" << hex(kTwinBase + n).substr(2);
    // The twin's code is a KS X 1001 syllable, which decodes to its
    // precomposed form, never back to the twin.
    const std::optional<uint32_t> syllable = glibc_decode(code);
    ASSERT_TRUE(syllable && is_syllable(*syllable)) << hex(code);
    EXPECT_GT(*syllable, previous) << hex(code);
    previous = *syllable;
    EXPECT_EQ(find(euc2uni(), code), syllable) << hex(code);
    EXPECT_EQ(find(uni2euc(), *syllable), std::optional<uint32_t>(code)) << hex(code);
  }
  EXPECT_EQ(hangul_code(kHangulCount - 1), 0xC8FEu);
  // Nothing else of CJK Extension A is in the table.
  const auto tbl = uni2euc();
  const auto n = std::count_if(tbl.begin(), tbl.end(), [](const code_pair &p) {
    return p.from >= 0x3400 && p.from <= 0x4DBF;
  });
  EXPECT_EQ(static_cast<size_t>(n), kHangulCount);
}

TEST(Ksx1001Tables, RowC9HoldsExactlyTheFiveExtraSyllables) {
  constexpr code_pair expected[] = {
      {0xB894, 0xC9FA}, {0xC330, 0xC9FB}, {0xC3BC, 0xC9FC}, {0xC4D4, 0xC9FD}, {0xCB2C, 0xC9FE},
  };
  std::vector<std::pair<uint32_t, uint32_t>> forward, reverse;
  for (const code_pair &p : uni2euc())
    if (row_of(p.to) == 0xC9) forward.emplace_back(p.from, p.to);
  for (const code_pair &p : euc2uni())
    if (row_of(p.from) == 0xC9) reverse.emplace_back(p.to, p.from);
  std::vector<std::pair<uint32_t, uint32_t>> want;
  for (const code_pair &p : expected) want.emplace_back(p.from, p.to);
  EXPECT_EQ(forward, want);
  EXPECT_EQ(reverse, want);

  // They are syllables that KS X 1001 itself lacks: glibc cannot encode them.
  Glibc cv("EUC-KR", "UCS-4BE");
  ASSERT_TRUE(cv.ok());
  for (const code_pair &p : expected) {
    EXPECT_TRUE(is_syllable(p.from)) << hex(p.from);
    EXPECT_EQ(cv.convert(ucs4be(p.from)), std::nullopt) << hex(p.from);
  }
}

// ---------------------------------------------------------------------------
// The two tables against each other

TEST(Ksx1001Tables, DecodingTableIsTheInverseOfTheNonTwinEntries) {
  std::map<uint32_t, uint32_t> inverse;
  for (const code_pair &p : uni2euc()) {
    if (is_twin(p.from)) continue;
    const bool fresh = inverse.emplace(p.to, p.from).second;
    EXPECT_TRUE(fresh) << hex(p.to) << " is the code of two non-twin values";
  }
  std::map<uint32_t, uint32_t> decoding;
  for (const code_pair &p : euc2uni()) decoding.emplace(p.from, p.to);
  EXPECT_EQ(decoding, inverse);

  for (const code_pair &p : euc2uni()) {
    EXPECT_FALSE(is_twin(p.to)) << hex(p.from) << " decodes to a twin";
    EXPECT_EQ(find(uni2euc(), p.to), std::optional<uint32_t>(p.from)) << hex(p.from);
  }
}

}  // namespace
