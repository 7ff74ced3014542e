// SPDX-License-Identifier: MIT
// The UTF-16, UTF-16BE and UTF-16LE modules, loaded from the build tree:
// their exported descriptors' readers and writers over every scalar value,
// byte-order detection across a reset, hex text across modules, and glibc's
// iconv(3) and Python's codecs as oracles on every BMP value and on random
// text, both ways.
//
// Where this project and an oracle differ on purpose, the test names it:
// - glibc's "UTF-16" reads text without a byte-order mark in the host's
//   order and writes a mark and the host's order; Python's "utf-16" does the
//   same. UTF-16 here is big-endian without a mark, as RFC 2781 says, and is
//   written without one; the oracles' "UTF-16BE" / "utf-16-be" stand for it.
// - U+FEFF stands for nothing here wherever it occurs; the oracles keep it
//   (ZERO WIDTH NO-BREAK SPACE), which ISO-2022-KR lacks.
// - glibc puts ISO-2022-KR's designator ESC $ ) C at the start of its
//   output, this project (and Python) just before the first SO.
// - The KS X 1001 table's exceptions: the five row-0xC9 syllables and the
//   user-defined rows 0xC9/0xFE map here and not in the oracles; 0xA2E8
//   (U+327E, added in 2002) is glibc's only.
// The noncharacters U+FFFE and U+FFFF are characters here as there, and
// the U+3400 twins (CJK Extension A) are characters ISO-2022-KR lacks, as
// there: the tests check both as agreements.
// - glibc drops the tag characters U+E0000-U+E007F without a word; here
//   they are characters ISO-2022-KR lacks, as to Python.
// - SO, SI and ESC, which the oracles write as themselves, are shift and
//   escape functions to an ISO-2022-KR reader.
#include <unistd.h>
#include <gtest/gtest.h>
#include <iconv.h>

#include <algorithm>
#include <bit>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "byte_text.hpp"
#include "converter.hpp"
#include "glibc_iconv.hpp"
#include "gtest_report.hpp"
#include "icv/generic_iconv.h"
#ifdef ICV_HAVE_HOST
#include "icv/icv_host.h"
#endif
#include "ksx1001_pools.hpp"
#include "module_loader.hpp"
#include "python_codec.hpp"
#include "random_text.hpp"

#ifndef ICV_BUILD_MODULE_DIR
#error "ICV_BUILD_MODULE_DIR must name the build tree's module directory"
#endif

