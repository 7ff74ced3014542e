// SPDX-License-Identifier: MIT
// cjkv_translit.so.1, loaded with dlopen() and dlsym() from the build tree the
// way the conversion engine loads it. What KS X 1001 has is asked of glibc's
// EUC-KR converter, how a Hangul syllable is composed of glibc's JOHAB
// converter, and Latin base letters of glibc's ASCII//TRANSLIT.

#include <dlfcn.h>
#include <iconv.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <clocale>
#include <cstdint>
#include <cstdio>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "glibc_iconv.hpp"
#include "icv/translit.h"

#ifndef ICV_TRANSLIT_TEST_LIBRARY
#error "ICV_TRANSLIT_TEST_LIBRARY must name the built cjkv_translit.so.1"
#endif

namespace {

constexpr size_t kMaxValues = ICV_TRANSLIT_MAX_UCS4;
constexpr uint32_t kGuard = 0xDEADBEEFu;
constexpr size_t kUnsetLength = static_cast<size_t>(-1);

constexpr char32_t kFiller = U'\u3164';
constexpr char32_t kSyllableFirst = 0xAC00;
constexpr char32_t kSyllableLast = 0xD7A3;

// ---------------------------------------------------------------------------
// The library under test.

icv_transliterate_fn LoadTransliterate() {
  static const icv_transliterate_fn fn = [] {
    void *handle = dlopen(ICV_TRANSLIT_TEST_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
      std::fprintf(stderr, "dlopen: %s\n", dlerror());
      return icv_transliterate_fn{nullptr};
    }
    return reinterpret_cast<icv_transliterate_fn>(dlsym(handle, ICV_TRANSLIT_SYMBOL));
  }();
  return fn;
}

struct Outcome {
  bool stored = false;
  std::u32string text;  // the replacement, when stored
};

// One call with a guarded buffer. Fails the current test when the call breaks
// the contract: a length not written, not a multiple of 4, beyond the
// capacity, or values written past the returned length.
Outcome CallLibrary(icv_transliterate_fn fn, uint32_t c) {
  uint32_t buf[kMaxValues + 4];
  for (uint32_t &v : buf) v = kGuard;
  size_t len = kUnsetLength;
  const uint32_t in[1] = {c};
  Outcome out;
  out.stored = fn(buf, &len, in, sizeof in) != 0;
  if (!out.stored) return out;
  char where[32];
  std::snprintf(where, sizeof where, "U+%04X", static_cast<unsigned>(c));
  EXPECT_NE(len, kUnsetLength) << where << ": length not written";
  EXPECT_EQ(len % sizeof(uint32_t), 0u) << where;
  EXPECT_LE(len, kMaxValues * sizeof(uint32_t)) << where;
  if (len == kUnsetLength || len % sizeof(uint32_t) != 0 || len > kMaxValues * 4) return out;
  const size_t n = len / sizeof(uint32_t);
  for (size_t i = n; i < std::size(buf); ++i) {
    EXPECT_EQ(buf[i], kGuard) << where << ": value " << i << " written past the length";
  }
  for (size_t i = 0; i < n; ++i) out.text.push_back(static_cast<char32_t>(buf[i]));
  return out;
}

std::string Hex(std::u32string_view s) {
  std::string out;
  char tmp[16];
  for (char32_t c : s) {
    std::snprintf(tmp, sizeof tmp, "%sU+%04X", out.empty() ? "" : " ", static_cast<unsigned>(c));
    out += tmp;
  }
  return out.empty() ? "(empty)" : out;
}

class TranslitTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fn_ = LoadTransliterate();
    ASSERT_NE(fn_, nullptr) << ICV_TRANSLIT_TEST_LIBRARY << " or its \"" ICV_TRANSLIT_SYMBOL
                            << "\" cannot be loaded";
  }
  Outcome Call(uint32_t c) const { return CallLibrary(fn_, c); }
  icv_transliterate_fn fn_ = nullptr;
};

