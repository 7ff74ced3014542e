// SPDX-License-Identifier: MIT
// End-to-end tests of icvconv: the built program is run as a child process
// and its output compared with glibc's converter (iconv(1) and iconv(3)),
// which serves as the reference no one here wrote.
//
// glibc writes the ISO-2022-KR designator ESC "$)C" at the very start of
// its output, the module just before the first SO; texts that start with a
// two-byte character are byte-identical in both, others are compared with
// the designator's position set aside.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <iconv.h>
#include <poll.h>
#include <pty.h>
#include <pwd.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "elf_segments.hpp"
#include "fixed_path_dirs.hpp"
#include "glibc_iconv.hpp"
#include "python_codec.hpp"
#include "random_text.hpp"
#include "small_tmpfs.hpp"
#include "temp_dir.hpp"
#include "icv/icv_host.h"
#include "icv_registry.hpp"

extern char **environ;

namespace fs = std::filesystem;

namespace {

const std::string kIcvconv = ICVCONV_PATH;
const std::string kModuleDir = ICV_BUILD_MODULE_DIR;
const std::string kDesignator = "\x1b$)C";

bool have_module(const char *file) {
  return fs::exists(kModuleDir + "/" + file);
}

#define REQUIRE_MODULE(file) \
  if (!have_module(file)) GTEST_SKIP() << file << " not built yet"

using icv::test::declared_end;
using icv::test::fixed_path_dirs;
using icv::test::read_file;
using icv::test::small_tmpfs;
using icv::test::temp_dir;
using icv::test::write_file;

// ---------------------------------------------------------------------------
// Running a program

struct run_result {
  int status = -1;  // exit status, or 128 + signal
  std::string out;
  std::string err;
  long max_rss_kib = 0;
};

struct run_options {
  std::optional<fs::path> stdin_file;        // else /dev/null unless chunks are given
  std::optional<std::string> stdin_data;     // fed through a pipe ...
  std::vector<size_t> chunk_sizes;           // ... in writes of these sizes, cycled
  std::chrono::milliseconds pause_after{0};  // pause after the first write
  bool stderr_on_pty = false;                // stderr is a terminal; err is what it showed
  bool module_path = true;                   // set ICV_MODULE_PATH to the build tree's modules
  std::optional<fs::path> stdout_path;       // standard output goes there, not to `out`
};

std::vector<std::string> child_environment(bool module_path) {
  std::vector<std::string> env;
  for (char **e = environ; *e != nullptr; ++e) {
    if (std::strncmp(*e, "ICV_MODULE_PATH=", 16) != 0) env.emplace_back(*e);
  }
  if (module_path) env.push_back("ICV_MODULE_PATH=" + kModuleDir);
  return env;
}

run_result run(const std::vector<std::string> &args, const run_options &opt = {}) {
  // A child that stops reading its input must not kill the test; the
  // child itself gets the default action back.
  signal(SIGPIPE, SIG_IGN);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF);
  temp_dir io;
  const fs::path out_path = io / "stdout";
  const fs::path err_path = io / "stderr";
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  int pipe_fds[2] = {-1, -1};
  if (opt.stdin_data) {
    if (pipe(pipe_fds) != 0) std::abort();
    posix_spawn_file_actions_adddup2(&fa, pipe_fds[0], STDIN_FILENO);
    posix_spawn_file_actions_addclose(&fa, pipe_fds[1]);
    posix_spawn_file_actions_addclose(&fa, pipe_fds[0]);
  } else {
    const std::string in = opt.stdin_file ? opt.stdin_file->string() : "/dev/null";
    posix_spawn_file_actions_addopen(&fa, STDIN_FILENO, in.c_str(), O_RDONLY, 0);
  }
  const std::string out_target = opt.stdout_path ? opt.stdout_path->string() : out_path.string();
  posix_spawn_file_actions_addopen(&fa, STDOUT_FILENO, out_target.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0600);
  int pty_master = -1;
  int pty_slave = -1;
  if (opt.stderr_on_pty) {
    if (openpty(&pty_master, &pty_slave, nullptr, nullptr, nullptr) != 0) std::abort();
    posix_spawn_file_actions_adddup2(&fa, pty_slave, STDERR_FILENO);
    posix_spawn_file_actions_addclose(&fa, pty_slave);
    posix_spawn_file_actions_addclose(&fa, pty_master);
  } else {
    posix_spawn_file_actions_addopen(&fa, STDERR_FILENO, err_path.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
  }
  std::vector<char *> argv;
  for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<std::string> env = child_environment(opt.module_path);
  std::vector<char *> envp;
  for (std::string &e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  pid_t pid = -1;
  const int rc = posix_spawnp(&pid, argv[0], &fa, &attr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  run_result r;
  if (rc != 0) {
    r.err = std::string("spawn failed: ") + std::strerror(rc);
    return r;
  }
  std::string pty_text;
  std::thread pty_reader;
  if (opt.stderr_on_pty) {
    close(pty_slave);
    pty_reader = std::thread([&] {
      char buf[4096];
      for (;;) {
        const ssize_t n = read(pty_master, buf, sizeof buf);
        if (n <= 0) break;  // EIO once the child has gone
        pty_text.append(buf, static_cast<size_t>(n));
      }
    });
  }
  if (opt.stdin_data) {
    close(pipe_fds[0]);
    const std::string &data = *opt.stdin_data;
    size_t pos = 0;
    size_t i = 0;
    while (pos < data.size()) {
      const size_t want =
          opt.chunk_sizes.empty() ? data.size() : opt.chunk_sizes[i++ % opt.chunk_sizes.size()];
      const size_t n = std::min(want, data.size() - pos);
      const ssize_t w = write(pipe_fds[1], data.data() + pos, n);
      if (w <= 0) break;  // the child stopped reading
      pos += static_cast<size_t>(w);
      if (i == 1 && opt.pause_after.count() > 0) std::this_thread::sleep_for(opt.pause_after);
    }
    close(pipe_fds[1]);
  }
  int wstatus = 0;
  rusage ru{};
  while (wait4(pid, &wstatus, 0, &ru) < 0 && errno == EINTR) {
  }
  r.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
  r.max_rss_kib = ru.ru_maxrss;
  r.out = read_file(out_path);
  if (opt.stderr_on_pty) {
    pty_reader.join();
    close(pty_master);
    r.err = pty_text;
  } else {
    r.err = read_file(err_path);
  }
  return r;
}

// The tests' inputs are UCS-2BE; the default source (the locale's charset)
// is tested with icvconv_as_is. A -f among args comes later and wins.
const std::vector<std::string> kFromUcs2 = {"-f", "UCS-2BE"};

run_result icvconv_as_is(std::vector<std::string> args, const run_options &opt = {}) {
  args.insert(args.begin(), kIcvconv);
  return run(args, opt);
}

run_result icvconv(std::vector<std::string> args, const run_options &opt = {}) {
  args.insert(args.begin(), kFromUcs2.begin(), kFromUcs2.end());
  return icvconv_as_is(std::move(args), opt);
}

// ---------------------------------------------------------------------------
// The reference converter

// glibc's iconv(3), whole input, then the flush; nullopt if it fails.
using icv::test::glibc_convert;

std::string ucs2be(const std::string &utf8) {
  std::optional<std::string> s = glibc_convert(utf8, "UTF-8", "UCS-2BE");
  if (!s) std::abort();
  return *s;
}

std::string to_iso2022kr(const std::string &ucs2) {
  std::optional<std::string> s = glibc_convert(ucs2, "UCS-2BE", "ISO-2022-KR");
  if (!s) std::abort();
  return *s;
}

// The text with its one designator taken out; "<designator count N>" when
// it does not hold exactly one before its first SO.
std::string without_designator(const std::string &s) {
  const size_t at = s.find(kDesignator);
  const size_t so = s.find('\x0e');
  if (at == std::string::npos) return so == std::string::npos ? s : "<no designator>";
  if (s.find(kDesignator, at + 1) != std::string::npos) return "<designator twice>";
  if (so != std::string::npos && so < at) return "<SO before designator>";
  return s.substr(0, at) + s.substr(at + kDesignator.size());
}

// Every KS X 1001 character glibc knows, as UCS-2BE, in lines of 40,
// starting with the Hangul rows.
std::string ksx1001_repertoire() {
  std::vector<int> rows;
  for (int hi = 0xB0; hi <= 0xFE; ++hi) rows.push_back(hi);
  for (int hi = 0xA1; hi < 0xB0; ++hi) rows.push_back(hi);
  const icv::test::glibc_iconv cd("UCS-2BE", "EUC-KR");
  if (!cd.ok()) std::abort();
  std::string out;
  int on_line = 0;
  for (int hi : rows) {
    for (int lo = 0xA1; lo <= 0xFE; ++lo) {
      const std::optional<std::string> ucs =
          cd.convert(std::string{static_cast<char>(hi), static_cast<char>(lo)});
      if (!ucs) continue;
      // U+327E (0xA2E8, added to KS X 1001 in 2002) is left out: glibc
      // maps it, the module's table (like Python's codec) does not.
      if (*ucs == "\x32\x7e") continue;
      out.append(*ucs);
      if (++on_line == 40) {
        out += std::string("\0\n", 2);
        on_line = 0;
      }
    }
  }
  return out;
}

const char kProse[] =
    "대한민국 헌법\n"
    "제1조 ① 대한민국은 민주공화국이다.\n"
    "② 대한민국의 주권은 국민에게 있고, 모든 권력은 국민으로부터 나온다.\n"
    "제2조 ① 대한민국의 국민이 되는 요건은 법률로 정한다.\n"
    "한글과 漢字, 「인용」과 ※표, 수식 ±×÷≠ 그리고 ASCII: The quick brown fox.\n";

// ---------------------------------------------------------------------------
// Output against the reference

TEST(IcvconvOutput, MatchesGlibcIconvProgramOnKoreanText) {
  REQUIRE_MODULE("UCS-2BE@ISO2022-KR.so");
  temp_dir dir;
  const struct {
    const char *name;
    std::string ucs2;
  } texts[] = {
      {"prose", ucs2be(kProse)},
      {"repertoire", ksx1001_repertoire()},
  };
  for (const auto &t : texts) {
    const fs::path in = dir / t.name;
    write_file(in, t.ucs2);
    const run_result oracle = run({"iconv", "-f", "UCS-2BE", "-t", "ISO-2022-KR", in.string()});
    ASSERT_EQ(oracle.status, 0) << oracle.err;
    ASSERT_GT(oracle.out.size(), 100u);

    const run_result by_name = icvconv({in.string()});
    EXPECT_EQ(by_name.status, 0) << by_name.err;
    EXPECT_EQ(by_name.err, "");
    EXPECT_TRUE(by_name.out == oracle.out) << t.name << ": output differs from iconv(1)";

    run_options from_stdin;
    from_stdin.stdin_file = in;
    const run_result piped = icvconv({"-f", "ucs-2be", "-t", "csISO2022KR"}, from_stdin);
    EXPECT_EQ(piped.status, 0) << piped.err;
    EXPECT_TRUE(piped.out == oracle.out) << t.name << ": standard input differs";
  }
}

TEST(IcvconvOutput, TextStartingWithAsciiMatchesApartFromDesignatorPlace) {
  REQUIRE_MODULE("UCS-2BE@ISO2022-KR.so");
  temp_dir dir;
  const std::string texts[] = {
      "ASCII first, 한글 later\n",
      "no Korean at all\n",
      "\n\n빈 줄 다음\n",
  };
  for (const std::string &t : texts) {
    const std::string in = ucs2be(t);
    write_file(dir / "in", in);
    const run_result r = icvconv({(dir / "in").string()});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(without_designator(r.out), without_designator(to_iso2022kr(in))) << t;
  }
}

TEST(IcvconvOutput, BufferSizesAndPipeWritesDoNotChangeTheBytes) {
  REQUIRE_MODULE("UCS-2BE@ISO2022-KR.so");
  // Odd buffer sizes cut UCS-2 characters at every buffer end; the pipe's
  // odd writes make every read short.
  std::string in = ksx1001_repertoire();
  in += ucs2be(kProse);
  const std::string expected = to_iso2022kr(in);
  const struct {
    const char *buffer;
    std::vector<size_t> chunks;
  } cases[] = {
      {"16", {1}},         {"17", {3, 1, 7}},  {"33", {777}},
      {"4097", {4095, 1}}, {"65536", {65537}}, {nullptr, {1, 65535, 333}},
  };
  for (const auto &c : cases) {
    run_options opt;
    opt.stdin_data = in;
    opt.chunk_sizes = c.chunks;
    std::vector<std::string> args;
    if (c.buffer != nullptr) args.push_back(std::string("--buffer-size=") + c.buffer);
    const run_result r = icvconv(args, opt);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(r.out == expected)
        << "buffer " << (c.buffer ? c.buffer : "default") << ": output differs (" << r.out.size()
        << " bytes vs " << expected.size() << ")";
  }
}

TEST(IcvconvOutput, TwoByteCharacterStraddlingTheDefaultReadBuffer) {
  REQUIRE_MODULE("ISO2022-KR@UCS-2BE.so");
  // ISO-2022-KR input in which a two-byte character occupies bytes 65535
  // and 65536, across the end of the first 64 KiB buffer, and others cut
  // the later buffer ends at either byte.
  std::string text = kDesignator + "\x0e";
  while (text.size() < 65535) text += "\x30\x21";  // 가
  text += "\x47\x51";                              // 한, cut by the buffer end
  text +=
      "\x0f"
      "A";  // the next cuts fall the other way
  while (text.size() < 3 * 65536 + 17)
    text +=
        "\x0e\x47\x51\x0f"
        "a";
  text += "\x0e\x30\x21\x0f\n";
  ASSERT_EQ(text.substr(65535, 2), "\x47\x51");
  const std::optional<std::string> expected = glibc_convert(text, "ISO-2022-KR", "UCS-2BE");
  ASSERT_TRUE(expected);

  run_options opt;
  opt.stdin_data = text;
  opt.chunk_sizes = {4093, 1, 65521};
  const run_result r = icvconv({"-f", "ISO-2022-KR", "-t", "UCS-2BE"}, opt);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(r.out == *expected) << "output differs: " << r.out.size() << " bytes vs "
                                  << expected->size();
}

TEST(IcvconvOutput, SeveralFilesAreOneStream) {
  REQUIRE_MODULE("UCS-2BE@ISO2022-KR.so");
  // The shift state runs on across files: the designator appears once and
  // no SI/SO pair is put between two files that end and begin in Hangul.
  temp_dir dir;
  const std::string a = ucs2be("한국어로 끝나는");
  const std::string b = ucs2be("한국어로 시작하는 text\n");
  const std::string c = ucs2be("세 번째 파일\n");
  write_file(dir / "a", a);
  write_file(dir / "b", b);
  write_file(dir / "c", c);
  run_options opt;
  opt.stdin_file = dir / "b";
  const run_result r = icvconv({(dir / "a").string(), "-", (dir / "c").string()}, opt);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, to_iso2022kr(a + b + c));
}

// Runs icvconv with stdin and stdout on files; the exit status and the
// child's peak resident size. fork() rather than posix_spawn: a child that
// shares the parent's memory until exec reports the parent's peak as its
// own, while a forked copy starts from the parent's current size, which
// this test keeps small by never holding the large data itself.
std::pair<int, long> run_measured(const fs::path &in, const fs::path &out) {
  const std::vector<std::string> env = child_environment(true);
  std::vector<const char *> envp;
  for (const std::string &e : env) envp.push_back(e.c_str());
  envp.push_back(nullptr);
  const char *argv[] = {kIcvconv.c_str(), "-f", "UCS-2BE", nullptr};
  const int in_fd = open(in.c_str(), O_RDONLY | O_CLOEXEC);
  const int out_fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (in_fd < 0 || out_fd < 0) std::abort();
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(in_fd, STDIN_FILENO);
    dup2(out_fd, STDOUT_FILENO);
    execve(argv[0], const_cast<char *const *>(argv), const_cast<char *const *>(envp.data()));
    _exit(127);
  }
  close(in_fd);
  close(out_fd);
  int wstatus = 0;
  rusage ru{};
  while (wait4(pid, &wstatus, 0, &ru) < 0 && errno == EINTR) {
  }
  return {WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus), ru.ru_maxrss};
}

