// SPDX-License-Identifier: MIT
// Loading of the transliteration library at open: what is not a regular
// file, what cannot be bound completely and an entry that is not code
// leave the converter as if no library were installed (é becomes "?");
// so does the real library cut short, which the loader would map past
// the end of the file; a working library still turns é into "e".
//
// Each open runs in a child process: the faults looked for end a process
// (a call into data, a symbol missing at the first call) or block it (a
// FIFO), and each case must report on its own.
#include <gtest/gtest.h>
#include <dlfcn.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "elf_segments.hpp"
#include "fixed_path_dirs.hpp"
#include "icv/translit.h"
#include "load_counts.hpp"
#include "module_loader.hpp"
#include "temp_dir.hpp"
#include "test_support.hpp"

namespace icv::test {
namespace {

namespace fs = std::filesystem;

std::string broken(int kind) {
  return std::string(ICV_BROKEN_TRANSLIT_DIR) + "/fake_translit_broken_" + std::to_string(kind) +
         ".so";
}

// What `body` returns in a child process, or how the child ended. A
// blocked child ends as SIGALRM instead of hanging the suite.
template <class Body>
std::string in_child(Body &&body) {
  int fds[2];
  if (pipe(fds) != 0) return "pipe failed";
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    alarm(20);
    const std::string seen = body();
    if (write(fds[1], seen.data(), seen.size()) < 0) _exit(3);
    _exit(0);
  }
  close(fds[1]);
  std::string seen;
  char buf[256];
  for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;)
    seen.append(buf, static_cast<size_t>(n));
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (WIFSIGNALED(status)) return "killed by signal " + std::to_string(WTERMSIG(status));
  return seen;
}

// Converts é (U+00E9), which KS X 1001 lacks, with the converter's flags.
// The call's result goes to `result` when given.
std::string convert_e_acute(void *cd, size_t *result = nullptr) {
  const char in[] = {0x00, static_cast<char>(0xE9)};
  const char *ip = in;
  size_t in_left = sizeof in;
  char out[64];
  char *op = out;
  size_t out_left = sizeof out;
  const size_t r = _icv_iconv(cd, &ip, &in_left, &op, &out_left);
  if (result != nullptr) *result = r;
  if (r == failed) return "conversion failed";
  return to_hex(bytes(out, op));
}

// Run with ICV_TRANSLIT_MAIN_PROGRAM_CHILD set (see
// TheMainProgramsNameNamesNoLibrary), the program converts é through the
// engine linked into it, writes what came out and ends.
[[maybe_unused]] const bool main_program_child = [] {
  if (std::getenv("ICV_TRANSLIT_MAIN_PROGRAM_CHILD") == nullptr) return false;
  void *cd = _icv_open_attr(GENERIC_NON_ID_TRANSLIT, nullptr);
  const std::string seen = cd == failed_open ? "open failed" : convert_e_acute(cd);
  std::fputs(seen.c_str(), stdout);
  std::fflush(stdout);
  _exit(0);
}();

// The same with transliteration turned on through _icv_iconvctl.
std::string transliterate_e_acute(void *cd) {
  int value = GENERIC_NON_ID_TRANSLIT;
  _icv_iconvctl(cd, ICVCTL_SET_FLAGS, &value);
  return convert_e_acute(cd);
}

// What a child saw: "lib fn output-hex", or how it ended.
std::string open_and_transliterate_in_child(const std::string &path) {
  return in_child([&path] {
    void *cd = open_converter(&ucs2be_desc, &iso2022kr_desc, path.c_str());
    if (cd == failed_open) return std::string("open failed");
    auto *st = static_cast<generic_iconv_state *>(cd);
    std::string seen = std::string(st->translit_lib != nullptr ? "lib" : "nolib") +
                       (st->transliterate_fn != nullptr ? " fn " : " nofn ");
    st->flags = GENERIC_NON_ID_TRANSLIT;
    seen += convert_e_acute(cd);
    _icv_close(cd);
    return seen;
  });
}

