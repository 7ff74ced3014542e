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
#include <dlfcn.h>
#include <iconv.h>
#include <unicode/ucnv.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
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
  return v;
}

// glibc's and ICU's name of a registry encoding.
std::string peer_encoding(const std::string &name) {
  return name == "ISO2022-KR" ? "ISO-2022-KR" : name;
}

struct module_file {
  void *handle = nullptr;
  void *(*open)(const void *) = nullptr;
  iconv_fn iconv = nullptr;
  iconv_fn generic = nullptr;
  void (*close)(void *) = nullptr;
  std::string error;

  explicit module_file(const pair_names &p) {
    const std::string path = ICV_BUILD_MODULE_DIR "/" + p.from + "@" + p.to + ".so";
    handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
      error = dlerror();
      return;
    }
    open = reinterpret_cast<void *(*)(const void *)>(dlsym(handle, "_icv_open"));
    iconv = reinterpret_cast<iconv_fn>(dlsym(handle, "_icv_iconv"));
    generic = reinterpret_cast<iconv_fn>(dlsym(handle, "_generic_iconv"));
    close = reinterpret_cast<void (*)(void *)>(dlsym(handle, "_icv_close"));
    if (open == nullptr || iconv == nullptr || generic == nullptr || close == nullptr)
      error = "missing entry point";
  }
  bool ok() const { return error.empty(); }
};

module_file &module_of(const pair_names &p) {
  static std::map<std::string, std::unique_ptr<module_file>> m;
  auto &slot = m[p.id()];
  if (!slot) slot = std::make_unique<module_file>(p);
  return *slot;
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
  iconv_t cd = iconv_open(peer_encoding(name).c_str(), "UCS-2BE");
  if (cd == reinterpret_cast<iconv_t>(-1)) return {};
  std::string out(4 * ucs2be.size() + 64, '\0');
  const long n = glibc_run(cd, ucs2be, out.data(), out.size());
  iconv_close(cd);
  out.resize(n < 0 ? 0 : static_cast<std::size_t>(n));
  return out;
}

// A peer's UTF-16 output as the module writes it: big-endian, no mark.
std::string without_mark(std::string s) {
  if (s.size() >= 2 && s[0] == '\xFE' && s[1] == '\xFF') return s.substr(2);
  if (s.size() >= 2 && s[0] == '\xFF' && s[1] == '\xFE') return swap_pairs(s.substr(2));
  return s;
}

