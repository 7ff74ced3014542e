// SPDX-License-Identifier: MIT
// icv_bench: throughput of the UCS-2BE -> ISO-2022-KR module against glibc's
// iconv(3) and ICU's ucnv_convertEx, on generated corpora; the other
// benchmark groups are in reverse_bench.cpp, pairs_bench.cpp,
// threads_bench.cpp and matrix_bench.cpp (every module of the registry).
//
// Before anything is timed, the module's output on every corpus is compared
// with both peers; a mismatch fails that benchmark (SkipWithError) and makes
// the program exit non-zero.
//
//   ICV_BENCH_BYTES=N     corpus size in bytes (default 4 MiB)
//   --write-corpus=KIND:BYTES:PATH
//                         write a corpus (korean, ascii or mixed) to PATH and
//                         exit without benchmarking; may be repeated
//   --write-matrix-corpus=FROM@TO:CORPUS:BYTES:PATH
//                         the same for a cell of matrix_bench.cpp (corpora
//                         korean, ascii, web, lack1, lack10) in FROM
//   ICV_MATRIX_BYTES=N    the size of matrix_bench.cpp's corpora, as UCS-2BE
//   ICV_BENCH_CORRUPT=1   flip one byte of the module's output before the
//                         comparison (shows that the comparison can fail)
//
// Output formats: console and json (not csv, see main).
#include <benchmark/benchmark.h>
#include <iconv.h>
#include <unicode/ucnv.h>
#include <unicode/utypes.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "corpus.hpp"
#include "matrix_bench.hpp"
#include "pair_call.hpp"
#include "pairs_bench.hpp"
#include "peer_calls.hpp"
#include "reverse_bench.hpp"
#include "threads_bench.hpp"
#include "engine.hpp"
#include "glibc_iconv.hpp"
#include "icv/icv_host.h"
#include "icv/icv_module.h"

