// SPDX-License-Identifier: MIT
// The ISO2022-KR@UCS-2BE module (loaded from the build tree) against
// glibc's iconv(3) and ICU's ucnv_convertEx, on the Korean and ASCII
// corpora as glibc writes them in ISO-2022-KR. Before anything is timed,
// each converter's output must be the UCS-2BE corpus itself.
#include "reverse_bench.hpp"

#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <iconv.h>
#include <unicode/ucnv.h>

#include <cerrno>
#include <chrono>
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

// The module file, as a host loads it.
struct reverse_module {
  void *handle = nullptr;
  void *(*open)(const void *) = nullptr;
  iconv_fn iconv = nullptr;
  iconv_fn generic = nullptr;  // _generic_iconv: the loop through the descriptors
  void (*close)(void *) = nullptr;
  std::string error;

  reverse_module() {
    handle = dlopen(ICV_BUILD_MODULE_DIR "/ISO2022-KR@UCS-2BE.so", RTLD_NOW | RTLD_LOCAL);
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

reverse_module &module() {
  static reverse_module m;
  return m;
}

// A corpus in ISO-2022-KR: the UCS-2BE corpus of `kind` as glibc writes it.
struct reverse_corpus {
  std::string ucs2be;  // what every converter must give back
  std::string iso2022kr;
  std::string check_error;
};

std::string to_iso2022kr(const std::string &ucs2be) {
  iconv_t cd = iconv_open("ISO-2022-KR", "UCS-2BE");
  if (cd == reinterpret_cast<iconv_t>(-1)) return {};
  std::string out(4 * ucs2be.size() + 64, '\0');
  const long n = glibc_run(cd, ucs2be, out.data(), out.size());
  iconv_close(cd);
  out.resize(n < 0 ? 0 : static_cast<std::size_t>(n));
  return out;
}

std::map<corpus_kind, reverse_corpus> &corpora() {
  static std::map<corpus_kind, reverse_corpus> m;
  return m;
}

// module_descriptors: the same module's converter through _generic_iconv,
// the loop through the descriptors that the module ran before it had a
// pair of its own.
enum class peer { glibc, icu, module, module_descriptors };
constexpr const char *peer_name(peer p) {
  return p == peer::glibc                ? "glibc"
         : p == peer::icu                ? "icu"
         : p == peer::module_descriptors ? "module_descriptors"
                                         : "module";
}

// Rates of this run, for the module's ratio counters.
std::map<std::string, double> &rates() {
  static std::map<std::string, double> m;
  return m;
}

// The converters of one benchmark, each in its initial state.
struct decoders {
  void *cd = reinterpret_cast<void *>(-1);
  iconv_t g = iconv_open("UCS-2BE", "ISO-2022-KR");
  UConverter *icu_source = nullptr;  // ISO-2022-KR
  UConverter *icu_target = nullptr;  // UTF-16BE
  decoders() {
    if (module().ok()) cd = module().open(nullptr);
    UErrorCode status = U_ZERO_ERROR;
    icu_source = ucnv_open("ISO-2022-KR", &status);
    icu_target = ucnv_open("UTF-16BE", &status);
    if (U_FAILURE(status)) icu_source = icu_target = nullptr;
  }
  ~decoders() {
    if (cd != reinterpret_cast<void *>(-1)) module().close(cd);
    if (g != reinterpret_cast<iconv_t>(-1)) iconv_close(g);
    if (icu_source != nullptr) ucnv_close(icu_source);
    if (icu_target != nullptr) ucnv_close(icu_target);
  }
  decoders(const decoders &) = delete;
  decoders &operator=(const decoders &) = delete;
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
        return module_run(module().generic, cd, in, out, cap);
      case peer::module:
        break;
    }
    return module_run(module().iconv, cd, in, out, cap);
  }
};

void check(corpus_kind kind, reverse_corpus &c) {
  const std::string what = "reverse " + std::string(corpus_name(kind));
  if (!module().ok()) {
    c.check_error = "cannot load the module: " + module().error;
  } else if (c.iso2022kr.empty()) {
    c.check_error = "glibc cannot write the corpus in ISO-2022-KR";
  } else {
    decoders d;
    std::vector<char> out(2 * c.iso2022kr.size() + 64);
    const char *corrupt = std::getenv("ICV_BENCH_CORRUPT");
    for (peer p : {peer::module, peer::module_descriptors, peer::glibc, peer::icu}) {
      const long n = d.ok() ? d.run(p, c.iso2022kr, out.data(), out.size()) : -1;
      if (n < 0) {
        c.check_error = std::string(peer_name(p)) + " fails to convert";
        break;
      }
      std::string got(out.data(), static_cast<std::size_t>(n));
      if (p != peer::glibc && p != peer::icu && corrupt != nullptr &&
          std::strcmp(corrupt, "1") == 0 && n > 0)
        got[got.size() / 2] ^= 0x01;
      if (got != c.ucs2be) {
        std::size_t at = 0;
        while (at < got.size() && at < c.ucs2be.size() && got[at] == c.ucs2be[at]) ++at;
        c.check_error =
            std::string(peer_name(p)) + " != input: first difference at byte " + std::to_string(at);
        break;
      }
    }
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
  std::vector<char> out(2 * c.iso2022kr.size() + 64);
  long n = -1;
  const auto t0 = std::chrono::steady_clock::now();
  for (auto _ : state) {
    n = d.run(p, c.iso2022kr, out.data(), out.size());
    if (n < 0) break;
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  // The reused converters must still give the text back.
  if (n < 0 || std::string_view(out.data(), static_cast<std::size_t>(n)) != c.ucs2be) {
    g_reverse_failed = true;
    state.SkipWithError("a reused converter wrote other bytes than a new one");
    return;
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  const auto bytes = static_cast<double>(c.iso2022kr.size());
  state.SetBytesProcessed(static_cast<int64_t>(bytes) * state.iterations());
  // The module's ratio to each peer, timed before it in this run.
  const std::string group = std::string(corpus_name(kind)) + "/";
  if (seconds > 0)
    rates()[group + peer_name(p)] = bytes * static_cast<double>(state.iterations()) / seconds;
  if (p == peer::module) {
    for (peer other : {peer::glibc, peer::icu}) {
      const auto it = rates().find(group + peer_name(other));
      if (it != rates().end() && it->second > 0)
        state.counters[std::string("vs_") + peer_name(other)] =
            rates()[group + "module"] / it->second;
    }
  }
  state.SetLabel(std::to_string(c.iso2022kr.size()) + " B in");
}

}  // namespace

void prepare_reverse_corpora(std::size_t bytes) {
  for (corpus_kind k : {corpus_kind::korean, corpus_kind::ascii}) {
    reverse_corpus c;
    c.ucs2be = make_corpus(k, bytes);
    c.iso2022kr = to_iso2022kr(c.ucs2be);
    check(k, c);
    corpora().emplace(k, std::move(c));
  }
}

void register_reverse_benchmarks() {
  for (corpus_kind k : {corpus_kind::korean, corpus_kind::ascii}) {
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