// Writes `repeat` copies of unit as UCS-2BE to in and glibc's conversion of
// the whole to expected, streaming.
void write_large_case(const std::string &unit, size_t repeat, const fs::path &in,
                      const fs::path &expected) {
  iconv_t cd = iconv_open("ISO-2022-KR", "UCS-2BE");
  if (cd == reinterpret_cast<iconv_t>(-1)) std::abort();
  std::ofstream fin(in, std::ios::binary | std::ios::trunc);
  std::ofstream fexp(expected, std::ios::binary | std::ios::trunc);
  std::string out(unit.size() * 4 + 64, '\0');
  for (size_t i = 0; i <= repeat; ++i) {
    char *ip = i < repeat ? const_cast<char *>(unit.data()) : nullptr;
    size_t inleft = i < repeat ? unit.size() : 0;
    char *op = out.data();
    size_t outleft = out.size();
    if (iconv(cd, ip != nullptr ? &ip : nullptr, &inleft, &op, &outleft) ==
        static_cast<size_t>(-1)) {
      std::abort();
    }
    if (i < repeat) fin.write(unit.data(), static_cast<std::streamsize>(unit.size()));
    fexp.write(out.data(), static_cast<std::streamsize>(out.size() - outleft));
  }
  iconv_close(cd);
}

bool same_contents(const fs::path &a, const fs::path &b) {
  if (fs::file_size(a) != fs::file_size(b)) return false;
  std::ifstream fa(a, std::ios::binary);
  std::ifstream fb(b, std::ios::binary);
  std::vector<char> ba(1 << 16);
  std::vector<char> bb(1 << 16);
  while (fa && fb) {
    fa.read(ba.data(), static_cast<std::streamsize>(ba.size()));
    fb.read(bb.data(), static_cast<std::streamsize>(bb.size()));
    if (fa.gcount() != fb.gcount() ||
        std::memcmp(ba.data(), bb.data(), static_cast<size_t>(fa.gcount())) != 0) {
      return false;
    }
  }
  return true;
}

TEST(IcvconvOutput, LargeInputRunsInConstantMemory) {
  REQUIRE_MODULE("UCS-2BE@ISO2022-KR.so");
  temp_dir dir;
  const std::string unit = ksx1001_repertoire() + ucs2be(kProse);
  const size_t big_repeat = 16u * 1024 * 1024 / unit.size() + 1;
  write_large_case(unit, big_repeat / 16, dir / "small", dir / "small.expected");
  write_large_case(unit, big_repeat, dir / "big", dir / "big.expected");
  ASSERT_GE(fs::file_size(dir / "big"), 16u * 1024 * 1024);

  const auto [small_status, small_rss] = run_measured(dir / "small", dir / "small.out");
  const auto [big_status, big_rss] = run_measured(dir / "big", dir / "big.out");
  ASSERT_EQ(small_status, 0);
  ASSERT_EQ(big_status, 0);
  EXPECT_TRUE(same_contents(dir / "small.out", dir / "small.expected"));
  EXPECT_TRUE(same_contents(dir / "big.out", dir / "big.expected")) << "16 MiB output differs";
  // Buffers are fixed: 16 times the input may not cost more memory.
  EXPECT_LT(big_rss - small_rss, 2048) << small_rss << " KiB vs " << big_rss << " KiB";
}

// ---------------------------------------------------------------------------
// Errors and exit status

TEST(IcvconvErrors, ExitStatusAndMessages) {
  REQUIRE_MODULE("UCS-2BE@ISO2022-KR.so");
  temp_dir dir;
  const std::string good = ucs2be("정상 입력\n");
  // A surrogate at byte 6, after two Hangul syllables and a space.
  const std::string illegal = ucs2be("한글 ") + std::string("\xd8\x00", 2) + ucs2be("x");
  const std::string odd = ucs2be("홀수") + std::string("\x00", 1);
  write_file(dir / "good", good);
  write_file(dir / "illegal", illegal);
  write_file(dir / "odd", odd);
  fs::create_directories(dir / "adir");
  const std::string g = (dir / "good").string();
  const std::string il = (dir / "illegal").string();
  const std::string od = (dir / "odd").string();

  const struct {
    std::vector<std::string> args;
    int status;
    std::string message;  // must appear on stderr; empty: stderr must be empty
  } cases[] = {
      {{g}, 0, ""},
      {{il}, 1, "icvconv: illegal input sequence at byte 6 of " + il},
      {{g, il}, 1, "illegal input sequence at byte 6 of " + il},
      {{od}, 1, "icvconv: incomplete character at end of " + od},
      {{"-"}, 0, ""},
      {{(dir / "missing").string()}, 1, "icvconv: cannot open " + (dir / "missing").string()},
      {{(dir / "adir").string()}, 1, "icvconv: cannot read " + (dir / "adir").string()},
      {{"-t", "NOPE", g}, 2, "icvconv: no conversion from UCS-2BE to NOPE\n"},
      {{"-f", "nope", g}, 2, "icvconv: no conversion from nope to ISO-2022-KR\n"},
      {{"-t", "../x", g}, 2, "invalid target encoding name \"../x\""},
      {{"-f", "a/b", g}, 2, "invalid source encoding name \"a/b\""},
      {{"-t", "", g}, 2, "empty target encoding name"},
      {{"--illegal=sometimes", g}, 2, "--illegal"},
      {{"--unmappable=x", g}, 2, "--unmappable"},
      {{"--restore-hex=illegal,bogus", g}, 2, "--restore-hex"},
      {{"--buffer-size=3", g}, 2, "--buffer-size"},
      {{"--no-such-option"}, 2, "unrecognized option '--no-such-option'"},
      {{"-q"}, 2, "invalid option '-q'"},
      {{"-f"}, 2, "requires an argument"},
      {{"--module-dir=" + (dir / "adir").string(), g},
       2,
       "not found in " + (dir / "adir").string()},
  };
  for (const auto &c : cases) {
    run_options opt;
    opt.stdin_file = dir / "good";
    const run_result r = icvconv(c.args, opt);
    std::string what;
    for (const std::string &a : c.args) what += a + " ";
    EXPECT_EQ(r.status, c.status) << what << r.err;
    if (c.message.empty()) {
      EXPECT_EQ(r.err, "") << what;
    } else {
      EXPECT_NE(r.err.find(c.message), std::string::npos) << what << "\nstderr: " << r.err;
    }
  }

  run_options from_stdin;
  from_stdin.stdin_file = dir / "illegal";
  const run_result r = icvconv({}, from_stdin);
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("illegal input sequence at byte 6 of standard input"), std::string::npos)
      << r.err;
}

TEST(IcvconvErrors, OutputBeforeAnErrorIsWrittenAndEndsInTheInitialShiftState) {
  REQUIRE_MODULE("UCS-2BE@ISO2022-KR.so");
  temp_dir dir;
  const std::string before = ucs2be("오류 앞의 한글");
  const struct {
    const char *what;
    std::string tail;
    int status;
  } cases[] = {
      {"surrogate", std::string("\xdc\x00\x00\x41", 4), 1},
      {"cut character", std::string("\xac", 1), 1},
  };
  for (const auto &c : cases) {
    write_file(dir / "in", before + c.tail);
    const run_result r = icvconv({(dir / "in").string()});
    EXPECT_EQ(r.status, c.status) << c.what;
    // glibc's conversion of the good part ends with its SI.
    EXPECT_EQ(r.out, to_iso2022kr(before)) << c.what;
    EXPECT_EQ(r.out.back(), '\x0f') << c.what;
  }
}

TEST(IcvconvErrors, ErrorOffsetCountsFromTheStartOfTheFileAcrossBuffers) {
  REQUIRE_MODULE("UCS-2BE@ISO2022-KR.so");
  temp_dir dir;
  std::string in;
  while (in.size() < 200000) in += ucs2be("가나다");
  const size_t at = in.size();
  in += std::string("\xdf\xff", 2) + ucs2be("끝");
  write_file(dir / "in", in);
  for (const char *buffer : {"--buffer-size=65536", "--buffer-size=4097"}) {
    const run_result r = icvconv({buffer, (dir / "in").string()});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("at byte " + std::to_string(at) + " of"), std::string::npos)
        << buffer << ": " << r.err;
  }
}

// ---------------------------------------------------------------------------
// --unmappable=fail, against glibc's iconv(3) on the same input

// glibc's iconv(3) from `from` to ISO-2022-KR on all of `in` in one call,
// then its flush: the output, and where the input stopped (its size when
// all of it converted).
struct iconv_stop {
  std::string out;
  size_t stopped_at = 0;
  int err = 0;
};

iconv_stop glibc_until_error(const std::string &in, const char *from) {
  const icv::test::glibc_iconv cd("ISO-2022-KR", from);
  iconv_stop r;
  if (!cd.ok()) std::abort();
  std::string src = in;
  r.out.assign(in.size() * 8 + 64, '\0');
  char *ip = src.data();
  size_t il = src.size();
  char *op = r.out.data();
  size_t ol = r.out.size();
  if (iconv(cd.get(), &ip, &il, &op, &ol) == static_cast<size_t>(-1)) r.err = errno;
  iconv(cd.get(), nullptr, nullptr, &op, &ol);
  r.out.resize(r.out.size() - ol);
  r.stopped_at = in.size() - il;
  return r;
}

std::string utf8_to(const std::string &utf8, const char *to) {
  std::optional<std::string> s = glibc_convert(utf8, "UTF-8", to);
  if (!s) std::abort();
  return *s;
}

TEST(IcvconvStrict, NamesTheCharacterByValueAndOffsets) {
  REQUIRE_MODULE("UTF-8@ISO2022-KR.so");
  const struct {
    const char *from;
    std::string in;
    std::string message;
    std::string out;
  } cases[] = {
      {"UTF-8", "caf\xc3\xa9 x", "cannot convert U+00E9 at byte 3 (character 3) of standard input",
       "caf"},
      {"UTF-8", "\xea\xb0\x80 caf\xc3\xa9",
       "cannot convert U+00E9 at byte 7 (character 5) of standard input",
       "\x1b$)C\x0e\x30\x21\x0f caf"},
      {"UTF-8", "\xef\xbb\xbf" "a\xf0\x9f\x98\x80", "U+1F600 at byte 4 (character 1)", "a"},
      // Today's Unicode: an ideograph, not Unicode 1.1's syllable.
      {"UTF-8", "\xe3\x9c\x92", "U+3712 at byte 0 (character 0)", ""},
      {"UTF-16BE", utf8_to("가나é", "UTF-16BE"), "U+00E9 at byte 4 (character 2)",
       "\x1b$)C\x0e\x30\x21\x33\x2a\x0f"},
      {"UTF-16", "\xff\xfe" + utf8_to("a😀", "UTF-16LE"), "U+1F600 at byte 4 (character 1)", "a"},
      {"UCS-2BE", utf8_to("\xef\xbb\xbf" "ab\xc3\xbc", "UCS-2BE"), "U+00FC at byte 6 (character 2)",
       "ab"},
  };
  for (const auto &c : cases) {
    run_options opt;
    opt.stdin_data = c.in;
    const run_result r = icvconv_as_is({"-f", c.from, "--unmappable=fail"}, opt);
    EXPECT_EQ(r.status, 1) << c.message;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("ISO-2022-KR lacks it"), std::string::npos) << r.err;
    EXPECT_EQ(r.out, c.out) << c.message;
  }
  // Illegal input is still reported as such.
  run_options opt;
  opt.stdin_data = std::string("ab\xff\xc3\xa9");
  const run_result r = icvconv_as_is({"-f", "UTF-8", "--unmappable=fail"}, opt);
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("illegal input sequence at byte 2 of standard input: FF"),
            std::string::npos)
      << r.err;
}

// Random Korean text with characters ISO-2022-KR lacks here and there, in
// buffers of several sizes: icvconv stops where iconv(3) fails, says the
// byte offset iconv(3) stopped at, and writes what iconv(3) wrote up to
// there (the designator's place aside), ending in ASCII.
TEST(IcvconvStrict, StopsWhereIconvStops) {
  REQUIRE_MODULE("UTF-8@ISO2022-KR.so");
  icv::test::rng r(404);
  int stopped = 0;
  for (int round = 0; round < 24; ++round) {
    std::string text;
    const size_t lines = 1 + r.below(40);
    for (size_t k = 0; k < lines; ++k) text += kProse;
    if (round % 4 != 3) {
      const size_t at = r.below(text.size());
      size_t start = at;
      while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
      const char *lacking[] = {"\xc3\xa9", "\xf0\x9f\x98\x80", "\xe3\x90\x80", "\xed\x9e\xa3"};
      text.insert(start, lacking[r.below(4)]);
    }
    const char *buffer = round % 3 == 0 ? "--buffer-size=16" : "--buffer-size=4096";
    run_options opt;
    opt.stdin_data = text;
    const run_result ours =
        icvconv_as_is({"-f", "UTF-8", "--unmappable=fail", buffer}, opt);
    const iconv_stop theirs = glibc_until_error(text, "UTF-8");
    SCOPED_TRACE("round " + std::to_string(round));
    EXPECT_EQ(ours.status, theirs.err == 0 ? 0 : 1) << ours.err;
    EXPECT_EQ(without_designator(ours.out), without_designator(theirs.out));
    if (theirs.err != 0) {
      ++stopped;
      EXPECT_EQ(theirs.err, EILSEQ);
      EXPECT_NE(ours.err.find("at byte " + std::to_string(theirs.stopped_at) + " (character "),
                std::string::npos)
          << ours.err;
      EXPECT_TRUE(glibc_convert(ours.out, "ISO-2022-KR", "UTF-8").has_value());
    }
  }
  EXPECT_EQ(stopped, 18);
}

// ---------------------------------------------------------------------------
// The end of a file: a character it cuts off is illegal input

