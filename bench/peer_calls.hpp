// SPDX-License-Identifier: MIT
// What the benchmarks of the module files share: one whole conversion and
// its flush through each peer they time (a module's entry point, glibc's
// iconv(3) and ICU's ucnv_convertEx; each returns the bytes written, or -1
// when the conversion failed), the converters of one benchmark, the timed
// loop, the output check and the module's ratio to each peer.
#pragma once

#include <benchmark/benchmark.h>
#include <iconv.h>
#include <unicode/ucnv.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "icv/generic_iconv.h"
#include "module_loader.hpp"

namespace icv::bench {

using iconv_fn = icv::test::iconv_fn;

// _generic_iconv's own type: calling it through iconv_fn (a void * state)
// would call a function through a pointer of another type.
using generic_fn = std::size_t (*)(generic_iconv_state *, const char **, std::size_t *, char **,
                                   std::size_t *);

template <class Fn, class Cd>
long module_run(Fn fn, Cd cd, std::string_view in, char *out, std::size_t cap) {
  const char *ip = in.data();
  std::size_t il = in.size();
  char *op = out;
  std::size_t ol = cap;
  if (fn(cd, &ip, &il, &op, &ol) == static_cast<std::size_t>(-1) || il != 0) return -1;
  if (fn(cd, nullptr, nullptr, &op, &ol) == static_cast<std::size_t>(-1)) return -1;
  return static_cast<long>(cap - ol);
}

inline long glibc_run(iconv_t cd, std::string_view in, char *out, std::size_t cap) {
  char *ip = const_cast<char *>(in.data());
  std::size_t il = in.size();
  char *op = out;
  std::size_t ol = cap;
  if (iconv(cd, &ip, &il, &op, &ol) == static_cast<std::size_t>(-1) || il != 0) return -1;
  if (iconv(cd, nullptr, nullptr, &op, &ol) == static_cast<std::size_t>(-1)) return -1;
  return static_cast<long>(cap - ol);
}

inline long icu_run(UConverter *target, UConverter *source, std::string_view in, char *out,
                    std::size_t cap) {
  UChar pivot[1024];
  UChar *ps = pivot, *pt = pivot;
  const char *ip = in.data();
  char *op = out;
  UErrorCode status = U_ZERO_ERROR;
  ucnv_convertEx(target, source, &op, out + cap, &ip, in.data() + in.size(), pivot, &ps, &pt,
                 pivot + 1024, true, true, &status);
  return U_FAILURE(status) ? -1 : static_cast<long>(op - out);
}

// `in` converted whole by glibc, empty when it cannot.
inline std::string glibc_text(const char *to, const char *from, std::string_view in) {
  iconv_t cd = iconv_open(to, from);
  if (cd == reinterpret_cast<iconv_t>(-1)) return {};
  std::string out(4 * in.size() + 64, '\0');
  const long n = glibc_run(cd, in, out.data(), out.size());
  iconv_close(cd);
  out.resize(n < 0 ? 0 : static_cast<std::size_t>(n));
  return out;
}

// module_descriptors: the module's converter through _generic_iconv, the
// loop through the descriptors that the module ran before it had a pair of
// its own.
enum class peer { glibc, icu, module, module_descriptors };
constexpr const char *peer_name(peer p) {
  return p == peer::glibc                ? "glibc"
         : p == peer::icu                ? "icu"
         : p == peer::module_descriptors ? "module_descriptors"
                                         : "module";
}
constexpr bool is_module(peer p) {
  return p == peer::module || p == peer::module_descriptors;
}

// The module file "<pair>.so" of the build tree, loaded once as a host
// loads it. The first call for a pair must come before any thread is timed.
inline const icv::test::module_file &build_module(const std::string &pair) {
  return icv::test::module_in(ICV_BUILD_MODULE_DIR, pair);
}

// Empty when the module file has every entry point the benchmarks call;
// otherwise why not.
inline std::string module_problem(const icv::test::module_file &m) {
  if (!m.ok()) return m.error();
  if (m.symbol("_generic_iconv") == nullptr) return m.path() + ": no _generic_iconv";
  return {};
}

// The text without its first ESC $ ) C: the module writes the designator
// just before the first SO, glibc and ICU at the very start.
inline std::string without_designator(std::string s) {
  const std::size_t at = s.find("\x1B$)C");
  if (at != std::string::npos) s.erase(at, 4);
  return s;
}

// The converters of one benchmark between two encodings, each in its
// initial state: the module file's, glibc's and ICU's (under each one's
// names for the encodings).
struct converters {
  const icv::test::module_file &mod;
  generic_fn generic = nullptr;
  void *cd = reinterpret_cast<void *>(-1);
  iconv_t g;
  UConverter *icu_source = nullptr;
  UConverter *icu_target = nullptr;

