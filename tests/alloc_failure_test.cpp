// SPDX-License-Identifier: MIT
// Allocation failure in every open: malloc, calloc and realloc are
// interposed here, and while a countdown is armed around an open call the
// n-th allocation made by the code under test fails, for n = 1, 2, ... until
// the open no longer needs that many. Every open that met a failed
// allocation must fail with ENOMEM and (void *)-1 (a null handle for the
// host), and every allocation the code under test made must have been freed
// again.
//
// "The code under test" is recognised by the caller's address: the module
// code linked into this executable (only module code runs while the
// countdown is armed), the module files, the host library, and the C++
// runtime's operator new. The C library's own allocations (dlopen, realpath,
// opendir) are neither failed nor counted.
//
// AddressSanitizer and ThreadSanitizer bring allocators of their own that an
// interposer would bypass; under them the tests are skipped, and the
// default build runs them (also under valgrind).
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <link.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "converter.hpp"
#include "icv/icv_module.h"
#include "module_loader.hpp"
#ifdef ICV_HAVE_HOST
#include "icv/icv_host.h"
#endif

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define ICV_OWN_ALLOCATOR 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || \
    __has_feature(memory_sanitizer)
#define ICV_OWN_ALLOCATOR 1
#endif
#endif

#ifndef ICV_OWN_ALLOCATOR

extern "C" {
void *__libc_malloc(size_t);
void *__libc_calloc(size_t, size_t);
void *__libc_realloc(void *, size_t);
void __libc_free(void *);
}

namespace fault {

// Plain data only: these run inside malloc.
struct code_range {
  uintptr_t lo;
  uintptr_t hi;
};
constexpr int max_ranges = 16;
code_range ranges[max_ranges];
int range_count = 0;

bool watching = false;  // count and track allocations of the code under test
long countdown = 0;     // while > 0: the allocation that brings it to 0 fails
long seen = 0;          // allocations of the code under test while watching
bool injected = false;  // an allocation was made to fail

constexpr size_t max_live = 4096;
void *live[max_live];  // allocations of the code under test not yet freed
size_t live_count = 0;
bool live_overflow = false;

bool under_test(const void *caller) {
  const auto a = reinterpret_cast<uintptr_t>(caller);
  for (int i = 0; i < range_count; ++i)
    if (a >= ranges[i].lo && a < ranges[i].hi) return true;
  return false;
}

// True when this allocation is to fail.
bool fail_now(const void *caller) {
  if (!watching || !under_test(caller)) return false;
  ++seen;
  if (countdown > 0 && --countdown == 0) {
    injected = true;
    return true;
  }
  return false;
}

void track(void *p, const void *caller) {
  if (p == nullptr || !watching || !under_test(caller)) return;
  if (live_count == max_live) {
    live_overflow = true;
    return;
  }
  live[live_count++] = p;
}

void untrack(void *p) {
  if (p == nullptr) return;
  for (size_t i = 0; i < live_count; ++i) {
    if (live[i] == p) {
      live[i] = live[--live_count];
      return;
    }
  }
}

}  // namespace fault

// Exported whatever the visibility preset, so that the libraries' calls
// reach them (clang gives these definitions the preset's hidden visibility).
#define ICV_INTERPOSER __attribute__((noinline, visibility("default")))

extern "C" {

ICV_INTERPOSER void *malloc(size_t n) {
  const void *caller = __builtin_return_address(0);
  if (fault::fail_now(caller)) {
    errno = ENOMEM;
    return nullptr;
  }
  void *p = __libc_malloc(n);
  fault::track(p, caller);
  return p;
}

ICV_INTERPOSER void *calloc(size_t n, size_t size) {
  const void *caller = __builtin_return_address(0);
  if (fault::fail_now(caller)) {
    errno = ENOMEM;
    return nullptr;
  }
  void *p = __libc_calloc(n, size);
  fault::track(p, caller);
  return p;
}

ICV_INTERPOSER void *realloc(void *old, size_t n) {
  const void *caller = __builtin_return_address(0);
  if (fault::fail_now(caller)) {
    errno = ENOMEM;
    return nullptr;
  }
  void *p = __libc_realloc(old, n);
  if (p != nullptr || n == 0) fault::untrack(old);
  fault::track(p, caller);
  return p;
}

ICV_INTERPOSER void free(void *p) {
  fault::untrack(p);
  __libc_free(p);
}

}  // extern "C"