TEST(TranslitLoad, UnusableLibrariesAreAsIfAbsent) {
  temp_dir dir;
  const fs::path fifo = dir / "fifo.so.1";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
  fs::create_directories(dir / "directory.so.1");
  fs::create_symlink(ICV_WORKING_TRANSLIT, dir / "link.so.1");
  fs::create_symlink(fifo, dir / "link_to_fifo.so.1");
  const struct {
    const char *what;
    std::string path;
    const char *expected;
  } cases[] = {
      {"a FIFO", fifo.string(), "nolib nofn 3F"},
      {"a link to a FIFO", (dir / "link_to_fifo.so.1").string(), "nolib nofn 3F"},
      {"a directory", (dir / "directory.so.1").string(), "nolib nofn 3F"},
      {"nothing", (dir / "missing.so.1").string(), "nolib nofn 3F"},
      {"a constant table named transliterate", broken(1), "nolib nofn 3F"},
      {"a writable table named transliterate", broken(2), "nolib nofn 3F"},
      {"a function needing an undefined symbol", broken(3), "nolib nofn 3F"},
      {"a function symbol among the data", broken(4), "nolib nofn 3F"},
      // Loaded, but without the entry nothing is transliterated.
      {"no transliterate at all", broken(5), "lib nofn 3F"},
      {"the working stand-in", ICV_WORKING_TRANSLIT, "lib fn 65"},
      {"a link to the working stand-in", (dir / "link.so.1").string(), "lib fn 65"},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(open_and_transliterate_in_child(c.path), c.expected) << c.what << ": " << c.path;
  }
}

// The real library cut short: a file that ends inside its segments is
// mapped past its end, and the first touch there (the loader's relocation,
// or the table read by the first transliteration) raises SIGBUS.
TEST(TranslitLoad, TheRealLibraryCutShortIsAsIfAbsent) {
  const std::string real = read_file(ICV_REAL_TRANSLIT);
  ASSERT_GT(real.size(), 8192u) << ICV_REAL_TRANSLIT;
  const size_t end = declared_end(real);
  ASSERT_GT(end, 8192u);
  ASSERT_LE(end, real.size());
  const struct {
    const char *what;
    size_t length;
    const char *expected;
  } cases[] = {
      {"cut after its first page", 4096, "nolib nofn 3F"},
      {"cut in the middle of its segments", end / 2, "nolib nofn 3F"},
      {"cut one byte before its last segment ends", end - 1, "nolib nofn 3F"},
      {"cut inside the program headers", sizeof(ElfW(Ehdr)) + 8, "nolib nofn 3F"},
      {"cut inside the ELF header", 20, "nolib nofn 3F"},
      {"empty", 0, "nolib nofn 3F"},
      // What follows the segments (the section headers) the loader never maps.
      {"cut where its last segment ends", end, "lib fn 65"},
      {"whole", real.size(), "lib fn 65"},
  };
  temp_dir dir;
  for (const auto &c : cases) {
    const fs::path lib = dir / ("cut_" + std::to_string(c.length) + ".so.1");
    write_file(lib, real.substr(0, c.length));
    EXPECT_EQ(open_and_transliterate_in_child(lib.string()), c.expected)
        << c.what << " (" << c.length << " of " << real.size() << " bytes)";
  }
}

TEST(TranslitLoad, ErrnoOfTheOpenIsKept) {
  // A library that is refused must leave errno as the open left it.
  for (int kind : {1, 3}) {
    errno = EDOM;
    void *cd = open_converter(&ucs2be_desc, &iso2022kr_desc, broken(kind).c_str());
    const int err = errno;
    ASSERT_NE(cd, failed_open);
    EXPECT_EQ(err, EDOM) << broken(kind);
    EXPECT_EQ(static_cast<generic_iconv_state *>(cd)->translit_lib, nullptr);
    _icv_close(cd);
  }
}