// Collects the first few failures of a sweep instead of thousands of lines.
class Failures {
 public:
  void Add(uint32_t c, const std::string &what) {
    if (++count_ > 12) return;
    char tmp[16];
    std::snprintf(tmp, sizeof tmp, "U+%04X: ", static_cast<unsigned>(c));
    text_ += tmp + what + "\n";
  }
  int count() const { return count_; }
  const std::string &text() const { return text_; }

 private:
  int count_ = 0;
  std::string text_;
};

// ---------------------------------------------------------------------------
// glibc's converters as oracles.

class Iconv {
 public:
  explicit Iconv(const char *to) : cd_(to, "UTF-32BE") {}

  bool ok() const { return cd_.ok(); }

  // The bytes for one character, or nothing when the target lacks it.
  std::optional<std::string> Encode(char32_t c) const {
    const std::string in = {static_cast<char>(c >> 24), static_cast<char>(c >> 16),
                            static_cast<char>(c >> 8), static_cast<char>(c)};
    return cd_.convert(in);
  }

 private:
  icv::test::glibc_iconv cd_;
};

const Iconv &EucKr() {
  static const Iconv cd("EUC-KR");
  return cd;
}

// True when KS X 1001 (or ASCII) has the character: one ASCII byte or one
// two-byte KS X 1001 code. (glibc also passes C1 controls through as single
// bytes; those are not KS X 1001.)
bool InKsx1001(char32_t c) {
  const std::optional<std::string> bytes = EucKr().Encode(c);
  if (!bytes) return false;
  const auto b = [&](size_t i) { return static_cast<unsigned char>((*bytes)[i]); };
  if (bytes->size() == 1) return b(0) < 0x80;
  return bytes->size() == 2 && b(0) >= 0xA1 && b(0) <= 0xFE && b(1) >= 0xA1 && b(1) <= 0xFE;
}

bool AllInKsx1001(std::u32string_view s) {
  for (char32_t c : s) {
    if (!InKsx1001(c)) return false;
  }
  return true;
}

// JOHAB packs a Hangul code as 1, initial (5 bits), vowel (5 bits), final
// (5 bits), with fill values 1, 2 and 1 for a missing part.
struct JohabParts {
  unsigned initial, medial, final;
};
constexpr unsigned kJohabInitialFill = 1, kJohabMedialFill = 2, kJohabFinalFill = 1;

std::optional<JohabParts> Johab(char32_t c) {
  static const Iconv cd("JOHAB");
  const std::optional<std::string> bytes = cd.Encode(c);
  if (!bytes || bytes->size() != 2) return std::nullopt;
  const unsigned code =
      static_cast<unsigned char>((*bytes)[0]) << 8 | static_cast<unsigned char>((*bytes)[1]);
  if ((code & 0x8000u) == 0) return std::nullopt;
  return JohabParts{(code >> 10) & 31u, (code >> 5) & 31u, code & 31u};
}

// ---------------------------------------------------------------------------
// Roles of the Hangul compatibility jamo U+3131-U+314E in the conjoining
// order of initial consonants (0-18) and final consonants (1-27); -1: none.
// The vowels U+314F-U+3163 are the 21 medials in order.
struct ConsonantRole {
  char32_t jamo;
  int initial;
  int final;
};
constexpr ConsonantRole kConsonants[] = {
    {U'\u3131', 0, 1},    // KIYEOK
    {U'\u3132', 1, 2},    // SSANGKIYEOK
    {U'\u3133', -1, 3},   // KIYEOK-SIOS
    {U'\u3134', 2, 4},    // NIEUN
    {U'\u3135', -1, 5},   // NIEUN-CIEUC
    {U'\u3136', -1, 6},   // NIEUN-HIEUH
    {U'\u3137', 3, 7},    // TIKEUT
    {U'\u3138', 4, -1},   // SSANGTIKEUT
    {U'\u3139', 5, 8},    // RIEUL
    {U'\u313A', -1, 9},   // RIEUL-KIYEOK
    {U'\u313B', -1, 10},  // RIEUL-MIEUM
    {U'\u313C', -1, 11},  // RIEUL-PIEUP
    {U'\u313D', -1, 12},  // RIEUL-SIOS
    {U'\u313E', -1, 13},  // RIEUL-THIEUTH
    {U'\u313F', -1, 14},  // RIEUL-PHIEUPH
    {U'\u3140', -1, 15},  // RIEUL-HIEUH
    {U'\u3141', 6, 16},   // MIEUM
    {U'\u3142', 7, 17},   // PIEUP
    {U'\u3143', 8, -1},   // SSANGPIEUP
    {U'\u3144', -1, 18},  // PIEUP-SIOS
    {U'\u3145', 9, 19},   // SIOS
    {U'\u3146', 10, 20},  // SSANGSIOS
    {U'\u3147', 11, 21},  // IEUNG
    {U'\u3148', 12, 22},  // CIEUC
    {U'\u3149', 13, -1},  // SSANGCIEUC
    {U'\u314A', 14, 23},  // CHIEUCH
    {U'\u314B', 15, 24},  // KHIEUKH
    {U'\u314C', 16, 25},  // THIEUTH
    {U'\u314D', 17, 26},  // PHIEUPH
    {U'\u314E', 18, 27},  // HIEUH
};
static_assert(std::size(kConsonants) == 0x314E - 0x3131 + 1);