#endif  // !ICV_OWN_ALLOCATOR

namespace {

#ifndef ICV_OWN_ALLOCATOR

// Adds the executable segments of every loaded object whose file name
// contains one of `names` ("" is the executable itself).
void watch_code_of(const std::vector<std::string> &names) {
  struct ctx {
    const std::vector<std::string> *names;
  } c{&names};
  dl_iterate_phdr(
      [](dl_phdr_info *info, size_t, void *data) {
        const auto *n = static_cast<ctx *>(data)->names;
        const std::string file = info->dlpi_name != nullptr ? info->dlpi_name : "";
        bool wanted = false;
        for (const std::string &name : *n)
          wanted = wanted || (name.empty() ? file.empty() : file.find(name) != std::string::npos);
        if (!wanted) return 0;
        for (int i = 0; i < info->dlpi_phnum; ++i) {
          const ElfW(Phdr) &ph = info->dlpi_phdr[i];
          if (ph.p_type != PT_LOAD || (ph.p_flags & PF_X) == 0) continue;
          if (fault::range_count == fault::max_ranges) return 1;
          const uintptr_t lo = info->dlpi_addr + ph.p_vaddr;
          fault::ranges[fault::range_count++] = {lo, lo + ph.p_memsz};
        }
        return 0;
      },
      &c);
}

class AllocFailure : public ::testing::Test {
 public:
  void SetUp() override {
    forward_ = std::make_unique<icv::test::module_file>(ICV_FORWARD_MODULE);
    ASSERT_TRUE(forward_->ok()) << forward_->error();
#ifdef ICV_REVERSE_MODULE
    reverse_ = std::make_unique<icv::test::module_file>(ICV_REVERSE_MODULE);
    ASSERT_TRUE(reverse_->ok()) << reverse_->error();
#endif
    fault::range_count = 0;
    watch_code_of(
        {"", "UCS-2BE@ISO2022-KR.so", "ISO2022-KR@UCS-2BE.so", "libicvhost", "libstdc++"});
    ASSERT_GE(fault::range_count, 2) << "code ranges not found";
    // A tool that replaces malloc in the executable too (valgrind without
    // --soname-synonyms=somalloc=nouserintercepts) leaves nothing to count.
    fault::seen = 0;
    fault::countdown = 1;
    fault::watching = true;
    void *(*volatile allocate)(size_t) = &malloc;  // not inlined: the real entry
    void *volatile probe = allocate(16);
    fault::watching = false;
    fault::countdown = 0;
    std::free(probe);
    if (fault::seen == 0) GTEST_SKIP() << "malloc is not the interposer here";
    ASSERT_EQ(probe, nullptr);
  }
  void TearDown() override {
    fault::watching = false;
    forward_.reset();
    reverse_.reset();
  }