// The library at the fixed path is looked for when a converter first has a
// character to transliterate, not at open: opening costs no library load.
// In a child: what the search finds is kept for the process, and the
// tests below fork children that must not inherit it.
TEST(TranslitLoad, TheFixedPathIsLookedForAtTheFirstTransliteration) {
  const std::string seen = in_child([] {
    void *cd = _icv_open(nullptr);
    if (cd == failed_open) return std::string("open failed");
    auto *st = static_cast<generic_iconv_state *>(cd);
    std::string what = translit_pending(st) ? "pending at open" : "looked for at open";
    // Text that needs no transliteration leaves it unlooked-for, with the flag on too.
    int value = GENERIC_NON_ID_TRANSLIT;
    _icv_iconvctl(cd, ICVCTL_SET_FLAGS, &value);
    const char ascii[] = {0x00, 0x41, static_cast<char>(0xAC), 0x00};
    const char *ip = ascii;
    size_t in_left = sizeof ascii;
    char out[64];
    char *op = out;
    size_t out_left = sizeof out;
    if (_icv_iconv(cd, &ip, &in_left, &op, &out_left) == failed) what += ", conversion failed";
    what += translit_pending(st) ? ", pending after 가" : ", looked for after 가";
    // A character without a target, with the flag set, looks for it.
    const std::string out_hex = transliterate_e_acute(cd);
    what += translit_pending(st) ? ", pending after é" : ", looked for after é";
    struct stat sb {};
    if (stat(GENERIC_TRANSLIT_LIB_PATH, &sb) != 0) {
      what += ", " + out_hex + (st->translit_lib == nullptr ? ", no library" : ", a library");
    }
    _icv_close(cd);
    return what;
  });
  struct stat sb {};
  if (stat(GENERIC_TRANSLIT_LIB_PATH, &sb) != 0) {
    EXPECT_EQ(seen,
              "pending at open, pending after 가, looked for after é, 0F 3F, no library");
  } else {
    EXPECT_EQ(seen, "pending at open, pending after 가, looked for after é");
  }
}

// Without the flag nothing is ever looked for; a one-shot call cannot
// transliterate at all.
TEST(TranslitLoad, NothingIsLookedForWithoutTheFlag) {
  void *cd = _icv_open(nullptr);
  ASSERT_NE(cd, failed_open);
  size_t result = 0;
  EXPECT_EQ(convert_e_acute(cd, &result), "3F");
  EXPECT_EQ(result, 2u);
  EXPECT_TRUE(translit_pending(static_cast<generic_iconv_state *>(cd)));
  _icv_close(cd);
}

// Runs body in a child process in which a private mount namespace puts a
// file holding `contents` at the fixed path (root only); what body returns,
// or "skip: " and the reason.
template <class Body>
std::string with_library_at_fixed_path(const std::string &contents, Body &&body) {
  if (geteuid() != 0)
    return std::string("skip: needs root to mount over ") + GENERIC_TRANSLIT_LIB_PATH;
  const fixed_path_dirs dirs(fs::path(GENERIC_TRANSLIT_LIB_PATH).parent_path());
  const std::string seen = in_child([&] {
    if (unshare(CLONE_NEWNS) != 0 ||
        mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount("icv_test", dirs.path().c_str(), "tmpfs", 0, nullptr) != 0)
      return std::string("skip: no private mount: ") + std::strerror(errno);
    write_file(GENERIC_TRANSLIT_LIB_PATH, contents);
    return body();
  });
  return seen;
}

// Whether the library at the fixed path is loaded in this process, looked
// at without loading it or keeping a reference to it.
bool fixed_path_library_loaded() {
  void *h = dlopen(GENERIC_TRANSLIT_LIB_PATH, RTLD_NOW | RTLD_NOLOAD);
  if (h != nullptr) dlclose(h);
  return h != nullptr;
}

// With a library at the fixed path, the first transliteration loads it,
// the open does not, and the result is the library's, as with a library
// loaded at open.
TEST(TranslitLoad, ALibraryAtTheFixedPathIsLoadedWhenFirstNeeded) {
  const std::string seen = with_library_at_fixed_path(read_file(ICV_WORKING_TRANSLIT), [] {
    void *cd = _icv_open(nullptr);
    const bool loaded_at_open = fixed_path_library_loaded();
    const std::string out = transliterate_e_acute(cd);
    const std::string what = std::string(loaded_at_open ? "at open" : "not at open") + ", " + out +
                             ", " + (fixed_path_library_loaded() ? "loaded" : "not loaded");
    _icv_close(cd);
    return what;
  });
  if (seen.rfind("skip: ", 0) == 0) GTEST_SKIP() << seen.substr(6);
  EXPECT_EQ(seen, "not at open, 65, loaded");
}

// The real library cut short at the fixed path, where it is loaded in the
// middle of a conversion: that conversion goes on as without a library.
TEST(TranslitLoad, TheRealLibraryCutShortAtTheFixedPathIsAsIfAbsent) {
  const std::string real = read_file(ICV_REAL_TRANSLIT);
  ASSERT_GT(declared_end(real), 8192u) << ICV_REAL_TRANSLIT;
  const std::string seen = with_library_at_fixed_path(real.substr(0, declared_end(real) / 2), [] {
    void *cd = _icv_open(nullptr);
    const std::string out = transliterate_e_acute(cd);
    const std::string what = out + ", " + (fixed_path_library_loaded() ? "loaded" : "not loaded");
    _icv_close(cd);
    return what;
  });
  if (seen.rfind("skip: ", 0) == 0) GTEST_SKIP() << seen.substr(6);
  EXPECT_EQ(seen, "3F, not loaded");
}

