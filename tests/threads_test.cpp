// SPDX-License-Identifier: MIT
// Many converters on many threads at once: every conversion of a set of
// random texts with random flags and random buffer sizes is first run on
// one thread, then 8 threads run 200 conversions each at the same time and
// every result must be the single-thread one. Run under ThreadSanitizer by
// the "tsan" preset.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "converter.hpp"
#include "gtest_report.hpp"
#include "icv/icv_module.h"
#include "icv/translit.h"
#include "load_counts.hpp"
#include "threads_at_once.hpp"
#include "module_loader.hpp"
#include "random_text.hpp"
#include "temp_dir.hpp"
#ifdef ICV_HAVE_HOST
#include "icv/icv_host.h"
#endif

namespace {

using icv::test::bytes;
using icv::test::failed;

// One way of converting: a module's entry points, or the host library.
class converter_kind {
 public:
  virtual ~converter_kind() = default;
  virtual const char *name() const = 0;
  virtual bool forward() const = 0;
  // Null when the open fails.
  virtual void *open(uint32_t flags) const = 0;
  // Whether an open takes the flag word (the host refuses contradictory ones).
  virtual bool accepts(uint32_t) const { return true; }
  virtual size_t convert(void *cd, const char **in, size_t *inleft, char **out,
                         size_t *outleft) const = 0;
  virtual void close(void *cd) const = 0;
  // The one-shot string conversion, when the kind has one.
  virtual bool has_string() const { return false; }
  virtual size_t string(const char *, size_t *, char *, size_t *, int) const { return failed; }
  // What every call is checked against (converter.hpp).
  const icv::test::pair_traits &traits() const { return icv::test::traits_for(forward()); }
  // Its descriptor is the engine's state record.
  virtual bool generic_state() const { return false; }
};

class module_kind : public converter_kind {
 public:
  using open_fn = void *(*)(int, const void *);
  using iconv_fn = size_t (*)(void *, const char **, size_t *, char **, size_t *);
  using close_fn = void (*)(void *);
  using str_fn = size_t (*)(const char *, size_t *, char *, size_t *, int);

  module_kind(const char *name, bool forward, open_fn o, iconv_fn i, close_fn c, str_fn s)
      : name_(name), forward_(forward), open_(o), iconv_(i), close_(c), str_(s) {}

  // The module file, loaded once and kept loaded.
  static std::unique_ptr<module_kind> load(const char *path, const char *name, bool forward) {
    static std::vector<std::unique_ptr<icv::test::module_file>> files;
    files.push_back(std::make_unique<icv::test::module_file>(path));
    const icv::test::module_file &f = *files.back();
    if (!f.ok()) return nullptr;
    return std::make_unique<module_kind>(name, forward, f->open_attr, f->iconv, f->close,
                                         f->iconvstr);
  }

  const char *name() const override { return name_; }
  bool forward() const override { return forward_; }
  void *open(uint32_t flags) const override {
    void *cd = open_(static_cast<int>(flags), nullptr);
    return cd == reinterpret_cast<void *>(-1) ? nullptr : cd;
  }
  size_t convert(void *cd, const char **in, size_t *inleft, char **out,
                 size_t *outleft) const override {
    return iconv_(cd, in, inleft, out, outleft);
  }
  void close(void *cd) const override { close_(cd); }
  bool has_string() const override { return true; }
  bool generic_state() const override { return true; }
  size_t string(const char *in, size_t *inlen, char *out, size_t *outlen,
                int flags) const override {
    return str_(in, inlen, out, outlen, flags);
  }

 private:
  const char *name_;
  bool forward_;
  open_fn open_;
  iconv_fn iconv_;
  close_fn close_;
  str_fn str_;
};

#ifdef ICV_HAVE_HOST
class host_kind : public converter_kind {
 public:
  host_kind(const char *to, const char *from, bool forward)
      : to_(to), from_(from), forward_(forward) {}
  const char *name() const override { return forward_ ? "host forward" : "host reverse"; }
  bool forward() const override { return forward_; }
  void *open(uint32_t flags) const override {
    return icv_host_open(to_, from_, flags, ICV_BUILD_MODULE_DIR);
  }
  bool accepts(uint32_t flags) const override { return icv_host_check_flags(flags) == 0; }
  size_t convert(void *cd, const char **in, size_t *inleft, char **out,
                 size_t *outleft) const override {
    return icv_host_convert(static_cast<icv_host_t *>(cd), in, inleft, out, outleft);
  }
  void close(void *cd) const override { icv_host_close(static_cast<icv_host_t *>(cd)); }

