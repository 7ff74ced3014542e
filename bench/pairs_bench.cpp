// SPDX-License-Identifier: MIT
// The modules of the other pairs with ISO-2022-KR (loaded from the build
// tree, as a host loads them) against glibc's iconv(3) and ICU's
// ucnv_convertEx, on the Korean and ASCII corpora in the pair's source
// encoding. Before anything is timed, each converter's output must be the
// corpus in the target encoding. The module is also timed through
// _generic_iconv, the loop through the descriptors it ran before it had a
// pair of its own.
//
// ISO-2022-KR output is compared without its designator: the module
// writes ESC $ ) C just before the first SO, glibc and ICU at the very
// start. UTF-16 is read with a leading mark and written big-endian without one
// (as the module writes it); glibc and ICU write a mark, which the check
// takes off their output.
#include "pairs_bench.hpp"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "corpus.hpp"
#include "peer_calls.hpp"

namespace icv::bench {
namespace {

bool g_pairs_failed = false;

constexpr const char *other_encodings[] = {"UTF-8", "EUC-KR", "UTF-16", "UTF-16BE", "UTF-16LE"};

struct pair_names {
  std::string from, to;  // registry names, as in the module file's name
  std::string id() const { return from + "->" + to; }
};

std::vector<pair_names> all_pairs() {
  std::vector<pair_names> v;
  for (const char *e : other_encodings) {
    v.push_back({e, "ISO2022-KR"});
    v.push_back({"ISO2022-KR", e});
  }
  // The Korean code pages with the Unicode forms users convert them to.
  for (const char *k : {"EUC-KR", "CP949"}) {
    for (const char *e : {"UTF-8", "UTF-16LE"}) {
      v.push_back({k, e});
      v.push_back({e, k});
    }
  }
  return v;
}

// glibc's and ICU's name of a registry encoding.
std::string peer_encoding(const std::string &name) {
  return name == "ISO2022-KR" ? "ISO-2022-KR" : name;
}

// ICU's: its "CP949" is IBM's code page, Windows' is "windows-949-2000".
std::string icu_encoding(const std::string &name) {
  return name == "CP949" ? "windows-949-2000" : peer_encoding(name);
}

const icv::test::module_file &module_of(const pair_names &p) {
  return build_module(p.from + "@" + p.to);
}

std::string swap_pairs(std::string s) {
  for (std::size_t i = 0; i + 1 < s.size(); i += 2) std::swap(s[i], s[i + 1]);
  return s;
}

// The UCS-2BE text in a registry encoding: UTF-16 forms by hand (with a
// mark when `as_input`), the others as glibc writes them.
std::string in_encoding(const std::string &ucs2be, const std::string &name, bool as_input) {
  if (name == "UTF-16BE") return ucs2be;
  if (name == "UTF-16LE") return swap_pairs(ucs2be);
  if (name == "UTF-16") return as_input ? std::string("\xFE\xFF", 2) + ucs2be : ucs2be;
  return glibc_text(peer_encoding(name).c_str(), "UCS-2BE", ucs2be);
}

// A peer's UTF-16 output as the module writes it: big-endian, no mark.
std::string without_mark(std::string s) {
  if (s.size() >= 2 && s[0] == '\xFE' && s[1] == '\xFF') return s.substr(2);
  if (s.size() >= 2 && s[0] == '\xFF' && s[1] == '\xFE') return swap_pairs(s.substr(2));
  return s;
}

// A converter's output in the form the check compares.
std::string comparable(const pair_names &p, bool peer_output, std::string s) {
  if (p.to == "UTF-16" && peer_output) return without_mark(std::move(s));
  if (p.to == "ISO2022-KR") return without_designator(std::move(s));
  return s;
}

struct pair_corpus {
  std::string in, expected, check_error;
};

std::map<std::string, pair_corpus> &corpora() {
  static std::map<std::string, pair_corpus> m;
  return m;
}

std::string key(const pair_names &p, corpus_kind k) {
  return p.id() + "/" + std::string(corpus_name(k));
}

// The converters of pair `p`.
struct pair_converters : converters {
  explicit pair_converters(const pair_names &p)
      : converters(module_of(p), peer_encoding(p.from).c_str(), peer_encoding(p.to).c_str(),
                   icu_encoding(p.from).c_str(), icu_encoding(p.to).c_str()) {}
};

// `comparable` for the check and the timed loop.
auto output_form(const pair_names &p) {
  return [&p](peer q, std::string s) {
    return comparable(p, q == peer::glibc || q == peer::icu, std::move(s));
  };
}

std::size_t out_capacity(const pair_corpus &c) {
  return 4 * c.in.size() + 64;
}

void check(const pair_names &p, corpus_kind kind, pair_corpus &c) {
  const std::string what = key(p, kind);
  const std::string problem = module_problem(module_of(p));
  if (!problem.empty()) {
    c.check_error = "cannot load the module: " + problem;
  } else if (c.in.empty() || c.expected.empty()) {
    c.check_error = "glibc cannot write the corpus";
  } else {
    pair_converters d(p);
    c.check_error = check_peers(d, c.in, out_capacity(c), c.expected, "the corpus in the target",
                                output_form(p));
  }
  if (c.check_error.empty()) {
    std::fprintf(stderr, "check %s: ok (%zu bytes in; module (both paths) = glibc = ICU)\n",
                 what.c_str(), c.in.size());
  } else {
    g_pairs_failed = true;
    std::fprintf(stderr, "check %s: MISMATCH: %s\n", what.c_str(), c.check_error.c_str());
  }
}

void bm_pair(benchmark::State &state, pair_names p, corpus_kind kind, peer q) {
  const pair_corpus &c = corpora().at(key(p, kind));
  if (!c.check_error.empty()) {
    g_pairs_failed = true;
    state.SkipWithError(("output check failed: " + c.check_error).c_str());
    return;
  }
  pair_converters d(p);
  if (!time_peer(state, d, q, c.in, out_capacity(c), c.expected, output_form(p),
                 key(p, kind) + "/"))
    g_pairs_failed = true;
}

}  // namespace

void prepare_pair_corpora(std::size_t bytes) {
  for (corpus_kind k : {corpus_kind::korean, corpus_kind::ascii, corpus_kind::runs}) {
    const std::string ucs2be = make_corpus(k, bytes);
    for (const pair_names &p : all_pairs()) {
      pair_corpus c;
      c.in = in_encoding(ucs2be, p.from, true);
      c.expected = comparable(p, false, in_encoding(ucs2be, p.to, false));
      check(p, k, c);
      corpora().emplace(key(p, k), std::move(c));
    }
  }
}

void register_pair_benchmarks() {
  for (const pair_names &p : all_pairs()) {
    for (corpus_kind k : {corpus_kind::korean, corpus_kind::ascii, corpus_kind::runs}) {
      for (peer q : {peer::glibc, peer::icu, peer::module, peer::module_descriptors}) {
        const std::string name =
            "pair/" + p.id() + "/" + std::string(corpus_name(k)) + "/" + peer_name(q);
        benchmark::RegisterBenchmark(name.c_str(), bm_pair, p, k, q)
            ->Unit(benchmark::kMicrosecond)
            ->UseRealTime();
      }
    }
  }
}

bool pair_benchmarks_failed() {
  return g_pairs_failed;
}

}  // namespace icv::bench
