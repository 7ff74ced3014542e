// SPDX-License-Identifier: MIT
// Every pair of the registry's encodings has a module, found through the
// host library by any of the names of its two encodings, and converts text
// as glibc's iconv(3) converts it: ASCII, KS X 1001 Hangul and hanja,
// Latin letters and characters outside the BMP, each written by glibc in
// the source encoding where that has it; a character the target lacks is
// "?" and counted. In pieces as in one call.
#include <gtest/gtest.h>

#include <cctype>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "converter.hpp"
#include "glibc_iconv.hpp"
#include "icv/icv_host.h"
#include "ksx1001_pools.hpp"
#include "module_loader.hpp"
#include "random_text.hpp"
#include "stream.hpp"

#ifndef ICV_MODULE_PAIRS
#error "ICV_MODULE_PAIRS must list the registry's modules, separated by ';'"
#endif

namespace icv::test {
namespace {

// glibc's name of the bytes of the registry's encoding `name`, as written
// here.
std::string glibc_name(const std::string &name) {
  const encoding_traits *e = encoding_named(name);
  return e != nullptr && e->glibc != nullptr ? e->glibc : name;
}

// One character in `enc` as glibc writes it (without any shift bytes
// around it for ISO-2022-KR: only whether and how long matter); empty when
// it cannot. One converter per encoding, kept.
bytes glibc_char(uint32_t u, const std::string &enc) {
  static std::map<std::string, std::unique_ptr<glibc_iconv>> converters;
  auto &cd = converters[enc];
  if (!cd) cd = std::make_unique<glibc_iconv>(glibc_name(enc).c_str(), "UTF-32BE");
  if (!cd->ok()) return {};
  iconv(cd->get(), nullptr, nullptr, nullptr, nullptr);
  char in[4] = {static_cast<char>(u >> 24), static_cast<char>(u >> 16), static_cast<char>(u >> 8),
                static_cast<char>(u)};
  char *ip = in;
  size_t il = sizeof in;
  unsigned char buf[32];
  char *op = reinterpret_cast<char *>(buf);
  size_t ol = sizeof buf;
  if (iconv(cd->get(), &ip, &il, &op, &ol) == static_cast<size_t>(-1)) return {};
  return bytes(buf, reinterpret_cast<unsigned char *>(op));
}

// Text of random characters the source holds, as code points.
std::vector<uint32_t> text_points(const std::string &source, uint64_t seed, size_t n) {
  rng r(seed);
  const std::vector<uint32_t> &hangul = ksx1001_hangul();
  const std::vector<uint32_t> hanja = ksx1001_rows(0xCA, 0xFD);
  std::vector<uint32_t> points;
  while (points.size() < n) {
    const size_t kind = r.below(10);
    const size_t run = 1 + r.below(kind < 4 ? 40 : 6);
    for (size_t i = 0; i < run; ++i) {
      uint32_t u;
      if (kind < 3) {
        u = r.below(8) == 0 ? 0x0A : r.in(0x20, 0x7E);
      } else if (kind < 6) {
        u = r.pick(hangul);
      } else if (kind < 7) {
        u = r.pick(hanja);
      } else if (kind < 8) {
        u = r.in(0xC0, 0xFF);  // Latin-1 letters: few in KS X 1001
      } else if (kind < 9) {
        u = r.pick(hangul_lacking());
      } else {
        u = r.in(0x1F600, 0x1F64F);  // outside the BMP
      }
      if (!glibc_char(u, source).empty()) points.push_back(u);
    }
  }
  return points;
}

struct expectation {
  bytes in;
  bytes out;
  size_t lacking_bytes = 0;  // source bytes of the characters the target lacks
};

// The source bytes as glibc writes them, and what the module should give:
// glibc's target bytes, "?" for each character the target lacks.
expectation expected_for(const std::string &from, const std::string &to,
                         const std::vector<uint32_t> &points) {
  expectation e;
  std::vector<uint32_t> out_points;
  for (uint32_t u : points) {
    if (glibc_char(u, to).empty()) {
      out_points.push_back('?');
      // The source bytes of one character (ISO-2022-KR: its pair).
      const bytes src = glibc_char(u, from);
      e.lacking_bytes += from == "ISO2022-KR" && src.size() > 2 ? 2 : src.size();
    } else {
      out_points.push_back(u);
    }
  }
  auto in_glibc = [](const std::vector<uint32_t> &p, const std::string &enc) {
    const std::optional<bytes> b =
        glibc_convert(glibc_encode_each(p, "UTF-32BE"), "UTF-32BE", glibc_name(enc).c_str());
    return b ? *b : bytes{};
  };
  e.in = in_glibc(points, from);
  e.out = in_glibc(out_points, to);
  return e;
}

// ISO-2022-KR puts its designator once before the first SO; glibc at the
// start of the output.
bytes comparable(const std::string &to, const bytes &b) {
  return to == "ISO2022-KR" ? without_designators(b) : b;
}

class AnyPair : public ::testing::TestWithParam<std::string> {};

TEST_P(AnyPair, ConvertsAsGlibcInOneCallAndInPieces) {
  const std::string pair = GetParam();
  const std::string from = source_of(pair), to = target_of(pair);
  const module_file &m = module_in(ICV_BUILD_MODULE_DIR, pair);
  ASSERT_TRUE(m.ok()) << m.error();
  for (uint64_t seed : {1, 2, 3}) {
    const expectation e = expected_for(from, to, text_points(from, seed, 3000));
    ASSERT_FALSE(e.out.empty()) << pair << ": glibc wrote nothing";
    module_converter one(m, pair, 0);
    const call_result r = one.convert(e.in, ample_room(e.in.size()));
    ASSERT_NE(r.result, failed) << pair << " errno " << r.err;
    EXPECT_EQ(r.result, e.lacking_bytes) << pair;
    const call_result f = one.flush(64);
    ASSERT_EQ(comparable(to, cat(r.out, f.out)), comparable(to, e.out)) << pair << " seed " << seed;
    module_converter pieces(m, pair, 0);
    sizes g(static_cast<uint32_t>(seed));
    const stream s = run_stream(pieces.cd(), m->iconv, e.in, pieces.traits(), random_pick{g});
    ASSERT_EQ(s.final_err, 0) << pair;
    ASSERT_EQ(s.out, cat(r.out, f.out)) << pair << " in pieces, seed " << seed;
  }
}

// Any of the names of the two encodings, in any case, opens the pair's
// module through the host library.
TEST_P(AnyPair, OpensByEveryName) {
  const std::string pair = GetParam();
  const std::string from = source_of(pair), to = target_of(pair);
  auto lower = [](std::string s) {
    for (char &c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
  };
  for (const std::string &f : {from, lower(from)})
    for (const std::string &t : {to, lower(to)}) {
      icv_host_t *h = icv_host_open(t.c_str(), f.c_str(), 0, ICV_BUILD_MODULE_DIR);
      ASSERT_NE(h, nullptr) << f << " -> " << t << ": " << icv_host_last_error();
      const bytes letter = glibc_char('A', from);
      const char *in = reinterpret_cast<const char *>(letter.data());
      size_t in_left = letter.size();
      char buf[16];
      char *out = buf;
      size_t out_left = sizeof buf;
      EXPECT_NE(icv_host_convert(h, &in, &in_left, &out, &out_left), static_cast<size_t>(-1));
      EXPECT_EQ(in_left, 0u);
      icv_host_close(h);
    }
}

std::string case_name(const ::testing::TestParamInfo<std::string> &p) {
  std::string name;
  for (char c : p.param) name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
  return name;
}

INSTANTIATE_TEST_SUITE_P(Registry, AnyPair, ::testing::ValuesIn(module_list(ICV_MODULE_PAIRS)),
                         case_name);

}  // namespace
}  // namespace icv::test