 private:
  const char *to_;
  const char *from_;
  bool forward_;
};
#endif

// ---------------------------------------------------------------------------
// Texts and flags

bytes random_ucs2(icv::test::rng &g, size_t chars) {
  using namespace icv::test;
  static const mix m = {range(2, 0x00, 0x7F),
                        range(2, 0xAC00, 0xD7A3),
                        range(1, 0x4E00, 0x9FA5),
                        range(1, 0x00A0, 0x33FF),
                        range(1, 0x3400, 0x3D2D),
                        range(1, 0xF700, 0xF7C0),
                        unit(1, byte_order_mark),
                        range(1, 0xD800, 0xDFFF),
                        sequence(2, {text_of(1, {"IL--", "NI--"}), char_of(1, "0123456789abcdefg"),
                                     char_of(1, "0123456789ABCDEFx")})};
  bytes b = random_ucs2(g, chars, m);
  if (g.below(4) == 0) b.push_back(static_cast<unsigned char>(g.below(256)));  // odd end
  return b;
}

uint32_t random_flags(icv::test::rng &g) {
  static const uint32_t bits[] = {0x1, 0x2, 0x100, 0x200, 0x400, 0x800, 0x1000, 0x2000, 0x4000};
  uint32_t f = 0;
  for (uint32_t b : bits)
    if (g.below(4) == 0) f |= b;
  return f;
}

// ---------------------------------------------------------------------------
// One conversion job and its complete record

struct job {
  const converter_kind *kind;
  bytes text;
  uint32_t flags;
  uint32_t seed;  // piece sizes and output room
  bool one_shot;  // _icv_iconvstr instead of a converter
};

// Everything a run did, call by call, as text.
std::string run(const job &j) {
  std::string rec;
  char buf[64];
  if (j.one_shot) {
    const size_t room = icv::test::rng(j.seed)() % (j.text.size() * 8 + 16);
    auto string = [k = j.kind](const char *in, size_t *inlen, char *out, size_t *outlen,
                               int flags) { return k->string(in, inlen, out, outlen, flags); };
    const icv::test::string_result s = icv::test::checked_iconvstr(
        string, j.text, room, static_cast<int>(j.flags), j.kind->traits());
    std::snprintf(buf, sizeof buf, "r=%zd e=%d in=%zu out=%zu:", static_cast<ssize_t>(s.result),
                  s.result == failed ? s.err : 0, s.in_left, room - s.out.size());
    rec += buf;
    rec.append(s.out.begin(), s.out.end());
    return rec;
  }
  void *cd = j.kind->open(j.flags);
  if (cd == nullptr) return "open failed";
  icv::test::rng g(j.seed);
  auto call = [k = j.kind](void *d, const char **i, size_t *il, char **o, size_t *ol) {
    return k->convert(d, i, il, o, ol);
  };
  icv::test::call_options checks;
  checks.generic_state = j.kind->generic_state();
  checks.flags_known = true;
  checks.flags = j.flags;
  const bool whole_characters = j.kind->forward() && (j.flags & GENERIC_FROM_HEX_MASK) != 0;
  size_t at = 0;
  size_t carried = 0;  // bytes of a cut character given again with the next piece
  size_t extra_room = 0;
  for (int calls = 0; at < j.text.size() && calls < 10000; ++calls) {
    size_t piece = 1 + g() % 16;
    if (whole_characters) piece = 2 * (1 + g() % 8);
    piece = std::min(piece + carried, j.text.size() - at);
    const size_t room = g() % 12 + extra_room;
    const icv::test::call_result c = icv::test::checked_call(cd, call, j.text.data() + at, piece,
                                                             room, j.kind->traits(), checks);
    const size_t r = c.result;
    const int e = r == failed ? c.err : 0;
    const size_t consumed = c.consumed;
    std::snprintf(buf, sizeof buf, "[%zd %d %zu %zu]", static_cast<ssize_t>(r), e, consumed,
                  c.out.size());
    rec += buf;
    rec.append(c.out.begin(), c.out.end());
    at += consumed;
    extra_room = consumed == 0 && c.out.empty() ? extra_room + 8 : 0;
    if (r == failed && e == EILSEQ) break;
    carried = r == failed && e == EINVAL ? c.in_left : 0;
    if (carried != 0 && at + carried == j.text.size()) break;  // cut at the very end
  }
  for (size_t room = 0; room < 64; ++room) {
    const icv::test::call_result f = icv::test::checked_flush(cd, call, room, checks);
    rec += f.result == failed ? "{flush E2BIG}" : "{flush}";
    rec.append(f.out.begin(), f.out.end());
    if (f.result != failed) break;
  }
  j.kind->close(cd);
  return rec;
}

class Threads : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    kinds_.push_back(std::make_unique<module_kind>("forward static", true, _icv_open_attr,
                                                   _icv_iconv, _icv_close, _icv_iconvstr));
    if (auto m = module_kind::load(ICV_FORWARD_MODULE, "forward file", true))
      kinds_.push_back(std::move(m));
#ifdef ICV_REVERSE_MODULE
    if (auto m = module_kind::load(ICV_REVERSE_MODULE, "reverse file", false))
      kinds_.push_back(std::move(m));
#endif
#ifdef ICV_HAVE_HOST
    kinds_.push_back(std::make_unique<host_kind>("ISO-2022-KR", "UCS-2BE", true));
    kinds_.push_back(std::make_unique<host_kind>("UCS-2BE", "ISO-2022-KR", false));
#endif
  }
  static void TearDownTestSuite() {
    kinds_.clear();
  }

  // The jobs, with ISO-2022-KR texts made by the forward module and then
  // damaged here and there.
  static std::vector<job> make_jobs(size_t count) {
    icv::test::rng g(20240611);
    std::vector<job> jobs;
    const converter_kind *forward = kinds_.front().get();
    for (size_t i = 0; i < count; ++i) {
      const converter_kind *k = kinds_[i % kinds_.size()].get();
      job j{k, random_ucs2(g, 20 + g() % 80), random_flags(g), static_cast<uint32_t>(g()), false};
      while (!k->accepts(j.flags)) j.flags = random_flags(g);
      if (!k->forward()) {
        job make{forward, j.text, g() % 2 ? 0u : 0x1000u, j.seed, true};
        make.text.resize(make.text.size() & ~size_t{1});
        std::string made = run(make);
        j.text.assign(made.begin() + static_cast<std::ptrdiff_t>(made.find(':') + 1), made.end());
        for (int d = static_cast<int>(g() % 3); d > 0 && !j.text.empty(); --d)
          j.text[g() % j.text.size()] = static_cast<unsigned char>(g());
      }
      j.one_shot = k->has_string() && g() % 4 == 0;
      if (j.one_shot) j.flags &= 0x3u | (g() % 2 ? 0xFF00u : 0u);  // other bits are ignored
      jobs.push_back(std::move(j));
    }
    return jobs;
  }

  static std::vector<std::unique_ptr<converter_kind>> kinds_;
};