const ConsonantRole *Consonant(char32_t c) {
  for (const ConsonantRole &r : kConsonants) {
    if (r.jamo == c) return &r;
  }
  return nullptr;
}

int Medial(char32_t c) {
  return (c >= U'\u314F' && c <= U'\u3163') ? int(c - U'\u314F') : -1;
}

// The syllable that filler + initial + vowel + final stands for, by the
// standard Hangul arithmetic, or 0 when the parts cannot form one.
char32_t Recompose(std::u32string_view parts) {
  if (parts.size() != 4 || parts[0] != kFiller) return 0;
  const ConsonantRole *l = Consonant(parts[1]);
  const int v = Medial(parts[2]);
  int t = 0;
  if (parts[3] != kFiller) {
    const ConsonantRole *f = Consonant(parts[3]);
    t = f ? f->final : -1;
  }
  if (l == nullptr || l->initial < 0 || v < 0 || t < 0) return 0;
  return kSyllableFirst + static_cast<char32_t>((l->initial * 21 + v) * 28 + t);
}

// ---------------------------------------------------------------------------
// Hangul syllables.

TEST_F(TranslitTest, SyllablesOutsideKsx1001BecomeMakeUpSequences) {
  Failures failures;
  int outside = 0;
  for (char32_t s = kSyllableFirst; s <= kSyllableLast; ++s) {
    if (InKsx1001(s)) continue;
    ++outside;
    const Outcome r = Call(s);
    if (!r.stored) {
      failures.Add(s, "no transliteration");
      continue;
    }
    if (r.text.size() != 4 || r.text[0] != kFiller) {
      failures.Add(s, "not filler + 3 jamo: " + Hex(r.text));
      continue;
    }
    if (!AllInKsx1001(r.text)) failures.Add(s, "a part KS X 1001 lacks: " + Hex(r.text));
    if (Recompose(r.text) != s)
      failures.Add(s, "parts compose to another syllable: " + Hex(r.text));
  }
  EXPECT_EQ(outside, 11172 - 2350);
  EXPECT_EQ(failures.count(), 0) << failures.text();
}

TEST_F(TranslitTest, SyllablesOfKsx1001HaveNone) {
  Failures failures;
  int inside = 0;
  for (char32_t s = kSyllableFirst; s <= kSyllableLast; ++s) {
    if (!InKsx1001(s)) continue;
    ++inside;
    const Outcome r = Call(s);
    if (r.stored) failures.Add(s, "transliterated to " + Hex(r.text));
  }
  EXPECT_EQ(inside, 2350);
  EXPECT_EQ(failures.count(), 0) << failures.text();
}