  converters(const icv::test::module_file &m, const char *glibc_from, const char *glibc_to,
             const char *icu_from, const char *icu_to)
      : mod(m), g(iconv_open(glibc_to, glibc_from)) {
    if (module_problem(mod).empty()) {
      generic = reinterpret_cast<generic_fn>(mod.symbol("_generic_iconv"));
      cd = mod->open(nullptr);
    }
    UErrorCode status = U_ZERO_ERROR;
    icu_source = ucnv_open(icu_from, &status);
    icu_target = ucnv_open(icu_to, &status);
    if (U_FAILURE(status)) {
      if (icu_source != nullptr) ucnv_close(icu_source);
      if (icu_target != nullptr) ucnv_close(icu_target);
      icu_source = icu_target = nullptr;
    }
  }
  ~converters() {
    if (cd != reinterpret_cast<void *>(-1)) mod->close(cd);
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
        return module_run(generic, static_cast<generic_iconv_state *>(cd), in, out, cap);
      case peer::module:
        break;
    }
    return module_run(mod->iconv, cd, in, out, cap);
  }
};

// Empty when each converter of `d`, new, turns `in` into `expected` once
// `form(peer, bytes)` has put its output in the compared form; otherwise
// the first that does not, and where. `expected_is` names `expected`.
template <class Form>
std::string check_peers(converters &d, std::string_view in, std::size_t cap,
                        const std::string &expected, const char *expected_is, Form form) {
  std::vector<char> out(cap);
  for (peer p : {peer::module, peer::module_descriptors, peer::glibc, peer::icu}) {
    const long n = d.ok() ? d.run(p, in, out.data(), out.size()) : -1;
    if (n < 0) return std::string(peer_name(p)) + " fails to convert";
    const std::string got = form(p, std::string(out.data(), static_cast<std::size_t>(n)));
    if (got != expected) {
      std::size_t at = 0;
      while (at < got.size() && at < expected.size() && got[at] == expected[at]) ++at;
      return std::string(peer_name(p)) + " != " + expected_is + ": first difference at byte " +
             std::to_string(at);
    }
  }
  return {};
}

// Rates of this run, keyed by group and peer, for the module's ratio
// counters.
inline std::map<std::string, double> &measured_rates() {
  static std::map<std::string, double> m;
  return m;
}

// The timed loop of every benchmark here: `convert(out, cap)` (the bytes
// written, or -1 when it failed) once per iteration into `out`, stopping
// at a failure. Returns the last result.
template <class Convert>
long timed_loop(benchmark::State &state, std::vector<char> &out, Convert convert) {
  long n = -1;
  for (auto _ : state) {
    n = convert(out.data(), out.size());
    if (n < 0) break;
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  return n;
}

// Times `p` of `d` on `in` and checks that the reused converter's last
// output, in the form `form` gives it, is still `expected`. On success
// records the rate in `group` and, for the module, its ratio to each peer
// timed before it in this run; false (with the benchmark skipped) when a
// conversion failed or the output changed. Not for threaded benchmarks:
// the rates are one map.
template <class Form>
bool time_peer(benchmark::State &state, converters &d, peer p, std::string_view in, std::size_t cap,
               const std::string &expected, Form form, const std::string &group) {
  auto &rates = measured_rates();
  std::vector<char> out(cap);
  const auto t0 = std::chrono::steady_clock::now();
  const long n = timed_loop(state, out, [&](char *o, std::size_t c) { return d.run(p, in, o, c); });
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  if (n < 0 || form(p, std::string(out.data(), static_cast<std::size_t>(n))) != expected) {
    state.SkipWithError("a reused converter wrote other bytes than a new one");
    return false;
  }
  const auto bytes = static_cast<double>(in.size());
  state.SetBytesProcessed(static_cast<int64_t>(in.size()) * state.iterations());
  if (seconds > 0)
    rates[group + peer_name(p)] = bytes * static_cast<double>(state.iterations()) / seconds;
  if (p == peer::module && rates[group + "module"] > 0) {
    for (peer other : {peer::glibc, peer::icu}) {
      const auto it = rates.find(group + peer_name(other));
      if (it != rates.end() && it->second > 0)
        state.counters[std::string("vs_") + peer_name(other)] =
            rates[group + "module"] / it->second;
    }
  }
  state.SetLabel(std::to_string(in.size()) + " B in");
  return true;
}

}  // namespace icv::bench