TEST(IcvconvEndOfFile, ACutCharacterFollowsTheIllegalInputAction) {
  REQUIRE_MODULE("UTF-8@ISO2022-KR.so");
  const std::string text = "\xea\xb0\x80" "a\xe2\x82";  // 가, a, the first two bytes of €
  const std::string ga = "\x1b$)C\x0e\x30\x21\x0f";
  const struct {
    std::vector<std::string> options;
    int status;
    std::string out;
  } cases[] = {
      {{}, 1, ga + "a"},
      {{"--illegal=replace"}, 0, ga + "a?"},
      {{"--illegal=drop"}, 0, ga + "a"},
      {{"-c"}, 0, ga + "a"},
      {{"-t", "ISO-2022-KR//IGNORE"}, 0, ga + "a"},
      {{"--illegal=hex"}, 0, ga + "aIL--E2IL--82"},
  };
  for (const auto &c : cases) {
    for (const char *buffer : {"--buffer-size=16", "--buffer-size=65536"}) {
      std::vector<std::string> args = {"-f", "UTF-8", buffer};
      args.insert(args.end(), c.options.begin(), c.options.end());
      run_options opt;
      opt.stdin_data = text;
      const run_result r = icvconv_as_is(args, opt);
      EXPECT_EQ(r.status, c.status) << r.err;
      EXPECT_EQ(r.out, c.out) << (c.options.empty() ? "" : c.options[0]);
      if (c.status == 1) {
        EXPECT_NE(r.err.find("incomplete character at end of standard input: E2 82 at byte 4"),
                  std::string::npos)
            << r.err;
      }
    }
  }
  // The warning still counts the characters ISO-2022-KR lacks, not the
  // cut one, which was illegal input.
  run_options opt;
  opt.stdin_data = std::string("caf\xc3\xa9\xe2\x82");
  const run_result r = icvconv_as_is({"-f", "UTF-8", "--illegal=replace"}, opt);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "caf??");
  EXPECT_NE(r.err.find("warning: 1 character that ISO-2022-KR lacks was written as \"?\""),
            std::string::npos)
      << r.err;
}

// Conjoining jamo wait for the character after them, which may be the cut
// one: the syllable is written and the cut bytes follow the action as
// anywhere else.
TEST(IcvconvEndOfFile, ACutCharacterAfterWaitingJamoFollowsTheIllegalInputAction) {
  REQUIRE_MODULE("UTF-16BE@CP949.so");
  const std::string text("\x11\x00\x11\x61\x11", 5);  // U+1100 U+1161, then half a unit
  const std::string ga = "\xb0\xa1";                     // 가 in CP949
  const struct {
    const char *option;
    int status;
    std::string out;
  } cases[] = {
      {nullptr, 1, ga},
      {"--illegal=replace", 0, ga + "?"},
      {"--illegal=drop", 0, ga},
      {"--illegal=hex", 0, ga + "IL--11"},
  };
  for (const auto &c : cases) {
    for (const char *buffer : {"--buffer-size=16", "--buffer-size=65536"}) {
      std::vector<std::string> args = {"-f", "UTF-16BE", "-t", "CP949", buffer};
      if (c.option != nullptr) args.emplace_back(c.option);
      run_options opt;
      opt.stdin_data = text;
      const run_result r = icvconv_as_is(args, opt);
      SCOPED_TRACE(std::string(c.option != nullptr ? c.option : "fail") + " " + buffer);
      EXPECT_EQ(r.status, c.status) << r.err;
      EXPECT_EQ(r.out, c.out);
      if (c.status == 1) {
        EXPECT_NE(r.err.find("incomplete character at end of standard input: 11 at byte 4"),
                  std::string::npos)
            << r.err;
      }
    }
  }
}

// The designator and SO before a cut character are not where it begins:
// the message names the character's own offset.
TEST(IcvconvEndOfFile, TheMessageNamesTheCutCharactersOwnOffset) {
  REQUIRE_MODULE("ISO2022-KR@UTF-8.so");
  const struct {
    std::string in;
    std::string message;
  } cases[] = {
      {"\x1b$)C\x0e\x30", "30 at byte 5 begins"},
      {"ab\x1b$)C\x0e\x30\x21\x30", "30 at byte 9 begins"},
      {"ab\x1b$)", "1B 24 29 at byte 2 begins"},
  };
  for (const auto &c : cases) {
    run_options opt;
    opt.stdin_data = c.in;
    const run_result r = icvconv_as_is({"-f", "ISO-2022-KR", "-t", "UTF-8"}, opt);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    const run_result replaced = icvconv_as_is(
        {"-f", "ISO-2022-KR", "-t", "UTF-8", "--illegal=replace"}, opt);
    EXPECT_EQ(replaced.status, 0) << replaced.err;
    EXPECT_EQ(replaced.out.back(), '?');
  }
}

// Each file's end ends its text: a character cut there does not join the
// next file.
TEST(IcvconvEndOfFile, EachFilesEndEndsACutCharacter) {
  REQUIRE_MODULE("UTF-8@ISO2022-KR.so");
  temp_dir dir;
  write_file(dir / "a", "x\xea\xb0");
  write_file(dir / "b", "\x80y");
  const run_result r = icvconv_as_is({"-f", "UTF-8", "--illegal=replace",
                                      (dir / "a").string(), (dir / "b").string()});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "x??y");
}

// The module's own output for the given flags, through the host library.
std::string convert_with_flags(const std::string &in, unsigned flags) {
  icv_host_t *h = icv_host_open("ISO-2022-KR", "UCS-2BE", flags, kModuleDir.c_str());
  if (h == nullptr) return "<open failed>";
  std::string out(in.size() * 16 + 64, '\0');
  const char *ip = in.data();
  size_t inleft = in.size();
  char *op = out.data();
  size_t outleft = out.size();
  const size_t r = icv_host_convert(h, &ip, &inleft, &op, &outleft);
  icv_host_convert(h, nullptr, nullptr, &op, &outleft);
  icv_host_close(h);
  if (r == static_cast<size_t>(-1)) return "<conversion failed>";
  out.resize(out.size() - outleft);
  return out;
}

// ---------------------------------------------------------------------------
// -o

TEST(IcvconvOutputFile, ReplacesTheTargetOnlyOnSuccess) {
  REQUIRE_MODULE("UCS-2BE@ISO2022-KR.so");
  temp_dir dir;
  const std::string in = ucs2be(kProse);
  const fs::path file = dir / "text";
  write_file(file, in);
  fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);

  // The output may be the input itself.
  run_result r = icvconv({"-o", file.string(), file.string()});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(read_file(file), to_iso2022kr(in));
  EXPECT_EQ(fs::status(file).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);

  // A failed run leaves the old target untouched and no temporary file.
  const std::string old = "old contents\n";
  const fs::path target = dir / "target";
  write_file(target, old);
  write_file(dir / "bad", ucs2be("좋은 부분") + std::string("\xd8\x00", 2));
  r = icvconv({"-o", target.string(), (dir / "bad").string()});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(read_file(target), old);
  r = icvconv({"--output=" + target.string(), (dir / "missing").string()});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(read_file(target), old);
  // Nor when one input of several is missing: the output is not whole.
  r = icvconv({"--output=" + target.string(), file.string(), (dir / "missing").string()});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(read_file(target), old);
  r = icvconv({"-o", (dir / "nodir" / "x").string(), file.string()});
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(
      r.err.find("cannot create " + (dir / "nodir" / "x").string() + ": No such file or directory"),
      std::string::npos)
      << r.err;

  // Through a symbolic link, the file it names is replaced.
  fs::create_directories(dir / "sub");
  write_file(dir / "sub" / "real", old);
  fs::create_symlink("sub/real", dir / "link");
  write_file(dir / "sub" / "in", in);
  r = icvconv({"-o", (dir / "link").string(), (dir / "sub" / "in").string()});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(fs::is_symlink(dir / "link"));
  EXPECT_EQ(read_file(dir / "sub" / "real"), to_iso2022kr(in));

  std::vector<std::string> names;
  for (const auto &e : fs::recursive_directory_iterator(dir.path())) {
    names.push_back(e.path().lexically_relative(dir.path()).string());
  }
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"bad", "link", "sub", "sub/in", "sub/real", "target",
                                             "text"}));
}

bool is_root() {
  return geteuid() == 0;
}

// The user nobody, whom the unprivileged runs become.
struct user_ids {
  uid_t uid;
  gid_t gid;
};

std::optional<user_ids> nobody() {
  const passwd *pw = getpwnam("nobody");
  if (pw == nullptr) return std::nullopt;
  return user_ids{pw->pw_uid, pw->pw_gid};
}

// The command prefix that runs a program as nobody; empty, with the
// reason in `why`, when that cannot be done here.
std::vector<std::string> as_nobody(std::string &why) {
  if (!is_root()) {
    why = "needs root to run as nobody";
    return {};
  }
  const std::optional<user_ids> ids = nobody();
  if (!ids) {
    why = "there is no user nobody";
    return {};
  }
  if (run({"setpriv", "--version"}).status != 0) {
    why = "setpriv is not available";
    return {};
  }
  std::vector<std::string> prefix = {"setpriv", "--reuid=" + std::to_string(ids->uid),
                                     "--regid=" + std::to_string(ids->gid), "--clear-groups"};
  // A build under a directory closed to others (root's home, say) is out
  // of nobody's reach.
  std::vector<std::string> version = prefix;
  version.insert(version.end(), {kIcvconv, "--version"});
  if (run(version).status != 0) {
    why = "nobody cannot run " + kIcvconv + " (a directory above it is closed to other users)";
    return {};
  }
  return prefix;
}