// The jamo of each make-up sequence against glibc's JOHAB, which encodes a
// syllable by its parts: the initial and vowel jamo must carry the syllable's
// initial and vowel, the final the syllable's final (or be the filler).
TEST_F(TranslitTest, MakeUpJamoAgreeWithJohab) {
  ASSERT_TRUE(Johab(U'\uAC00').has_value()) << "glibc has no JOHAB converter";
  Failures failures;
  for (char32_t s = kSyllableFirst; s <= kSyllableLast; ++s) {
    const Outcome r = Call(s);
    if (!r.stored || r.text.size() != 4) continue;  // the test above reports these
    const std::optional<JohabParts> syl = Johab(s), l = Johab(r.text[1]), v = Johab(r.text[2]);
    if (!syl || !l || !v) {
      failures.Add(s, "JOHAB cannot encode " + Hex(r.text));
      continue;
    }
    if (l->initial != syl->initial || l->medial != kJohabMedialFill ||
        l->final != kJohabFinalFill) {
      failures.Add(s, "initial jamo differs from JOHAB: " + Hex(r.text));
    }
    if (v->medial != syl->medial || v->initial != kJohabInitialFill ||
        v->final != kJohabFinalFill) {
      failures.Add(s, "vowel jamo differs from JOHAB: " + Hex(r.text));
    }
    if ((syl->final == kJohabFinalFill) != (r.text[3] == kFiller)) {
      failures.Add(s, "final (or its absence) differs from JOHAB: " + Hex(r.text));
    } else if (r.text[3] != kFiller) {
      // A consonant that can also begin a syllable is encoded as an initial;
      // only the final-only clusters carry their final code.
      const std::optional<JohabParts> t = Johab(r.text[3]);
      if (!t) {
        failures.Add(s, "JOHAB cannot encode the final " + Hex(r.text));
      } else if (t->initial == kJohabInitialFill && t->final != syl->final) {
        failures.Add(s, "final cluster differs from JOHAB: " + Hex(r.text));
      }
    }
  }
  EXPECT_EQ(failures.count(), 0) << failures.text();
}

// ---------------------------------------------------------------------------
// Letters and typographic characters.

struct Case {
  char32_t in;
  std::u32string_view out;
};

constexpr Case kCases[] = {
    // Letters with diacritics: base letters.
    {U'\u00E9', U"e"},       // e acute
    {U'\u00C5', U"A"},       // A ring
    {U'\u0110', U"D"},       // D with stroke (no decomposition)
    {U'\u01C5', U"Dz"},      // Dz with caron, titlecase digraph
    {U'\u01C4', U"DZ"},      // DZ with caron
    {U'\u1E9E', U"SS"},      // capital sharp s
    {U'\u1EA0', U"A"},       // A with dot below
    {U'\u1EC7', U"e"},       // e with circumflex and dot below (two marks)
    {U'\u01FE', U"\u00D8"},  // O with stroke and acute: KS X 1001 has O with stroke
    {U'\uFB01', U"fi"},      // ligatures
    {U'\uFB00', U"ff"},
    {U'\uFB03', U"ffi"},
    {U'\uFB06', U"st"},
    // Greek: base letters that KS X 1001 has.
    {U'\u038F', U"\u03A9"},  // Omega with tonos
    {U'\u0390', U"\u03B9"},  // iota with dialytika and tonos
    {U'\u1F00', U"\u03B1"},  // alpha with psili
    {U'\u1FBC', U"\u0391"},  // Alpha with prosgegrammeni
    {U'\u03C2', U"\u03C3"},  // final sigma
    {U'\u037E', U";"},       // Greek question mark
    // Cyrillic.
    {U'\u0403', U"\u0413"},  // GJE -> GHE
    {U'\u0490', U"\u0413"},  // GHE with upturn
    {U'\u04E7', U"\u043E"},  // o with diaeresis
    // Letter-like compatibility characters.
    {U'\u216B', U"XII"},     // Roman numeral twelve
    {U'\u246F', U"16"},      // circled sixteen
    {U'\u2487', U"(20)"},    // parenthesized twenty
    {U'\u2155', U"1/5"},     // one fifth
    {U'\u210C', U"H"},       // black-letter H
    {U'\u2120', U"SM"},      // service mark
    {U'\uFF76', U"\u30AB"},  // halfwidth katakana KA
    {U'\uFFA1', U"\u3131"},  // halfwidth Hangul KIYEOK
    // Typographic characters.
    {U'\u2014', U"-"},   // em dash
    {U'\u2013', U"-"},   // en dash
    {U'\u2010', U"-"},   // hyphen
    {U'\u2212', U"-"},   // minus sign
    {U'\u201A', U"'"},   // single low-9 quotation mark
    {U'\u201E', U"\""},  // double low-9 quotation mark
    {U'\u00AB', U"<<"},
    {U'\u2024', U"."},  // one dot leader
    {U'\u00A0', U" "},  // no-break space
    {U'\u2009', U" "},  // thin space
    {U'\u202F', U" "},  // narrow no-break space
    {U'\u2022', U"*"},  // bullet
    {U'\u00A9', U"(C)"},
    {U'\u200B', U""},  // zero width space vanishes
    {U'\uFEFF', U""},  // zero width no-break space
    // Other Unicode values of KS X 1001 cells.
    {U'\u20A9', U"\uFFE6"},  // won sign
    {U'\u2016', U"\u2225"},  // double vertical line
    {U'\u00A3', U"\uFFE1"},  // pound sign
};

