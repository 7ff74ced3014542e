// SPDX-License-Identifier: MIT
// What the modules do on the machine this runs on, for sse2_machine_test.sh,
// which runs it natively and on an emulated CPU without AVX2 and compares.
//
//   sse2_machine_probe MODULE_DIR SAMPLE_UCS2BE OUT_DIR
//
// Prints "kernel: NAME", the kernel the directly compiled pairs pick here
// (best_kernel(), which their conversion calls ask), then converts two
// UCS-2BE texts, the sample file and runs of ASCII and Hangul long enough
// for the wide steps, through the module files (UCS-2BE and UTF-8, EUC-KR,
// UTF-16LE to ISO-2022-KR and back) and through the linked-in UCS-2BE ->
// ISO-2022-KR pair, writing each output to OUT_DIR/<text>.<pair>. Exits 1
// when a module does not load or convert, when the linked-in pair and the
// module file differ, or when the runs text does not come back whole.
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>

#include "icv/icv_module.h"
#include "kernel_variant.hpp"
#include "module_loader.hpp"

namespace {

using icv::test::iconv_fn;

bool g_failed = false;

void problem(const std::string &what) {
  std::fprintf(stderr, "sse2_machine_probe: %s\n", what.c_str());
  g_failed = true;
}

// All of `in` through a fresh converter of `open`/`fn`/`close`, flushed;
// false when a call fails.
bool convert(void *(*open)(const void *), iconv_fn fn, void (*close)(void *), const std::string &in,
             std::string *out) {
  void *cd = open(nullptr);
  if (cd == reinterpret_cast<void *>(-1)) return false;
  std::string buf(4 * in.size() + 64, '\0');
  const char *ip = in.data();
  std::size_t il = in.size();
  char *op = buf.data();
  std::size_t ol = buf.size();
  const bool ok = fn(cd, &ip, &il, &op, &ol) != static_cast<std::size_t>(-1) && il == 0 &&
                  fn(cd, nullptr, nullptr, &op, &ol) != static_cast<std::size_t>(-1);
  close(cd);
  buf.resize(buf.size() - ol);
  *out = std::move(buf);
  return ok;
}

void put_unit(std::string *s, unsigned u) {
  s->push_back(static_cast<char>(u >> 8));
  s->push_back(static_cast<char>(u & 0xFF));
}

// Runs of 1 to 70 characters, ASCII and KS X 1001 Hangul by turns.
std::string runs_text() {
  static const unsigned hangul[] = {0xAC00, 0xB098, 0xB2E4, 0xB77C, 0xB9C8, 0xBC14, 0xC0AC,
                                    0xC544, 0xC790, 0xCC28, 0xCE74, 0xD0C0, 0xD30C, 0xD558,
                                    0xD55C, 0xAD6D, 0xC5B4, 0xD14D, 0xC2A4, 0xD2B8};
  std::string s;
  unsigned seed = 7;
  for (int run = 0; run < 400; ++run) {
    seed = seed * 1103515245u + 12345u;
    const unsigned len = 1 + (seed >> 16) % 70;
    for (unsigned i = 0; i < len; ++i) {
      if (run % 2 == 0)
        put_unit(&s, i % 31 == 30 ? 0x0A : 0x21 + (seed + i) % 0x5E);
      else
        put_unit(&s, hangul[(seed + 3 * i) % (sizeof hangul / sizeof hangul[0])]);
    }
  }
  return s;
}

bool write_file(const std::string &path, const std::string &bytes) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(f);
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s MODULE_DIR SAMPLE_UCS2BE OUT_DIR\n", argv[0]);
    return 2;
  }
  const std::string dir = argv[1];
  const std::string out_dir = argv[3];
  std::ifstream sample_file(argv[2], std::ios::binary);
  const std::string sample((std::istreambuf_iterator<char>(sample_file)),
                           std::istreambuf_iterator<char>());
  if (!sample_file || sample.empty()) {
    std::fprintf(stderr, "sse2_machine_probe: cannot read %s\n", argv[2]);
    return 2;
  }
  if (mkdir(out_dir.c_str(), 0755) != 0 && errno != EEXIST) {
    std::fprintf(stderr, "sse2_machine_probe: mkdir %s: %s\n", out_dir.c_str(),
                 std::strerror(errno));
    return 2;
  }

  std::printf("kernel: %s\n", icv::engine::kernel_name(icv::engine::best_kernel()));

  // Through module file `pair`, written to OUT_DIR/<name>.<pair>.
  auto through = [&](const std::string &name, const std::string &pair, const std::string &in) {
    const icv::test::module_file &m = icv::test::module_in(dir, pair);
    std::string out;
    if (!m.ok()) {
      problem(m.error());
    } else if (!convert(m->open, m->iconv, m->close, in, &out)) {
      problem(name + " through " + pair + ": conversion fails: " + std::strerror(errno));
    } else if (!write_file(out_dir + "/" + name + "." + pair, out)) {
      problem("cannot write " + out_dir + "/" + name + "." + pair);
    }
    return out;
  };

  const std::string runs = runs_text();
  for (const auto &[name, text] : {std::pair{"sample", sample}, std::pair{"runs", runs}}) {
    const std::string iso = through(name, "UCS-2BE@ISO2022-KR", text);
    std::string linked;
    if (!convert(_icv_open, _icv_iconv, _icv_close, text, &linked) || linked != iso)
      problem(std::string(name) + ": the linked-in pair and the module file differ");
    const std::string ucs = through(name, "ISO2022-KR@UCS-2BE", iso);
    // The sample has characters ISO-2022-KR lacks; the runs text must come
    // back whole.
    const bool whole = std::string(name) == "runs";
    if (whole && ucs != text) problem("runs: UCS-2BE -> ISO-2022-KR -> UCS-2BE changes the text");
    for (const char *other : {"UTF-8", "EUC-KR", "UTF-16LE"}) {
      const std::string there = through(name, std::string("ISO2022-KR@") + other, iso);
      const std::string back = through(name, std::string(other) + "@ISO2022-KR", there);
      if (whole && back != iso)
        problem(std::string("runs: ISO-2022-KR -> ") + other + " -> ISO-2022-KR changes it");
    }
  }
  return g_failed ? 1 : 0;
}