std::vector<std::string> operator+(std::vector<std::string> a, const std::vector<std::string> &b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Every entry under dir, links not followed: name, type and mode, links,
// owner, and what it holds, points to or stands for.
std::string describe_tree(const fs::path &dir) {
  std::vector<std::string> lines;
  for (const auto &e : fs::recursive_directory_iterator(dir)) {
    struct stat sb {};
    if (lstat(e.path().c_str(), &sb) != 0) continue;
    std::ostringstream line;
    line << e.path().lexically_relative(dir).string() << " mode " << std::oct << sb.st_mode
         << std::dec << " links " << sb.st_nlink << " owner " << sb.st_uid << ":" << sb.st_gid;
    if (S_ISREG(sb.st_mode)) line << " holds \"" << read_file(e.path()) << "\"";
    if (S_ISLNK(sb.st_mode)) line << " -> " << fs::read_symlink(e.path()).string();
    if (S_ISCHR(sb.st_mode) || S_ISBLK(sb.st_mode)) {
      line << " device " << major(sb.st_rdev) << "," << minor(sb.st_rdev);
    }
    lines.push_back(line.str());
  }
  std::sort(lines.begin(), lines.end());
  std::string text;
  for (const std::string &l : lines) text += l + "\n";
  return text;
}

void set_owner(const fs::path &p, const user_ids &ids) {
  if (lchown(p.c_str(), ids.uid, ids.gid) != 0) std::abort();
}

void set_mode(const fs::path &p, mode_t mode) {
  if (chmod(p.c_str(), mode) != 0) std::abort();
}

// A kind of -o target: make() puts "t", and what it refers to, in a
// directory.
struct target_kind {
  const char *name;
  std::function<void(const fs::path &)> make;
};

// Runs each kind three times in fresh directories: "> t" of the shell
// with the converted text, icvconv -o t with the text, and icvconv -o t
// with input that fails. icvconv must leave the directory as the shell
// does, and a failed run must leave it as it was.
void expect_like_the_shell(const std::vector<target_kind> &kinds,
                           const std::vector<std::string> &prefix) {
  temp_dir work;
  set_mode(work.path(), 0755);
  const std::string text = ucs2be("한국어 본문과 ASCII\n");
  const fs::path in = work / "in";
  const fs::path converted = work / "converted";
  const fs::path bad = work / "bad";
  write_file(in, text);
  write_file(converted, to_iso2022kr(text));
  write_file(bad, ucs2be("좋은 부분") + std::string("\xd8\x00", 2));
  for (const fs::path &p : {in, converted, bad}) set_mode(p, 0644);
  int n = 0;
  for (const target_kind &k : kinds) {
    const fs::path base = work / std::to_string(n++);
    const fs::path by_shell = base / "shell";
    const fs::path by_us = base / "icvconv";
    const fs::path failing = base / "failing";
    for (const fs::path &d : {by_shell, by_us, failing}) {
      fs::create_directories(d);
      set_mode(base, 0755);
      set_mode(d, prefix.empty() ? 0755 : 0777);
      k.make(d);
    }
    const std::string before = describe_tree(failing);
    const run_result sh =
        run(prefix + std::vector<std::string>{"sh", "-c", "cat \"$1\" > \"$2\"", "sh",
                                              converted.string(), (by_shell / "t").string()});
    const run_result us =
        run(prefix + std::vector<std::string>{kIcvconv, "-f", "UCS-2BE", "-o",
                                              (by_us / "t").string(), in.string()});
    EXPECT_EQ(us.status == 0, sh.status == 0)
        << k.name << "\nshell: " << sh.err << "icvconv: " << us.err;
    if (us.status != 0) {
      EXPECT_EQ(us.status, 2) << k.name;
      EXPECT_NE(us.err.find("icvconv: cannot "), std::string::npos) << k.name << ": " << us.err;
    }
    EXPECT_EQ(describe_tree(by_us), describe_tree(by_shell)) << k.name;

    const run_result failed =
        run(prefix + std::vector<std::string>{kIcvconv, "-f", "UCS-2BE", "-o",
                                              (failing / "t").string(), bad.string()});
    EXPECT_NE(failed.status, 0) << k.name;
    EXPECT_EQ(describe_tree(failing), before) << k.name << ": a failed run changed it";
  }
}

TEST(IcvconvOutputFile, EachKindOfTargetEndsAsTheShellsRedirectionLeavesIt) {
  REQUIRE_MODULE("UCS-2BE@ISO2022-KR.so");
  std::vector<target_kind> kinds = {
      {"nothing there", [](const fs::path &) {}},
      {"regular file",
       [](const fs::path &d) {
         write_file(d / "t", "old");
         set_mode(d / "t", 0640);
       }},
      {"file with a second link",
       [](const fs::path &d) {
         write_file(d / "t", "old");
         fs::create_hard_link(d / "t", d / "t2");
       }},
      {"link to a file in another directory",
       [](const fs::path &d) {
         fs::create_directories(d / "sub");
         write_file(d / "sub" / "real", "old");
         set_mode(d / "sub" / "real", 0604);
         fs::create_symlink("sub/real", d / "t");
       }},
      {"link to nothing", [](const fs::path &d) { fs::create_symlink("gone", d / "t"); }},
      {"link into a missing directory",
       [](const fs::path &d) { fs::create_symlink("nodir/gone", d / "t"); }},
      {"link to itself", [](const fs::path &d) { fs::create_symlink("t", d / "t"); }},
      {"directory", [](const fs::path &d) { fs::create_directories(d / "t"); }},
      {"read-only file",
       [](const fs::path &d) {
         write_file(d / "t", "old");
         set_mode(d / "t", 0444);
       }},
  };
  if (is_root()) {
    // Root works on device nodes of its own, never on the system's.
    kinds.push_back({"null device", [](const fs::path &d) {
                       if (mknod((d / "t").c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0) {
                         std::abort();
                       }
                     }});
    if (const std::optional<user_ids> other = nobody()) {
      for (mode_t mode : {04755, 02755, 0640}) {
        kinds.push_back({mode == 04755   ? "set-user-ID file of another user"
                         : mode == 02755 ? "set-group-ID file of another user"
                                         : "file of another user",
                         [other, mode](const fs::path &d) {
                           write_file(d / "t", "old");
                           set_owner(d / "t", *other);
                           set_mode(d / "t", mode);
                         }});
      }
    }
  } else {
    kinds.push_back({"link to the null device",
                     [](const fs::path &d) { fs::create_symlink("/dev/null", d / "t"); }});
  }
  expect_like_the_shell(kinds, {});
}

TEST(IcvconvOutputFile, AsAnotherUserEachKindEndsAsTheShellsRedirectionLeavesIt) {
  REQUIRE_MODULE("UCS-2BE@ISO2022-KR.so");
  std::string why;
  const std::vector<std::string> prefix = as_nobody(why);
  if (prefix.empty()) GTEST_SKIP() << why;
  const user_ids me = *nobody();
  const std::vector<target_kind> kinds = {
      {"nothing there", [](const fs::path &) {}},
      {"own file",
       [me](const fs::path &d) {
         write_file(d / "t", "old");
         set_owner(d / "t", me);
         set_mode(d / "t", 0640);
       }},
      {"own read-only file",
       [me](const fs::path &d) {
         write_file(d / "t", "old");
         set_owner(d / "t", me);
         set_mode(d / "t", 0444);
       }},
      {"own file with a second link",
       [me](const fs::path &d) {
         write_file(d / "t", "old");
         set_owner(d / "t", me);
         fs::create_hard_link(d / "t", d / "t2");
       }},
      {"root's file that all may write",
       [](const fs::path &d) {
         write_file(d / "t", "old");
         set_mode(d / "t", 0666);
       }},
      {"root's set-user-ID and set-group-ID file that all may write",
       [](const fs::path &d) {
         write_file(d / "t", "old");
         set_mode(d / "t", 06777);
       }},
      {"own link to root's file that all may write",
       [me](const fs::path &d) {
         write_file(d / "real", "old");
         set_mode(d / "real", 0666);
         fs::create_symlink("real", d / "t");
         set_owner(d / "t", me);
       }},
      {"root's file only root may write",
       [](const fs::path &d) {
         write_file(d / "t", "old");
         set_mode(d / "t", 0644);
       }},
  };
  expect_like_the_shell(kinds, prefix);
}

TEST(IcvconvOutputFile, ReplacementIsANewFileWithTheOldOwnerGroupAndMode) {
  REQUIRE_MODULE("UCS-2BE@ISO2022-KR.so");
  temp_dir dir;
  const std::string in = ucs2be(kProse);
  write_file(dir / "in", in);
  struct target {
    const char *name;
    mode_t mode;
    std::optional<user_ids> owner;  // nullopt: the caller
  };
  std::vector<target> targets = {{"own file", 0640, std::nullopt}};
  if (is_root() && nobody()) {
    targets.push_back({"set-user-ID file of nobody", 04755, nobody()});
    targets.push_back({"set-group-ID file of nobody", 02750, nobody()});
  }
  for (const target &t : targets) {
    const fs::path file = dir / "t";
    write_file(file, "old");
    if (t.owner) set_owner(file, *t.owner);
    set_mode(file, t.mode);
    struct stat old_sb {};
    ASSERT_EQ(stat(file.c_str(), &old_sb), 0);
    // A reader that has the old file open keeps reading the old text.
    const int reader = open(file.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    const run_result r = icvconv({"-o", file.string(), (dir / "in").string()});
    EXPECT_EQ(r.status, 0) << t.name << ": " << r.err;
    struct stat sb {};
    ASSERT_EQ(stat(file.c_str(), &sb), 0);
    EXPECT_NE(sb.st_ino, old_sb.st_ino) << t.name << ": written in place";
    EXPECT_EQ(sb.st_uid, old_sb.st_uid) << t.name;
    EXPECT_EQ(sb.st_gid, old_sb.st_gid) << t.name;
    EXPECT_EQ(sb.st_mode, old_sb.st_mode) << t.name;
    EXPECT_EQ(read_file(file), to_iso2022kr(in)) << t.name;
    char buf[8] = {};
    EXPECT_EQ(pread(reader, buf, sizeof buf, 0), 3) << t.name;
    EXPECT_STREQ(buf, "old") << t.name;
    close(reader);
    fs::remove(file);
  }
}

TEST(IcvconvOutputFile, FifosAndDescriptorLinksAreWrittenInPlace) {
  REQUIRE_MODULE("UCS-2BE@ISO2022-KR.so");
  temp_dir dir;
  const std::string in = ucs2be(kProse);
  const std::string expected = to_iso2022kr(in);
  ASSERT_LT(expected.size(), 16384u) << "must fit into the FIFO's buffer";
  write_file(dir / "in", in);
  const fs::path fifo = dir / "fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
  fs::create_symlink("/proc/self/fd/1", dir / "stdout");
  // The reader is there first, without waiting for a writer; all the
  // output fits into the FIFO, so it is read after the run.
  const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  auto drain = [&] {
    std::string got;
    char buf[4096];
    for (ssize_t n; (n = read(reader, buf, sizeof buf)) > 0;)
      got.append(buf, static_cast<size_t>(n));
    return got;
  };
  run_result r = icvconv({"-o", fifo.string(), (dir / "in").string()});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(drain() == expected) << "the FIFO's reader did not get the output";
  EXPECT_TRUE(fs::is_fifo(fifo));

  // A link to standard output, which is the FIFO: the output goes through.
  run_options through;
  through.stdout_path = fifo;
  r = icvconv({"-o", (dir / "stdout").string(), (dir / "in").string()}, through);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(drain() == expected) << "the output did not reach standard output";
  EXPECT_TRUE(fs::is_symlink(dir / "stdout"));
  EXPECT_TRUE(fs::is_fifo(fifo));
  close(reader);
}

// UCS-2BE text whose ISO-2022-KR form is about `bytes` long.
std::string text_converting_to(size_t bytes) {
  const std::string unit = ucs2be(kProse);
  const size_t unit_out = convert_with_flags(unit, 0).size();
  std::string text;
  for (size_t out = 0; out < bytes; out += unit_out) text += unit;
  return text;
}

// A target with a second link is written in place; on a file system without
// room for the new contents next to the collected output, the run fails
// before the target changes, and leaves nothing behind.
TEST(IcvconvOutputFile, AFileWrittenInPlaceWithoutRoomIsLeftAsItWas) {
  REQUIRE_MODULE("UCS-2BE@ISO2022-KR.so");
  const struct {
    const char *what;
    size_t old_size;
    size_t new_size;  // about
    bool fits;
  } cases[] = {
      // 1.4 MB collected, 1.4 MB for the target: more than 2 MiB.
      {"longer, and no room for it", 400000, 1400000, false},
      {"longer, with room", 400000, 700000, true},
      {"shorter", 1200000, 300000, true},
      {"as long", 600000, 600000, true},
  };
  temp_dir inputs;
  for (const auto &c : cases) {
    small_tmpfs disk("2m");
    if (!disk.ok()) GTEST_SKIP() << disk.why();
    const fs::path in = inputs / "in";
    write_file(in, text_converting_to(c.new_size));
    const std::string expected = convert_with_flags(read_file(in), 0);
    const std::string old(c.old_size, 'o');
    write_file(disk / "t", old);
    fs::create_hard_link(disk / "t", disk / "t2");
    struct stat before {};
    ASSERT_EQ(stat((disk / "t").c_str(), &before), 0);

    const run_result r = icvconv({"-o", (disk / "t").string(), in.string()});
    struct stat after {};
    ASSERT_EQ(stat((disk / "t").c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino) << c.what << ": not written in place";
    EXPECT_EQ(after.st_nlink, 2u) << c.what;
    std::vector<std::string> names;
    for (const auto &e : fs::directory_iterator(disk.path())) {
      names.push_back(e.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"t", "t2"})) << c.what;
    if (c.fits) {
      EXPECT_EQ(r.status, 0) << c.what << ": " << r.err;
      EXPECT_EQ(r.err, "") << c.what;
      EXPECT_TRUE(read_file(disk / "t2") == expected) << c.what << ": not the new contents";
      EXPECT_EQ(fs::file_size(disk / "t2"), expected.size()) << c.what;
    } else {
      EXPECT_EQ(r.status, 2) << c.what;
      EXPECT_EQ(r.err, "icvconv: cannot write " + std::to_string(expected.size()) + " bytes to " +
                           (disk / "t").string() +
                           ": No space left on device; nothing was written to it\n")
          << c.what;
      EXPECT_TRUE(read_file(disk / "t2") == old)
          << c.what << ": the target holds " << fs::file_size(disk / "t2") << " other bytes";
    }
  }
}

TEST(IcvconvOutputFile, ALinkTheKernelWillNotFollowIsNotFollowed) {
  REQUIRE_MODULE("UCS-2BE@ISO2022-KR.so");
  // fs.protected_symlinks: in a sticky directory that all may write, a
  // link is followed only by its owner or the directory's owner.
  std::string why;
  const std::vector<std::string> prefix = as_nobody(why);
  if (prefix.empty()) GTEST_SKIP() << why;
  std::string setting = read_file("/proc/sys/fs/protected_symlinks");
  if (setting.rfind('1', 0) != 0) {
    GTEST_SKIP() << "fs.protected_symlinks is not 1 here (" << setting.substr(0, 1) << ")";
  }
  temp_dir work;
  set_mode(work.path(), 0755);
  const fs::path sticky = work / "sticky";
  fs::create_directories(sticky);
  set_mode(sticky, 01777);
  const fs::path secret = work / "secret";
  write_file(secret, "root's own text\n");
  set_mode(secret, 0600);
  write_file(work / "in", ucs2be(kProse));
  const fs::path link = sticky / "link";
  const run_result made =
      run(prefix + std::vector<std::string>{"ln", "-s", secret.string(), link.string()});
  ASSERT_EQ(made.status, 0) << made.err;
  const run_result shell = run({"sh", "-c", "echo x > \"$1\"", "sh", link.string()});
  if (shell.status == 0) GTEST_SKIP() << "the shell's redirection followed the link: not enforced";
  const run_result r = icvconv({"-o", link.string(), (work / "in").string()});
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("cannot open " + link.string() + ": Permission denied"), std::string::npos)
      << r.err;
  EXPECT_EQ(read_file(secret), "root's own text\n");
  EXPECT_TRUE(fs::is_symlink(link));
}

// ---------------------------------------------------------------------------
// The process: signals and standard descriptors

// A running icvconv reading a pipe, with stdout and stderr in files.
class live_icvconv {
 public:
  // `shell` runs before the exec (sh -c "<shell>; exec ...").
  live_icvconv(const std::string &shell, const std::vector<std::string> &args) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) std::abort();
    input_ = fds[1];
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, fds[0], STDIN_FILENO);
    posix_spawn_file_actions_addopen(&fa, STDOUT_FILENO, (io_ / "out").c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&fa, STDERR_FILENO, (io_ / "err").c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // Whatever this process ignores, the child starts from the defaults.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t all;
    sigemptyset(&all);
    for (int sig = 1; sig < SIGRTMIN; ++sig) {
      if (sig != SIGKILL && sig != SIGSTOP) sigaddset(&all, sig);
    }
    posix_spawnattr_setsigdefault(&attr, &all);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF);
    std::vector<std::string> argv = {"sh", "-c", shell + "; exec \"$0\" \"$@\"", kIcvconv};
    argv.insert(argv.end(), kFromUcs2.begin(), kFromUcs2.end());
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char *> cargv;
    for (std::string &a : argv) cargv.push_back(a.data());
    cargv.push_back(nullptr);
    std::vector<std::string> env = child_environment(true);
    std::vector<char *> envp;
    for (std::string &e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    if (posix_spawnp(&pid_, "sh", &fa, &attr, cargv.data(), envp.data()) != 0) std::abort();
    posix_spawn_file_actions_destroy(&fa);
    posix_spawnattr_destroy(&attr);
    close(fds[0]);
  }
  ~live_icvconv() {
    close_input();
    if (pid_ > 0) wait();
  }

  void feed(const std::string &data) {
    signal(SIGPIPE, SIG_IGN);
    if (write(input_, data.data(), data.size()) != static_cast<ssize_t>(data.size())) {
      ADD_FAILURE() << "the child stopped reading";
    }
  }
  void close_input() {
    if (input_ >= 0) close(input_);
    input_ = -1;
  }
  // Waits (up to a minute) for something on standard error: the program
  // runs, its handlers set.
  bool wait_for_stderr() {
    for (int i = 0; i < 6000; ++i) {
      std::error_code ec;
      if (fs::file_size(io_ / "err", ec) > 0) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }
  void kill_with(int sig) { kill(pid_, sig); }
  // The wait status.
  int wait() {
    int status = 0;
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
    return status;
  }
  std::string err() const { return read_file(io_ / "err"); }

 private:
  temp_dir io_;
  pid_t pid_ = -1;
  int input_ = -1;
};

std::string some_input() {
  std::string in;
  while (in.size() < 8192) in += ucs2be(kProse);
  return in;
}

TEST(IcvconvProcess, SignalsInheritedAsIgnoredStayIgnored) {
  REQUIRE_MODULE("UCS-2BE@ISO2022-KR.so");
  // nohup ignores SIGHUP, a shell's background job SIGINT.
  temp_dir dir;
  const std::string in = some_input();
  live_icvconv child("trap '' HUP INT",
                     {"--progress", "--buffer-size=16", "-o", (dir / "t").string()});
  child.feed(in.substr(0, 64));
  ASSERT_TRUE(child.wait_for_stderr());
  child.kill_with(SIGHUP);
  child.kill_with(SIGINT);
  child.feed(in.substr(64));
  child.close_input();
  const int status = child.wait();
  ASSERT_TRUE(WIFEXITED(status)) << "ended by " << strsignal(WTERMSIG(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << child.err();
  EXPECT_TRUE(read_file(dir / "t") == to_iso2022kr(in));
}

TEST(IcvconvProcess, EndingSignalsLeaveTheTargetAsItWasAndNothingBeside) {
  REQUIRE_MODULE("UCS-2BE@ISO2022-KR.so");
  for (int sig : {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGUSR1, SIGUSR2, SIGALRM, SIGPIPE, SIGXFSZ}) {
    for (const bool existing : {true, false}) {
      temp_dir dir;
      if (existing) write_file(dir / "t", "old");
      const std::string before = describe_tree(dir.path());
      live_icvconv child("ulimit -c 0",
                         {"--progress", "--buffer-size=16", "-o", (dir / "t").string()});
      child.feed(some_input().substr(0, 64));
      ASSERT_TRUE(child.wait_for_stderr()) << strsignal(sig);
      child.kill_with(sig);
      const int status = child.wait();
      ASSERT_TRUE(WIFSIGNALED(status)) << strsignal(sig) << ": exit " << WEXITSTATUS(status);
      EXPECT_EQ(WTERMSIG(status), sig);
      EXPECT_EQ(describe_tree(dir.path()), before) << strsignal(sig);
    }
  }
}

TEST(IcvconvProcess, ClosedStandardDescriptorsAreNotReusedNorReadAsInput) {
  REQUIRE_MODULE("UCS-2BE@ISO2022-KR.so");
  temp_dir dir;
  const std::string in = ucs2be("café 한글\n");  // é has no KS X 1001 code: a warning
  write_file(dir / "in", in);
  const std::string converted = convert_with_flags(in, 0);
  const std::string t = (dir / "t").string();
  const struct {
    const char *redirect;
    std::vector<std::string> args;
    int status;
    const char *message;  // on stderr; null: nothing is checked there
    const char *t_holds;  // null: t is not written
  } cases[] = {
      {"<&-", {"-o", t}, 1, "icvconv: cannot read standard input: Bad file descriptor\n", "old"},
      {"<&-",
       {"-o", t, "-"},
       1,
       "icvconv: cannot read standard input: Bad file descriptor\n",
       "old"},
      {"<&-", {"-o", t, (dir / "in").string()}, 0, nullptr, converted.c_str()},
      {"2>&-", {"-o", t, (dir / "in").string()}, 0, nullptr, converted.c_str()},
      {">&-",
       {(dir / "in").string()},
       2,
       "icvconv: cannot write to standard output: Bad file descriptor\n",
       nullptr},
      {">&-",
       {"--version"},
       2,
       "icvconv: cannot write to standard output: Bad file descriptor\n",
       nullptr},
  };
  for (const auto &c : cases) {
    write_file(t, "old");
    const run_result r =
        run(std::vector<std::string>{"sh", "-c", std::string("exec \"$0\" \"$@\" ") + c.redirect,
                                     kIcvconv} +
            kFromUcs2 + c.args);
    EXPECT_EQ(r.status, c.status) << c.redirect << " " << c.args.back() << ": " << r.err;
    if (c.message != nullptr) {
      EXPECT_EQ(r.err, c.message) << c.redirect;
    }
    if (c.t_holds != nullptr) {
      EXPECT_TRUE(read_file(t) == c.t_holds) << c.redirect << " " << c.args.back();
    }
  }
}

// A copy of icvconv that is set-user-ID or set-group-ID root, run by
// nobody, acts with nobody's rights: -o cannot create a file where only
// root (or root's group) may write, and what it creates elsewhere is
// nobody's.
TEST(IcvconvProcess, ASetUserIdOrSetGroupIdCopyActsWithTheCallersRights) {
  REQUIRE_MODULE("UCS-2BE@ISO2022-KR.so");
  std::string why;
  const std::vector<std::string> prefix = as_nobody(why);
  if (prefix.empty()) GTEST_SKIP() << why;
  const user_ids me = *nobody();
  // A copy loads libicvhost from the build tree, as nobody when it is
  // set-group-ID only.
  const run_result reach = run(prefix + std::vector<std::string>{kIcvconv, "--version"});
  if (reach.status != 0) {
    GTEST_SKIP() << "the build tree is not reachable for nobody: " << reach.err;
  }
  temp_dir work;
  set_mode(work.path(), 0755);
  struct statvfs sv {};
  if (statvfs(work.str().c_str(), &sv) == 0 && (sv.f_flag & ST_NOSUID) != 0) {
    GTEST_SKIP() << work.str() << " is on a file system mounted nosuid";
  }
  const fs::path modules = work / "modules";
  fs::create_directories(modules);
  set_mode(modules, 0755);
  fs::copy_file(kModuleDir + "/UCS-2BE@ISO2022-KR.so", modules / "UCS-2BE@ISO2022-KR.so");
  set_mode(modules / "UCS-2BE@ISO2022-KR.so", 0644);
  const std::string text = ucs2be(kProse);
  write_file(work / "in", text);
  set_mode(work / "in", 0644);
  const std::string expected = convert_with_flags(text, 0);
  for (const auto &[dir, mode] :
       {std::pair{"root_only", 0755}, {"root_group", 0775}, {"open", 01777}}) {
    fs::create_directories(work / dir);
    set_mode(work / dir, static_cast<mode_t>(mode));
  }
  const struct {
    const char *what;
    mode_t mode;
    const char *id_option;   // of id(1): the effective ID the bit gives
    const char *closed_dir;  // where only the privilege could create a file
  } kinds[] = {
      {"set-user-ID root", 04755, "-u", "root_only"},
      {"set-group-ID root", 02755, "-g", "root_group"},
  };
  int n = 0;
  for (const auto &k : kinds) {
    const std::string suffix = std::to_string(n++);
    const fs::path prog = work / ("icvconv" + suffix);
    const fs::path id = work / ("id" + suffix);
    fs::copy_file(kIcvconv, prog);
    fs::copy_file("/usr/bin/id", id);
    for (const fs::path &p : {prog, id}) {
      set_owner(p, {0, 0});
      set_mode(p, k.mode);
    }
    // The bits must take effect here (no nosuid mount, no no_new_privs):
    // a copy of id(1) with the same bit shows the effective ID it got.
    const run_result shown = run(prefix + std::vector<std::string>{id.string(), k.id_option});
    if (shown.out != "0\n") {
      GTEST_SKIP() << "a " << k.what << " copy of id(1) gets ID " << shown.out
                   << ": the bit does not take effect here";
    }
    const std::vector<std::string> convert = {prog.string(), "-f", "UCS-2BE",
                                              "--module-dir=" + modules.string()};
    const fs::path closed = work / k.closed_dir / ("out" + suffix);
    const run_result refused = run(
        prefix + convert + std::vector<std::string>{"-o", closed.string(), (work / "in").string()});
    EXPECT_EQ(refused.status, 2) << k.what << ": " << refused.err;
    EXPECT_EQ(refused.err, "icvconv: cannot create " + closed.string() + ": Permission denied\n")
        << k.what;
    EXPECT_FALSE(fs::exists(closed)) << k.what << ": created with the program's privilege";

    const fs::path made = work / "open" / ("out" + suffix);
    const run_result written = run(
        prefix + convert + std::vector<std::string>{"-o", made.string(), (work / "in").string()});
    EXPECT_EQ(written.status, 0) << k.what << ": " << written.err;
    struct stat sb {};
    ASSERT_EQ(stat(made.c_str(), &sb), 0) << k.what;
    EXPECT_EQ(sb.st_uid, me.uid) << k.what;
    EXPECT_EQ(sb.st_gid, me.gid) << k.what;
    EXPECT_TRUE(read_file(made) == expected) << k.what;
  }
}

TEST(IcvconvErrors, AWriteErrorIsReportedOnceWithStatus2) {
  REQUIRE_MODULE("UCS-2BE@ISO2022-KR.so");
  temp_dir dir;
  write_file(dir / "in", ucs2be(kProse));
  // The full device (1, 7) refuses every write with ENOSPC. Root uses a
  // node of its own, so that a fault cannot replace the system's.
  fs::path full = "/dev/full";
  if (is_root()) {
    full = dir / "full";
    ASSERT_EQ(mknod(full.c_str(), S_IFCHR | 0666, makedev(1, 7)), 0) << std::strerror(errno);
  }
  if (!fs::exists(full)) GTEST_SKIP() << "no /dev/full";
  const std::string enospc = ": No space left on device\n";
  const struct {
    std::vector<std::string> args;
    bool to_stdout;
    std::string message;
  } cases[] = {
      {{"--help"}, true, "icvconv: cannot write to standard output" + enospc},
      {{"--version"}, true, "icvconv: cannot write to standard output" + enospc},
      {{"-l", "--module-dir=" + kModuleDir},
       true,
       "icvconv: cannot write to standard output" + enospc},
      {{(dir / "in").string()}, true, "icvconv: cannot write to standard output" + enospc},
      {{"-o", full.string(), (dir / "in").string()},
       false,
       "icvconv: cannot write to " + full.string() + enospc},
  };
  for (const auto &c : cases) {
    run_options opt;
    if (c.to_stdout) opt.stdout_path = full;
    const run_result r = icvconv(c.args, opt);
    EXPECT_EQ(r.status, 2) << c.args.front();
    EXPECT_EQ(r.err, c.message) << c.args.front();
  }
  EXPECT_TRUE(fs::is_character_file(full));
}

TEST(IcvconvErrors, AModuleFileCutShortIsRefusedWithoutLoading) {
  REQUIRE_MODULE("UCS-2BE@ISO2022-KR.so");
  temp_dir dir;
  write_file(dir / "UCS-2BE@ISO2022-KR.so",
             read_file(kModuleDir + "/UCS-2BE@ISO2022-KR.so").substr(0, 3000));
  write_file(dir / "in", ucs2be(kProse));
  const run_result r = icvconv({"--module-dir=" + dir.str(), (dir / "in").string()});
  EXPECT_EQ(r.status, 2) << r.err;
  EXPECT_NE(r.err.find("cannot load module " + dir.str() +
                       "/UCS-2BE@ISO2022-KR.so: file of 3000 bytes is shorter than the segments"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(r.out, "");
}

// ---------------------------------------------------------------------------
// Options

TEST(IcvconvOptions, HandlingOptionsSelectTheModuleFlags) {
  REQUIRE_MODULE("UCS-2BE@ISO2022-KR.so");
  temp_dir dir;
  // Illegal input (a lone surrogate), a character ISO-2022-KR lacks (é),
  // and hex texts as the options write them.
  const std::string in =
      ucs2be("가 é ") + std::string("\xd8\x01", 2) + ucs2be(" NI--41 IL--42 나\n");
  write_file(dir / "in", in);
  const struct {
    std::vector<std::string> args;
    unsigned flags;
  } cases[] = {
      {{"-c"}, ICV_ILLEGAL_DROP | ICV_NON_ID_DROP},
      {{"--illegal=drop"}, ICV_ILLEGAL_DROP},
      {{"--illegal=replace"}, ICV_ILLEGAL_TO_CHARS},
      {{"--illegal=hex"}, ICV_ILLEGAL_TO_HEX},
      {{"--illegal=hex", "--unmappable=hex"}, ICV_ILLEGAL_TO_HEX | ICV_NON_ID_TO_HEX},
      {{"--illegal=drop", "--unmappable=drop"}, ICV_ILLEGAL_DROP | ICV_NON_ID_DROP},
      {{"--illegal=drop", "--unmappable=translit"}, ICV_ILLEGAL_DROP | ICV_NON_ID_TRANSLIT},
      {{"-c", "--illegal=replace"}, ICV_ILLEGAL_TO_CHARS | ICV_NON_ID_DROP},
      {{"-c", "--unmappable=replace"}, ICV_ILLEGAL_DROP},
      {{"--illegal=drop", "--restore-hex=illegal"}, ICV_ILLEGAL_DROP | ICV_ILLEGAL_FROM_HEX},
      {{"--illegal=drop", "--restore-hex=unmappable,illegal"},
       ICV_ILLEGAL_DROP | ICV_FROM_HEX_MASK},
      // iconv(1)'s ways of saying the same: the suffixes of the target,
      // alone, together and beside the options; the long options with
      // their value apart or after '='.
      {{"-t", "ISO-2022-KR//IGNORE"}, ICV_ILLEGAL_DROP | ICV_NON_ID_DROP},
      {{"--illegal=drop", "-t", "ISO-2022-KR//TRANSLIT"}, ICV_ILLEGAL_DROP | ICV_NON_ID_TRANSLIT},
      {{"-t", "ISO-2022-KR//TRANSLIT//IGNORE"}, ICV_ILLEGAL_DROP | ICV_NON_ID_TRANSLIT},
      {{"-t", "iso2022kr//translit,ignore"}, ICV_ILLEGAL_DROP | ICV_NON_ID_TRANSLIT},
      {{"-c", "-t", "ISO-2022-KR//TRANSLIT"}, ICV_ILLEGAL_DROP | ICV_NON_ID_TRANSLIT},
      {{"-t", "ISO-2022-KR//IGNORE", "--unmappable=hex"}, ICV_ILLEGAL_DROP | ICV_NON_ID_TO_HEX},
      {{"--from-code", "UCS-2BE", "--to-code", "csISO2022KR", "-c"},
       ICV_ILLEGAL_DROP | ICV_NON_ID_DROP},
      {{"--from-code=UCS2BE", "--to-code=ISO2022-KR//", "-c"}, ICV_ILLEGAL_DROP | ICV_NON_ID_DROP},
      {{"-fUCS-2BE", "-tISO-2022-KR", "--illegal=replace"}, ICV_ILLEGAL_TO_CHARS},
  };
  for (const auto &c : cases) {
    std::vector<std::string> args = c.args;
    args.push_back("-s");
    args.push_back((dir / "in").string());
    const run_result r = icvconv(args);
    std::string what;
    for (const std::string &a : c.args) what += a + " ";
    EXPECT_EQ(r.status, 0) << what << r.err;
    EXPECT_EQ(r.out, convert_with_flags(in, c.flags)) << what;
  }
  // Without an option the surrogate stops the conversion.
  EXPECT_EQ(icvconv({(dir / "in").string()}).status, 1);
}

TEST(IcvconvOptions, WarningForCharactersWithoutIdenticalTargetUnlessSilent) {
  REQUIRE_MODULE("UCS-2BE@ISO2022-KR.so");
  temp_dir dir;
  write_file(dir / "in", ucs2be("café 한글 naïve\n"));
  run_result r = icvconv({(dir / "in").string()});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "icvconv: warning: 2 characters that ISO-2022-KR lacks were written as \"?\"\n");
  EXPECT_EQ(without_designator(r.out),
            without_designator(to_iso2022kr(ucs2be("caf? 한글 na?ve\n"))));
  r = icvconv({"-s", (dir / "in").string()});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
}

// ---------------------------------------------------------------------------
// iconv(1) habits and messages in the user's terms

// How many characters of a UTF-8 text glibc cannot write in ISO-2022-KR,
// one at a time: the count the warning must give.
size_t glibc_lacking(const std::string &utf8) {
  size_t n = 0;
  for (size_t i = 0; i < utf8.size();) {
    const auto b = static_cast<unsigned char>(utf8[i]);
    const size_t len = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
    n += !glibc_convert(utf8.substr(i, len), "UTF-8", "ISO-2022-KR").has_value();
    i += len;
  }
  return n;
}

std::string lacking_warning(size_t n, const std::string &to = "ISO-2022-KR") {
  return "icvconv: warning: " + std::to_string(n) +
         (n == 1 ? " character that " : " characters that ") + to + " lacks " +
         (n == 1 ? "was" : "were") + " written as \"?\"\n";
}

std::string missing_argument(const std::string &option) {
  return "icvconv: option '" + option +
         "' requires an argument\nTry 'icvconv --help' for more information.\n";
}

TEST(IcvconvOptions, IconvHabits) {
  REQUIRE_MODULE("UCS-2BE@ISO2022-KR.so");
  temp_dir dir;
  const std::string il = (dir / "il").string();
  write_file(il, ucs2be("가 é ") + std::string("\xd8\x01", 2) + ucs2be(" 나\n"));
  const struct {
    std::vector<std::string> args;
    int status;
    std::string out_starts;  // what standard output begins with ("" : not looked at)
    std::string err;         // all of standard error
  } cases[] = {
      {{"-?"}, 0, "Usage: icvconv [-f FROM] [-t TO] [OPTION]... [FILE]...\n", ""},
      {{"--usage"}, 0, "Usage: icvconv [-cls?V] [-f FROM] [-t TO] [-o FILE]", ""},
      {{"-V"}, 0, "icvconv (icv_iso2022kr) " ICV_PROJECT_VERSION "\n", ""},
      // -c says nothing about what it dropped, as iconv -c does not.
      {{"-c", il}, 0, "", ""},
      {{"-t", "ISO-2022-KR//IGNORE", il}, 0, "", ""},
      // Suffixes on -f are accepted and, as iconv(1) does, not acted on.
      {{"-f", "UCS-2BE//IGNORE", il},
       1,
       "",
       "icvconv: illegal input sequence at byte 8 of " + il + ": D8 01 is not valid UCS-2BE\n"},
      {{"-t", "ISO-2022-KR//TRANSLATE", il},
       2,
       "",
       "icvconv: unknown suffix 'TRANSLATE' in -t 'ISO-2022-KR//TRANSLATE' (TRANSLIT or "
       "IGNORE)\nTry 'icvconv --help' for more information.\n"},
      // An option without its argument is named as it was meant: a long
      // one in full, as getopt_long's own message names it.
      {{"--from-code"}, 2, "", missing_argument("--from-code")},
      {{"--from"}, 2, "", missing_argument("--from-code")},
      {{"--to-code"}, 2, "", missing_argument("--to-code")},
      {{il, "--output"}, 2, "", missing_argument("--output")},
      {{"--ill"}, 2, "", missing_argument("--illegal")},
      {{"-f"}, 2, "", missing_argument("-f")},
      {{"-sf"}, 2, "", missing_argument("-f")},
  };
  for (const auto &c : cases) {
    const run_result r = icvconv(c.args);
    std::string what;
    for (const std::string &a : c.args) what += a + " ";
    EXPECT_EQ(r.status, c.status) << what << r.err;
    EXPECT_EQ(r.out.substr(0, c.out_starts.size()), c.out_starts) << what;
    EXPECT_EQ(r.err, c.err) << what;
  }
}

TEST(IcvconvMessages, SayWhatHappenedInTheUsersTerms) {
  REQUIRE_MODULE("UCS-2BE@ISO2022-KR.so");
  REQUIRE_MODULE("UTF-8@ISO2022-KR.so");
  REQUIRE_MODULE("ISO2022-KR@UTF-8.so");
  temp_dir dir;
  const std::string f = (dir / "in").string();
  const std::string ascii_as_ucs2 = "Hello, world! ";  // UTF-8 bytes given as UCS-2BE
  const struct {
    const char *what;
    std::string input;
    std::vector<std::string> args;
    int status;
    std::string err;
  } cases[] = {
      {"one character", ucs2be("café 한글"), {"-f", "UCS-2BE"}, 0, lacking_warning(1)},
      {"names as typed",
       ucs2be("naïve é"),
       {"-f", "ucs2be", "-t", "iso2022kr"},
       0,
       lacking_warning(2, "iso2022kr")},
      {"UTF-8 counts characters, not bytes",
       "\xc3\xa9\xe2\x98\x83\xf0\x9f\x98\x80 x",
       {"-f", "UTF-8"},
       0,
       lacking_warning(3)},
      {"dropped: nothing", ucs2be("café"), {"-f", "UCS-2BE", "--unmappable=drop"}, 0, ""},
      {"hex: nothing", ucs2be("café"), {"-f", "UCS-2BE", "--unmappable=hex"}, 0, ""},
      {"-s: nothing", ucs2be("café"), {"-f", "UCS-2BE", "-s"}, 0, ""},
      {"surrogate",
       ucs2be("한글 ") + std::string("\xd8\x00", 2) + ucs2be("x"),
       {"-f", "UCS-2BE"},
       1,
       "icvconv: illegal input sequence at byte 6 of " + f + ": D8 00 is not valid UCS-2BE\n"},
      {"broken UTF-8",
       "ab\xc3\x28",
       {"-f", "utf8"},
       1,
       "icvconv: illegal input sequence at byte 2 of " + f + ": C3 28 is not valid utf8\n"},
      {"after the designator and SO: the bad code's offset",
       "\x1b$)C\x0e\x0a\x0f",
       {"-f", "ISO-2022-KR", "-t", "UTF-8"},
       1,
       "icvconv: illegal input sequence at byte 5 of " + f + ": 0A is not valid ISO-2022-KR\n"},
      {"an unassigned code after the designator and SO",
       "A\x1b$)C\x0e\x2f\x21\x0f",
       {"-f", "csISO2022KR", "-t", "UTF-8"},
       1,
       "icvconv: illegal input sequence at byte 6 of " + f + ": 2F 21 is not valid csISO2022KR\n"},
      {"cut character",
       ucs2be("홀") + std::string("\xac", 1),
       {"-f", "UCS-2BE"},
       1,
       "icvconv: incomplete character at end of " + f +
           ": AC at byte 2 begins a character of UCS-2BE that the file cuts off\n"},
      {"UTF-16LE byte-order mark",
       std::string("\xff\xfe\x41\x00\x42\x00", 6),
       {"-f", "UCS-2BE"},
       1,
       "icvconv: illegal input sequence at byte 0 of " + f +
           ": FF FE is not valid UCS-2BE\nicvconv: hint: the input begins with FF FE, the "
           "byte-order mark of UTF-16LE (try -f UTF-16LE)\n"},
      {"UTF-8 given as UCS-2BE",
       ascii_as_ucs2,
       {"-f", "UCS-2BE"},
       0,
       lacking_warning(glibc_lacking(*glibc_convert(ascii_as_ucs2, "UCS-2BE", "UTF-8"))) +
           "icvconv: hint: the input has no zero bytes and is valid UTF-8: it looks like UTF-8, "
           "not UCS-2BE (try -f UTF-8)\n"},
  };
  for (const auto &c : cases) {
    write_file(f, c.input);
    std::vector<std::string> args = c.args;
    args.push_back(f);
    const run_result r = icvconv_as_is(args);
    EXPECT_EQ(r.status, c.status) << c.what;
    EXPECT_EQ(r.err, c.err) << c.what;
  }
}

// The warning's count against glibc, character by character, for texts
// whose characters take 1 to 4 bytes, in buffers that cut them anywhere.
TEST(IcvconvMessages, CharactersWithoutIdenticalTargetAreCountedExactly) {
  REQUIRE_MODULE("UCS-2BE@ISO2022-KR.so");
  REQUIRE_MODULE("UTF-8@ISO2022-KR.so");
  const std::vector<std::string> pool = {"가", "나", "한", " ", "a", "\n", "é", "ü", "€",
                                         "漢", "☃",  "😀",  "Ł", "ß", "「", "※", "ǅ"};
  std::mt19937 g(15);
  std::string utf8;
  while (utf8.size() < 150000) utf8 += pool[g() % pool.size()];
  std::string bmp = utf8;
  for (size_t at; (at = bmp.find("😀")) != std::string::npos;) bmp.erase(at, 4);
  temp_dir dir;
  write_file(dir / "utf8", utf8);
  write_file(dir / "ucs2", ucs2be(bmp));
  const std::string want_utf8 = lacking_warning(glibc_lacking(utf8));
  const std::string want_ucs2 = lacking_warning(glibc_lacking(bmp));
  for (const char *buffer :
       {"--buffer-size=16", "--buffer-size=17", "--buffer-size=4097", "--buffer-size=65536"}) {
    run_result r = icvconv_as_is({"-f", "UTF-8", buffer, (dir / "utf8").string()});
    EXPECT_EQ(r.status, 0) << buffer;
    EXPECT_EQ(r.err, want_utf8) << buffer;
    r = icvconv_as_is({"-f", "UCS-2BE", buffer, (dir / "ucs2").string()});
    EXPECT_EQ(r.status, 0) << buffer;
    EXPECT_EQ(r.err, want_ucs2) << buffer;
  }
}

// The same count from every source and into every target that lacks
// characters, in buffers that cut characters and shift runs anywhere, from
// a file and from a pipe fed in small writes: the text holds "?" of its
// own beside the characters written as "?", U+000E (which ISO-2022-KR
// gets raw, as a shift byte), characters outside the BMP (which UCS-2BE
// lacks too) and a signature. KS X 1001's targets lack the same
// characters (the pool has none of CP949's extra syllables), so glibc's
// ISO-2022-KR, character by character, is the oracle for all three.
TEST(IcvconvMessages, LackingCharactersCountedFromEverySourceIntoEveryTarget) {
  REQUIRE_MODULE("UTF-16LE@EUC-KR.so");
  const std::vector<std::string> pool = {"가", "한", " ", "?", "??", "a", "\n", "é?", "?ü",
                                         "漢", "☃", "😀", "「", "ǅ", "?😀", "나?"};
  std::mt19937 g(22);
  std::string utf8 = "\xef\xbb\xbf";
  while (utf8.size() < 12000) utf8 += pool[g() % pool.size()];
  std::string with_so = utf8;
  with_so.insert(with_so.size() / 2, "\x0e?\x0f?");
  const size_t lacking = glibc_lacking(utf8.substr(3));
  const size_t lacking_so = glibc_lacking(with_so.substr(3));
  size_t outside_bmp = 0;
  for (size_t at = 0; (at = utf8.find("\xf0", at)) != std::string::npos; ++at) ++outside_bmp;
  auto in = [](const std::string &text, const char *to) {
    const std::optional<std::string> s = glibc_convert(text.substr(3), "UTF-8", to);
    if (!s) std::abort();
    return *s;
  };
  temp_dir dir;
  const struct {
    const char *from;
    std::string text;
  } sources[] = {
      {"UTF-8", utf8},
      {"UTF-16LE", in(utf8, "UTF-16LE")},
      {"UTF-16", "\xff\xfe" + in(utf8, "UTF-16LE")},  // its mark says little-endian
      {"UTF-16BE", in(utf8, "UTF-16BE")},
      {"UTF-32", in(utf8, "UTF-32BE")},
      {"UTF-32LE", in(utf8, "UTF-32LE")},
  };
  const struct {
    const char *to;
    size_t expected;
  } targets[] = {{"ISO-2022-KR", lacking}, {"EUC-KR", lacking}, {"CP949", lacking},
                 {"UCS-2BE", outside_bmp}};
  // A byte-order mark before the output does not shift its units.
  write_file(dir / "in", utf8);
  const run_result marked = icvconv_as_is(
      {"-f", "UTF-8", "-t", "UCS-2BE", "--bom", "--buffer-size=33", (dir / "in").string()});
  EXPECT_EQ(marked.status, 0);
  EXPECT_EQ(marked.err, lacking_warning(outside_bmp, "UCS-2BE")) << "--bom";
  for (const auto &src : sources) {
    write_file(dir / "in", src.text);
    for (const auto &t : targets) {
      for (const char *buffer : {"--buffer-size=16", "--buffer-size=37", "--buffer-size=4099"}) {
        const std::string what = std::string(src.from) + " -> " + t.to + " " + buffer;
        run_result r = icvconv_as_is({"-f", src.from, "-t", t.to, buffer, (dir / "in").string()});
        EXPECT_EQ(r.status, 0) << what;
        EXPECT_EQ(r.err, lacking_warning(t.expected, t.to)) << what;
      }
    }
  }
  // U+000E into ISO-2022-KR, and a text that its end cuts off in the
  // middle of a character (dropped), each from a file and through a pipe
  // in small writes.
  const std::string cut = utf8 + "\xea\xb0";
  const struct {
    const char *what;
    std::string text;
    std::vector<std::string> args;
    size_t expected;
  } cases[] = {
      {"U+000E", with_so, {"-f", "UTF-8"}, lacking_so},
      {"U+000E, small buffers", with_so, {"-f", "UTF-8", "--buffer-size=23"}, lacking_so},
      // Units of two and four bytes: U+000E is the whole unit, not a byte
      // 0E of another character (as in U+AC0E or U+0E01).
      {"U+000E from UTF-16BE", in(with_so, "UTF-16BE") + ucs2be("갎\u0e01"),
       {"-f", "UTF-16BE", "--buffer-size=23"}, lacking_so + 2},
      {"U+000E from UTF-32LE", in(with_so, "UTF-32LE"), {"-f", "UTF-32LE"}, lacking_so},
      {"cut at the end", cut, {"-f", "UTF-8", "--illegal=drop"}, lacking},
      {"cut at the end, small buffers", cut, {"-f", "UTF-8", "--illegal=drop", "--buffer-size=16"},
       lacking},
  };
  for (const auto &c : cases) {
    write_file(dir / "in", c.text);
    std::vector<std::string> args = c.args;
    args.push_back((dir / "in").string());
    run_result r = icvconv_as_is(args);
    EXPECT_EQ(r.status, 0) << c.what;
    EXPECT_EQ(r.err, lacking_warning(c.expected)) << c.what;
    // Twice in one run: the counts of both files add up.
    if (c.text != cut) {
      args.push_back((dir / "in").string());
      r = icvconv_as_is(args);
      EXPECT_EQ(r.status, 0) << c.what << ", two files";
      EXPECT_EQ(r.err, lacking_warning(2 * c.expected)) << c.what << ", two files";
    }
    run_options piped;
    piped.stdin_data = c.text;
    piped.chunk_sizes = {1, 3, 7, 2, 64};
    r = icvconv_as_is(c.args, piped);
    EXPECT_EQ(r.status, 0) << c.what << ", through a pipe";
    EXPECT_EQ(r.err, lacking_warning(c.expected)) << c.what << ", through a pipe";
  }
}

// With no library at the fixed path nor beside the module (a copy of the
// module in a directory of its own), the warning names both places, once,
// and the characters are written as "?", as without the flag.
TEST(IcvconvMessages, MissingTransliterationLibraryIsNamedOnce) {
  REQUIRE_MODULE("UCS-2BE@ISO2022-KR.so");
  if (fs::exists(ICV_HOST_TRANSLIT_LIB_PATH)) {
    GTEST_SKIP() << ICV_HOST_TRANSLIT_LIB_PATH << " is installed";
  }
  temp_dir dir;
  const fs::path modules = dir / "modules";
  fs::create_directories(modules);
  fs::copy_file(kModuleDir + "/UCS-2BE@ISO2022-KR.so", modules / "UCS-2BE@ISO2022-KR.so");
  write_file(dir / "in", ucs2be("café naïve\n"));
  const std::string in = (dir / "in").string();
  for (const std::vector<std::string> &how :
       {std::vector<std::string>{"-t", "ISO-2022-KR//TRANSLIT"},
        std::vector<std::string>{"--unmappable=translit"}}) {
    const run_result r =
        icvconv(how + std::vector<std::string>{"--module-dir=" + modules.string(), in, in, in});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "icvconv: warning: no transliteration library at " +
                         std::string(ICV_HOST_TRANSLIT_LIB_PATH) + " or " + modules.string() +
                         "/64/cjkv_translit.so.1: characters that ISO-2022-KR lacks are written "
                         "as \"?\"\n");
    EXPECT_EQ(r.out, convert_with_flags(ucs2be("café naïve\ncafé naïve\ncafé naïve\n"), 0));
  }
}

// The build tree's modules use the transliteration library built beside
// them (lib/iconv/64/), as an installation under any prefix uses its own:
// no warning, and é and ï lose their accents.
TEST(IcvconvMessages, TheLibraryBesideTheModulesTransliterates) {
  REQUIRE_MODULE("UCS-2BE@ISO2022-KR.so");
  if (fs::exists(ICV_HOST_TRANSLIT_LIB_PATH)) {
    GTEST_SKIP() << ICV_HOST_TRANSLIT_LIB_PATH << " is installed and would be used instead";
  }
  temp_dir dir;
  write_file(dir / "in", ucs2be("café naïve 한국\n"));
  const run_result r = icvconv({"-t", "ISO-2022-KR//TRANSLIT", (dir / "in").string()});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(without_designator(r.out),
            without_designator(to_iso2022kr(ucs2be("cafe naive 한국\n"))));
}

// The real transliteration library at its fixed path, put there for one
// run by a private mount (root only): whole, it transliterates; cut short
// inside its segments (which the loader would map past the end of the
// file), the run goes on as without a library, and says so. The module is
// a copy in a directory of its own, with no library beside it to fall
// back on.
TEST(IcvconvMessages, ATransliterationLibraryCutShortIsAsIfAbsent) {
  REQUIRE_MODULE("UCS-2BE@ISO2022-KR.so");
  if (!is_root()) GTEST_SKIP() << "needs root to mount over " << ICV_HOST_TRANSLIT_LIB_PATH;
  if (run({"unshare", "--version"}).status != 0) GTEST_SKIP() << "unshare(1) is not available";
  const std::string real = read_file(ICV_BUILD_TRANSLIT_LIB);
  ASSERT_GT(declared_end(real), 8192u) << ICV_BUILD_TRANSLIT_LIB;
  temp_dir dir;
  write_file(dir / "whole", real);
  write_file(dir / "cut", real.substr(0, declared_end(real) / 2));
  write_file(dir / "in", ucs2be("café naïve\n"));
  const fs::path modules = dir / "modules";
  fs::create_directories(modules);
  fs::copy_file(kModuleDir + "/UCS-2BE@ISO2022-KR.so", modules / "UCS-2BE@ISO2022-KR.so");
  const fixed_path_dirs lib_dir(fs::path(ICV_HOST_TRANSLIT_LIB_PATH).parent_path());
  auto run_with = [&](const char *lib) {
    return run({"unshare", "--mount", "--propagation", "private", "sh", "-c",
                "mount -t tmpfs icv_test \"$1\" && cat \"$2\" > \"$3\" && shift 3 && exec \"$@\"",
                "sh", lib_dir.path().string(), (dir / lib).string(), ICV_HOST_TRANSLIT_LIB_PATH,
                kIcvconv, "-f", "UCS-2BE", "--unmappable=translit",
                "--module-dir=" + modules.string(), (dir / "in").string()});
  };
  const run_result whole = run_with("whole");
  if (whole.status != 0 && whole.err.find("icvconv") == std::string::npos) {
    GTEST_SKIP() << "no private mount here: " << whole.err;
  }
  EXPECT_EQ(whole.status, 0) << whole.err;
  EXPECT_EQ(whole.err, "");
  EXPECT_EQ(whole.out, "cafe naive\n");
  const run_result cut = run_with("cut");
  EXPECT_EQ(cut.status, 0) << cut.err;
  EXPECT_EQ(cut.err, "icvconv: warning: no usable transliteration library at " +
                         std::string(ICV_HOST_TRANSLIT_LIB_PATH) + " or " + modules.string() +
                         "/64/cjkv_translit.so.1: characters that ISO-2022-KR lacks are written "
                         "as \"?\"\n");
  EXPECT_EQ(cut.out, "caf? na?ve\n");
}

TEST(IcvconvErrors, AMissingInputAmongSeveralIsReportedAndTheOthersConverted) {
  REQUIRE_MODULE("UCS-2BE@ISO2022-KR.so");
  temp_dir dir;
  write_file(dir / "a", ucs2be("첫째 파일\n"));
  write_file(dir / "b", ucs2be("둘째 파일\n"));
  fs::create_directories(dir / "adir");
  const std::string missing = (dir / "missing").string();
  const std::string adir = (dir / "adir").string();
  const run_result r = icvconv({(dir / "a").string(), missing, adir, (dir / "b").string()});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, to_iso2022kr(ucs2be("첫째 파일\n둘째 파일\n")));
  EXPECT_EQ(r.err, "icvconv: cannot open " + missing +
                       ": No such file or directory\nicvconv: cannot read " + adir +
                       ": Is a directory\n");

  // A file this user may not read, as a user without root's rights.
  std::string why;
  const std::vector<std::string> prefix = as_nobody(why);
  if (prefix.empty()) GTEST_SKIP() << "unreadable input not tried: " << why;
  fs::permissions(dir.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                  fs::perms::others_read | fs::perms::others_exec);
  const std::string secret = (dir / "secret").string();
  write_file(secret, ucs2be("비밀\n"));
  fs::permissions(secret, fs::perms::owner_read | fs::perms::owner_write);
  const run_result n =
      run(prefix + std::vector<std::string>{kIcvconv, "-f", "UCS-2BE", (dir / "a").string(), secret,
                                            (dir / "b").string()});
  EXPECT_EQ(n.status, 1);
  EXPECT_EQ(n.out, to_iso2022kr(ucs2be("첫째 파일\n둘째 파일\n")));
  EXPECT_EQ(n.err, "icvconv: cannot open " + secret + ": Permission denied\n");
}

TEST(IcvconvDefaults, NoModuleForThePairNamesItAsTypedAndWhatThereIs) {
  REQUIRE_MODULE("UCS-2BE@ISO2022-KR.so");
  std::string listing;
  icv_host_list(
      kModuleDir.c_str(),
      [](const char *from, const char *to, const char *, void *ctx) {
        auto *text = static_cast<std::string *>(ctx);
        *text += (text->empty() ? "" : ", ") + std::string(from) + " -> " + to;
        return 0;
      },
      &listing);
  ASSERT_NE(listing.find("UCS-2BE -> ISO2022-KR"), std::string::npos) << listing;
  const run_result r =
      icvconv_as_is({"-f", "Latin1", "-t", "ucs-2be", "--module-dir=" + kModuleDir});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err,
            "icvconv: no conversion from Latin1 to ucs-2be\nicvconv: the conversions "
            "there are: " +
                listing + "\n");
}

// A locale made for the test: LOCPATH and LC_ALL for `env`, or nothing
// when localedef cannot make it here.
std::optional<std::vector<std::string>> made_locale(const temp_dir &dir, const char *source,
                                                    const char *charset) {
  const std::string name = std::string(source) + "." + charset;
  const run_result r =
      run({"localedef", "-i", source, "-f", charset, (dir.path() / name).string()});
  if (r.status != 0 && !fs::exists(dir.path() / name / "LC_CTYPE")) return std::nullopt;
  return std::vector<std::string>{"env", "LOCPATH=" + dir.str(), "LC_ALL=" + name};
}

TEST(IcvconvDefaults, InputInTheLocalesCharsetOutputInIso2022Kr) {
  REQUIRE_MODULE("UTF-8@ISO2022-KR.so");
  temp_dir dir;
  const std::string korean = "기본값: 로캘의 문자 집합에서 ISO-2022-KR로.\n";
  write_file(dir / "utf8", korean);
  const std::string want = without_designator(*glibc_convert(korean, "UTF-8", "ISO-2022-KR"));
  // The C and POSIX locales are ASCII, which counts as UTF-8.
  for (const std::vector<std::string> &env :
       {std::vector<std::string>{"env", "LC_ALL=C"},
        std::vector<std::string>{"env", "LC_ALL=POSIX"},
        std::vector<std::string>{"env", "-u", "LC_ALL", "-u", "LC_CTYPE", "LANG=C.UTF-8"},
        std::vector<std::string>{"env", "LC_ALL=C.UTF-8"}}) {
    const run_result r = run(env + std::vector<std::string>{kIcvconv, (dir / "utf8").string()});
    EXPECT_EQ(r.status, 0) << env.back() << r.err;
    EXPECT_EQ(r.err, "") << env.back();
    EXPECT_EQ(without_designator(r.out), want) << env.back();
  }

  temp_dir locales;
  if (const auto latin1 = made_locale(locales, "en_US", "ISO-8859-1")) {
    const run_result r = run(*latin1 + std::vector<std::string>{kIcvconv, (dir / "utf8").string()});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err.substr(0, r.err.find('\n') + 1),
              "icvconv: no conversion from ISO-8859-1 (the charset of the locale; -f names "
              "another) to ISO-2022-KR\n");
  }
  const auto euckr = made_locale(locales, "ko_KR", "EUC-KR");
  if (!euckr || !have_module("EUC-KR@ISO2022-KR.so")) {
    GTEST_SKIP() << "no ko_KR.EUC-KR locale or EUC-KR module here: the EUC-KR default not checked";
  }
  write_file(dir / "euckr", *glibc_convert(korean, "UTF-8", "EUC-KR"));
  const run_result r = run(*euckr + std::vector<std::string>{kIcvconv, (dir / "euckr").string()});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(without_designator(r.out), want);
}

