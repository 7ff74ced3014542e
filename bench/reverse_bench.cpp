// SPDX-License-Identifier: MIT
// The ISO2022-KR@UCS-2BE module (loaded from the build tree) against
// glibc's iconv(3) and ICU's ucnv_convertEx, on the Korean and ASCII
// corpora as glibc writes them in ISO-2022-KR. Before anything is timed,
// each converter's output must be the UCS-2BE corpus itself.
#include "reverse_bench.hpp"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "corpus.hpp"
#include "peer_calls.hpp"

namespace icv::bench {
namespace {

bool g_reverse_failed = false;

const icv::test::module_file &module() {
  return build_module("ISO2022-KR@UCS-2BE");
}

// A corpus in ISO-2022-KR: the UCS-2BE corpus of `kind` as glibc writes it.
struct reverse_corpus {
  std::string ucs2be;  // what every converter must give back
  std::string iso2022kr;
  std::string check_error;
};

std::map<corpus_kind, reverse_corpus> &corpora() {
  static std::map<corpus_kind, reverse_corpus> m;
  return m;
}

// The converters of one benchmark.
struct decoders : converters {
  decoders() : converters(module(), "ISO-2022-KR", "UCS-2BE", "ISO-2022-KR", "UTF-16BE") {}
};

std::size_t out_capacity(const reverse_corpus &c) {
  return 2 * c.iso2022kr.size() + 64;
}

void check(corpus_kind kind, reverse_corpus &c) {
  const std::string what = "reverse " + std::string(corpus_name(kind));
  const std::string problem = module_problem(module());
  if (!problem.empty()) {
    c.check_error = "cannot load the module: " + problem;
  } else if (c.iso2022kr.empty()) {
    c.check_error = "glibc cannot write the corpus in ISO-2022-KR";
  } else {
    decoders d;
    const char *corrupt = std::getenv("ICV_BENCH_CORRUPT");
    const bool flip = corrupt != nullptr && std::strcmp(corrupt, "1") == 0;
    c.check_error = check_peers(d, c.iso2022kr, out_capacity(c), c.ucs2be, "input",
                                [flip](peer p, std::string got) {
                                  if (flip && is_module(p) && !got.empty())
                                    got[got.size() / 2] ^= 0x01;
                                  return got;
                                });
  }
  if (c.check_error.empty()) {
    std::fprintf(
        stderr,
        "check %s: ok (%zu bytes in; module (both paths) = glibc = ICU = the UCS-2BE text)\n",
        what.c_str(), c.iso2022kr.size());
  } else {
    g_reverse_failed = true;
    std::fprintf(stderr, "check %s: MISMATCH: %s\n", what.c_str(), c.check_error.c_str());
  }
}

void bm_reverse(benchmark::State &state, corpus_kind kind, peer p) {
  const reverse_corpus &c = corpora().at(kind);
  if (!c.check_error.empty()) {
    g_reverse_failed = true;
    state.SkipWithError(("output check failed: " + c.check_error).c_str());
    return;
  }
  decoders d;
  // The reused converters must still give the text back.
  if (!time_peer(
          state, d, p, c.iso2022kr, out_capacity(c), c.ucs2be,
          [](peer, std::string got) { return got; }, std::string(corpus_name(kind)) + "/"))
    g_reverse_failed = true;
}

}  // namespace

void prepare_reverse_corpora(std::size_t bytes) {
  for (corpus_kind k : {corpus_kind::korean, corpus_kind::ascii, corpus_kind::runs}) {
    reverse_corpus c;
    c.ucs2be = make_corpus(k, bytes);
    c.iso2022kr = glibc_text("ISO-2022-KR", "UCS-2BE", c.ucs2be);
    check(k, c);
    corpora().emplace(k, std::move(c));
  }
}

void register_reverse_benchmarks() {
  for (corpus_kind k : {corpus_kind::korean, corpus_kind::ascii, corpus_kind::runs}) {
    for (peer p : {peer::glibc, peer::icu, peer::module, peer::module_descriptors}) {
      const std::string name = "reverse/" + std::string(corpus_name(k)) + "/" + peer_name(p);
      benchmark::RegisterBenchmark(name.c_str(), bm_reverse, k, p)
          ->Unit(benchmark::kMicrosecond)
          ->UseRealTime();
    }
  }
}

bool reverse_benchmarks_failed() {
  return g_reverse_failed;
}

}  // namespace icv::bench
