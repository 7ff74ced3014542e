// SPDX-License-Identifier: MIT
// Each kernel of one directly compiled pair's run loop (the build names the
// pair, as for its kernel test: ICV_PAIR_FROM, ICV_PAIR_TO and the glibc
// name of the source, ICV_PAIR_FROM_NAME), timed on the Korean, ASCII and
// runs corpora in the source encoding (written by glibc's iconv), and on
// Korean text with 10% and 1% characters ISO-2022-KR lacks where the source
// can write them. Before anything is timed, every kernel's output must be
// the generic kernel's. The kernels take turns, round after round, and
// each one's best round is printed, so that a busy moment of a shared
// machine hits them alike.
//
//   kernel_bench_FROM_TO [--rounds=N] [--flags=hex|drop|translit|N]
//                        [--translit=LIBRARY] [--kernel=NAME] [--corpus=NAME]
//                        (default 20 rounds, no flags: "?" for what the
//                        target lacks; an engine linked into a program
//                        finds no transliteration library by itself)
//   ICV_BENCH_BYTES=N   corpus size in UCS-2BE bytes (default 4 MiB)
#include <dlfcn.h>
#include <iconv.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "corpus.hpp"
#include "icv/generic_iconv.h"
#include "icv/icv_module.h"
#include "kernel_variant.hpp"
#include "pair_call.hpp"

extern "C" const encoding_desc ICV_PAIR_FROM;
extern "C" const encoding_desc ICV_PAIR_TO;

namespace {

using icv::bench::corpus_kind;
using icv::engine::kernel_variant;

bool g_failed = false;
uint32_t g_flags = 0;
generic_transliterate_fn g_translit = nullptr;

std::string glibc_text(const char *to, const std::string &ucs2be) {
  iconv_t cd = iconv_open(to, "UCS-2BE");
  if (cd == reinterpret_cast<iconv_t>(-1)) return {};
  std::string out(4 * ucs2be.size() + 64, '\0');
  char *in = const_cast<char *>(ucs2be.data());
  size_t in_left = ucs2be.size();
  char *o = out.data();
  size_t o_left = out.size();
  const size_t r = iconv(cd, &in, &in_left, &o, &o_left);
  iconv(cd, nullptr, nullptr, &o, &o_left);
  iconv_close(cd);
  if (r == static_cast<size_t>(-1)) return {};
  out.resize(out.size() - o_left);
  return out;
}

// The whole text through the kernel `v` and a flush; the output's length,
// or -1.
long convert(kernel_variant v, const std::string &in, std::vector<char> &out) {
  void *cd = _icv_open_attr(static_cast<int>(g_flags), nullptr);
  if (cd == reinterpret_cast<void *>(-1)) return -1;
  auto *st = static_cast<generic_iconv_state *>(cd);
  if (g_translit != nullptr) {
    st->translit_lib = nullptr;  // the program's own handle, not closed with the converter
    st->transliterate_fn = g_translit;
  }
  const char *ip = in.data();
  size_t il = in.size();
  char *op = out.data();
  size_t ol = out.size();
  const icv::engine::kernel_choice k(v);
  long n = -1;
  if (icv::engine::pair_call<&ICV_PAIR_FROM, &ICV_PAIR_TO>(k, st, &ip, &il, &op, &ol) !=
          static_cast<size_t>(-1) &&
      icv::engine::pair_call<&ICV_PAIR_FROM, &ICV_PAIR_TO>(k, st, nullptr, nullptr, &op, &ol) !=
          static_cast<size_t>(-1) &&
      il == 0)
    n = static_cast<long>(op - out.data());
  _icv_close(cd);
  return n;
}

struct corpus {
  std::string name;
  std::string text;
  std::string expected;  // the generic kernel's output
  std::string error;
};

// The mixed corpus (10% lacking) with nine in ten of its lacking characters
// put back to ones the target has: 1%.
std::string one_in_ten_lacking(std::string ucs2be) {
  size_t seen = 0;
  for (size_t i = 0; i + 1 < ucs2be.size(); i += 2) {
    const char16_t c = static_cast<char16_t>((static_cast<unsigned char>(ucs2be[i]) << 8) |
                                             static_cast<unsigned char>(ucs2be[i + 1]));
    if (icv::bench::iso2022kr_has(c) || seen++ % 10 == 0) continue;
    // A KS X 1001 syllable for a syllable (가 개 거 ...), a-z for a letter.
    const auto put = static_cast<char16_t>(c >= 0xAC00 ? 0xAC00 + (c % 7) * 0x1C : 'a' + c % 26);
    ucs2be[i] = static_cast<char>(put >> 8);
    ucs2be[i + 1] = static_cast<char>(put & 0xFF);
  }
  return ucs2be;
}

const char *const corpus_names[] = {"korean", "ascii", "runs", "lack10", "lack1"};

std::string ucs2be_corpus(const std::string &name, size_t bytes) {
  using icv::bench::make_corpus;
  if (name == "lack10") return make_corpus(corpus_kind::mixed, bytes);
  if (name == "lack1") return one_in_ten_lacking(make_corpus(corpus_kind::mixed, bytes));
  return make_corpus(*icv::bench::parse_corpus_kind(name), bytes);
}

std::vector<corpus> &corpora() {
  static std::vector<corpus> v;
  return v;
}

void prepare(size_t bytes) {
  for (const std::string name : corpus_names) {
    corpus c;
    c.name = name;
    c.text = glibc_text(ICV_PAIR_FROM_NAME, ucs2be_corpus(name, bytes));
    // (A source without characters the target lacks has no such corpus.)
    if (c.text.empty() && name.rfind("lack", 0) == 0) continue;
    std::vector<char> out(4 * c.text.size() + 64);
    const long n = convert(kernel_variant::generic, c.text, out);
    if (c.text.empty()) {
      c.error = "glibc cannot write the corpus in " ICV_PAIR_FROM_NAME;
    } else if (n < 0) {
      c.error = "the generic kernel does not convert it whole";
    } else {
      c.expected.assign(out.data(), static_cast<size_t>(n));
      for (kernel_variant v : icv::engine::all_kernel_variants) {
        if (!icv::engine::kernel_available(v)) continue;
        const long m = convert(v, c.text, out);
        if (m != n || c.expected.compare(0, c.expected.size(), out.data(), static_cast<size_t>(n)))
          c.error += std::string(icv::engine::kernel_name(v)) + " differs from generic; ";
      }
    }
    if (!c.error.empty()) {
      g_failed = true;
      std::fprintf(stderr, "check %s: MISMATCH: %s\n", name.c_str(), c.error.c_str());
    }
    corpora().push_back(std::move(c));
  }
}

// Seconds of one conversion of `c` through `v`; a negative value when its
// output is not what the check saw.
double time_once(kernel_variant v, const corpus &c, std::vector<char> &out) {
  const auto t0 = std::chrono::steady_clock::now();
  const long n = convert(v, c.text, out);
  const std::chrono::duration<double> d = std::chrono::steady_clock::now() - t0;
  return n == static_cast<long>(c.expected.size()) ? d.count() : -1;
}

}  // namespace