// Text in ISO-2022-KR has nothing to become by default but the user's own
// charset: without -t it goes there, as iconv(1) writes in the locale's.
TEST(IcvconvDefaults, Iso2022KrInputGoesToTheLocalesCharset) {
  REQUIRE_MODULE("ISO2022-KR@UTF-8.so");
  REQUIRE_MODULE("ISO2022-KR@UCS-2BE.so");
  temp_dir dir;
  const std::string korean =
      std::string(kProse) + "받은 편지: ISO-2022-KR에서 로캘의 문자 집합으로.\n";
  const std::string mail = (dir / "mail").string();
  write_file(mail, to_iso2022kr(ucs2be(korean)));
  for (const char *name : {"ISO-2022-KR", "csISO2022KR", "iso2022kr"}) {
    for (const std::vector<std::string> &env :
         {std::vector<std::string>{"env", "LC_ALL=C"},
          std::vector<std::string>{"env", "LC_ALL=C.UTF-8"},
          std::vector<std::string>{"env", "-u", "LC_ALL", "-u", "LC_CTYPE", "LANG=C.UTF-8"}}) {
      const run_result r = run(env + std::vector<std::string>{kIcvconv, "-f", name, mail});
      EXPECT_EQ(r.status, 0) << name << " " << env.back() << r.err;
      EXPECT_EQ(r.err, "") << name << " " << env.back();
      EXPECT_EQ(r.out, korean) << name << " " << env.back();
    }
  }
  // -t still chooses, and the source taken from a UTF-8 locale still goes
  // to ISO-2022-KR.
  run_result r =
      run({"env", "LC_ALL=C.UTF-8", kIcvconv, "-f", "ISO-2022-KR", "-t", "UCS-2BE", mail});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, ucs2be(korean));
  write_file(dir / "utf8", korean);
  r = run({"env", "LC_ALL=C.UTF-8", kIcvconv, (dir / "utf8").string()});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(without_designator(r.out), without_designator(to_iso2022kr(ucs2be(korean))));

  temp_dir locales;
  if (const auto latin1 = made_locale(locales, "en_US", "ISO-8859-1")) {
    r = run(*latin1 + std::vector<std::string>{kIcvconv, "-f", "ISO-2022-KR", mail});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err.substr(0, r.err.find('\n') + 1),
              "icvconv: no conversion from ISO-2022-KR to ISO-8859-1 (the charset of the "
              "locale; -t names another)\n");
  }
  const auto euckr = made_locale(locales, "ko_KR", "EUC-KR");
  if (!euckr || !have_module("ISO2022-KR@EUC-KR.so")) {
    GTEST_SKIP() << "no ko_KR.EUC-KR locale or EUC-KR module here: the EUC-KR target not checked";
  }
  r = run(*euckr + std::vector<std::string>{kIcvconv, "-f", "ISO-2022-KR", mail});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, *glibc_convert(korean, "UTF-8", "EUC-KR"));
}