namespace {

using icv::bench::corpus_kind;

constexpr std::size_t kDefaultBytes = 4u << 20;
constexpr std::size_t kSampleBytes = 32;  // 16 characters for open/convert/close
constexpr std::string_view kDesignator = "\x1b$)C";
constexpr char kSO = 0x0E;
constexpr std::size_t kIcuPivotChars = 1024;  // what ucnv_convertEx uses by itself

bool g_failed = false;
bool g_corrupt = false;

// Output room: a Hangul syllable between ASCII costs SO + 2 bytes + SI, and
// glibc's transliteration may repeat the designator; 4x input is ample.
std::size_t out_capacity(std::size_t in_bytes) {
  return 4 * in_bytes + 64;
}

std::string errno_text(const char *what) {
  return std::string(what) + ": " + std::strerror(errno);
}

// ---------------------------------------------------------------------------
// The three converters, each as "reset, convert all, flush".

// Copies of the module's descriptors: the same encodings, driven through the
// engine's generic loop instead of the directly compiled pair.
const encoding_desc ucs2be_copy = ucs2be_desc;
const encoding_desc iso2022kr_copy = iso2022kr_desc;

struct module_cd {
  void *cd = reinterpret_cast<void *>(-1);
  module_cd() : cd(_icv_open_attr(0, nullptr)) {}
  explicit module_cd(bool through_descriptors)
      : cd(through_descriptors ? icv::open_converter(&ucs2be_copy, &iso2022kr_copy)
                               : _icv_open_attr(0, nullptr)) {}
  ~module_cd() {
    if (ok()) _icv_close(cd);
  }
  module_cd(const module_cd &) = delete;
  module_cd &operator=(const module_cd &) = delete;
  bool ok() const { return cd != reinterpret_cast<void *>(-1); }
};

// Converts all of `in` with an iconv(3)-shaped call `fn` and flushes.
// Returns the bytes written, or -1 with *err set.
template <class InPtr, class Cd, class Fn>
long convert_and_flush(Fn fn, Cd cd, std::string_view in, char *out, std::size_t cap,
                       std::string *err, const char *who) {
  InPtr ip = const_cast<InPtr>(in.data());
  std::size_t il = in.size();
  char *op = out;
  std::size_t ol = cap;
  if (fn(cd, &ip, &il, &op, &ol) == static_cast<std::size_t>(-1) || il != 0) {
    *err = errno_text((std::string(who) + " conversion").c_str());
    return -1;
  }
  if (fn(cd, nullptr, nullptr, &op, &ol) == static_cast<std::size_t>(-1)) {
    *err = errno_text((std::string(who) + " flush").c_str());
    return -1;
  }
  return static_cast<long>(cap - ol);
}

long module_convert(void *cd, std::string_view in, char *out, std::size_t cap, std::string *err) {
  return convert_and_flush<const char *>(_icv_iconv, cd, in, out, cap, err, "module _icv_iconv");
}

using glibc_cd = icv::test::glibc_iconv;

const char *glibc_target(corpus_kind kind) {
  return kind == corpus_kind::mixed ? "ISO-2022-KR//TRANSLIT" : "ISO-2022-KR";
}

long glibc_convert(const glibc_cd &cd, std::string_view in, char *out, std::size_t cap,
                   std::string *err) {
  const long n = cd.convert_into(in, out, cap);
  if (n < 0) *err = errno_text("glibc iconv conversion");
  return n;
}

struct icu_pair {
  UConverter *source = nullptr;  // UTF-16BE
  UConverter *target = nullptr;  // ISO-2022-KR
  UErrorCode status = U_ZERO_ERROR;
  // With `subst` set, it replaces ICU's default substitution bytes.
  explicit icu_pair(const char *subst = nullptr) {
    source = ucnv_open("UTF-16BE", &status);
    target = ucnv_open("ISO-2022-KR", &status);
    if (subst != nullptr && U_SUCCESS(status)) {
      ucnv_setSubstChars(target, subst, static_cast<int8_t>(std::strlen(subst)), &status);
    }
  }
  ~icu_pair() {
    if (source != nullptr) ucnv_close(source);
    if (target != nullptr) ucnv_close(target);
  }
  icu_pair(const icu_pair &) = delete;
  icu_pair &operator=(const icu_pair &) = delete;
  bool ok() const { return U_SUCCESS(status); }
};

long icu_convert(UConverter *target, UConverter *source, std::string_view in, char *out,
                 std::size_t cap, std::string *err) {
  UChar pivot[kIcuPivotChars];
  UChar *pivot_source = pivot;
  UChar *pivot_target = pivot;
  const char *ip = in.data();
  char *op = out;
  UErrorCode status = U_ZERO_ERROR;
  // reset=false: the converters are in their initial state already (new, or
  // after a flushed conversion), and with reset=true ICU's ISO-2022-KR
  // converter leaves out the ESC $ ) C designator.
  ucnv_convertEx(target, source, &op, out + cap, &ip, in.data() + in.size(), pivot, &pivot_source,
                 &pivot_target, pivot + kIcuPivotChars, false, true, &status);
  if (U_FAILURE(status)) {
    *err = std::string("ICU ucnv_convertEx: ") + u_errorName(status);
    return -1;
  }
  return static_cast<long>(op - out);
}

// ---------------------------------------------------------------------------
// The output check.

struct outputs {
  std::string module, glibc, icu, icu_question;
};

// Converts with new converters of each kind.
bool convert_all(corpus_kind kind, std::string_view in, outputs *o, std::string *err) {
  module_cd m;
  if (!m.ok()) return *err = errno_text("_icv_open_attr"), false;
  glibc_cd g(glibc_target(kind), "UCS-2BE");
  if (!g.ok()) return *err = errno_text("iconv_open"), false;
  icu_pair icu;
  icu_pair icu_q("?");
  if (!icu.ok() || !icu_q.ok()) return *err = "ucnv_open failed", false;
  std::vector<char> buf(out_capacity(in.size()));
  char *const b = buf.data();
  const std::size_t c = buf.size();
  auto keep = [&](long n, std::string *to) {
    if (n >= 0) to->assign(b, static_cast<std::size_t>(n));
    return n >= 0;
  };
  return keep(module_convert(m.cd, in, b, c, err), &o->module) &&
         keep(glibc_convert(g, in, b, c, err), &o->glibc) &&
         keep(icu_convert(icu.target, icu.source, in, b, c, err), &o->icu) &&
         keep(icu_convert(icu_q.target, icu_q.source, in, b, c, err), &o->icu_question);
}

// The text without its designator: the module writes ESC $ ) C just before
// the first SO, glibc and ICU at the very start.
bool strip_designator(std::string_view bytes, std::string *body, std::string *err) {
  const std::size_t at = bytes.find(kDesignator);
  const std::size_t first_so = bytes.find(kSO);
  if (first_so != std::string_view::npos && (at == std::string_view::npos || at > first_so)) {
    *err = "SO at offset " + std::to_string(first_so) + " before any designator";
    return false;
  }
  if (at == std::string_view::npos) {
    body->assign(bytes);
  } else {
    body->assign(bytes.substr(0, at));
    body->append(bytes.substr(at + kDesignator.size()));
  }
  return true;
}

std::string hex_around(std::string_view s, std::size_t at) {
  const std::size_t from = at < 8 ? 0 : at - 8;
  std::string r;
  char b[4];
  for (std::size_t i = from; i < s.size() && i < at + 8; ++i) {
    std::snprintf(b, sizeof b, "%02x", static_cast<unsigned char>(s[i]));
    if (i == at) r += '[';
    r += b;
    if (i == at) r += ']';
    r += ' ';
  }
  return r;
}

std::string first_difference(std::string_view a, std::string_view b, const char *na,
                             const char *nb) {
  std::size_t i = 0;
  while (i < a.size() && i < b.size() && a[i] == b[i]) ++i;
  return "first difference at byte " + std::to_string(i) + " (" + na + " " +
         std::to_string(a.size()) + " bytes: " + hex_around(a, i) + "| " + nb + " " +
         std::to_string(b.size()) + " bytes: " + hex_around(b, i) + ")";
}

// Decodes ISO-2022-KR with glibc into UCS-2 code units.
bool glibc_decode(std::string_view body, std::vector<char16_t> *units, std::string *err) {
  std::string text(kDesignator);
  text.append(body);
  glibc_cd d("UCS-2BE", "ISO-2022-KR");
  if (!d.ok()) return *err = errno_text("iconv_open ISO-2022-KR -> UCS-2BE"), false;
  std::vector<char> buf(2 * text.size() + 16);
  std::string e;
  const long n = glibc_convert(d, text, buf.data(), buf.size(), &e);
  if (n < 0) return *err = "decoding back: " + e, false;
  units->clear();
  for (long i = 0; i + 1 < n; i += 2) {
    units->push_back(static_cast<char16_t>((static_cast<unsigned char>(buf[i]) << 8) |
                                           static_cast<unsigned char>(buf[i + 1])));
  }
  return true;
}

std::string u_hex(char16_t c) {
  char b[12];
  std::snprintf(b, sizeof b, "U+%04X", static_cast<unsigned>(c));
  return b;
}

// Empty when the module's output passes; otherwise what is wrong. On success
// *note says what was compared.
std::string check_outputs(std::string_view input, const outputs &o, std::string *note) {
  std::string err;
  std::string m, g, i, q;
  if (!strip_designator(o.module, &m, &err)) return "module: " + err;
  if (!strip_designator(o.glibc, &g, &err)) return "glibc: " + err;
  if (!strip_designator(o.icu, &i, &err)) return "ICU: " + err;
  if (!strip_designator(o.icu_question, &q, &err)) return "ICU ('?'): " + err;

  // 1. Bytes, where the peers agree on them.
  const bool peers_agree = g == i;
  if (peers_agree) {
    if (m != g) return "module != glibc = ICU: " + first_difference(m, g, "module", "peers");
    *note = "bytes: module = glibc = ICU";
  } else {
    // The peers differ only in what they put for characters the target
    // lacks; ICU told to write "?" there must then give the module's bytes.
    if (m != q) {
      return "module != ICU with '?' substitute: " + first_difference(m, q, "module", "ICU");
    }
    *note = "bytes: glibc != ICU, module = ICU with '?' substitute";
  }

  // 2. Characters, decoded back with glibc, position by position.
  std::vector<char16_t> in_units, dm, dg, di;
  for (std::size_t k = 0; k + 1 < input.size(); k += 2) {
    in_units.push_back(static_cast<char16_t>((static_cast<unsigned char>(input[k]) << 8) |
                                             static_cast<unsigned char>(input[k + 1])));
  }
  if (!glibc_decode(m, &dm, &err)) return "module output: " + err;
  if (!glibc_decode(g, &dg, &err)) return "glibc output: " + err;
  if (!glibc_decode(i, &di, &err)) return "ICU output: " + err;
  if (dm.size() != in_units.size()) {
    return "module output decodes to " + std::to_string(dm.size()) + " characters, input has " +
           std::to_string(in_units.size());
  }
  const bool use_g = dg.size() == in_units.size();
  const bool use_i = di.size() == in_units.size();
  if (!use_g && !use_i) return "neither peer's output decodes to one character per input character";
  std::size_t disagreements = 0;
  for (std::size_t k = 0; k < in_units.size(); ++k) {
    const char16_t c = in_units[k];
    char16_t want;
    if (use_g && use_i && dg[k] != di[k]) {
      // Peers disagree: a character one of them kept must be kept, any other
      // gets the default replacement.
      ++disagreements;
      want = (dg[k] == c || di[k] == c) ? c : u'?';
    } else {
      want = use_g ? dg[k] : di[k];
    }
    if (dm[k] != want) {
      return "character " + std::to_string(k) + " (" + u_hex(c) + "): module gives " +
             u_hex(dm[k]) + ", expected " + u_hex(want) + " (glibc " +
             (use_g ? u_hex(dg[k]) : std::string("n/a")) + ", ICU " +
             (use_i ? u_hex(di[k]) : std::string("n/a")) + ")";
    }
  }
  *note += "; characters: " + std::to_string(in_units.size()) + " decoded, peers differ at " +
           std::to_string(disagreements);
  if (!use_g) *note += " (glibc not comparable by position)";
  if (!use_i) *note += " (ICU not comparable by position)";
  return {};
}

// ---------------------------------------------------------------------------
// Corpora and their check results, made once.

struct corpus_entry {
  corpus_kind kind;
  std::string text;
  std::string check_error;  // empty when the check passed
  outputs first;            // each converter's output when new
};

std::size_t bench_bytes() {
  const char *env = std::getenv("ICV_BENCH_BYTES");
  if (env == nullptr || *env == '\0') return kDefaultBytes;
  char *end = nullptr;
  errno = 0;
  const unsigned long long v = std::strtoull(env, &end, 10);
  if (errno != 0 || *end != '\0' || v < 2) {
    std::fprintf(stderr, "icv_bench: bad ICV_BENCH_BYTES '%s'\n", env);
    std::exit(2);
  }
  return static_cast<std::size_t>(v) & ~static_cast<std::size_t>(1);
}

void check_entry(corpus_entry *e, const char *what) {
  outputs o;
  std::string err;
  if (!convert_all(e->kind, e->text, &o, &err)) {
    e->check_error = err;
  } else {
    if (g_corrupt && !o.module.empty()) o.module[o.module.size() / 2] ^= 0x01;
    std::string note;
    e->check_error = check_outputs(e->text, o, &note);
    e->first = std::move(o);
    if (e->check_error.empty()) {
      std::fprintf(stderr, "check %s: ok (%s)\n", what, note.c_str());
    }
  }
  if (!e->check_error.empty()) {
    g_failed = true;
    std::fprintf(stderr, "check %s: MISMATCH: %s\n", what, e->check_error.c_str());
  }
}

std::map<corpus_kind, corpus_entry> &corpora() {
  static std::map<corpus_kind, corpus_entry> m;
  return m;
}

corpus_entry &sample() {
  static corpus_entry s{corpus_kind::korean, {}, {}, {}};
  return s;
}

void prepare_corpora() {
  const std::size_t bytes = bench_bytes();
  for (corpus_kind k : icv::bench::all_corpus_kinds) {
    corpus_entry e{k, icv::bench::make_corpus(k, bytes), {}, {}};
    const auto st = icv::bench::describe_corpus(e.text);
    std::fprintf(stderr,
                 "corpus %s: %zu bytes, %zu chars: %zu ASCII, %zu KS X 1001 Hangul, %zu lacking "
                 "in ISO-2022-KR (%.1f%%)\n",
                 std::string(icv::bench::corpus_name(k)).c_str(), e.text.size(), st.chars, st.ascii,
                 st.hangul_ksx1001, st.unmappable,
                 st.chars
                     ? 100.0 * static_cast<double>(st.unmappable) / static_cast<double>(st.chars)
                     : 0.0);
    check_entry(&e, std::string(icv::bench::corpus_name(k)).c_str());
    corpora().emplace(k, std::move(e));
  }
  sample().text = icv::bench::make_corpus(corpus_kind::korean, kSampleBytes);
  check_entry(&sample(), "open-close sample (16 korean chars)");
}

// ---------------------------------------------------------------------------
// Benchmarks.

// Throughput measured by the benchmarks themselves (wall clock, last run),
// keyed by benchmark name, for the module's ratio counters.
std::map<std::string, double> &measured_rate() {
  static std::map<std::string, double> m;
  return m;
}

// host: the module through libicvhost (open/close only).
enum class impl { glibc, icu, module, module_descriptors, host };
const char *impl_name(impl i) {
  switch (i) {
    case impl::glibc:
      return "glibc";
    case impl::icu:
      return "icu";
    case impl::module:
      return "module";
    case impl::module_descriptors:
      return "module_descriptors";
    case impl::host:
      return "host";
  }
  return "?";
}

void fail(benchmark::State &state, const std::string &msg) {
  g_failed = true;
  state.SkipWithError(msg.c_str());
}

// The timed loops reuse their converters: the last output must be the one
// checked, which came from a new converter.
const std::string &first_output(const corpus_entry &e, impl which) {
  switch (which) {
    case impl::glibc:
      return e.first.glibc;
    case impl::icu:
      return e.first.icu;
    case impl::module:
    case impl::module_descriptors:
    case impl::host:
      break;
  }
  return e.first.module;
}

bool same_as_first(benchmark::State &state, const corpus_entry &e, impl which, const char *out,
                   long n) {
  const std::string &want = first_output(e, which);
  if (n >= 0 && std::string_view(out, static_cast<std::size_t>(n)) == want) return true;
  fail(state, std::string(impl_name(which)) + ": a reused converter wrote other bytes (" +
                  std::to_string(n) + ") than a new one (" + std::to_string(want.size()) + ")");
  return false;
}

// Records this run's rate and, for the module, the ratio to each peer.
void finish(benchmark::State &state, const std::string &group, impl which, double seconds,
            double bytes_per_iter) {
  const auto iters = static_cast<double>(state.iterations());
  state.SetBytesProcessed(static_cast<int64_t>(bytes_per_iter * iters));
  if (seconds <= 0) return;
  const double rate = bytes_per_iter * iters / seconds;
  measured_rate()[group + "/" + impl_name(which)] = rate;
  if (which != impl::module && which != impl::host) return;
  for (impl peer : {impl::glibc, impl::icu}) {
    auto it = measured_rate().find(group + "/" + impl_name(peer));
    if (it != measured_rate().end() && it->second > 0) {
      state.counters[std::string("vs_") + impl_name(peer)] = rate / it->second;
    }
  }
}

using clock_type = std::chrono::steady_clock;
double since(clock_type::time_point t0) {
  return std::chrono::duration<double>(clock_type::now() - t0).count();
}

// After a timed loop that ended with `n` (-1: failed with `err`): the last
// output must be the first, then the rate is recorded. False when the
// benchmark failed.
bool checked_finish(benchmark::State &state, const corpus_entry &e, impl which,
                    const std::string &group, double seconds, const std::vector<char> &out, long n,
                    const std::string &err) {
  if (n < 0) return fail(state, err), false;
  if (!same_as_first(state, e, which, out.data(), n)) return false;
  finish(state, group, which, seconds, static_cast<double>(e.text.size()));
  return true;
}

void bm_convert(benchmark::State &state, corpus_kind kind, impl which) {
  const corpus_entry &e = corpora().at(kind);
  if (!e.check_error.empty()) return fail(state, "output check failed: " + e.check_error);
  const std::string_view in = e.text;
  std::vector<char> out(out_capacity(in.size()));
  std::string err;
  const std::string group = "convert/" + std::string(icv::bench::corpus_name(kind));

  module_cd m(which == impl::module_descriptors);
  glibc_cd g(glibc_target(kind), "UCS-2BE");
  icu_pair icu;
  if (!m.ok() || !g.ok() || !icu.ok()) return fail(state, "cannot open the converters");

  const auto t0 = clock_type::now();
  const long n = icv::bench::timed_loop(state, out, [&](char *o, std::size_t cap) {
    switch (which) {
      case impl::module:
      case impl::module_descriptors:
      case impl::host:  // not registered for convert
        break;
      case impl::glibc:
        return glibc_convert(g, in, o, cap, &err);
      case impl::icu:
        return icu_convert(icu.target, icu.source, in, o, cap, &err);
    }
    return module_convert(m.cd, in, o, cap, &err);
  });
  if (!checked_finish(state, e, which, group, since(t0), out, n, err)) return;
  state.SetLabel(std::to_string(in.size()) + " B in");
}

// The module's run loop with each kernel this machine has (registered only
// for those), on the same corpus; the output must be the module's.
void bm_convert_kernel(benchmark::State &state, corpus_kind kind, icv::engine::kernel_variant v) {
  const corpus_entry &e = corpora().at(kind);
  if (!e.check_error.empty()) return fail(state, "output check failed: " + e.check_error);
  const std::string_view in = e.text;
  std::vector<char> out(out_capacity(in.size()));
  std::string err;
  module_cd m;
  if (!m.ok()) return fail(state, "cannot open the converter");
  auto call = [v](void *cd, const char **ip, std::size_t *il, char **op, std::size_t *ol) {
    return icv::engine::pair_call<&ucs2be_desc, &iso2022kr_desc>(
        v, static_cast<generic_iconv_state *>(cd), ip, il, op, ol);
  };
  const long n = icv::bench::timed_loop(state, out, [&](char *o, std::size_t cap) {
    return convert_and_flush<const char *>(call, m.cd, in, o, cap, &err, "module kernel");
  });
  if (n < 0) return fail(state, err);
  if (!same_as_first(state, e, impl::module, out.data(), n)) return;
  state.SetBytesProcessed(static_cast<int64_t>(in.size()) * state.iterations());
  state.SetLabel(std::string(icv::engine::kernel_name(v)) + " kernel");
}

void bm_open_close(benchmark::State &state, impl which) {
  const corpus_entry &e = sample();
  if (!e.check_error.empty()) return fail(state, "output check failed: " + e.check_error);
  const std::string_view in = e.text;
  std::vector<char> out(out_capacity(in.size()));
  std::string err;

  const auto t0 = clock_type::now();
  const long n = icv::bench::timed_loop(state, out, [&](char *o, std::size_t cap) -> long {
    switch (which) {
      case impl::module_descriptors:  // not registered for open/close
      case impl::module:
        break;
      case impl::host: {
        // The module from the build tree, as a program linked with the
        // host library opens it.
        icv_host_t *h = icv_host_open("ISO-2022-KR", "UCS-2BE", 0, ICV_BUILD_MODULE_DIR);
        if (h == nullptr) return err = std::string("icv_host_open: ") + icv_host_last_error(), -1;
        const long r = convert_and_flush<const char *>(icv_host_convert, h, in, o, cap, &err,
                                                       "icv_host_convert");
        icv_host_close(h);
        return r;
      }
      case impl::glibc: {
        const glibc_cd cd("ISO-2022-KR", "UCS-2BE");
        if (!cd.ok()) return err = errno_text("iconv_open"), -1;
        return glibc_convert(cd, in, o, cap, &err);
      }
      case impl::icu: {
        UErrorCode status = U_ZERO_ERROR;
        UConverter *source = ucnv_open("UTF-16BE", &status);
        UConverter *target = ucnv_open("ISO-2022-KR", &status);
        long r = -1;
        if (U_SUCCESS(status)) {
          r = icu_convert(target, source, in, o, cap, &err);
        } else {
          err = std::string("ucnv_open: ") + u_errorName(status);
        }
        ucnv_close(source);
        ucnv_close(target);
        return r;
      }
    }
    void *cd = _icv_open_attr(0, nullptr);
    if (cd == reinterpret_cast<void *>(-1)) return err = errno_text("_icv_open_attr"), -1;
    const long r = module_convert(cd, in, o, cap, &err);
    _icv_close(cd);
    return r;
  });
  if (!checked_finish(state, e, which, "open_close", since(t0), out, n, err)) return;
  state.SetItemsProcessed(state.iterations());
  state.SetLabel("open + 16 chars + flush + close");
}

void register_benchmarks() {
  // Peers first: the module's ratio counters read their rates.
  for (corpus_kind k : icv::bench::all_corpus_kinds) {
    for (impl i : {impl::glibc, impl::icu, impl::module, impl::module_descriptors}) {
      const std::string name =
          "convert/" + std::string(icv::bench::corpus_name(k)) + "/" + impl_name(i);
      benchmark::RegisterBenchmark(name.c_str(), bm_convert, k, i)
          ->Unit(benchmark::kMicrosecond)
          ->UseRealTime();
    }
  }
  for (corpus_kind k : icv::bench::all_corpus_kinds) {
    for (icv::engine::kernel_variant v : icv::engine::all_kernel_variants) {
      if (!icv::engine::kernel_available(v)) continue;
      const std::string name = "convert/" + std::string(icv::bench::corpus_name(k)) + "/module_" +
                               icv::engine::kernel_name(v);
      benchmark::RegisterBenchmark(name.c_str(), bm_convert_kernel, k, v)
          ->Unit(benchmark::kMicrosecond)
          ->UseRealTime();
    }
  }
  for (impl i : {impl::glibc, impl::icu, impl::module, impl::host}) {
    benchmark::RegisterBenchmark((std::string("open_close/") + impl_name(i)).c_str(), bm_open_close,
                                 i)
        ->Unit(benchmark::kNanosecond)
        ->UseRealTime();
  }
}

// --write-corpus=KIND:BYTES:PATH
bool write_corpus(const char *what) {
  const std::string s(what);
  const std::size_t c1 = s.find(':');
  const std::size_t c2 = c1 == std::string::npos ? c1 : s.find(':', c1 + 1);
  if (c2 == std::string::npos) {
    std::fprintf(stderr, "icv_bench: --write-corpus wants KIND:BYTES:PATH, got '%s'\n", what);
    return false;
  }
  const auto kind = icv::bench::parse_corpus_kind(s.substr(0, c1));
  const std::string bytes_text = s.substr(c1 + 1, c2 - c1 - 1);
  char *end = nullptr;
  const unsigned long long bytes = std::strtoull(bytes_text.c_str(), &end, 10);
  const std::string path = s.substr(c2 + 1);
  if (!kind || bytes_text.empty() || *end != '\0' || path.empty()) {
    std::fprintf(stderr, "icv_bench: bad --write-corpus '%s' (kinds: korean, ascii, mixed)\n",
                 what);
    return false;
  }
  const std::string text = icv::bench::make_corpus(*kind, static_cast<std::size_t>(bytes));
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(text.data(), static_cast<std::streamsize>(text.size()));
  f.close();
  if (!f) {
    std::fprintf(stderr, "icv_bench: cannot write '%s'\n", path.c_str());
    return false;
  }
  const auto st = icv::bench::describe_corpus(text);
  std::fprintf(stderr, "wrote %s: %zu bytes of %s text (%zu chars, %zu lacking in ISO-2022-KR)\n",
               path.c_str(), text.size(), s.substr(0, c1).c_str(), st.chars, st.unmappable);
  return true;
}

}  // namespace