  // Runs `open` with the n-th allocation failing, for every n it reaches.
  // `open` returns true when it succeeded (and then must have been undone
  // by `undo` inside the watched window, unless `keeps` says that a success
  // may keep what the code keeps for the process); `check` looks at a
  // failed one, which must always have freed everything.
  template <class Open, class Undo, class Check>
  size_t every_allocation_fails(Open open, Undo undo, Check check, bool keeps = false) {
    size_t points = 0;
    for (long n = 1; n < 1000; ++n) {
      SCOPED_TRACE("allocation " + std::to_string(n) + " fails");
      fault::live_count = 0;
      fault::live_overflow = false;
      fault::seen = 0;
      fault::injected = false;
      fault::countdown = n;
      errno = 0;
      fault::watching = true;
      const bool ok = open();
      const int err = errno;
      fault::countdown = 0;
      if (ok) undo();
      fault::watching = false;
      const bool injected = fault::injected;
      const size_t left = fault::live_count;
      EXPECT_FALSE(fault::live_overflow);
      if (!ok || !keeps) {
        EXPECT_EQ(left, 0u) << "allocations not freed";
      }
      if (!injected) {
        EXPECT_TRUE(ok) << "nothing failed, yet the open failed with errno " << err;
        break;
      }
      ++points;
      EXPECT_FALSE(ok) << "the open succeeded although an allocation failed";
      check(err);
      if (HasFailure()) break;
    }
    return points;
  }