// A module without a library at the fixed path uses the one in
// ICV_TRANSLIT_MODULE_SUBDIR of its own directory, with the same checks as
// at the fixed path, when the loader opened it by an absolute name; by a
// relative name, which would be read against the working directory of the
// moment, it uses none.
TEST(TranslitLoad, TheLibraryBesideTheModule) {
  if (access(GENERIC_TRANSLIT_LIB_PATH, F_OK) == 0) GTEST_SKIP() << "a library is at the fixed path";
  temp_dir dir;
  const std::string module = "UCS-2BE@ISO2022-KR.so";
  const std::string real = read_file(ICV_REAL_TRANSLIT);
  write_file(dir / "cut.so.1", real.substr(0, declared_end(real) / 2));
  // One directory per case: a module file is loaded once per process.
  auto module_dir = [&](const std::string &name, const std::string &library) {
    const fs::path d = dir / name;
    fs::create_directories(d / ICV_TRANSLIT_MODULE_SUBDIR);
    fs::copy_file(std::string(ICV_BUILD_MODULE_DIR) + "/" + module, d / module);
    const fs::path lib = d / ICV_TRANSLIT_MODULE_SUBDIR / ICV_TRANSLIT_LIB_NAME;
    if (library == "fifo") {
      mkfifo(lib.c_str(), 0644);
    } else if (!library.empty()) {
      fs::copy_file(library, lib);
    }
    return d;
  };
  auto convert_through = [&](const std::string &path) {
    return in_child([&] {
      if (chdir(dir.str().c_str()) != 0) return std::string("chdir failed");
      const module_file m(path);
      if (!m.ok()) return m.error();
      void *cd = m->open_attr(GENERIC_NON_ID_TRANSLIT, nullptr);
      const char in[] = {0x00, static_cast<char>(0xE9)};
      const char *ip = in;
      size_t in_left = sizeof in;
      char out[64];
      char *op = out;
      size_t out_left = sizeof out;
      const size_t r = m->iconv(cd, &ip, &in_left, &op, &out_left);
      m->close(cd);
      return r == failed ? std::string("conversion failed") : to_hex(bytes(out, op));
    });
  };
  const struct {
    const char *what;
    std::string dir_name;
    std::string library;
    bool relative;
    const char *expected;
  } cases[] = {
      {"the working stand-in beside it", "working", ICV_WORKING_TRANSLIT, false, "65"},
      {"no library beside it", "none", "", false, "3F"},
      {"a FIFO beside it", "fifo", "fifo", false, "3F"},
      {"an entry that is not code beside it", "data", broken(1), false, "3F"},
      {"the real library cut short beside it", "cut", (dir / "cut.so.1").string(), false, "3F"},
      {"the real library beside it", "real", ICV_REAL_TRANSLIT, false, "65"},
      {"loaded by a relative name", "relative", ICV_WORKING_TRANSLIT, true, "3F"},
  };
  for (const auto &c : cases) {
    const fs::path d = module_dir(c.dir_name, c.library);
    const std::string path = c.relative ? "./" + c.dir_name + "/" + module : (d / module).string();
    EXPECT_EQ(convert_through(path), c.expected) << c.what;
  }
}