std::vector<std::unique_ptr<converter_kind>> Threads::kinds_;

TEST_F(Threads, ManyConvertersAtOnceGiveTheSingleThreadResults) {
  const std::vector<job> jobs = make_jobs(96);
  std::vector<std::string> expected;
  for (const job &j : jobs) expected.push_back(run(j));

  constexpr int threads = 8;
  constexpr int per_thread = 200;
  std::atomic<int> mismatches{0};
  std::mutex first_mutex;
  std::string first;
  icv::test::on_threads_at_once(threads, [&](int t) {
    for (int i = 0; i < per_thread; ++i) {
      const size_t n = (static_cast<size_t>(t) * 37 + static_cast<size_t>(i) * 11) % jobs.size();
      if (run(jobs[n]) != expected[n]) {
        if (mismatches.fetch_add(1) == 0) {
          std::lock_guard<std::mutex> lock(first_mutex);
          first = std::string(jobs[n].kind->name()) + " job " + std::to_string(n);
        }
      }
    }
  });
  EXPECT_EQ(mismatches.load(), 0) << "first mismatch: " << first;
}

// Converters opened on one thread and used on others, one thread at a time
// each, interleaved with conversions of their own on every thread.
TEST_F(Threads, ConvertersHandedBetweenThreads) {
  const std::vector<job> jobs = make_jobs(32);
  std::vector<std::string> expected;
  for (const job &j : jobs) expected.push_back(run(j));

  const converter_kind &k = *kinds_.front();
  const bytes text = [] {
    icv::test::rng g(7);
    bytes t = random_ucs2(g, 400);
    t.resize(800);
    return t;
  }();
  // Single-thread reference: the text in pieces of 16 bytes, then a flush.
  auto call = [&k](void *d, const char **i, size_t *il, char **o, size_t *ol) {
    return k.convert(d, i, il, o, ol);
  };
  icv::test::call_options checks;
  checks.generic_state = k.generic_state();
  auto convert_in_pieces = [&](void *cd, size_t from, size_t to) {
    std::string out;
    for (size_t at = from; at < to; at += 16) {
      const icv::test::call_result c = icv::test::checked_call(
          cd, call, text.data() + at, std::min<size_t>(16, to - at), 256, k.traits(), checks);
      out.append(c.out.begin(), c.out.end());
    }
    return out;
  };
  std::string reference;
  {
    void *cd = k.open(0x2);
    ASSERT_NE(cd, nullptr);
    reference = convert_in_pieces(cd, 0, text.size());
    k.close(cd);
  }

  constexpr int threads = 8;
  std::vector<void *> cds(threads);
  for (void *&cd : cds) cd = k.open(0x2);
  std::vector<std::string> got(threads);
  std::atomic<int> mismatches{0};
  // Round r: thread t converts segment r of converter (t + r) % threads.
  constexpr int rounds = 5;
  const size_t segment = text.size() / rounds;
  for (int r = 0; r < rounds; ++r) {
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t) {
      pool.emplace_back([&, t, r] {
        const int c = (t + r) % threads;
        got[c] += convert_in_pieces(cds[c], segment * r,
                                    r + 1 == rounds ? text.size() : segment * (r + 1));
        const size_t n = (static_cast<size_t>(t) * 5 + static_cast<size_t>(r)) % jobs.size();
        if (run(jobs[n]) != expected[n]) mismatches.fetch_add(1);
      });
    }
    for (std::thread &th : pool) th.join();
  }
  for (int c = 0; c < threads; ++c) {
    EXPECT_EQ(got[c], reference) << "converter " << c;
    k.close(cds[c]);
  }
  EXPECT_EQ(mismatches.load(), 0);
}

