// SPDX-License-Identifier: MIT
// Tests of icvconv's output file on the paths the program reaches only on
// file systems without O_TMPFILE (named temporary files, and the signal
// handler that removes them), without fallocate, or without room. The
// program's own tests (icvconv_test.cpp) cover the targets end to end.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "output_file.hpp"
#include "small_tmpfs.hpp"
#include "temp_dir.hpp"

namespace fs = std::filesystem;

namespace {

using icv::test::read_file;
using icv::test::small_tmpfs;
using icv::test::temp_dir;
using icv::test::write_file;
using icvconv::output_file;
using icvconv::output_settings;

std::vector<std::string> g_reports;

void collect_report(const char *line) {
  g_reports.emplace_back(line);
}

// Every entry of dir (not following links): name, type, mode, links and
// what it holds or points to.
std::string describe(const fs::path &dir) {
  std::vector<std::string> lines;
  for (const auto &e : fs::recursive_directory_iterator(dir)) {
    struct stat sb {};
    if (lstat(e.path().c_str(), &sb) != 0) continue;
    std::ostringstream line;
    line << e.path().lexically_relative(dir).string() << " " << std::oct << (sb.st_mode & 0177777)
         << std::dec << " links " << sb.st_nlink;
    if (S_ISREG(sb.st_mode)) line << " holds \"" << read_file(e.path()) << "\"";
    if (S_ISLNK(sb.st_mode)) line << " -> " << fs::read_symlink(e.path()).string();
    lines.push_back(line.str());
  }
  std::sort(lines.begin(), lines.end());
  std::string text;
  for (const std::string &l : lines) text += l + "\n";
  return text;
}

// The targets whose writing goes through a temporary or scratch file.
struct target_case {
  const char *name;
  void (*make)(const fs::path &dir);  // puts "t" (and what it needs) in dir
};

const target_case kTargets[] = {
    {"nothing there", [](const fs::path &) {}},
    {"regular file",
     [](const fs::path &d) {
       write_file(d / "t", "old");
       fs::permissions(d / "t", fs::perms(0640));
     }},
    {"file with a second link",
     [](const fs::path &d) {
       write_file(d / "t", "old");
       fs::create_hard_link(d / "t", d / "t2");
     }},
    {"link to a file",
     [](const fs::path &d) {
       write_file(d / "real", "old");
       fs::create_symlink("real", d / "t");
     }},
    {"link to nothing", [](const fs::path &d) { fs::create_symlink("gone", d / "t"); }},
};

// Writes "new text" in two pieces to dir/t and finishes with `success`.
bool write_target(const fs::path &dir, output_settings settings, bool success) {
  output_file out(collect_report, settings);
  const std::string target = (dir / "t").string();
  return out.open(target.c_str()) && out.write("new ", 4) && out.write("text", 4) &&
         out.finish(success);
}

TEST(OutputFile, NamedTemporaryFilesGiveWhatUnnamedOnesGive) {
  for (const target_case &c : kTargets) {
    temp_dir with;
    temp_dir without;
    temp_dir failing;
    c.make(with.path());
    c.make(without.path());
    c.make(failing.path());
    const std::string before = describe(failing.path());
    g_reports.clear();
    EXPECT_TRUE(write_target(with.path(), {.use_tmpfile = true}, true)) << c.name;
    EXPECT_TRUE(write_target(without.path(), {.use_tmpfile = false}, true)) << c.name;
    EXPECT_TRUE(write_target(failing.path(), {.use_tmpfile = false}, false)) << c.name;
    EXPECT_EQ(g_reports, std::vector<std::string>{}) << c.name;
    EXPECT_NE(describe(with.path()).find("holds \"new text\""), std::string::npos)
        << c.name << "\n"
        << describe(with.path());
    EXPECT_EQ(describe(without.path()), describe(with.path())) << c.name;
    EXPECT_EQ(describe(failing.path()), before) << c.name;
  }
}

// In a child: opens dir/t with named temporary files, writes, checks that
// a temporary name is there and raises sig. Returns the child's wait
// status.
int die_while_writing(const fs::path &dir, int sig, bool ignore_first) {
  const pid_t pid = fork();
  if (pid == 0) {
    const rlimit no_core{0, 0};  // SIGQUIT and others would leave a core file
    setrlimit(RLIMIT_CORE, &no_core);
    if (ignore_first) signal(sig, SIG_IGN);
    icvconv::install_cleanup_handlers();
    output_file out(collect_report, {.use_tmpfile = false});
    const std::string target = (dir / "t").string();
    if (!out.open(target.c_str()) || !out.write("partial", 7)) _exit(3);
    bool temp_seen = false;
    for (const auto &e : fs::directory_iterator(dir)) {
      temp_seen = temp_seen || e.path().filename().string().rfind(".icvconv-", 0) == 0;
    }
    if (!temp_seen) _exit(4);
    raise(sig);
    _exit(out.finish(true) ? 0 : 5);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return status;
}

TEST(OutputFile, EndingSignalsRemoveTheTemporaryFile) {
  for (int sig : {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGUSR1, SIGUSR2, SIGALRM, SIGPIPE, SIGXFSZ,
                  SIGXCPU, SIGVTALRM, SIGPROF, SIGRTMIN + 1}) {
    for (const bool existing : {false, true}) {
      temp_dir dir;
      if (existing) write_file(dir / "t", "old");
      const std::string before = describe(dir.path());
      const int status = die_while_writing(dir.path(), sig, false);
      ASSERT_TRUE(WIFSIGNALED(status)) << strsignal(sig) << ": exit " << WEXITSTATUS(status);
      EXPECT_EQ(WTERMSIG(status), sig) << strsignal(sig);
      EXPECT_EQ(describe(dir.path()), before) << strsignal(sig);
    }
  }
}

TEST(OutputFile, SignalsInheritedAsIgnoredStayIgnored) {
  for (int sig : {SIGHUP, SIGINT, SIGPIPE}) {
    temp_dir dir;
    const int status = die_while_writing(dir.path(), sig, true);
    ASSERT_TRUE(WIFEXITED(status)) << strsignal(sig) << " ended it";
    EXPECT_EQ(WEXITSTATUS(status), 0) << strsignal(sig);
    const mode_t mask = umask(0);
    umask(mask);
    std::ostringstream expected;
    expected << "t " << std::oct << (S_IFREG | (0666 & ~mask)) << std::dec
             << " links 1 holds \"partial\"\n";
    EXPECT_EQ(describe(dir.path()), expected.str()) << strsignal(sig);
  }
}

TEST(OutputFile, AWriteErrorIsReportedOnce) {
  // The full device (1, 7) refuses every write with ENOSPC. Root uses a
  // node of its own, so that a fault cannot replace the system's.
  temp_dir dir;
  std::string full = "/dev/full";
  if (geteuid() == 0) {
    full = (dir / "full").string();
    ASSERT_EQ(mknod(full.c_str(), S_IFCHR | 0666, makedev(1, 7)), 0) << std::strerror(errno);
  }
  if (!fs::exists(full)) GTEST_SKIP() << "no /dev/full";
  g_reports.clear();
  output_file out(collect_report);
  ASSERT_TRUE(out.open(full.c_str()));
  EXPECT_FALSE(out.write("a", 1));
  EXPECT_FALSE(out.write("b", 1));
  EXPECT_FALSE(out.finish(true));
  EXPECT_EQ(g_reports,
            std::vector<std::string>{"cannot write to " + full + ": No space left on device"});
  EXPECT_TRUE(fs::is_character_file(full));
}

unsigned long long free_blocks(const fs::path &dir) {
  struct statvfs sv {};
  if (statvfs(dir.c_str(), &sv) != 0) return 0;
  return sv.f_bfree;
}

// A file with a second link is written in place. The room its new contents
// need is reserved before it changes, with fallocate or, where a file system
// has none, by writing past its end; without the room the file stays as it
// was and everything reserved is given back.
TEST(OutputFile, RoomForAFileWrittenInPlaceIsReservedBeforeItChanges) {
  const struct {
    const char *what;
    size_t old_size;
    size_t new_size;
    bool fits;  // in 2 MiB, beside the collected output
  } cases[] = {
      {"longer, and no room for it", 400000, 1400000, false},
      {"longer, with room", 400000, 700000, true},
      {"shorter", 1200000, 300000, true},
  };
  for (const bool use_fallocate : {true, false}) {
    for (const auto &c : cases) {
      const std::string what = std::string(c.what) + (use_fallocate ? "" : ", without fallocate");
      small_tmpfs disk("2m");
      if (!disk.ok()) GTEST_SKIP() << disk.why();
      const std::string old(c.old_size, 'o');
      write_file(disk / "t", old);
      fs::create_hard_link(disk / "t", disk / "t2");
      const unsigned long long free_before = free_blocks(disk.path());
      std::string text;
      for (size_t i = 0; text.size() < c.new_size; ++i) text += "line " + std::to_string(i) + "\n";
      text.resize(c.new_size);

      g_reports.clear();
      output_file out(collect_report, {.use_fallocate = use_fallocate});
      const std::string target = (disk / "t").string();
      ASSERT_TRUE(out.open(target.c_str())) << what;
      for (size_t at = 0; at < text.size(); at += 65536) {
        ASSERT_TRUE(out.write(text.data() + at, std::min<size_t>(65536, text.size() - at))) << what;
      }
      const bool finished = out.finish(true);
      EXPECT_EQ(describe(disk.path()).find(".icvconv"), std::string::npos) << what;
      EXPECT_EQ(fs::hard_link_count(disk / "t"), 2u) << what;
      if (c.fits) {
        EXPECT_TRUE(finished) << what;
        EXPECT_EQ(g_reports, std::vector<std::string>{}) << what;
        EXPECT_TRUE(read_file(disk / "t2") == text) << what << ": not the new contents";
      } else {
        EXPECT_FALSE(finished) << what;
        EXPECT_EQ(g_reports, std::vector<std::string>{"cannot write " + std::to_string(c.new_size) +
                                                      " bytes to " + target +
                                                      ": No space left on device; nothing was "
                                                      "written to it"})
            << what;
        EXPECT_TRUE(read_file(disk / "t2") == old)
            << what << ": it holds " << fs::file_size(disk / "t2") << " other bytes";
        EXPECT_EQ(free_blocks(disk.path()), free_before) << what << ": room kept";
      }
    }
  }
}

}  // namespace