int main(int argc, char **argv) {
  size_t bytes = size_t{4} << 20;
  if (const char *env = std::getenv("ICV_BENCH_BYTES")) bytes = std::strtoull(env, nullptr, 10);
  int rounds = 20;
  std::string only;         // one kernel's name, else all
  std::string only_corpus;  // one corpus, else all
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a.rfind("--rounds=", 0) == 0) {
      rounds = std::atoi(a.c_str() + 9);
    } else if (a.rfind("--flags=", 0) == 0) {
      const std::string f = a.substr(8);
      g_flags = f == "hex"        ? GENERIC_NON_ID_TO_HEX
                : f == "drop"     ? GENERIC_NON_ID_DROP
                : f == "translit" ? GENERIC_NON_ID_TRANSLIT
                                  : static_cast<uint32_t>(std::strtoul(f.c_str(), nullptr, 0));
    } else if (a.rfind("--corpus=", 0) == 0) {
      only_corpus = a.substr(9);
    } else if (a.rfind("--kernel=", 0) == 0) {
      only = a.substr(9);
    } else if (a.rfind("--translit=", 0) == 0) {
      void *lib = dlopen(a.c_str() + 11, RTLD_NOW | RTLD_LOCAL);
      void *entry = lib != nullptr ? dlsym(lib, "transliterate") : nullptr;
      if (entry == nullptr) {
        std::fprintf(stderr, "%s: no transliterate in %s\n", argv[0], a.c_str() + 11);
        return 2;
      }
      g_translit = reinterpret_cast<generic_transliterate_fn>(entry);
    } else {
      std::fprintf(stderr, "usage: %s [--rounds=N] [--flags=hex|drop|translit|N] [--translit=LIB]\n"
                   "       [--kernel=NAME] [--corpus=NAME]\n",
                   argv[0]);
      return 2;
    }
  }
  prepare(bytes);
  std::printf(
      "%s, flags 0x%x, %d rounds, the kernels in turn; MB/s of the best round (10^6 input bytes)\n",
      ICV_PAIR_NAME, g_flags, rounds);
  for (const corpus &c : corpora()) {
    if (!c.error.empty() || (!only_corpus.empty() && c.name != only_corpus)) continue;
    std::vector<char> out(c.expected.size() + 64);
    std::map<kernel_variant, double> best;
    for (int r = 0; r < rounds; ++r) {
      for (kernel_variant v : icv::engine::all_kernel_variants) {
        if (!icv::engine::kernel_available(v)) continue;
        if (!only.empty() && only != icv::engine::kernel_name(v)) continue;
        const double t = time_once(v, c, out);
        if (t < 0) {
          std::fprintf(stderr, "%s: the %s kernel's output changed\n", ICV_PAIR_NAME,
                       icv::engine::kernel_name(v));
          return 1;
        }
        if (best.count(v) == 0 || t < best[v]) best[v] = t;
      }
    }
    std::printf("%-8s", c.name.c_str());
    for (const auto &[v, t] : best)
      std::printf("  %s %.0f", icv::engine::kernel_name(v), static_cast<double>(c.text.size()) / t / 1e6);
    std::printf("\n");
  }
  return g_failed ? 1 : 0;
}
