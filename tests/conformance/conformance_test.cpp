// Runs the conformance cases against the module files of the build tree,
// and checks every module of the registry for the properties any converter
// must have: conversion in pieces with any output room equals one call, and
// text within KS X 1001 comes back unchanged through the reverse module.
#include <dlfcn.h>
#include <iconv.h>

#include <map>
#include <memory>
#include <optional>
#include <random>
#include <sstream>
#include <vector>

#include "byte_text.hpp"
#include "conformance.hpp"
#include "icv/generic_iconv.h"
#include "ksx1001_tables.hpp"

#ifndef ICV_BUILD_MODULE_DIR
#error "ICV_BUILD_MODULE_DIR must name the build tree's module directory"
#endif
#ifndef ICV_MODULE_PAIRS
#error "ICV_MODULE_PAIRS must list the registry's modules, separated by ';'"
#endif

namespace icv::conformance {
namespace {

using test::bytes;
using test::spell;
using test::to_hex;

constexpr size_t failed = static_cast<size_t>(-1);

std::vector<std::string> module_pairs() {
  std::vector<std::string> pairs;
  std::stringstream list(ICV_MODULE_PAIRS);
  for (std::string pair; std::getline(list, pair, ';');)
    if (!pair.empty()) pairs.push_back(pair);
  return pairs;
}

struct module_file {
  void *handle = nullptr;
  void *(*open_attr)(int, const void *) = nullptr;
  size_t (*iconv)(void *, const char **, size_t *, char **, size_t *) = nullptr;
  void (*close)(void *) = nullptr;
};

// Each module file once per process.
const module_file &module(const std::string &pair) {
  static std::map<std::string, module_file> loaded;
  auto [it, fresh] = loaded.try_emplace(pair);
  if (fresh) {
    const std::string path = std::string(ICV_BUILD_MODULE_DIR) + "/" + pair + ".so";
    module_file &m = it->second;
    m.handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (m.handle != nullptr) {
      m.open_attr = reinterpret_cast<decltype(m.open_attr)>(dlsym(m.handle, "_icv_open_attr"));
      m.iconv = reinterpret_cast<decltype(m.iconv)>(dlsym(m.handle, "_icv_iconv"));
      m.close = reinterpret_cast<decltype(m.close)>(dlsym(m.handle, "_icv_close"));
    }
  }
  return it->second;
}

// One conversion call; checks that the pointers moved as the counts say.
struct call_result {
  bytes out;
  size_t result;
  int err;
  size_t in_left;
};

call_result convert(const module_file &m, void *cd, const unsigned char *in, size_t len,
                    size_t room, bool flush = false) {
  bytes out(room + 8, 0xA5);
  const char *ip = reinterpret_cast<const char *>(in);
  size_t in_left = len;
  char *op = reinterpret_cast<char *>(out.data());
  size_t out_left = room;
  errno = 0;
  const size_t r = flush ? m.iconv(cd, nullptr, nullptr, &op, &out_left)
                         : m.iconv(cd, &ip, &in_left, &op, &out_left);
  const int e = r == failed ? errno : 0;
  if (!flush) {
    EXPECT_EQ(ip - reinterpret_cast<const char *>(in), std::ptrdiff_t(len - in_left));
  }
  EXPECT_EQ(op - reinterpret_cast<char *>(out.data()), std::ptrdiff_t(room - out_left));
  // A substitution of several codes may be written into the room and then
  // taken back when it does not fit; beyond the room nothing is written.
  for (size_t k = room; k < out.size(); ++k)
    EXPECT_EQ(out[k], 0xA5) << "byte " << k << " past the room was written";
  out.resize(room - out_left);
  return {out, r, e, in_left};
}

class converter {
 public:
  converter(const std::string &pair, uint32_t flags) : m_(module(pair)) {
    if (m_.open_attr == nullptr) {
      ADD_FAILURE() << "cannot load " << pair << ".so: " << dlerror();
      return;
    }
    cd_ = m_.open_attr(static_cast<int>(flags), nullptr);
    if (cd_ == reinterpret_cast<void *>(-1)) {
      ADD_FAILURE() << "open of " << pair << " failed";
      cd_ = nullptr;
    }
  }
  ~converter() {
    if (cd_ != nullptr) m_.close(cd_);
  }
  converter(const converter &) = delete;
  converter &operator=(const converter &) = delete;

  bool ok() const { return cd_ != nullptr; }
  call_result call(const unsigned char *in, size_t len, size_t room) {
    return convert(m_, cd_, in, len, room);
  }
  call_result flush(size_t room) { return convert(m_, cd_, nullptr, 0, room, true); }

