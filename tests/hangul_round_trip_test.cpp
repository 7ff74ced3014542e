// SPDX-License-Identifier: MIT
// Hangul that arrives in pieces, through the module files of the build tree
// (their run loops included) with the transliteration library of the build
// tree:
// - every one of the 11172 syllables and the 4888 hanja, from CP949 and
//   from UTF-8, to ISO-2022-KR with transliteration (the 8822 syllables KS
//   X 1001 lacks as make-up sequences) and back, exactly, in one call and
//   in pieces;
// - NFD text (conjoining jamo, as macOS writes it; decomposed by Python's
//   unicodedata) to ISO-2022-KR gives what the precomposed text gives;
// - make-up sequences of every syllable read as Python's euc_kr reads them;
// - a target with the jamo gets them as they are.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "byte_text.hpp"
#include "converter.hpp"
#include "glibc_iconv.hpp"
#include "gtest_report.hpp"
#include "ksx1001.hpp"
#include "ksx1001_pools.hpp"
#include "module_loader.hpp"
#include "python_codec.hpp"
#include "random_text.hpp"
#include "stream.hpp"
#include "test_support.hpp"
#include "uhc.hpp"

#ifndef ICV_BUILD_MODULE_DIR
#error "ICV_BUILD_MODULE_DIR must name the build tree's module directory"
#endif
#ifndef ICV_REAL_TRANSLIT
#error "ICV_REAL_TRANSLIT must name the built cjkv_translit.so.1"
#endif

extern "C" const encoding_desc euckr_desc;
extern "C" const encoding_desc utf8_desc;
extern "C" const encoding_desc utf16be_desc;
extern "C" const encoding_desc utf32be_desc;