int count_lines_with(const std::string &text, const std::string &what) {
  int n = 0;
  std::istringstream s(text);
  for (std::string line; std::getline(s, line);) n += line.find(what) != std::string::npos;
  return n;
}

TEST(IcvconvOptions, ListShowsTheModulesOfTheDirectory) {
  REQUIRE_MODULE("UCS-2BE@ISO2022-KR.so");
  run_result r = icvconv({"-l", "--module-dir=" + kModuleDir});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(
      count_lines_with(r.out, "UCS-2BE -> ISO2022-KR\t" + kModuleDir + "/UCS-2BE@ISO2022-KR.so"), 1)
      << r.out;
  // Through ICV_MODULE_PATH as well; an empty directory lists nothing.
  r = icvconv({"--list"});
  EXPECT_EQ(count_lines_with(r.out, kModuleDir + "/UCS-2BE@ISO2022-KR.so"), 1) << r.out;
  temp_dir empty;
  r = icvconv({"-l", "--module-dir=" + empty.path().string()});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find("no conversion modules"), std::string::npos);
}

TEST(IcvconvOptions, HelpAndVersion) {
  run_result r = icvconv({"--help"});
  EXPECT_EQ(r.status, 0);
  for (const char *opt :
       {"-f,", "-t,", "-o,", "-c ", "-l,", "-s,", "--illegal=", "--unmappable=", "--restore-hex=",
        "--module-dir=", "--progress", "-?, --help", "--usage", "-V, --version", "//TRANSLIT",
        "//IGNORE", "locale", "Exit status", "--bom"}) {
    EXPECT_NE(r.out.find(opt), std::string::npos) << opt;
  }
}