// Converters opened on many threads at once, each with a character to
// transliterate, before any converter of the module has looked for the
// library: the first search is made once, the others wait for it and use
// what it found, and closing them all leaves the library loaded. A fresh
// copy of the module, with the real library beside it, so that nothing
// this process did before has looked for it.
TEST_F(Threads, TheTransliterationLibraryIsLoadedOnceForAllThreads) {
#if defined(ICV_BUILD_MODULE_DIR) && defined(ICV_REAL_TRANSLIT)
  namespace fs = std::filesystem;
  if (access(GENERIC_TRANSLIT_LIB_PATH, F_OK) == 0) GTEST_SKIP() << "a library is at the fixed path";
  const icv::test::temp_dir dir;
  const std::string module = "UCS-2BE@ISO2022-KR.so";
  fs::create_directories(dir / ICV_TRANSLIT_MODULE_SUBDIR);
  fs::copy_file(std::string(ICV_BUILD_MODULE_DIR) + "/" + module, dir / module);
  const fs::path library = dir / ICV_TRANSLIT_MODULE_SUBDIR / ICV_TRANSLIT_LIB_NAME;
  fs::copy_file(ICV_REAL_TRANSLIT, library);
  const icv::test::module_file m((dir / module).string());
  ASSERT_TRUE(m.ok()) << m.error();
  ASSERT_FALSE(icv::test::is_loaded(library.string()));

  // "é가", twice: é needs the library (e), 가 is KS X 1001's 30 21.
  const unsigned char text[] = {0x00, 0xE9, 0xAC, 0x00, 0x00, 0xE9, 0xAC, 0x00};
  auto convert = [&m, &text] {
    void *cd = m->open_attr(GENERIC_NON_ID_TRANSLIT, nullptr);
    if (cd == reinterpret_cast<void *>(-1)) return std::string("open failed");
    const char *in = reinterpret_cast<const char *>(text);
    size_t in_left = sizeof text;
    char out[64];
    char *o = out;
    size_t out_left = sizeof out;
    const size_t r = m->iconv(cd, &in, &in_left, &o, &out_left);
    m->iconv(cd, nullptr, nullptr, &o, &out_left);
    m->close(cd);
    return "r=" + std::to_string(r) + " " + icv::test::to_hex(bytes(out, o));
  };

  const icv::test::load_counts before = icv::test::current_load_counts();
  constexpr int threads = 8;
  constexpr int per_thread = 40;
  std::vector<std::vector<std::string>> seen(threads);
  icv::test::on_threads_at_once(threads, [&](int t) {  // open together
    for (int i = 0; i < per_thread; ++i) seen[static_cast<size_t>(t)].push_back(convert());
  });
  const icv::test::load_counts after = icv::test::current_load_counts();

  const std::string expected = "r=4 65 1B 24 29 43 0E 30 21 0F 65 0E 30 21 0F";
  for (int t = 0; t < threads; ++t)
    for (const std::string &s : seen[static_cast<size_t>(t)])
      ASSERT_EQ(s, expected) << "thread " << t;
  EXPECT_EQ(after.adds - before.adds, 1u) << "objects loaded while the threads converted";
  EXPECT_EQ(after.subs - before.subs, 0u) << "objects unloaded while the threads converted";
  EXPECT_TRUE(icv::test::is_loaded(library.string())) << "kept after every converter closed";
#else
  GTEST_SKIP() << "built without the module directory";
#endif
}

// Every kind took part.
TEST_F(Threads, AllKindsAvailable) {
  std::vector<std::string> names;
  for (const auto &k : kinds_) names.emplace_back(k->name());
  EXPECT_GE(kinds_.size(), 2u) << "the forward module file did not load";
#ifdef ICV_REVERSE_MODULE
  EXPECT_NE(std::find(names.begin(), names.end(), "reverse file"), names.end());
#endif
}

}  // namespace