int main(int argc, char **argv) {
  constexpr std::string_view kWrite = "--write-corpus=";
  constexpr std::string_view kWriteMatrix = "--write-matrix-corpus=";
  std::vector<char *> rest;
  bool wrote = false;
  for (int a = 0; a < argc; ++a) {
    const std::string_view arg = argv[a];
    if (arg == "--benchmark_format=csv" || arg == "--benchmark_out_format=csv") {
      // Google Benchmark's CSV writer takes its columns from the first run
      // and aborts on the module's ratio counters, which come later.
      std::fprintf(stderr, "icv_bench: CSV output is not supported; use json or console\n");
      return 2;
    }
    if (a > 0 && arg.substr(0, kWriteMatrix.size()) == kWriteMatrix) {
      if (!icv::bench::write_matrix_corpus(std::string(arg.substr(kWriteMatrix.size())))) return 2;
      wrote = true;
    } else if (a > 0 && arg.substr(0, kWrite.size()) == kWrite) {
      if (!write_corpus(argv[a] + kWrite.size())) return 2;
      wrote = true;
    } else {
      rest.push_back(argv[a]);
    }
  }
  if (wrote) return 0;

  const char *corrupt = std::getenv("ICV_BENCH_CORRUPT");
  g_corrupt = corrupt != nullptr && std::strcmp(corrupt, "1") == 0;

  int n = static_cast<int>(rest.size());
  rest.push_back(nullptr);
  benchmark::Initialize(&n, rest.data());
  if (benchmark::ReportUnrecognizedArguments(n, rest.data())) return 2;

  prepare_corpora();
  icv::bench::prepare_reverse_corpora(bench_bytes());
  icv::bench::prepare_pair_corpora(bench_bytes());
  icv::bench::prepare_thread_corpora(bench_bytes());
  register_benchmarks();
  icv::bench::register_reverse_benchmarks();
  icv::bench::register_pair_benchmarks();
  icv::bench::register_thread_benchmarks();
  icv::bench::register_matrix_benchmarks();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (g_failed || icv::bench::reverse_benchmarks_failed() || icv::bench::pair_benchmarks_failed() ||
      icv::bench::thread_benchmarks_failed() || icv::bench::matrix_benchmarks_failed()) {
    std::fprintf(stderr, "icv_bench: FAILED: the module's output differs from its peers'\n");
    return 1;
  }
  return 0;
}