// What the first converter that needs the library finds is what every
// later converter of the module gets, whatever becomes of the file: a
// library that was there stays loaded (and is not loaded again), one that
// was not is not looked for again. A converter that needs no
// transliteration does not search. Each case in a child, with a fresh copy
// of the module and the library beside it.
TEST(TranslitLoad, WhatTheFirstSearchFoundIsKept) {
  if (access(GENERIC_TRANSLIT_LIB_PATH, F_OK) == 0) GTEST_SKIP() << "a library is at the fixed path";
  temp_dir dir;
  const std::string module = "UCS-2BE@ISO2022-KR.so";
  enum step { open_plain, transliterate, put_library, remove_library, cut_library };
  const struct {
    const char *what;
    std::vector<step> steps;
    const char *expected;
  } cases[] = {
      {"found, then removed", {put_library, transliterate, remove_library, transliterate, transliterate},
       "65 65 65 loads 1 unloads 0 kept"},
      {"found, then replaced by a copy cut short",
       {put_library, transliterate, cut_library, transliterate}, "65 65 loads 1 unloads 0 kept"},
      {"absent, then put there", {transliterate, put_library, transliterate, transliterate},
       "3F 3F 3F loads 0 unloads 0 not kept"},
      {"a converter without a character to transliterate does not search",
       {open_plain, put_library, transliterate, transliterate}, "65 65 loads 1 unloads 0 kept"},
  };
  int n = 0;
  for (const auto &c : cases) {
    const fs::path d = dir / ("case" + std::to_string(n++));
    fs::create_directories(d / ICV_TRANSLIT_MODULE_SUBDIR);
    fs::copy_file(std::string(ICV_BUILD_MODULE_DIR) + "/" + module, d / module);
    const fs::path lib = d / ICV_TRANSLIT_MODULE_SUBDIR / ICV_TRANSLIT_LIB_NAME;
    const std::string seen = in_child([&] {
      const module_file m((d / module).string());
      if (!m.ok()) return m.error();
      const load_counts before = current_load_counts();
      std::string out;
      for (step s : c.steps) {
        switch (s) {
          case open_plain: {
            void *cd = m->open_attr(GENERIC_NON_ID_TRANSLIT, nullptr);
            const char in[] = {0x00, 0x41};
            const char *ip = in;
            size_t in_left = sizeof in;
            char buf[16];
            char *op = buf;
            size_t out_left = sizeof buf;
            m->iconv(cd, &ip, &in_left, &op, &out_left);
            m->close(cd);
            break;
          }
          case transliterate: {
            void *cd = m->open_attr(GENERIC_NON_ID_TRANSLIT, nullptr);
            const char in[] = {0x00, static_cast<char>(0xE9)};
            const char *ip = in;
            size_t in_left = sizeof in;
            char buf[16];
            char *op = buf;
            size_t out_left = sizeof buf;
            const size_t r = m->iconv(cd, &ip, &in_left, &op, &out_left);
            m->close(cd);
            out += (r == failed ? std::string("failed") : to_hex(bytes(buf, op))) + " ";
            break;
          }
          case put_library:
            fs::copy_file(ICV_REAL_TRANSLIT, lib);
            break;
          case remove_library:
            fs::remove(lib);
            break;
          case cut_library: {
            // A new file in its place, as an upgrade puts one (the old
            // one stays mapped); were it mapped, it would fault.
            const fs::path cut = lib.string() + ".new";
            write_file(cut, read_file(ICV_REAL_TRANSLIT).substr(0, 4096));
            fs::rename(cut, lib);
            break;
          }
        }
      }
      const load_counts after = current_load_counts();
      return out + "loads " + std::to_string(after.adds - before.adds) + " unloads " +
             std::to_string(after.subs - before.subs) +
             (is_loaded(lib.string()) ? " kept" : " not kept");
    });
    EXPECT_EQ(seen, c.expected) << c.what;
  }
}

// The engine linked into a program has no module file: the name the
// program was started by (argv[0], which whoever starts a set-user-ID
// program chooses) names no library, even with a working one beside it.
TEST(TranslitLoad, TheMainProgramsNameNamesNoLibrary) {
  if (access(GENERIC_TRANSLIT_LIB_PATH, F_OK) == 0) GTEST_SKIP() << "a library is at the fixed path";
  temp_dir dir;
  fs::create_directories(dir / ICV_TRANSLIT_MODULE_SUBDIR);
  fs::copy_file(ICV_WORKING_TRANSLIT, dir / ICV_TRANSLIT_MODULE_SUBDIR / ICV_TRANSLIT_LIB_NAME);
  const std::string argv0 = (dir / "translit_load_test").string();
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(fds[1], STDOUT_FILENO);
    close(fds[0]);
    setenv("ICV_TRANSLIT_MAIN_PROGRAM_CHILD", "1", 1);
    char *const argv[] = {const_cast<char *>(argv0.c_str()), nullptr};
    execv("/proc/self/exe", argv);
    _exit(127);
  }
  close(fds[1]);
  std::string seen;
  char buf[256];
  for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;)
    seen.append(buf, static_cast<size_t>(n));
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
  EXPECT_EQ(seen, "3F");
}

}  // namespace
}  // namespace icv::test