// -V as the GNU tools print it: name, package and version, the copyright
// line of the licence, the licence.
TEST(IcvconvOptions, VersionNamesTheLicenceAndItsCopyrightLine) {
  std::string copyright;
  {
    std::istringstream licence(read_file(fs::path(ICV_SOURCE_DIR) / "LICENSE"));
    for (std::string line; std::getline(licence, line) && copyright.empty();)
      if (line.rfind("Copyright ", 0) == 0) copyright = line;
  }
  ASSERT_FALSE(copyright.empty()) << "no copyright line in LICENSE";
  const run_result v = icvconv_as_is({"-V"});
  EXPECT_EQ(v.status, 0);
  EXPECT_EQ(v.err, "");
  std::vector<std::string> lines;
  std::istringstream text(v.out);
  for (std::string line; std::getline(text, line);) lines.push_back(line);
  ASSERT_GE(lines.size(), 3u) << v.out;
  EXPECT_EQ(lines[0], "icvconv (icv_iso2022kr) " ICV_PROJECT_VERSION);
  EXPECT_EQ(lines[1], copyright);
  EXPECT_EQ(lines[2].rfind("License MIT", 0), 0u) << lines[2];
  EXPECT_NE(v.out.find("NO WARRANTY"), std::string::npos) << v.out;
  const run_result version = icvconv_as_is({"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, v.out);
}

// --bom: the target's mark, once, before everything; what Python's codecs
// write for the text with U+FEFF before it, and what their mark-reading
// decoders (the way Windows programs read a file) read back as the text.
// Without --bom, no mark.
TEST(IcvconvOptions, ByteOrderMarkOnlyWhenAsked) {
  REQUIRE_MODULE("ISO2022-KR@UTF-16LE.so");
  if (!icv::test::python::usable()) GTEST_SKIP() << "no Python here: its codecs are the oracle";
  using icv::test::as_bytes;
  using icv::test::bytes;
  namespace python = icv::test::python;
  temp_dir dir;
  // Two files, one stream, in pieces larger than the read buffer.
  std::string korean;
  while (korean.size() < 200 * 1024) korean += kProse;
  const std::string first_half = korean.substr(0, korean.find('\n', korean.size() / 2) + 1);
  const std::string a = (dir / "a").string();
  const std::string b = (dir / "b").string();
  write_file(a, to_iso2022kr(ucs2be(first_half)));
  write_file(b, to_iso2022kr(ucs2be(korean.substr(first_half.size()))));
  write_file(dir / "empty", "");
  const std::string mark_utf8 = "\xEF\xBB\xBF";
  const struct {
    const char *to;
    const char *codec;        // Python's codec of the same bytes, with no mark of its own
    const char *mark_reader;  // Python's codec that takes the mark from the text
  } targets[] = {
      {"UTF-16LE", "utf-16-le", "utf-16"}, {"UTF-16BE", "utf-16-be", "utf-16"},
      {"UTF-16", "utf-16-be", "utf-16"},   {"UTF-8", "utf-8", "utf-8-sig"},
      {"UCS-2BE", "utf-16-be", "utf-16"},  {"UTF-32LE", "utf-32-le", "utf-32"},
      {"UTF-32BE", "utf-32-be", "utf-32"}, {"UTF-32", "utf-32-be", "utf-32"},
  };
  for (const auto &t : targets) {
    SCOPED_TRACE(t.to);
    const std::optional<bytes> plain = python::convert("utf-8", t.codec, as_bytes(korean));
    const std::optional<bytes> marked =
        python::convert("utf-8", t.codec, as_bytes(mark_utf8 + korean));
    const std::optional<bytes> mark_only = python::convert("utf-8", t.codec, as_bytes(mark_utf8));
    ASSERT_TRUE(plain && marked && mark_only);
    for (const std::vector<std::string> &extra :
         {std::vector<std::string>{}, std::vector<std::string>{"--buffer-size=64"}}) {
      run_result r = icvconv_as_is(
          std::vector<std::string>{"-f", "ISO-2022-KR", "-t", t.to, "--bom", a, b} + extra);
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(r.err, "");
      EXPECT_TRUE(as_bytes(r.out) == *marked)
          << "first bytes " << icv::test::to_hex(as_bytes(r.out), 8);
      EXPECT_EQ(python::convert(t.mark_reader, "utf-8", as_bytes(r.out)), as_bytes(korean));
    }
    run_result r = icvconv_as_is({"-f", "ISO-2022-KR", "-t", t.to, a, b});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(as_bytes(r.out) == *plain)
        << "first bytes " << icv::test::to_hex(as_bytes(r.out), 8);
    // Empty input: the mark alone, as Python's encoders write it.
    r = icvconv_as_is({"-f", "ISO-2022-KR", "-t", t.to, "--bom", (dir / "empty").string()});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(as_bytes(r.out) == *mark_only) << icv::test::to_hex(as_bytes(r.out));
  }
  // Into a file, and what a Windows program is given by default.
  const fs::path out = dir / "mail.txt";
  run_result r =
      icvconv_as_is({"-f", "ISO-2022-KR", "-t", "UTF-16LE", "--bom", "-o", out.string(), a});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(python::convert("utf-16", "utf-8", as_bytes(read_file(out))), as_bytes(first_half));
  // A target without a mark is a usage error; nothing is written.
  for (const char *to : {"ISO-2022-KR", "EUC-KR", "CP949"}) {
    r = icvconv({"-t", to, "--bom", a});
    EXPECT_EQ(r.status, 2) << to;
    EXPECT_EQ(r.out, "") << to;
    EXPECT_EQ(r.err, std::string("icvconv: --bom: ") + to +
                         " has no byte-order mark (the UTF-16, UTF-32 and UTF-8 encodings and "
                         "UCS-2BE have one)\nTry 'icvconv --help' for more information.\n");
  }
}

TEST(IcvconvOptions, ProgressOnAPipeOnlyWhenAskedAsPlainLines) {
  REQUIRE_MODULE("UCS-2BE@ISO2022-KR.so");
  temp_dir dir;
  std::string in;
  while (in.size() < 4u * 1024 * 1024) in += ucs2be(kProse);
  write_file(dir / "in", in);
  run_result r = icvconv({(dir / "in").string()});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");

  r = icvconv({"--progress", (dir / "in").string()});
  EXPECT_EQ(r.status, 0);
  // Into a file or pipe: whole lines, never a carriage return; the last
  // one tells the whole amount.
  EXPECT_EQ(r.err.find('\r'), std::string::npos) << r.err;
  ASSERT_FALSE(r.err.empty());
  EXPECT_EQ(r.err.back(), '\n');
  const size_t last = r.err.rfind('\n', r.err.size() - 2);
  const std::string last_line = r.err.substr(last == std::string::npos ? 0 : last + 1);
  EXPECT_EQ(last_line.rfind("icvconv: 4.0 MiB / 4.0 MiB (100%), ", 0), 0u) << r.err;
  EXPECT_GE(count_lines_with(r.err, "icvconv: "), 2) << "a first line and the last";
}

TEST(IcvconvOptions, ProgressOnATerminalAppearsForLongRuns) {
  REQUIRE_MODULE("UCS-2BE@ISO2022-KR.so");
  // Input that takes over a second to arrive: the display appears by itself.
  const std::string in = ucs2be(kProse);
  std::string data;
  while (data.size() < 300000) data += in;
  run_options opt;
  opt.stdin_data = data;
  opt.chunk_sizes = {100000};
  opt.pause_after = std::chrono::milliseconds(1300);
  opt.stderr_on_pty = true;
  run_result r = icvconv({}, opt);
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.err.find("KiB"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("/s"), std::string::npos) << r.err;

  // -s turns the automatic display off.
  r = icvconv({"-s"}, opt);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");

  // Asked for on a terminal: one line, redrawn, and cleared at the end.
  r = icvconv({"--progress"}, opt);
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.err.find('\r'), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find('\n'), std::string::npos) << r.err;
  EXPECT_EQ(r.err.back(), '\r');
}

}  // namespace