// The text without its first ESC $ ) C.
std::string without_designator(std::string s) {
  const std::size_t at = s.find("\x1B$)C");
  if (at != std::string::npos) s.erase(at, 4);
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

enum class peer { glibc, icu, module, module_descriptors };
constexpr const char *peer_name(peer p) {
  return p == peer::glibc                ? "glibc"
         : p == peer::icu                ? "icu"
         : p == peer::module_descriptors ? "module_descriptors"
                                         : "module";
}

std::map<std::string, double> &rates() {
  static std::map<std::string, double> m;
  return m;
}

struct converters {
  const pair_names &names;
  module_file &mod;
  void *cd = reinterpret_cast<void *>(-1);
  iconv_t g;
  UConverter *icu_source = nullptr;
  UConverter *icu_target = nullptr;
  explicit converters(const pair_names &p)
      : names(p),
        mod(module_of(p)),
        g(iconv_open(peer_encoding(p.to).c_str(), peer_encoding(p.from).c_str())) {
    if (mod.ok()) cd = mod.open(nullptr);
    UErrorCode status = U_ZERO_ERROR;
    icu_source = ucnv_open(peer_encoding(p.from).c_str(), &status);
    icu_target = ucnv_open(peer_encoding(p.to).c_str(), &status);
    if (U_FAILURE(status)) {
      if (icu_source != nullptr) ucnv_close(icu_source);
      if (icu_target != nullptr) ucnv_close(icu_target);
      icu_source = icu_target = nullptr;
    }
  }
  ~converters() {
    if (cd != reinterpret_cast<void *>(-1)) mod.close(cd);
    if (g != reinterpret_cast<iconv_t>(-1)) iconv_close(g);
    if (icu_source != nullptr) ucnv_close(icu_source);
    if (icu_target != nullptr) ucnv_close(icu_target);
  }
  converters(const converters &) = delete;
  converters &operator=(const converters &) = delete;
  bool ok() const {
    return cd != reinterpret_cast<void *>(-1) && g != reinterpret_cast<iconv_t>(-1) &&
           icu_source != nullptr;
  }
  long run(peer p, std::string_view in, char *out, std::size_t cap) {
    switch (p) {
      case peer::glibc:
        return glibc_run(g, in, out, cap);
      case peer::icu:
        return icu_run(icu_target, icu_source, in, out, cap);
      case peer::module_descriptors:
        return module_run(mod.generic, cd, in, out, cap);
      case peer::module:
        break;
    }
    return module_run(mod.iconv, cd, in, out, cap);
  }
};

std::size_t out_capacity(const pair_corpus &c) {
  return 4 * c.in.size() + 64;
}

void check(const pair_names &p, corpus_kind kind, pair_corpus &c) {
  const std::string what = key(p, kind);
  if (!module_of(p).ok()) {
    c.check_error = "cannot load the module: " + module_of(p).error;
  } else if (c.in.empty() || c.expected.empty()) {
    c.check_error = "glibc cannot write the corpus";
  } else {
    converters d(p);
    std::vector<char> out(out_capacity(c));
    for (peer q : {peer::module, peer::module_descriptors, peer::glibc, peer::icu}) {
      const long n = d.ok() ? d.run(q, c.in, out.data(), out.size()) : -1;
      if (n < 0) {
        c.check_error = std::string(peer_name(q)) + " fails to convert";
        break;
      }
      std::string got(out.data(), static_cast<std::size_t>(n));
      got = comparable(p, q == peer::glibc || q == peer::icu, std::move(got));
      if (got != c.expected) {
        std::size_t at = 0;
        while (at < got.size() && at < c.expected.size() && got[at] == c.expected[at]) ++at;
        c.check_error = std::string(peer_name(q)) +
                        " != the corpus in the target: first difference at byte " +
                        std::to_string(at);
        break;
      }
    }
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
  converters d(p);
  std::vector<char> out(out_capacity(c));
  long n = -1;
  const auto t0 = std::chrono::steady_clock::now();
  for (auto _ : state) {
    n = d.run(q, c.in, out.data(), out.size());
    if (n < 0) break;
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  std::string got = n < 0 ? std::string() : std::string(out.data(), static_cast<std::size_t>(n));
  got = comparable(p, q == peer::glibc || q == peer::icu, std::move(got));
  if (n < 0 || got != c.expected) {
    g_pairs_failed = true;
    state.SkipWithError("a reused converter wrote other bytes than a new one");
    return;
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  const auto bytes = static_cast<double>(c.in.size());
  state.SetBytesProcessed(static_cast<int64_t>(bytes) * state.iterations());
  const std::string group = key(p, kind) + "/";
  if (seconds > 0)
    rates()[group + peer_name(q)] = bytes * static_cast<double>(state.iterations()) / seconds;
  if (q == peer::module) {
    for (peer other : {peer::glibc, peer::icu}) {
      const auto it = rates().find(group + peer_name(other));
      if (it != rates().end() && it->second > 0)
        state.counters[std::string("vs_") + peer_name(other)] =
            rates()[group + "module"] / it->second;
    }
  }
  state.SetLabel(std::to_string(c.in.size()) + " B in");
}

}  // namespace

void prepare_pair_corpora(std::size_t bytes) {
  for (corpus_kind k : {corpus_kind::korean, corpus_kind::ascii}) {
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
    for (corpus_kind k : {corpus_kind::korean, corpus_kind::ascii}) {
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