namespace icv::test {
namespace {

using points = std::vector<uint32_t>;

const module_file &module(const std::string &pair) {
  static std::map<std::string, std::unique_ptr<module_file>> loaded;
  auto &m = loaded[pair];
  if (!m) m = std::make_unique<module_file>(std::string(ICV_BUILD_MODULE_DIR) + "/" + pair + ".so");
  EXPECT_TRUE(m->ok()) << m->error();
  return *m;
}

// A converter of a module file whose characters the target lacks go to the
// transliteration library of the build tree (the module would look for it
// only at its installed place).
class translit_converter : public module_converter {
 public:
  translit_converter(const std::string &pair, uint32_t flags)
      : module_converter(module(pair), pair, flags | GENERIC_NON_ID_TRANSLIT) {
    void *lib = dlopen(ICV_REAL_TRANSLIT, RTLD_LAZY);
    EXPECT_NE(lib, nullptr) << dlerror();
    if (lib == nullptr || !ok()) return;
    state()->translit_lib = lib;  // closed with the converter
    state()->transliterate_fn =
        reinterpret_cast<generic_transliterate_fn>(dlsym(lib, "transliterate"));
    EXPECT_NE(state()->transliterate_fn, nullptr);
  }
};

void put_utf8(bytes &b, uint32_t u) {
  if (u < 0x80) {
    b.push_back(static_cast<unsigned char>(u));
  } else if (u < 0x800) {
    b.push_back(static_cast<unsigned char>(0xC0 | u >> 6));
    b.push_back(static_cast<unsigned char>(0x80 | (u & 0x3F)));
  } else {
    b.push_back(static_cast<unsigned char>(0xE0 | u >> 12));
    b.push_back(static_cast<unsigned char>(0x80 | (u >> 6 & 0x3F)));
    b.push_back(static_cast<unsigned char>(0x80 | (u & 0x3F)));
  }
}

bytes utf8_of(const points &p) {
  bytes b;
  for (uint32_t u : p) put_utf8(b, u);
  return b;
}

bytes utf32be_of(const points &p) {
  bytes b;
  for (uint32_t u : p)
    for (int k = 3; k >= 0; --k) b.push_back(static_cast<unsigned char>(u >> (8 * k)));
  return b;
}

// CP949 bytes of text of syllables, KS X 1001 characters and ASCII.
bytes cp949_of(const points &p) {
  bytes b;
  for (uint32_t u : p) {
    if (u < 0x80) {
      b.push_back(static_cast<unsigned char>(u));
    } else if (const uint32_t ext = uhc::code_of(u); ext != 0) {
      b.push_back(static_cast<unsigned char>(ext >> 8));
      b.push_back(static_cast<unsigned char>(ext));
    } else {
      const uint32_t code = ksx1001::code_of(u);
      EXPECT_NE(code, 0u) << std::hex << u;
      b.push_back(static_cast<unsigned char>(code >> 8 | 0x80));
      b.push_back(static_cast<unsigned char>(code | 0x80));
    }
  }
  return b;
}

// The 4888 hanja of KS X 1001 (rows 0xCA-0xFD).
points hanja() {
  points v;
  for (uint32_t row = 0xCA; row <= 0xFD; ++row)
    for (uint32_t cell = 0xA1; cell <= 0xFE; ++cell) {
      uint32_t u = 0;
      if (ksx1001::ucs4_of_code(((row << 8) | cell) & 0x7F7F, &u)) v.push_back(u);
    }
  return v;
}

// Every syllable and every hanja, with spaces and line feeds among them.
points all_syllables_and_hanja() {
  points text;
  const points h = hanja();
  EXPECT_EQ(h.size(), 4888u);
  size_t k = 0;
  auto put = [&](uint32_t u) {
    text.push_back(u);
    if (++k % 37 == 0) text.push_back(k % 74 == 0 ? 0x0A : ' ');
  };
  for (uint32_t u = 0xAC00; u <= 0xD7A3; ++u) put(u);
  for (uint32_t u : h) put(u);
  return text;
}

// The syllables ISO-2022-KR lacks: all but the 2350 of KS X 1001 and the
// five its table keeps in row 0xC9.
constexpr size_t lacking = 11172 - 2350 - 5;

// There in one call, then back in one call; and both in random pieces.
void expect_round_trip(const std::string &there, const std::string &back, const bytes &text,
                       size_t lacking_bytes) {
  translit_converter to_iso(there, 0);
  ASSERT_TRUE(to_iso.ok());
  const whole_result iso = to_iso.whole(text);
  ASSERT_EQ(iso.err, 0);
  EXPECT_EQ(iso.result, lacking_bytes) << "the syllables ISO-2022-KR lacks, by their bytes";
  module_converter from_iso(module(back), back, 0);
  const whole_result again = from_iso.whole(iso.out);
  ASSERT_EQ(again.err, 0);
  EXPECT_EQ(again.result, 0u);
  EXPECT_TRUE(again.out == text) << "differs from " << to_hex(text, 64) << ": "
                                 << to_hex(again.out, 64);

  sizes g(1557);
  translit_converter to_iso_pieces(there, 0);
  const stream iso_pieces = run_stream(to_iso_pieces.cd(), to_iso_pieces.entries().iconv, text,
                                       to_iso_pieces.traits(), random_pieces_ample_room{g});
  EXPECT_EQ(iso_pieces.final_err, 0);
  EXPECT_TRUE(iso_pieces.out == iso.out) << "ISO-2022-KR in pieces differs";
  module_converter back_pieces(module(back), back, 0);
  const stream text_pieces = run_stream(back_pieces.cd(), back_pieces.entries().iconv, iso.out,
                                        back_pieces.traits(), random_pick{g});
  EXPECT_EQ(text_pieces.final_err, 0);
  EXPECT_TRUE(text_pieces.out == text) << "back in pieces differs";
}

TEST(HangulRoundTrip, EverySyllableAndHanjaFromCp949) {
  const points text = all_syllables_and_hanja();
  expect_round_trip("CP949@ISO2022-KR", "ISO2022-KR@CP949", cp949_of(text), 2 * lacking);
}

TEST(HangulRoundTrip, EverySyllableAndHanjaFromUtf8) {
  const points text = all_syllables_and_hanja();
  expect_round_trip("UTF-8@ISO2022-KR", "ISO2022-KR@UTF-8", utf8_of(text), 3 * lacking);
}

// The same text decomposed (NFD, by Python): conjoining jamo runs.
std::optional<points> nfd_of(const points &text) {
  const std::optional<bytes> out = python::normalize("NFD", utf32be_of(text));
  if (!out) return std::nullopt;
  return utf32be_points(*out);
}

TEST(HangulRoundTrip, NfdTextGivesTheSyllables) {
  if (!python::usable()) GTEST_SKIP() << "no Python interpreter that this user can run";
  const points text = all_syllables_and_hanja();
  const std::optional<points> nfd = nfd_of(text);
  ASSERT_TRUE(nfd.has_value());
  ASSERT_GT(nfd->size(), 2 * 11172u) << "decomposed into jamo";
  // Hanja have no decomposition here (the compatibility ideographs do, to
  // other ideographs that KS X 1001 may lack): syllables only.
  points syllables;
  for (uint32_t u = 0xAC00; u <= 0xD7A3; ++u) {
    syllables.push_back(u);
    if (u % 29 == 0) syllables.push_back(' ');
  }
  const std::optional<points> decomposed = nfd_of(syllables);
  ASSERT_TRUE(decomposed.has_value());
  for (const char *pair : {"UTF-8@ISO2022-KR"}) {
    module_converter composed(module(pair), pair, 0);
    const whole_result want = composed.whole(utf8_of(syllables));
    module_converter jamo(module(pair), pair, 0);
    const whole_result got = jamo.whole(utf8_of(*decomposed));
    ASSERT_EQ(got.err, 0);
    EXPECT_TRUE(got.out == want.out) << "NFD text differs from the precomposed text";
    // The counts: the syllables ISO-2022-KR lacks, 3 bytes each as one
    // character, 6 or 9 as jamo.
    EXPECT_EQ(want.result, 3 * lacking);
    EXPECT_GT(got.result, want.result);
    sizes g(11172);
    module_converter pieces(module(pair), pair, 0);
    const stream s = run_stream(pieces.cd(), pieces.entries().iconv, utf8_of(*decomposed),
                                pieces.traits(), random_pick{g});
    EXPECT_TRUE(s.out == want.out) << "NFD text in pieces differs";
  }
  // UTF-16 text from macOS, through transliteration and back: the syllables.
  bytes utf16;
  for (uint32_t u : *decomposed) {
    utf16.push_back(static_cast<unsigned char>(u >> 8));
    utf16.push_back(static_cast<unsigned char>(u));
  }
  translit_converter to_iso("UTF-16BE@ISO2022-KR", 0);
  const whole_result iso = to_iso.whole(utf16);
  ASSERT_EQ(iso.err, 0);
  module_converter back(module("ISO2022-KR@UTF-8"), "ISO2022-KR@UTF-8", 0);
  EXPECT_TRUE(back.whole(iso.out).out == utf8_of(syllables)) << "not the precomposed text";
}

// KS X 1001's make-up sequence of every syllable in EUC-KR form reads as
// Python's euc_kr reads it: the syllable. (Through the engine, EUC-KR to
// UTF-32BE.)
TEST(HangulRoundTrip, MakeupSequencesReadAsPythonReadsThem) {
  if (!python::usable()) GTEST_SKIP() << "no Python interpreter that this user can run";
  bytes text;
  for (uint32_t u = 0xAC00; u <= 0xD7A3; ++u) {
    uint32_t codes[ksx1001::makeup::sequence_pairs];
    ksx1001::makeup::sequence_of(u, codes);
    for (uint32_t c : codes) {
      text.push_back(static_cast<unsigned char>(c >> 8 | 0x80));
      text.push_back(static_cast<unsigned char>(c | 0x80));
    }
  }
  const std::optional<bytes> theirs = python::convert("euc_kr", "utf-32-be", text);
  ASSERT_TRUE(theirs.has_value());
  points want;
  for (uint32_t u = 0xAC00; u <= 0xD7A3; ++u) want.push_back(u);
  ASSERT_EQ(utf32be_points(*theirs), want);
  converter c(0, &euckr_desc, &utf32be_desc);
  const call_result r = c.convert(text, text.size() * 2);
  ASSERT_EQ(r.result, 0u);
  EXPECT_EQ(utf32be_points(r.out), want);
}

// A target that has the jamo gets them as they are (UTF-8 to UTF-16BE
// through the engine): a converter does not normalise.
TEST(HangulRoundTrip, UnicodeTargetsKeepTheJamo) {
  const points jamo = {0x1100, 0x1161, 0x11A8, 'A', 0x1104, 0x1169, 0x11B7, 0x1100};
  converter c(0, &utf8_desc, &utf16be_desc);
  const call_result r = c.convert(utf8_of(jamo), 64);
  ASSERT_EQ(r.result, 0u);
  EXPECT_EQ(to_hex(cat(r.out, c.reset(16).out)),
            "11 00 11 61 11 A8 00 41 11 04 11 69 11 B7 11 00");
}

}  // namespace
}  // namespace icv::test
