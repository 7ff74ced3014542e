// SPDX-License-Identifier: MIT
// N threads at once (1, 2, 4, ... and the number of cores this process may
// run on), each with its own converter and output buffer, over one
// read-only Korean corpus: UCS-2BE -> ISO-2022-KR and back, through the
// module files (as a host loads them) and through glibc's iconv(3).
// Converters share nothing writable, so the aggregate rate should grow
// with the threads up to the cores. Real time; Google Benchmark adds the
// bytes of all threads, so bytes_per_second is the aggregate rate, and
// vs_1_thread is that over the rate of one thread.
//
// Before anything is timed each converter's output, new, must be the
// corpus in the target encoding; each thread's last output must still be.
#include "threads_bench.hpp"

#include <benchmark/benchmark.h>
#include <sched.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "corpus.hpp"
#include "peer_calls.hpp"

namespace icv::bench {
namespace {

std::atomic<bool> g_threads_failed{false};

struct direction {
  const char *id;
  const char *pair;  // the module file's name
  const char *glibc_from, *glibc_to, *icu_from, *icu_to;
  bool to_iso2022kr;
};

constexpr direction directions[] = {
    {"UCS-2BE->ISO-2022-KR", "UCS-2BE@ISO2022-KR", "UCS-2BE", "ISO-2022-KR", "UTF-16BE",
     "ISO-2022-KR", true},
    {"ISO-2022-KR->UCS-2BE", "ISO2022-KR@UCS-2BE", "ISO-2022-KR", "UCS-2BE", "ISO-2022-KR",
     "UTF-16BE", false},
};
constexpr std::size_t direction_count = sizeof directions / sizeof directions[0];

// What the threads read; written before any of them starts.
struct thread_corpus {
  const icv::test::module_file *module = nullptr;
  std::string in, expected, check_error;
};
thread_corpus g_corpora[direction_count];

// The rate of one thread, of each direction and peer, for the scaling
// counter of the runs with more threads (which come after it).
std::atomic<double> g_one_thread_rate[direction_count][2];
std::atomic<double> &one_thread_rate(std::size_t which, peer q) {
  return g_one_thread_rate[which][q == peer::module ? 1 : 0];
}

// ISO-2022-KR output is compared without its designator (the module
// writes it before the first SO, glibc at the start).
std::string comparable(const direction &d, std::string s) {
  return d.to_iso2022kr ? without_designator(std::move(s)) : s;
}

std::size_t out_capacity(const thread_corpus &c) {
  return 4 * c.in.size() + 64;
}

// The CPUs this process may run on, else the hardware's threads.
int usable_cores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) return CPU_COUNT(&set);
  const unsigned n = std::thread::hardware_concurrency();
  return n > 0 ? static_cast<int>(n) : 1;
}

void bm_threads(benchmark::State &state, std::size_t which, peer q) {
  const direction &d = directions[which];
  const thread_corpus &c = g_corpora[which];
  if (!c.check_error.empty()) {
    g_threads_failed = true;
    state.SkipWithError(("output check failed: " + c.check_error).c_str());
    return;
  }
  // This thread's own.
  converters conv(*c.module, d.glibc_from, d.glibc_to, d.icu_from, d.icu_to);
  std::vector<char> out(out_capacity(c));
  const auto t0 = std::chrono::steady_clock::now();
  const long n =
      timed_loop(state, out, [&](char *o, std::size_t cap) { return conv.run(q, c.in, o, cap); });
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  if (n < 0 || comparable(d, std::string(out.data(), static_cast<std::size_t>(n))) != c.expected) {
    g_threads_failed = true;
    state.SkipWithError("a thread's converter wrote other bytes than a new one");
    return;
  }
  state.SetBytesProcessed(static_cast<int64_t>(c.in.size()) * state.iterations());
  // vs_1_thread: each thread's bytes over the one-thread rate, added up
  // and divided by the real time, is the aggregate rate over that one (a
  // rate counter, so the console shows it with "/s").
  const double bytes = static_cast<double>(c.in.size()) * static_cast<double>(state.iterations());
  if (state.threads() == 1 && seconds > 0) one_thread_rate(which, q) = bytes / seconds;
  if (const double one = one_thread_rate(which, q); one > 0)
    state.counters["vs_1_thread"] = benchmark::Counter(bytes / one, benchmark::Counter::kIsRate);
  if (state.thread_index() == 0)
    state.SetLabel(std::to_string(c.in.size()) + " B in per thread, " +
                   std::to_string(usable_cores()) + " cores");
}

}  // namespace

void prepare_thread_corpora(std::size_t bytes) {
  const std::string ucs2be = make_corpus(corpus_kind::korean, bytes);
  const std::string iso2022kr = glibc_text("ISO-2022-KR", "UCS-2BE", ucs2be);
  for (std::size_t i = 0; i < direction_count; ++i) {
    const direction &d = directions[i];
    thread_corpus &c = g_corpora[i];
    c.module = &build_module(d.pair);
    c.in = d.to_iso2022kr ? ucs2be : iso2022kr;
    c.expected = d.to_iso2022kr ? without_designator(iso2022kr) : ucs2be;
    const std::string problem = module_problem(*c.module);
    if (!problem.empty()) {
      c.check_error = "cannot load the module: " + problem;
    } else if (iso2022kr.empty()) {
      c.check_error = "glibc cannot write the corpus in ISO-2022-KR";
    } else {
      converters conv(*c.module, d.glibc_from, d.glibc_to, d.icu_from, d.icu_to);
      c.check_error =
          check_peers(conv, c.in, out_capacity(c), c.expected, "the corpus in the target",
                      [&d](peer, std::string s) { return comparable(d, std::move(s)); });
    }
    if (c.check_error.empty()) {
      std::fprintf(stderr,
                   "check threads %s: ok (%zu bytes in; module (both paths) = glibc = ICU)\n", d.id,
                   c.in.size());
    } else {
      g_threads_failed = true;
      std::fprintf(stderr, "check threads %s: MISMATCH: %s\n", d.id, c.check_error.c_str());
    }
  }
}

void register_thread_benchmarks() {
  const int cores = usable_cores();
  std::vector<int> counts;
  for (int n = 1; n < cores; n *= 2) counts.push_back(n);
  counts.push_back(cores);
  for (std::size_t i = 0; i < direction_count; ++i) {
    for (peer q : {peer::glibc, peer::module}) {
      const std::string name = std::string("threads/") + directions[i].id + "/" + peer_name(q);
      auto *b = benchmark::RegisterBenchmark(name.c_str(), bm_threads, i, q)
                    ->Unit(benchmark::kMillisecond)
                    ->UseRealTime();
      for (int n : counts) b->Threads(n);
    }
  }
}

bool thread_benchmarks_failed() {
  return g_threads_failed;
}

}  // namespace icv::bench