TEST_F(TranslitTest, KnownReplacements) {
  for (const Case &c : kCases) {
    SCOPED_TRACE(Hex(std::u32string(1, c.in)));
    const Outcome r = Call(c.in);
    ASSERT_TRUE(r.stored);
    EXPECT_EQ(r.text, c.out) << "got " << Hex(r.text) << ", want " << Hex(c.out);
    EXPECT_TRUE(AllInKsx1001(r.text)) << Hex(r.text);
  }
}

// Where glibc's ASCII//TRANSLIT also reduces a Latin letter to plain ASCII,
// both must agree. glibc takes its transliterations from the locale: C.UTF-8
// has them, the plain C locale does not.
TEST_F(TranslitTest, LatinLettersAgreeWithGlibcTranslit) {
  const std::string saved = std::setlocale(LC_CTYPE, nullptr);
  ASSERT_NE(std::setlocale(LC_CTYPE, "C.UTF-8"), nullptr);
  struct Restore {
    const std::string &locale;
    ~Restore() { std::setlocale(LC_CTYPE, locale.c_str()); }
  } restore{saved};
  const Iconv ascii("ASCII//TRANSLIT");
  ASSERT_TRUE(ascii.ok());
  const std::pair<char32_t, char32_t> blocks[] = {
      {0x00C0, 0x024F}, {0x0250, 0x02AF}, {0x1D00, 0x1DBF}, {0x1E00, 0x1EFF},
      {0x2C60, 0x2C7F}, {0xA720, 0xA7FF}, {0xFB00, 0xFB06},
  };
  Failures failures;
  int compared = 0;
  for (const auto &[first, last] : blocks) {
    for (char32_t c = first; c <= last; ++c) {
      const Outcome r = Call(c);
      const std::optional<std::string> theirs = ascii.Encode(c);
      if (!r.stored || !theirs || theirs->empty() || theirs->find('?') != std::string::npos) {
        continue;
      }
      std::u32string want(theirs->begin(), theirs->end());
      bool ascii_only = true;
      for (char32_t v : r.text) ascii_only = ascii_only && v < 0x80;
      if (!ascii_only) continue;
      ++compared;
      if (r.text != want) failures.Add(c, Hex(r.text) + " but glibc gives \"" + *theirs + "\"");
    }
  }
  EXPECT_GT(compared, 500);  // the comparison must not have silently vanished
  EXPECT_EQ(failures.count(), 0) << failures.text();
}

// ---------------------------------------------------------------------------
// Characters and calls without a transliteration.

TEST_F(TranslitTest, UnknownCharactersHaveNone) {
  const uint32_t unknown[] = {
      0x0041,      // ASCII
      0x0000,      // NUL
      0x4E00,      // a Hanja KS X 1001 has
      0xAC00,      // a syllable KS X 1001 has
      0x3131,      // a jamo KS X 1001 has
      0x2026,      // an ellipsis KS X 1001 has
      0xD7A4,      // just past the syllables
      0xABFF,      // just before them
      0x0378,      // unassigned, in the Greek block
      0x4E02,      // a Hanja KS X 1001 lacks
      0xD800,      // surrogate
      0xFFFF,      // noncharacter
      0x1F600,     // emoji
      0x110000,    // beyond Unicode
      0xFFFFFFFF,  // the engine's "no character"
  };
  for (uint32_t c : unknown) {
    EXPECT_FALSE(Call(c).stored) << Hex(std::u32string(1, static_cast<char32_t>(c)));
  }
}