// ---------------------------------------------------------------------------
// Hex restoration: the bytes written do not depend on where the buffers cut
// the input

namespace {

// One conversion through the host library, with its own piece sizes and
// output room: `max_piece` 0 is one call with ample room. A character cut
// by a piece's end is given again with the next piece.
std::string host_convert(const char *to, const char *from, unsigned flags, const std::string &in,
                         ::icv::test::rng &rng, size_t max_piece, size_t max_room) {
  icv_host_t *h = icv_host_open(to, from, flags, kModuleDir.c_str());
  if (h == nullptr) return "<open failed>";
  std::string out;
  size_t at = 0;
  size_t end = 0;
  size_t grow = 0;
  for (int calls = 0; at < in.size() && calls < 1000000; ++calls) {
    if (at == end)
      end = max_piece == 0 ? in.size() : std::min(in.size(), end + 1 + rng() % max_piece);
    std::string buf(max_piece == 0 ? in.size() * 16 + 64 : rng() % (max_room + 1) + grow, '\0');
    const char *ip = in.data() + at;
    size_t inleft = end - at;
    char *op = buf.data();
    size_t outleft = buf.size();
    const size_t r = icv_host_convert(h, &ip, &inleft, &op, &outleft);
    const int err = errno;
    const size_t consumed = end - at - inleft;
    out.append(buf.data(), buf.size() - outleft);
    at += consumed;
    grow = r == static_cast<size_t>(-1) && consumed == 0 && outleft == buf.size() ? grow + 1 : 0;
    if (r != static_cast<size_t>(-1) || err == E2BIG) continue;
    if (err == EINVAL && end < in.size()) {
      end = std::min(in.size(), end + 1 + rng() % std::max<size_t>(max_piece, 1));
      continue;
    }
    out += "<errno " + std::to_string(err) + ">";
    break;
  }
  for (size_t room = 0; room < 64; ++room) {
    std::string buf(room, '\0');
    char *op = buf.data();
    size_t outleft = room;
    const size_t r = icv_host_convert(h, nullptr, nullptr, &op, &outleft);
    out.append(buf.data(), room - outleft);
    if (r != static_cast<size_t>(-1)) break;
  }
  icv_host_close(h);
  return out;
}

// Text of hex-text material: "IL--xx", "NI--xx", their beginnings, hex
// digits, other letters, Hangul, as UTF-8.
std::string random_hex_material(::icv::test::rng &rng, size_t items) {
  static const char *const words[] = {"IL--4A", "NI--c8", "IL--", "NI--", "IL-", "IL", "I",
                                      "NI-",    "NI",     "N",    "-",    "4",   "1",  "f",
                                      "x",      "L",      "가",   "나",   " ",   "\n"};
  std::string s;
  for (size_t k = 0; k < items; ++k) s += words[rng() % std::size(words)];
  return s;
}

TEST(IcvconvRestoreHex, OutputDoesNotDependOnTheBufferSize) {
  REQUIRE_MODULE("UCS-2BE@ISO2022-KR.so");
  temp_dir dir;
  // The cut after the first "IL--" that a 16-byte buffer makes.
  write_file(dir / "cut.u", ucs2be("ABCDIL--IL--4A"));
  // A default buffer ends after the first "IL--" here.
  write_file(dir / "long.u", ucs2be(std::string(32764, 'a') + "IL--IL--41"));
  ::icv::test::rng rng(2026);
  std::string mixed;
  for (int k = 0; k < 200; ++k) mixed += random_hex_material(rng, 30);
  write_file(dir / "mixed.u", ucs2be(mixed));
  const struct {
    const char *file;
    const char *kinds;
    unsigned flags;
  } inputs[] = {
      {"cut.u", "illegal", ICV_ILLEGAL_FROM_HEX},
      {"long.u", "illegal", ICV_ILLEGAL_FROM_HEX},
      {"mixed.u", "illegal", ICV_ILLEGAL_FROM_HEX},
      {"mixed.u", "unmappable", ICV_NON_ID_FROM_HEX},
      {"mixed.u", "illegal,unmappable", ICV_FROM_HEX_MASK},
  };
  EXPECT_EQ(convert_with_flags(read_file(dir / "cut.u"), ICV_ILLEGAL_FROM_HEX), "ABCDIL--J");
  EXPECT_EQ(convert_with_flags(read_file(dir / "long.u"), ICV_ILLEGAL_FROM_HEX),
            std::string(32764, 'a') + "IL--A");
  for (const auto &in : inputs) {
    const std::string expected = convert_with_flags(read_file(dir / in.file), in.flags);
    for (const char *size :
         {"16", "17", "18", "19", "21", "24", "31", "100", "4097", "65537", ""}) {
      std::vector<std::string> args = {std::string("--restore-hex=") + in.kinds, "-s"};
      if (*size != '\0') args.push_back(std::string("--buffer-size=") + size);
      args.push_back((dir / in.file).string());
      const run_result r = icvconv(args);
      EXPECT_EQ(r.status, 0) << in.file << " " << size << ": " << r.err;
      EXPECT_TRUE(r.out == expected) << in.file << " " << in.kinds << ", buffer "
                                     << (*size ? size : "default") << ": output differs";
    }
  }
}

TEST(IcvconvRestoreHex, ReverseOutputDoesNotDependOnTheBufferSize) {
  REQUIRE_MODULE("ISO2022-KR@UCS-2BE.so");
  temp_dir dir;
  ::icv::test::rng rng(7);
  std::string text;
  for (int k = 0; k < 100; ++k) text += random_hex_material(rng, 30);
  const std::string iso = to_iso2022kr(ucs2be(text));
  write_file(dir / "in.iso", iso);
  ::icv::test::rng unused(0);
  const std::string expected =
      host_convert("UCS-2BE", "ISO-2022-KR", ICV_FROM_HEX_MASK, iso, unused, 0, 0);
  for (const char *size : {"16", "17", "23", "64", "1000", ""}) {
    std::vector<std::string> args = {
        "-f", "ISO-2022-KR", "-t", "UCS-2BE", "--restore-hex=illegal,unmappable", "-s"};
    if (*size != '\0') args.push_back(std::string("--buffer-size=") + size);
    args.push_back((dir / "in.iso").string());
    const run_result r = icvconv(args);
    EXPECT_EQ(r.status, 0) << size << ": " << r.err;
    EXPECT_TRUE(r.out == expected) << "buffer " << (*size ? size : "default") << ": output differs";
  }
}

// Through the host library: pieces cut anywhere and tiny output rooms give
// the bytes of one call, in both directions, with every restoration flag
// set and with the hex-replacement and "?" bits beside them.
TEST(IcvconvRestoreHex, HostLibraryInPiecesGivesTheBytesOfOneCall) {
  REQUIRE_MODULE("UCS-2BE@ISO2022-KR.so");
  REQUIRE_MODULE("ISO2022-KR@UCS-2BE.so");
  ::icv::test::rng rng(99);
  for (unsigned restore : {ICV_ILLEGAL_FROM_HEX, ICV_NON_ID_FROM_HEX, ICV_FROM_HEX_MASK}) {
    for (unsigned other : {0u, ICV_ILLEGAL_TO_CHARS, ICV_TO_HEX_MASK}) {
      const unsigned flags = restore | other;
      for (int n = 0; n < 40; ++n) {
        const std::string ucs2 = ucs2be(random_hex_material(rng, 1 + rng() % 20));
        const std::string iso = to_iso2022kr(ucs2);
        ::icv::test::rng unused(0);
        const std::string fwd = host_convert("ISO-2022-KR", "UCS-2BE", flags, ucs2, unused, 0, 0);
        const std::string rev = host_convert("UCS-2BE", "ISO-2022-KR", flags, iso, unused, 0, 0);
        for (int round = 0; round < 3; ++round) {
          ASSERT_EQ(host_convert("ISO-2022-KR", "UCS-2BE", flags, ucs2, rng, 7, 9), fwd)
              << "flags " << flags;
          ASSERT_EQ(host_convert("UCS-2BE", "ISO-2022-KR", flags, iso, rng, 7, 9), rev)
              << "flags " << flags;
        }
      }
    }
  }
}

// The help text and the manual page both name every encoding of the
// registry with every other name it has.
bool has_word(const std::string &text, const std::string &word) {
  auto part_of_name = [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_';
  };
  for (size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) {
    const bool starts = at == 0 || !part_of_name(text[at - 1]);
    const size_t end = at + word.size();
    const bool ends = end == text.size() || !part_of_name(text[end]);
    if (starts && ends) return true;
  }
  return false;
}

TEST(IcvconvHelp, HelpAndManualNameEveryEncodingOfTheRegistry) {
  const run_result help = icvconv_as_is({"--help"});
  ASSERT_EQ(help.status, 0) << help.err;
  std::ifstream page(std::string(ICV_SOURCE_DIR) + "/doc/icvconv.1");
  std::string man((std::istreambuf_iterator<char>(page)), std::istreambuf_iterator<char>());
  const size_t from = man.find(".SH ENCODINGS");
  ASSERT_NE(from, std::string::npos) << "the manual has no ENCODINGS section";
  std::string section = man.substr(from, man.find("\n.SH ", from + 1) - from);
  for (size_t at; (at = section.find("\\-")) != std::string::npos;) section.replace(at, 2, "-");
  for (const icv::registry::encoding_facts &e : icv::registry::encodings) {
    std::vector<std::string> names = {e.name};
    std::string aliases = e.aliases;
    for (size_t start = 0; start < aliases.size();) {
      const size_t comma = std::min(aliases.find(',', start), aliases.size());
      names.push_back(aliases.substr(start, comma - start));
      start = comma + 1;
    }
    for (const std::string &n : names) {
      EXPECT_TRUE(has_word(help.out, n)) << "--help does not name " << n << " (" << e.name << ")";
      EXPECT_TRUE(has_word(section, n))
          << "the manual does not name " << n << " (" << e.name << ")";
    }
  }
}

}  // namespace