  std::unique_ptr<icv::test::module_file> forward_;
  std::unique_ptr<icv::test::module_file> reverse_;
};

void *const failed_open = reinterpret_cast<void *>(-1);

// _icv_open, _icv_open_attr and _icv_iconvstr of one module.
using icv::test::entry_points;

const entry_points &of(const std::unique_ptr<icv::test::module_file> &m) {
  return m->entries();
}

const entry_points linked_in = icv::test::linked_module();

#endif  // !ICV_OWN_ALLOCATOR

#ifdef ICV_OWN_ALLOCATOR
#define SKIP_UNDER_SANITIZER() \
  GTEST_SKIP() << "the sanitizer's allocator cannot be interposed; see the default build"
class AllocFailure : public ::testing::Test {};
#else
#define SKIP_UNDER_SANITIZER() static_cast<void>(0)
#endif

#ifndef ICV_OWN_ALLOCATOR

// An open that fails for want of memory reports ENOMEM with (void *)-1 and
// frees what it got; the converter record and the two encodings' state
// blocks are three allocations.
void opens_fail_cleanly(AllocFailure &t, const entry_points &m) {
  void *cd = nullptr;
  auto check = [](int err) { EXPECT_EQ(err, ENOMEM); };
  const size_t points = t.every_allocation_fails(
      [&] {
        cd = m.open(nullptr);
        return cd != failed_open;
      },
      [&] { m.close(cd); }, check);
  EXPECT_EQ(points, 3u) << "the record and two state blocks";

  const size_t attr_points = t.every_allocation_fails(
      [&] {
        cd = m.open_attr(0x1000, nullptr);
        return cd != failed_open;
      },
      [&] { m.close(cd); }, check);
  EXPECT_EQ(attr_points, points);
}

// A converter that did open converts as usual: an open is all or nothing.
void converter_after_failures_works(const entry_points &m, bool forward) {
  void *cd = m.open_attr(0x2, nullptr);
  ASSERT_NE(cd, failed_open);
  const unsigned char in_fwd[] = {0xAC, 0x00, 0x00, 0x41};
  const unsigned char in_rev[] = {0x1B, 0x24, 0x29, 0x43, 0x0E, 0x30, 0x21, 0x0F, 0x41};
  const char *in = reinterpret_cast<const char *>(forward ? in_fwd : in_rev);
  size_t inleft = forward ? sizeof in_fwd : sizeof in_rev;
  char out[64];
  char *op = out;
  size_t outleft = sizeof out;
  EXPECT_EQ(m.iconv(cd, &in, &inleft, &op, &outleft), 0u);
  EXPECT_EQ(inleft, 0u);
  EXPECT_GT(sizeof out - outleft, 0u);
  m.close(cd);
}

// _icv_iconvstr opens a converter of its own: when that fails, the result
// is (size_t)-1 with ENOMEM and neither count nor the output changes.
void strings_fail_cleanly(AllocFailure &t, const entry_points &m, bool forward) {
  const unsigned char in_fwd[] = {0xAC, 0x00, 0x00, 0x41, 0x00, 0xE9};
  const unsigned char in_rev[] = {0x1B, 0x24, 0x29, 0x43, 0x0E, 0x30, 0x21, 0x0F, 0x41};
  const unsigned char *in = forward ? in_fwd : in_rev;
  const size_t len = forward ? sizeof in_fwd : sizeof in_rev;
  char out[64];
  size_t inlen = 0;
  size_t outlen = 0;
  size_t r = 0;
  const size_t points = t.every_allocation_fails(
      [&] {
        std::memset(out, 0x5A, sizeof out);
        inlen = len;
        outlen = sizeof out;
        r = m.iconvstr(reinterpret_cast<const char *>(in), &inlen, out, &outlen, 0x3);
        return r != static_cast<size_t>(-1);
      },
      [] {},
      [&](int err) {
        EXPECT_EQ(err, ENOMEM);
        EXPECT_EQ(inlen, len);
        EXPECT_EQ(outlen, sizeof out);
        for (char c : out) EXPECT_EQ(c, 0x5A) << "output written by a failed open";
      });
  EXPECT_EQ(points, 3u);
  // And without failures the same call converts everything.
  EXPECT_EQ(inlen, 0u);
}

#endif  // !ICV_OWN_ALLOCATOR

TEST_F(AllocFailure, ForwardModuleLinkedIn) {
  SKIP_UNDER_SANITIZER();
#ifndef ICV_OWN_ALLOCATOR
  opens_fail_cleanly(*this, linked_in);
  converter_after_failures_works(linked_in, true);
#endif
}

TEST_F(AllocFailure, ForwardModuleFile) {
  SKIP_UNDER_SANITIZER();
#ifndef ICV_OWN_ALLOCATOR
  const entry_points m = of(forward_);
  ASSERT_NE(m.open, nullptr);
  opens_fail_cleanly(*this, m);
  converter_after_failures_works(m, true);
#endif
}

TEST_F(AllocFailure, ForwardOneShotString) {
  SKIP_UNDER_SANITIZER();
#ifndef ICV_OWN_ALLOCATOR
  strings_fail_cleanly(*this, linked_in, true);
  strings_fail_cleanly(*this, of(forward_), true);
#endif
}

TEST_F(AllocFailure, ReverseModuleFile) {
  SKIP_UNDER_SANITIZER();
#if !defined(ICV_OWN_ALLOCATOR)
#ifdef ICV_REVERSE_MODULE
  const entry_points m = of(reverse_);
  ASSERT_NE(m.open, nullptr);
  opens_fail_cleanly(*this, m);
  strings_fail_cleanly(*this, m, false);
  converter_after_failures_works(m, false);
#else
  GTEST_SKIP() << "the reverse module is not built";
#endif
#endif
}

// The host library's open: its own allocations and the module's, each
// failing in turn, give a null handle with ENOMEM and leave nothing behind.
// The first open that succeeds keeps what the host keeps for the process
// (the module's entry in its table of loaded modules, the directory's
// listing); opens after it keep nothing.
TEST_F(AllocFailure, HostOpen) {
  SKIP_UNDER_SANITIZER();
#if !defined(ICV_OWN_ALLOCATOR)
#ifdef ICV_HAVE_HOST
  int round = 0;
  for (unsigned flags : {0u, 0x1000u, 0u}) {
    SCOPED_TRACE("flags " + std::to_string(flags));
    const bool first = round++ == 0;
    icv_host_t *h = nullptr;
    const size_t points = every_allocation_fails(
        [&] {
          h = icv_host_open("ISO-2022-KR", "UCS-2BE", flags, ICV_BUILD_MODULE_DIR);
          return h != nullptr;
        },
        [&] { icv_host_close(h); }, [](int err) { EXPECT_EQ(err, ENOMEM); }, first);
    EXPECT_GE(points, 3u) << "at least the module's own three allocations";
  }
#else
  GTEST_SKIP() << "the host library is not built";
#endif
#endif
}

}  // namespace