namespace icv::test {
namespace {

constexpr bool host_is_little = std::endian::native == std::endian::little;

// ---------------------------------------------------------------------------
// The three forms

struct form_info {
  const char *name;    // as the module files spell it
  const char *desc;    // its exported descriptor
  bool little;         // the order it is read without a mark and written in
  const char *glibc;   // glibc's name for the same bytes without a mark
  const char *python;  // Python's
};

const form_info forms[] = {
    {"UTF-16", "utf16_desc", false, "UTF-16BE", "utf-16-be"},
    {"UTF-16BE", "utf16be_desc", false, "UTF-16BE", "utf-16-be"},
    {"UTF-16LE", "utf16le_desc", true, "UTF-16LE", "utf-16-le"},
};

void put_unit(bytes &out, uint32_t unit, bool little) {
  const auto high = static_cast<unsigned char>(unit >> 8);
  const auto low = static_cast<unsigned char>(unit);
  out.push_back(little ? low : high);
  out.push_back(little ? high : low);
}

// A scalar value as UTF-16 units, by the definition of the encoding.
void put_utf16(bytes &out, uint32_t u, bool little) {
  if (u < 0x10000) {
    put_unit(out, u, little);
  } else {
    put_unit(out, 0xD800 + ((u - 0x10000) >> 10), little);
    put_unit(out, 0xDC00 + ((u - 0x10000) & 0x3FF), little);
  }
}

// Every scalar value: all but the surrogates, noncharacters included.
std::vector<uint32_t> all_characters(uint32_t last) {
  std::vector<uint32_t> all;
  for (uint32_t u = 0; u <= last; ++u)
    if (u < 0xD800 || u > 0xDFFF) all.push_back(u);
  return all;
}

// ---------------------------------------------------------------------------
// The module files

// Each module file once per process; fails the test when it does not load.
const module_file &module(const std::string &pair) {
  const module_file &m = module_in(ICV_BUILD_MODULE_DIR, pair);
  if (!m.ok()) ADD_FAILURE() << m.error();
  return m;
}

// An open converter of a module file, every call checked with what the
// module's encodings allow (module_traits).
class converter : public module_converter {
 public:
  converter(const std::string &pair, uint32_t flags)
      : module_converter(module_in(ICV_BUILD_MODULE_DIR, pair), pair, flags) {}
  using checked_converter::convert;
  // One call with room to spare.
  call_result convert(const bytes &in) { return convert(in, ample_room(in.size())); }
  // A reset, with or without output.
  call_result reset(bool with_output) {
    return with_output ? flush(64) : checked_converter::reset();
  }
};

// The conversion call's output and the flush's, its errno (0 on success),
// its result on success (bytes converted non-identically, else 0) and the
// input it left.
using outcome = whole_result;

// The whole input in one call, then the flush.
outcome convert(const std::string &pair, uint32_t flags, const bytes &in) {
  converter c(pair, flags);
  outcome w = c.whole(in);
  if (w.err != 0) w.result = 0;
  return w;
}

// A module file's exported descriptor.
const encoding_desc &descriptor(const form_info &f, const std::string &pair) {
  static const encoding_desc none{};
  const void *d = module(pair).symbol(f.desc);
  if (d == nullptr) {
    ADD_FAILURE() << pair << ".so exports no " << f.desc;
    return none;
  }
  return *static_cast<const encoding_desc *>(d);
}

// A state record for calling one descriptor's reader or writer directly.
struct direct_state {
  generic_iconv_state st{};
  explicit direct_state(const encoding_desc &d) {
    if (d.init_udata != nullptr) {
      EXPECT_GT(d.init_udata(&st.from_enc_udata), 0);
      EXPECT_GT(d.init_udata(&st.to_enc_udata), 0);
    }
  }
  ~direct_state() {
    std::free(st.from_enc_udata);
    std::free(st.to_enc_udata);
  }
  direct_state(const direct_state &) = delete;
  direct_state &operator=(const direct_state &) = delete;
};

// ---------------------------------------------------------------------------
// glibc

struct glibc_outcome {
  bytes out;
  int err = 0;  // 0 when glibc converted all of the input
};

// From the initial state, all of `in` converted and flushed by glibc (each
// converter opened once per process).
glibc_outcome glibc(const char *to, const char *from, const bytes &in) {
  static std::map<std::pair<std::string, std::string>, std::unique_ptr<glibc_iconv>> opened;
  auto [it, fresh] = opened.try_emplace({to, from});
  if (fresh) it->second = std::make_unique<glibc_iconv>(to, from);
  const glibc_iconv &cd = *it->second;
  if (!cd.ok()) {
    ADD_FAILURE() << "glibc cannot convert " << from << " to " << to;
    return {{}, EBADF};
  }
  cd.reset();
  glibc_outcome o;
  o.out.resize(in.size() * 8 + 64);
  const long n =
      cd.convert_into(std::string_view(reinterpret_cast<const char *>(in.data()), in.size()),
                      reinterpret_cast<char *>(o.out.data()), o.out.size());
  o.err = n < 0 ? errno : 0;
  o.out.resize(n < 0 ? 0 : static_cast<size_t>(n));
  return o;
}

glibc_outcome glibc_from_points(const char *to, const std::vector<uint32_t> &text) {
  return glibc(to, "UTF-32BE", utf32be(text));
}

// Code points into `to` by glibc, each character that glibc cannot write
// there replaced by "?", as the modules do; `lacking` receives them.
bytes glibc_with_question_marks(const char *to, const std::vector<uint32_t> &text,
                                std::vector<uint32_t> &lacking) {
  const glibc_iconv glibc_cd(to, "UTF-32BE");
  if (!glibc_cd.ok()) {
    ADD_FAILURE() << "glibc has no " << to;
    return {};
  }
  iconv_t cd = glibc_cd.get();
  bytes src = utf32be(text);
  bytes out(src.size() * 4 + 64);
  char *ip = reinterpret_cast<char *>(src.data());
  size_t il = src.size();
  char *op = reinterpret_cast<char *>(out.data());
  size_t ol = out.size();
  while (iconv(cd, &ip, &il, &op, &ol) == failed) {
    EXPECT_EQ(errno, EILSEQ);
    if (errno != EILSEQ) break;
    lacking.push_back(text[(src.size() - il) / 4]);
    char question[4] = {0, 0, 0, '?'};
    char *qp = question;
    size_t ql = sizeof question;
    EXPECT_NE(iconv(cd, &qp, &ql, &op, &ol), failed);
    ip += 4;
    il -= 4;
  }
  iconv(cd, nullptr, nullptr, &op, &ol);
  out.resize(out.size() - ol);
  return out;
}

// ---------------------------------------------------------------------------
// Python's codecs, through tests/oracles/python_codec.py

namespace python = icv::test::python;

#define SKIP_WITHOUT_PYTHON() \
  if (!python::usable()) GTEST_SKIP() << "this user cannot run Python (" ICV_PYTHON ")"

// Each code point in `codec` by Python: its bytes, or nothing where it lacks one.
std::vector<std::optional<bytes>> python_each(const std::string &codec,
                                              const std::vector<uint32_t> &points) {
  return python::encode_each(codec, points);
}

bytes python_convert(const std::string &from, const std::string &to, const bytes &in,
                     const char *errors = "strict") {
  const std::optional<bytes> out = python::convert(from, to, in, errors);
  if (!out) ADD_FAILURE() << "Python cannot convert " << from << " to " << to;
  return out.value_or(bytes{});
}

// ---------------------------------------------------------------------------
// The KS X 1001 table against the oracles' (see the head of this file)

enum class table_kind { shared, twin, row_c9_syllable, user_defined, glibc_only };

table_kind table_kind_of(uint32_t u) {
  if (u >= 0x3400 && u <= 0x3D2D) return table_kind::twin;
  if (u == 0xB894 || u == 0xC330 || u == 0xC3BC || u == 0xC4D4 || u == 0xCB2C)
    return table_kind::row_c9_syllable;
  if (u >= 0xF700 && u <= 0xF7BB) return table_kind::user_defined;
  if (u == 0x327E) return table_kind::glibc_only;
  return table_kind::shared;
}

// The KS X 1001 characters the oracles have too.
const std::vector<uint32_t> &shared_ksx1001() {
  static const std::vector<uint32_t> v = [] {
    std::vector<uint32_t> out;
    for (uint32_t u : ksx1001_chars())
      if (table_kind_of(u) == table_kind::shared) out.push_back(u);
    std::erase_if(out, [](uint32_t u) { return u >= 0x3400 && u <= 0x3D2D; });
    return out;
  }();
  return v;
}

// Random text: ASCII with line feeds, KS X 1001 characters the oracles
// share, and (with `lacking`) syllables KS X 1001 lacks and characters
// beyond the BMP.
std::vector<uint32_t> random_text(rng &r, size_t n, bool lacking) {
  mix m = {range(2, 0x20, 0x7E), unit(1, 0x0A), pool(5, shared_ksx1001())};
  if (lacking) m.insert(m.end(), {pool(1, hangul_lacking()), range(1, 0x10000, 0x10FFFF)});
  units u = random_units(r, n, m);
  u.resize(n);
  return u;
}

// The non-identical count a module reports for `lacking`: source bytes.
size_t utf16_bytes_of(const std::vector<uint32_t> &lacking) {
  size_t n = 0;
  for (uint32_t u : lacking) n += u > 0xFFFF ? 4 : 2;
  return n;
}

// ---------------------------------------------------------------------------
// Descriptors: the writers and readers over every scalar value

// Every character through a form's exported writer.
bytes written_by(const form_info &f, const std::vector<uint32_t> &text) {
  const encoding_desc &d = descriptor(f, std::string("ISO2022-KR@") + f.name);
  if (d.output_char == nullptr) return {};
  direct_state s(d);
  bytes out(text.size() * 4);
  size_t at = 0;
  for (uint32_t u : text) {
    uint32_t inc = 0;
    EXPECT_EQ(d.ucs4_to_inc(&inc, &u, 4), 4) << show_u(u);
    const int32_t n = d.output_char(&s.st, inc, out.data() + at, out.size() - at);
    EXPECT_EQ(n, u > 0xFFFF ? 4 : 2) << show_u(u);
    if (n <= 0) return {};
    at += static_cast<size_t>(n);
  }
  out.resize(at);
  return out;
}

// A form's exported reader over all of `in`: the characters it gives.
std::vector<uint32_t> read_by(const form_info &f, const bytes &in) {
  const encoding_desc &d = descriptor(f, std::string(f.name) + "@ISO2022-KR");
  std::vector<uint32_t> got;
  if (d.read_char == nullptr) return got;
  direct_state s(d);
  for (size_t at = 0; at < in.size();) {
    uint32_t inc = GENERIC_NO_CHAR;
    const int32_t n = d.read_char(&s.st, in.data() + at, in.size() - at, &inc);
    if (s.st._errno != 0 || n <= 0) {
      ADD_FAILURE() << f.name << ": errno " << s.st._errno << " at byte " << at;
      break;
    }
    if (inc != GENERIC_NO_CHAR) got.push_back(inc);
    at += static_cast<size_t>(n);
  }
  return got;
}

bool is_detected(const form_info &f) {
  return std::string_view(f.name) == "UTF-16";
}

bytes host_mark() {
  return host_is_little ? bytes{0xFF, 0xFE} : bytes{0xFE, 0xFF};
}

bool starts_with(const bytes &b, const bytes &head) {
  return b.size() >= head.size() && std::equal(head.begin(), head.end(), b.begin());
}

TEST(Utf16Descriptors, WritersPutEveryCharacterAsGlibcDoes) {
  const std::vector<uint32_t> all = all_characters(0x10FFFF);
  for (const form_info &f : forms) {
    const glibc_outcome theirs = glibc_from_points(f.glibc, all);
    ASSERT_EQ(theirs.err, 0);
    EXPECT_TRUE(written_by(f, all) == theirs.out) << f.name << " differs from glibc's " << f.glibc;
  }
}

TEST(Utf16Descriptors, WritersPutEveryCharacterAsPythonDoes) {
  SKIP_WITHOUT_PYTHON();
  const std::vector<uint32_t> all = all_characters(0x10FFFF);
  for (const form_info &f : forms)
    EXPECT_TRUE(written_by(f, all) == python_convert("utf-32-be", f.python, utf32be(all)))
        << f.name << " differs from Python's " << f.python;
}

TEST(Utf16Descriptors, WritersPutAllOfACharacterOrNothing) {
  for (const form_info &f : forms) {
    const encoding_desc &d = descriptor(f, std::string("ISO2022-KR@") + f.name);
    ASSERT_NE(d.output_char, nullptr);
    direct_state s(d);
    for (auto [u, room] : {std::pair{0x10000u, 3u}, {0x10FFFFu, 2u}, {0x41u, 1u}, {0xAC00u, 0u}}) {
      unsigned char buf[4] = {0xA5, 0xA5, 0xA5, 0xA5};
      s.st._errno = 0;
      EXPECT_EQ(d.output_char(&s.st, u, buf, room), 0) << f.name << " " << show_u(u);
      EXPECT_EQ(s.st._errno, E2BIG);
      EXPECT_EQ(to_hex(bytes(buf, buf + 4)), "A5 A5 A5 A5") << f.name << " " << show_u(u);
    }
  }
}

TEST(Utf16Descriptors, OnlyScalarValuesHaveACode) {
  for (const form_info &f : forms) {
    const encoding_desc &d = descriptor(f, std::string(f.name) + "@ISO2022-KR");
    ASSERT_NE(d.ucs4_to_inc, nullptr);
    for (uint32_t u :
         {0x0u, 0xD7FFu, 0xE000u, 0xFEFFu, 0xFFFDu, 0xFFFEu, 0xFFFFu, 0x10000u, 0x10FFFFu}) {
      uint32_t inc = 0;
      EXPECT_EQ(d.ucs4_to_inc(&inc, &u, 4), 4) << f.name << " " << show_u(u);
      EXPECT_EQ(inc, u);
    }
    for (uint32_t u : {0xD800u, 0xDBFFu, 0xDC00u, 0xDFFFu, 0x110000u}) {
      uint32_t inc = 7;
      EXPECT_EQ(d.ucs4_to_inc(&inc, &u, 4), 0) << f.name << " " << show_u(u);
      EXPECT_EQ(inc, 7u);
    }
  }
}

// Each reader takes the oracles' encoding of every character back (U+FEFF,
// a mark, stands for nothing and is left out); UTF-16 gets it from their
// "UTF-16" writers, which put a mark in the host's order first.
std::vector<uint32_t> all_but_the_mark() {
  std::vector<uint32_t> all = all_characters(0x10FFFF);
  std::erase(all, 0xFEFFu);
  return all;
}

TEST(Utf16Descriptors, ReadersTakeEveryCharacterAsGlibcWritesIt) {
  const std::vector<uint32_t> all = all_but_the_mark();
  for (const form_info &f : forms) {
    const glibc_outcome g = glibc_from_points(is_detected(f) ? "UTF-16" : f.glibc, all);
    ASSERT_EQ(g.err, 0);
    if (is_detected(f)) {
      ASSERT_TRUE(starts_with(g.out, host_mark()));
    }
    EXPECT_TRUE(read_by(f, g.out) == all) << f.name;
  }
}

TEST(Utf16Descriptors, ReadersTakeEveryCharacterAsPythonWritesIt) {
  SKIP_WITHOUT_PYTHON();
  const std::vector<uint32_t> all = all_but_the_mark();
  for (const form_info &f : forms) {
    const bytes p = python_convert("utf-32-be", is_detected(f) ? "utf-16" : f.python, utf32be(all));
    if (is_detected(f)) {
      ASSERT_TRUE(starts_with(p, host_mark()));
    }
    EXPECT_TRUE(read_by(f, p) == all) << f.name;
  }
}

// ---------------------------------------------------------------------------
// Byte-order detection and hex text through the module files

TEST(Utf16Modules, AResetStartsByteOrderDetectionAnew) {
  for (bool with_output : {true, false}) {
    converter c("UTF-16@ISO2022-KR", 0);
    EXPECT_EQ(to_hex(c.convert(hex("FF FE 41 00")).out), "41");
    // Within the little-endian stream 00 41 is U+4100, which KS X 1001 lacks.
    EXPECT_EQ(to_hex(c.convert(hex("00 41")).out), "3F");
    c.reset(with_output);
    // A new stream without a mark: big-endian; then its own mark FF FE is
    // U+FFFE, a noncharacter, which ISO-2022-KR lacks.
    EXPECT_EQ(to_hex(c.convert(hex("00 41")).out), "41");
    const call_result swapped = c.convert(hex("FF FE"));
    EXPECT_EQ(swapped.err, 0);
    EXPECT_EQ(to_hex(swapped.out), "3F");
    EXPECT_EQ(swapped.result, 2u);
    c.reset(with_output);
    EXPECT_EQ(to_hex(c.convert(hex("FF FE 42 00")).out), "42");
  }
}

// ISO-2022-KR's illegal bytes as "IL--" text in each form, restored by the
// form's forward module; characters ISO-2022-KR lacks (beyond the BMP among
// them) as "NI--" text of their source bytes, restored by the reverse module.
TEST(Utf16Modules, HexTextIsRestoredAcrossModules) {
  const bytes iso = hex("41 80 1B 24 29 43 0E 30 21 FF 0F 42");
  rng r(41);
  for (const form_info &f : forms) {
    const std::string forward = std::string(f.name) + "@ISO2022-KR";
    const std::string reverse = std::string("ISO2022-KR@") + f.name;
    const outcome text = convert(reverse, GENERIC_ILLEGAL_TO_HEX, iso);
    ASSERT_EQ(text.err, 0);
    const outcome back = convert(forward, GENERIC_ILLEGAL_FROM_HEX, text.out);
    EXPECT_EQ(to_hex(back.out), to_hex(iso)) << f.name << " text " << to_hex(text.out);

    for (int round = 0; round < 20; ++round) {
      bytes in;
      for (uint32_t u : random_text(r, 60, true)) put_utf16(in, u, f.little);
      const outcome ni = convert(forward, GENERIC_NON_ID_TO_HEX, in);
      ASSERT_EQ(ni.err, 0);
      const outcome restored = convert(reverse, GENERIC_NON_ID_FROM_HEX, ni.out);
      ASSERT_EQ(restored.err, 0);
      ASSERT_EQ(to_hex(restored.out), to_hex(in)) << f.name << " via " << to_hex(ni.out);
    }
  }
}

// ---------------------------------------------------------------------------
// Every BMP value to ISO-2022-KR, against glibc and Python

// One way to put a BMP value into a module's input.
struct forward_variant {
  const char *name;
  const char *module;
  bytes mark;                 // put before the value
  bool little;                // order of the value's unit
  const char *glibc;          // glibc's name for the bytes, mark included
  const char *python;         // Python's codec that writes them, mark included
  bool leading_fffe_is_mark;  // FF FE as the first unit is UTF-16's little-endian mark
};

const forward_variant forward_variants[] = {
    {"Utf16WithLittleEndianMark",
     "UTF-16@ISO2022-KR",
     {0xFF, 0xFE},
     true,
     "UTF-16",
     "utf-16",
     false},
    {"Utf16WithoutMark", "UTF-16@ISO2022-KR", {}, false, "UTF-16BE", "utf-16-be", true},
    {"Utf16be", "UTF-16BE@ISO2022-KR", {}, false, "UTF-16BE", "utf-16-be", false},
    {"Utf16le", "UTF-16LE@ISO2022-KR", {}, true, "UTF-16LE", "utf-16-le", false},
};

class ForwardBmp : public ::testing::TestWithParam<forward_variant> {};

bytes input_of(const forward_variant &v, uint32_t u) {
  bytes in = v.mark;
  put_unit(in, u, v.little);
  return in;
}

// What the module must do with U+FEFF, a leading FF FE in UTF-16 and the
// surrogates, whatever an oracle does; false for any other value (U+FFFE
// and U+FFFF among them: characters ISO-2022-KR lacks, as to the oracles).
bool check_marks_and_surrogates(const forward_variant &v, uint32_t u, const outcome &ours) {
  if (u == 0xFEFF || (u == 0xFFFE && v.leading_fffe_is_mark)) {
    EXPECT_EQ(ours.err, 0) << show_u(u);
    EXPECT_TRUE(ours.out.empty()) << show_u(u) << " stands for nothing";
    return true;
  }
  if (u >= 0xD800 && u <= 0xDBFF) {
    EXPECT_EQ(ours.err, EINVAL) << show_u(u) << ": a high surrogate at the end";
    return true;
  }
  if (u >= 0xDC00 && u <= 0xDFFF) {
    EXPECT_EQ(ours.err, EILSEQ) << show_u(u);
    EXPECT_EQ(ours.in_left, 2u) << show_u(u);
    return true;
  }
  return false;
}

TEST_P(ForwardBmp, AgreesWithGlibcExceptWhereNamed) {
  const forward_variant &v = GetParam();
  std::map<table_kind, int> kinds;
  int lacking = 0;
  for (uint32_t u = 0; u <= 0xFFFF; ++u) {
    const bytes in = input_of(v, u);
    const outcome ours = convert(v.module, 0, in);
    const glibc_outcome theirs = glibc("ISO-2022-KR", v.glibc, in);
    if (check_marks_and_surrogates(v, u, ours)) {
      // glibc: a lone surrogate is incomplete or illegal as here; U+FEFF
      // (and the leading U+FFFE) a character that ISO-2022-KR lacks.
      if (u >= 0xD800 && u <= 0xDFFF) {
        EXPECT_EQ(theirs.err, ours.err) << show_u(u);
      }
      if (u == 0xFEFF || u >= 0xFFFE) {
        EXPECT_EQ(theirs.err, EILSEQ) << show_u(u);
      }
      continue;
    }
    ASSERT_EQ(ours.err, 0) << show_u(u);
    const table_kind kind = table_kind_of(u);
    ++kinds[kind];
    if (kind == table_kind::twin) {
      // Ideographs of today's Unicode, which KS X 1001 lacks, here as there.
      ASSERT_EQ(theirs.err, EILSEQ) << show_u(u);
      ASSERT_EQ(to_hex(ours.out), "3F") << show_u(u);
      ASSERT_EQ(ours.result, 2u) << show_u(u);
    } else if (kind == table_kind::row_c9_syllable || kind == table_kind::user_defined) {
      ASSERT_EQ(theirs.err, EILSEQ) << show_u(u);
      ASSERT_EQ(ours.result, 0u) << show_u(u);
      ASSERT_EQ(without_designators(ours.out).size(), 4u) << show_u(u) << ": SO, two bytes, SI";
    } else if (kind == table_kind::glibc_only) {
      ASSERT_EQ(theirs.err, 0) << show_u(u);
      ASSERT_EQ(to_hex(ours.out), "3F") << show_u(u);
      ASSERT_EQ(ours.result, 2u) << show_u(u);
    } else if (theirs.err != 0) {
      ASSERT_EQ(theirs.err, EILSEQ) << show_u(u);
      ASSERT_EQ(to_hex(ours.out), "3F") << show_u(u);
      ASSERT_EQ(ours.result, 2u) << show_u(u);
      ++lacking;
    } else {
      ASSERT_EQ(to_hex(without_designators(ours.out)), to_hex(without_designators(theirs.out)))
          << show_u(u);
      ASSERT_EQ(ours.result, 0u) << show_u(u);
    }
  }
  EXPECT_EQ(kinds[table_kind::twin], 2350);
  EXPECT_EQ(kinds[table_kind::row_c9_syllable], 5);
  EXPECT_EQ(kinds[table_kind::user_defined], 188);
  EXPECT_EQ(kinds[table_kind::glibc_only], 1);
  EXPECT_GT(kinds[table_kind::shared], 8000);
  EXPECT_GT(lacking, 50000);
}

TEST_P(ForwardBmp, AgreesWithPythonExceptWhereNamed) {
  SKIP_WITHOUT_PYTHON();
  const forward_variant &v = GetParam();
  std::vector<uint32_t> points;
  for (uint32_t u = 0; u <= 0xFFFF; ++u)
    if (u < 0xD800 || u > 0xDFFF) points.push_back(u);  // Python writes no lone surrogate
  const auto inputs = python_each(v.python, points);
  const auto expected = python_each("iso2022_kr", points);
  ASSERT_EQ(inputs.size(), points.size());
  ASSERT_EQ(expected.size(), points.size());
  int shared = 0, lacking = 0;
  for (size_t k = 0; k < points.size(); ++k) {
    const uint32_t u = points[k];
    ASSERT_TRUE(inputs[k].has_value()) << show_u(u);
    ASSERT_EQ(to_hex(*inputs[k]), to_hex(input_of(v, u))) << "Python's " << v.python;
    const outcome ours = convert(v.module, 0, *inputs[k]);
    if (check_marks_and_surrogates(v, u, ours)) {
      EXPECT_FALSE(expected[k].has_value()) << show_u(u);
      continue;
    }
    ASSERT_EQ(ours.err, 0) << show_u(u);
    const table_kind kind = table_kind_of(u);
    if (kind == table_kind::row_c9_syllable || kind == table_kind::user_defined) {
      ASSERT_FALSE(expected[k].has_value()) << show_u(u);
      ASSERT_EQ(ours.result, 0u) << show_u(u);
    } else if (!expected[k].has_value()) {
      ASSERT_EQ(to_hex(ours.out), "3F") << show_u(u);
      ASSERT_EQ(ours.result, 2u) << show_u(u);
      ++lacking;
    } else {
      // Python, as this project, puts the designator just before the first SO.
      ASSERT_EQ(to_hex(ours.out), to_hex(*expected[k])) << show_u(u);
      ASSERT_EQ(ours.result, 0u) << show_u(u);
      ++shared;
    }
  }
  EXPECT_GT(shared, 8000);
  EXPECT_GT(lacking, 50000);
}

// Random text with characters ISO-2022-KR lacks, in the BMP and beyond it:
// one "?" each, counted by its source bytes.
TEST_P(ForwardBmp, RandomTextAsGlibcConvertsIt) {
  const forward_variant &v = GetParam();
  rng r(53);
  for (int round = 0; round < 8; ++round) {
    const std::vector<uint32_t> text = random_text(r, 2000, true);
    const glibc_outcome in = glibc_from_points(v.glibc, text);
    ASSERT_EQ(in.err, 0);
    const outcome ours = convert(v.module, 0, in.out);
    ASSERT_EQ(ours.err, 0) << to_hex(in.out, 64);
    // glibc drops the tag characters U+E0000-U+E007F without a word; it is
    // given another character of four bytes that ISO-2022-KR lacks instead.
    std::vector<uint32_t> for_glibc = text;
    std::replace_if(
        for_glibc.begin(), for_glibc.end(), [](uint32_t u) { return u >= 0xE0000 && u <= 0xE007F; },
        0x10000u);
    std::vector<uint32_t> lacking;
    const bytes theirs = glibc_with_question_marks("ISO-2022-KR", for_glibc, lacking);
    EXPECT_EQ(to_hex(without_designators(ours.out)), to_hex(without_designators(theirs)))
        << "round " << round;
    ASSERT_FALSE(lacking.empty());
    EXPECT_EQ(ours.result, utf16_bytes_of(lacking));
  }
}

TEST_P(ForwardBmp, RandomTextAsPythonConvertsIt) {
  SKIP_WITHOUT_PYTHON();
  const forward_variant &v = GetParam();
  rng r(53);
  for (int round = 0; round < 8; ++round) {
    const std::vector<uint32_t> text = random_text(r, 2000, true);
    const outcome ours = convert(v.module, 0, python_convert("utf-32-be", v.python, utf32be(text)));
    ASSERT_EQ(ours.err, 0);
    EXPECT_EQ(to_hex(ours.out),
              to_hex(python_convert("utf-32-be", "iso2022_kr", utf32be(text), "replace")))
        << "round " << round;
    std::vector<uint32_t> lacking;
    const auto each = python_each("iso2022_kr", text);
    for (size_t k = 0; k < each.size(); ++k)
      if (!each[k].has_value()) lacking.push_back(text[k]);
    ASSERT_FALSE(lacking.empty());
    EXPECT_EQ(ours.result, utf16_bytes_of(lacking));
  }
}

INSTANTIATE_TEST_SUITE_P(Utf16, ForwardBmp, ::testing::ValuesIn(forward_variants),
                         [](const auto &p) { return std::string(p.param.name); });

// ---------------------------------------------------------------------------
// ISO-2022-KR to each form, against glibc and Python

class Reverse : public ::testing::TestWithParam<form_info> {};

// SO, SI and ESC, which glibc and Python write as themselves, are shift and
// escape functions to an ISO-2022-KR reader (to theirs as to this one).
bool is_shift_function(uint32_t u) {
  return u == 0x0E || u == 0x0F || u == 0x1B;
}

TEST_P(Reverse, EveryBmpValueGlibcWritesAsGlibcReadsIt) {
  const form_info &f = GetParam();
  const std::string pair = std::string("ISO2022-KR@") + f.name;
  int compared = 0;
  for (uint32_t u = 0; u <= 0xFFFF; ++u) {
    if ((u >= 0xD800 && u <= 0xDFFF) || is_shift_function(u)) continue;
    const glibc_outcome iso = glibc_from_points("ISO-2022-KR", {u});
    if (iso.err != 0) continue;
    const outcome ours = convert(pair, 0, iso.out);
    if (u == 0x327E) {  // 0xA2E8, which the table here lacks
      EXPECT_EQ(ours.err, EILSEQ);
      continue;
    }
    const glibc_outcome theirs = glibc(f.glibc, "ISO-2022-KR", iso.out);
    ASSERT_EQ(theirs.err, 0) << show_u(u);
    ASSERT_EQ(ours.err, 0) << show_u(u);
    ASSERT_EQ(to_hex(ours.out), to_hex(theirs.out)) << show_u(u);
    ++compared;
  }
  EXPECT_GT(compared, 8000);
}

TEST_P(Reverse, EveryBmpValuePythonWritesAsPythonReadsIt) {
  SKIP_WITHOUT_PYTHON();
  const form_info &f = GetParam();
  std::vector<uint32_t> points;
  for (uint32_t u = 0; u <= 0xFFFF; ++u)
    if (u < 0xD800 || u > 0xDFFF) points.push_back(u);
  const auto iso = python_each("iso2022_kr", points);
  ASSERT_EQ(iso.size(), points.size());
  // All the characters Python writes in ISO-2022-KR, one a line, as one text.
  std::vector<uint32_t> text;
  for (size_t k = 0; k < points.size(); ++k) {
    if (!iso[k].has_value() || is_shift_function(points[k])) continue;
    text.push_back(points[k]);
    text.push_back(0x0A);
  }
  ASSERT_GT(text.size(), 16000u);
  const bytes in = python_convert("utf-32-be", "iso2022_kr", utf32be(text));
  const outcome ours = convert(std::string("ISO2022-KR@") + f.name, 0, in);
  ASSERT_EQ(ours.err, 0);
  EXPECT_TRUE(ours.out == python_convert("iso2022_kr", f.python, in));
  bytes expected;
  for (uint32_t u : text) put_utf16(expected, u, f.little);
  EXPECT_TRUE(ours.out == expected);
}

TEST_P(Reverse, RandomTextAsGlibcConvertsIt) {
  const form_info &f = GetParam();
  const std::string pair = std::string("ISO2022-KR@") + f.name;
  rng r(59);
  for (int round = 0; round < 8; ++round) {
    const std::vector<uint32_t> text = random_text(r, 2000, false);
    const glibc_outcome iso = glibc_from_points("ISO-2022-KR", text);
    ASSERT_EQ(iso.err, 0);
    const outcome ours = convert(pair, 0, iso.out);
    ASSERT_EQ(ours.err, 0);
    EXPECT_EQ(to_hex(ours.out), to_hex(glibc(f.glibc, "ISO-2022-KR", iso.out).out));
  }
}

TEST_P(Reverse, RandomTextAsPythonConvertsIt) {
  SKIP_WITHOUT_PYTHON();
  const form_info &f = GetParam();
  const std::string pair = std::string("ISO2022-KR@") + f.name;
  rng r(59);
  for (int round = 0; round < 8; ++round) {
    const std::vector<uint32_t> text = random_text(r, 2000, false);
    const bytes iso = python_convert("utf-32-be", "iso2022_kr", utf32be(text));
    const outcome ours = convert(pair, 0, iso);
    ASSERT_EQ(ours.err, 0);
    EXPECT_EQ(to_hex(ours.out), to_hex(python_convert("iso2022_kr", f.python, iso)));
  }
}

INSTANTIATE_TEST_SUITE_P(Utf16, Reverse, ::testing::ValuesIn(forms), [](const auto &p) {
  std::string name;
  for (const char *c = p.param.name; *c != '\0'; ++c)
    if (std::isalnum(static_cast<unsigned char>(*c))) name += *c;
  return name;
});

// glibc's and Python's "UTF-16" differ from UTF-16 here only in the mark
// and the order: they write a mark and the host's order, and read text
// without a mark in the host's order; RFC 2781 and this project, big-endian.
TEST(Utf16Oracles, GlibcWritesAMarkAndTheHostsOrder) {
  rng r(61);
  const std::vector<uint32_t> text = random_text(r, 400, true);
  const bytes host_order = glibc_from_points(host_is_little ? "UTF-16LE" : "UTF-16BE", text).out;
  EXPECT_EQ(to_hex(glibc_from_points("UTF-16", text).out), to_hex(cat(host_mark(), host_order)));
  const bytes big = glibc_from_points("UTF-16BE", text).out;
  EXPECT_EQ(to_hex(convert("UTF-16@ISO2022-KR", 0, big).out),
            to_hex(convert("UTF-16BE@ISO2022-KR", 0, big).out));
  if (host_is_little) {
    EXPECT_NE(to_hex(glibc("UTF-32BE", "UTF-16", big).out), to_hex(utf32be(text)));
  }
}

TEST(Utf16Oracles, PythonWritesAMarkAndTheHostsOrder) {
  SKIP_WITHOUT_PYTHON();
  rng r(61);
  const std::vector<uint32_t> text = random_text(r, 400, true);
  const bytes host_order =
      python_convert("utf-32-be", host_is_little ? "utf-16-le" : "utf-16-be", utf32be(text));
  EXPECT_EQ(to_hex(python_convert("utf-32-be", "utf-16", utf32be(text))),
            to_hex(cat(host_mark(), host_order)));
  const bytes big = python_convert("utf-32-be", "utf-16-be", utf32be(text));
  if (host_is_little) {
    EXPECT_NE(to_hex(python_convert("utf-16", "utf-32-be", big, "replace")), to_hex(utf32be(text)));
  }
}

#ifdef ICV_HAVE_HOST
TEST(Utf16Host, FindsTheModulesByTheirNamesAndAliasesInAnyCase) {
  const struct {
    const char *from, *to, *file;
  } cases[] = {
      {"utf-16", "iso-2022-kr", "UTF-16@ISO2022-KR.so"},
      {"UTF16", "csISO2022KR", "UTF-16@ISO2022-KR.so"},
      {"utf16be", "ISO2022KR", "UTF-16BE@ISO2022-KR.so"},
      {"Utf-16Le", "ISO-2022-KR", "UTF-16LE@ISO2022-KR.so"},
      {"iso-2022-kr", "utf16", "ISO2022-KR@UTF-16.so"},
      {"ISO2022-KR", "UTF-16BE", "ISO2022-KR@UTF-16BE.so"},
      {"iso2022kr", "utf16LE", "ISO2022-KR@UTF-16LE.so"},
  };
  for (const auto &c : cases) {
    icv_host_t *h = icv_host_open(c.to, c.from, 0, ICV_BUILD_MODULE_DIR);
    ASSERT_NE(h, nullptr) << c.from << " to " << c.to << ": " << icv_host_last_error();
    const std::string path = icv_host_module_path(h);
    EXPECT_TRUE(path.ends_with(std::string("/") + c.file)) << path;
    icv_host_close(h);
  }
}
#endif

}  // namespace
}  // namespace icv::test