 private:
  const module_file &m_;
  void *cd_ = nullptr;
};

// The whole text in one call with room to spare, then the flush.
struct whole_result {
  bytes out;
  size_t result;
  int err;
  size_t in_left;
};

whole_result convert_whole(const std::string &pair, uint32_t flags, const bytes &in) {
  converter c(pair, flags);
  if (!c.ok()) return {};
  const call_result r = c.call(in.data(), in.size(), in.size() * 16 + 64);
  const call_result f = c.flush(64);
  return {test::cat(r.out, f.out), r.result, r.err, r.in_left};
}

// The text in pieces (cut anywhere; bytes of a cut character are carried
// into the next piece, as a streaming caller does) with random output room,
// retrying after E2BIG, then the flush.
std::optional<bytes> convert_in_pieces(const std::string &pair, uint32_t flags, const bytes &in,
                                       std::minstd_rand &rng) {
  converter c(pair, flags);
  if (!c.ok()) return std::nullopt;
  bytes out;
  size_t pos = 0;
  size_t end = 0;
  int calls = 0;
  for (;; ++calls) {
    if (calls == 100000) {
      ADD_FAILURE() << "no progress in " << calls << " calls";
      return std::nullopt;
    }
    if (pos == end) {
      if (end == in.size()) break;
      end = std::min(in.size(), end + 1 + rng() % 9);
    }
    // Mostly tiny rooms; now and then one that any character's text fits.
    const size_t room = rng() % 4 == 0 ? 160 : 1 + rng() % 12;
    const call_result r = c.call(in.data() + pos, end - pos, room);
    out = test::cat(out, r.out);
    pos = end - r.in_left;
    if (r.result != failed) continue;
    if (r.err == E2BIG) continue;
    if (r.err == EINVAL && end < in.size()) {
      end = std::min(in.size(), end + 1 + rng() % 9);  // a cut character: read on
      continue;
    }
    return std::nullopt;  // the text is not convertible as a whole either
  }
  for (;;) {
    const call_result f = c.flush(1 + rng() % 4);
    out = test::cat(out, f.out);
    if (f.result != failed) break;
    if (f.err != E2BIG) return std::nullopt;
  }
  return out;
}

// ---------------------------------------------------------------------------
// The cases

TEST_P(Conformance, ByteExact) {
  const conformance_case &c = GetParam();
  const bytes in = spell(c.input);
  const whole_result w = convert_whole(c.module, c.flags, in);
  EXPECT_EQ(to_hex(w.out), to_hex(spell(c.output)));
  EXPECT_EQ(w.err, c.err);
  if (c.err == 0) {
    EXPECT_EQ(w.result, c.result);
  } else {
    EXPECT_EQ(w.in_left, c.in_left);
  }
}

// A case that converts as a whole converts the same in pieces, hex
// restoration included.
TEST_P(Conformance, InPiecesAsInOneCall) {
  const conformance_case &c = GetParam();
  if (c.err != 0) GTEST_SKIP() << "not a whole text";
  const bytes in = spell(c.input);
  std::minstd_rand rng(11);
  for (int round = 0; round < 20; ++round) {
    const std::optional<bytes> pieces = convert_in_pieces(c.module, c.flags, in, rng);
    ASSERT_TRUE(pieces.has_value());
    ASSERT_EQ(to_hex(*pieces), to_hex(spell(c.output))) << "round " << round;
  }
}

// ---------------------------------------------------------------------------
// Every module of the registry

// glibc's name of an encoding, for writing test text in it (UTF-16 without
// a byte-order mark is big-endian).
std::string glibc_name(const std::string &name) {
  if (name == "ISO2022-KR") return "ISO-2022-KR";
  if (name == "UTF-16") return "UTF-16BE";
  return name;
}

// Code points as `encoding`'s bytes by glibc, each character that glibc
// cannot write there left out.
bytes in_encoding(const std::vector<uint32_t> &text, const std::string &encoding) {
  iconv_t cd = iconv_open(glibc_name(encoding).c_str(), "UTF-32BE");
  if (cd == reinterpret_cast<iconv_t>(-1)) {
    ADD_FAILURE() << "glibc has no " << encoding;
    return {};
  }
  bytes out;
  for (uint32_t u : text) {
    unsigned char in[4] = {static_cast<unsigned char>(u >> 24), static_cast<unsigned char>(u >> 16),
                           static_cast<unsigned char>(u >> 8), static_cast<unsigned char>(u)};
    unsigned char buf[32];
    char *ip = reinterpret_cast<char *>(in);
    size_t il = 4;
    char *op = reinterpret_cast<char *>(buf);
    size_t ol = sizeof buf;
    if (iconv(cd, &ip, &il, &op, &ol) != static_cast<size_t>(-1))
      out.insert(out.end(), buf, reinterpret_cast<unsigned char *>(op));
  }
  unsigned char buf[16];
  char *op = reinterpret_cast<char *>(buf);
  size_t ol = sizeof buf;
  iconv(cd, nullptr, nullptr, &op, &ol);
  out.insert(out.end(), buf, reinterpret_cast<unsigned char *>(op));
  iconv_close(cd);
  return out;
}

// `encoding`'s bytes as code points by glibc; nothing when glibc cannot read them.
std::optional<std::vector<uint32_t>> code_points(const bytes &text, const std::string &encoding) {
  iconv_t cd = iconv_open("UTF-32BE", glibc_name(encoding).c_str());
  if (cd == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
  bytes out(text.size() * 4 + 16);
  char *ip = const_cast<char *>(reinterpret_cast<const char *>(text.data()));
  size_t il = text.size();
  char *op = reinterpret_cast<char *>(out.data());
  size_t ol = out.size();
  const size_t r = iconv(cd, &ip, &il, &op, &ol);
  iconv_close(cd);
  if (r == static_cast<size_t>(-1)) return std::nullopt;
  std::vector<uint32_t> points;
  for (size_t k = 0; k + 4 <= out.size() - ol; k += 4)
    points.push_back(uint32_t{out[k]} << 24 | uint32_t{out[k + 1]} << 16 |
                     uint32_t{out[k + 2]} << 8 | out[k + 3]);
  return points;
}

// Random text of ASCII (line feeds among it), KS X 1001 characters,
// characters KS X 1001 lacks and (where `wide`) characters outside the BMP.
std::vector<uint32_t> random_text(std::minstd_rand &rng, size_t n, bool within_ksx1001) {
  std::vector<uint32_t> text;
  for (size_t i = 0; i < n; ++i) {
    const uint32_t kind = static_cast<uint32_t>(rng() % 10);
    if (kind < 4) {
      text.push_back(kind == 0 ? 0x0A : static_cast<uint32_t>(0x20 + rng() % 0x5F));
    } else if (kind < 8 || within_ksx1001) {
      text.push_back(ksx1001::uni2euc_tbl[rng() % ksx1001::uni2euc_tbl_len].from);
    } else if (kind == 8) {
      text.push_back(
          static_cast<uint32_t>(0xAC01 + rng() % 0x2B00));  // mostly syllables KS X 1001 lacks
    } else {
      text.push_back(static_cast<uint32_t>(0x10000 + rng() % 0x100000));
    }
  }
  return text;
}

class EveryModule : public ::testing::TestWithParam<std::string> {};

std::string source_of(const std::string &pair) {
  return pair.substr(0, pair.find('@'));
}
std::string target_of(const std::string &pair) {
  return pair.substr(pair.find('@') + 1);
}

TEST_P(EveryModule, InPiecesAsInOneCall) {
  const std::string pair = GetParam();
  std::minstd_rand rng(23);
  const uint32_t flag_words[] = {GENERIC_ILLEGAL_TO_CHARS,
                                 GENERIC_ILLEGAL_TO_HEX | GENERIC_NON_ID_TO_HEX, GENERIC_DROP_MASK,
                                 0};
  for (int round = 0; round < 150; ++round) {
    const bytes in = in_encoding(random_text(rng, 1 + rng() % 80, false), source_of(pair));
    const uint32_t flags = flag_words[round % std::size(flag_words)];
    const whole_result w = convert_whole(pair, flags, in);
    ASSERT_EQ(w.err, 0) << to_hex(in);
    const std::optional<bytes> pieces = convert_in_pieces(pair, flags, in, rng);
    ASSERT_TRUE(pieces.has_value()) << to_hex(in);
    ASSERT_EQ(to_hex(*pieces), to_hex(w.out)) << "input " << to_hex(in);
  }
}

TEST_P(EveryModule, RoundTripThroughTheReverseModule) {
  const std::string pair = GetParam();
  const std::string reverse = target_of(pair) + "@" + source_of(pair);
  const std::vector<std::string> all = module_pairs();
  if (std::find(all.begin(), all.end(), reverse) == all.end())
    GTEST_SKIP() << "no module " << reverse;
  std::minstd_rand rng(29);
  for (int round = 0; round < 100; ++round) {
    // The U+3400 twins come back as the syllables they stand for.
    std::vector<uint32_t> text = random_text(rng, 1 + rng() % 80, true);
    std::erase_if(text, [](uint32_t u) { return u >= 0x3400 && u < 0x4DC0; });
    const bytes in = in_encoding(text, source_of(pair));
    const whole_result there = convert_whole(pair, 0, in);
    ASSERT_EQ(there.err, 0) << to_hex(in);
    ASSERT_EQ(there.result, 0u) << to_hex(in);
    const whole_result back = convert_whole(reverse, 0, there.out);
    ASSERT_EQ(back.err, 0) << to_hex(there.out);
    // Compared as characters: glibc and the writer here put ISO-2022-KR's
    // designator in different places (at the start, or before the first SO).
    const auto expected = code_points(in, source_of(pair));
    const auto got = code_points(back.out, source_of(pair));
    ASSERT_TRUE(expected.has_value() && got.has_value()) << to_hex(back.out);
    ASSERT_EQ(*got, *expected) << to_hex(in) << " came back as " << to_hex(back.out);
  }
}

std::string pair_test_name(const ::testing::TestParamInfo<std::string> &p) {
  std::string name;
  for (char ch : p.param) name += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
  return name;
}

INSTANTIATE_TEST_SUITE_P(Registry, EveryModule, ::testing::ValuesIn(module_pairs()),
                         pair_test_name);

}  // namespace
}  // namespace icv::conformance