TEST_F(TranslitTest, OnlySingleCharactersAreTransliterated) {
  const uint32_t two[2] = {0x00E9, 0x00E9};  // each alone has a transliteration
  uint32_t buf[kMaxValues];
  size_t len = 0;
  EXPECT_EQ(fn_(buf, &len, two, sizeof two), 0);
  EXPECT_EQ(fn_(buf, &len, two, 0), 0);
  EXPECT_EQ(fn_(buf, &len, two, 2), 0);
  EXPECT_EQ(fn_(buf, &len, two, 5), 0);
  EXPECT_EQ(fn_(buf, &len, nullptr, 4), 0);
  EXPECT_EQ(fn_(nullptr, &len, two, 4), 0);
  EXPECT_EQ(fn_(buf, nullptr, two, 4), 0);
  EXPECT_NE(fn_(buf, &len, two, 4), 0);
}

// ---------------------------------------------------------------------------
// Every code point: contract and table properties.

// Characters that may vanish (zero-width format characters).
bool MayVanish(char32_t c) {
  return (c >= 0x200B && c <= 0x200F) || c == 0x2060 || c == 0xFEFF;
}

TEST_F(TranslitTest, EveryResultFitsAndIsKsx1001) {
  Failures failures;
  int stored = 0;
  for (uint32_t c = 0; c <= 0x10FFFF; ++c) {
    const Outcome r = Call(c);  // checks length, capacity and guard values
    if (!r.stored) continue;
    ++stored;
    const char32_t ch = static_cast<char32_t>(c);
    if (r.text.empty() && !MayVanish(ch)) failures.Add(c, "empty replacement");
    if (!r.text.empty() && MayVanish(ch)) failures.Add(c, "zero-width character kept");
    if (!AllInKsx1001(r.text)) failures.Add(c, "replacement KS X 1001 lacks: " + Hex(r.text));
    if (r.text == std::u32string(1, ch)) failures.Add(c, "replaced by itself");
    // Needless entries: the engine asks only for characters the target lacks.
    // (glibc alone maps U+20A9 WON SIGN to KS X 1001's won sign cell.)
    if (ch != U'\u20A9' && InKsx1001(ch)) failures.Add(c, "KS X 1001 has it");
  }
  EXPECT_GT(stored, 11172 - 2350);
  EXPECT_EQ(failures.count(), 0) << failures.text();
}

// No state: the same answers again, and from several threads at once.
TEST_F(TranslitTest, ReentrantAndStateless) {
  std::map<uint32_t, std::u32string> reference;
  for (uint32_t c = 0; c <= 0xFFFF; ++c) {
    const Outcome r = Call(c);
    if (r.stored) reference.emplace(c, r.text);
  }
  ASSERT_FALSE(reference.empty());

  const icv_transliterate_fn fn = fn_;
  std::vector<int> mismatches(4, 0);
  std::vector<std::thread> threads;
  for (size_t t = 0; t < mismatches.size(); ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < 3; ++round) {
        for (uint32_t c = 0; c <= 0xFFFF; ++c) {
          const uint32_t k = (c * 40503u + static_cast<uint32_t>(t) * 7919u) & 0xFFFFu;
          uint32_t buf[kMaxValues];
          size_t len = kUnsetLength;
          const int ok = fn(buf, &len, &k, sizeof k);
          const auto it = reference.find(k);
          if ((ok != 0) != (it != reference.end())) {
            ++mismatches[t];
          } else if (ok != 0 && (len != it->second.size() * 4 ||
                                 !std::equal(it->second.begin(), it->second.end(), buf))) {
            ++mismatches[t];
          }
        }
      }
    });
  }
  for (std::thread &th : threads) th.join();
  for (size_t t = 0; t < mismatches.size(); ++t) EXPECT_EQ(mismatches[t], 0) << "thread " << t;
}

}  // namespace
