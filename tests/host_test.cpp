// SPDX-License-Identifier: MIT
// Tests of libicvhost: names, module search, malformed modules, the
// pass-through of conversion calls, handle lifetimes and listing.
//
// TEST-A@TEST-B.so is the stand-in module of host_test_module.cpp, built in
// HOST_TEST_MODULE_ROOT/{good,v2,noicvstr,nosym}. The real module, when it
// has been built, lives in ICV_BUILD_MODULE_DIR.
#include <dlfcn.h>
#include <elf.h>
#include <gtest/gtest.h>
#include <link.h>
#include <iconv.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "byte_text.hpp"
#include "elf_segments.hpp"
#include "glibc_iconv.hpp"
#include "load_counts.hpp"
#include "threads_at_once.hpp"
#include "ksx1001_pools.hpp"
#include "module_loader.hpp"
#include "random_text.hpp"
#include "temp_dir.hpp"
#include "icv/icv_host.h"

namespace fs = std::filesystem;

namespace {

// The module variants under this root share one file name, so a test picks a variant by the
// directory it searches and asks for the same pair of names each time.
const std::string kRoot = HOST_TEST_MODULE_ROOT;
const std::string kGoodDir = kRoot + "/good";
const std::string kFakeFile = "TEST-A@TEST-B.so";
// The file carries the module spelling ISO2022-KR, while tests ask for "ISO-2022-KR" or
// "ISO2022KR". They meet only through the name mapping that the HostNames tests pin down.
const std::string kRealModule = std::string(ICV_BUILD_MODULE_DIR) + "/UCS-2BE@ISO2022-KR.so";

using icv::test::temp_dir;

// Sets or unsets ICV_MODULE_PATH for one test and puts it back after.
class module_path_env {
 public:
  // The value is copied into a string because a later setenv or unsetenv may invalidate the
  // pointer getenv returned. A variable that is set but empty is kept as an empty string and so
  // stays distinct from one that was not set.
  module_path_env() {
    if (const char *v = std::getenv("ICV_MODULE_PATH")) saved_ = v;
  }
  // Being a destructor, this also runs when an ASSERT macro returns from the test early, so the
  // next test does not inherit the changed search path.
  ~module_path_env() {
    if (saved_) {
      setenv("ICV_MODULE_PATH", saved_->c_str(), 1);
    } else {
      unsetenv("ICV_MODULE_PATH");
    }
  }
  // A copy would restore the variable a second time when it is destroyed, possibly over a value
  // set in between.
  module_path_env(const module_path_env &) = delete;
  module_path_env &operator=(const module_path_env &) = delete;
  // The environment belongs to the whole process, so the new value holds for every thread until it
  // is changed again or the object ends.
  void set(const std::string &v) { setenv("ICV_MODULE_PATH", v.c_str(), 1); }
  void unset() { unsetenv("ICV_MODULE_PATH"); }

 private:
  // Empty means the variable did not exist before the test; the destructor then unsets it rather
  // than setting it to an empty value.
  std::optional<std::string> saved_;
};

// Always takes the built TEST-A@TEST-B.so from from_dir; name applies only to the destination. One
// built module can thus stand in for any pair, because the tests rely on the file name and not the
// contents to decide which pair it serves.
void copy_module(const std::string &from_dir, const fs::path &to_dir,
                 const std::string &name = kFakeFile) {
  fs::create_directories(to_dir);
  fs::copy_file(fs::path(from_dir) / kFakeFile, to_dir / name,
                fs::copy_options::overwrite_existing);
}

// Lets host_ptr close its handle on every way out of a test. unique_ptr does not call its deleter
// for a null pointer, so a failed open can be held in one too.
struct host_closer {
  void operator()(icv_host_t *h) const { icv_host_close(h); }
};
using host_ptr = std::unique_ptr<icv_host_t, host_closer>;

// Converts all of in, then flushes; the output, or nullopt with errno.
std::optional<std::string> convert_all(icv_host_t *h, const std::string &in) {
  // Eight output bytes for each input byte plus 64 keeps lack of room from being the reason for a
  // failure in these tests; the 64 also leaves room for what a flush writes when the input is
  // empty.
  std::string out(in.size() * 8 + 64, '\0');
  const char *ip = in.data();
  size_t inleft = in.size();
  char *op = out.data();
  size_t outleft = out.size();
  // A failed conversion returns without the flush, so the handle keeps whatever shift state it had
  // reached. Callers that go on using the handle must allow for that.
  if (icv_host_convert(h, &ip, &inleft, &op, &outleft) == static_cast<size_t>(-1)) {
    return std::nullopt;
  }
  // The flush goes on with the same op and outleft, so closing bytes land directly behind the
  // text: "\xFEz" gives "<z" from the first call and ">" from this one.
  if (icv_host_convert(h, nullptr, nullptr, &op, &outleft) == static_cast<size_t>(-1)) {
    return std::nullopt;
  }
  // outleft counts the bytes not used, so the difference is the length written; without the cut
  // the result would carry trailing NUL bytes and compare unequal.
  out.resize(out.size() - outleft);
  return out;
}

// ---------------------------------------------------------------------------
// Names

TEST(HostNames, AcceptedNamesMapToModuleSpelling) {
  // Rows cover letter case, left-out or changed separators and aliases. The last two show that a
  // name the mapping does not know comes back as it was given, a leading or inner dot included.
  const struct {
    const char *name;
    const char *expected;
  } cases[] = {
      {"ISO-2022-KR", "ISO2022-KR"},
      {"iso-2022-kr", "ISO2022-KR"},
      {"ISO2022-KR", "ISO2022-KR"},
      {"iso2022kr", "ISO2022-KR"},
      {"csISO2022KR", "ISO2022-KR"},
      {"CSISO2022KR", "ISO2022-KR"},
      {"UCS-2BE", "UCS-2BE"},
      {"ucs-2be", "UCS-2BE"},
      {"UCS2BE", "UCS-2BE"},
      {"ucs-2-be", "UCS-2BE"},
      {"UTF-8", "UTF-8"},
      {"utf-8", "UTF-8"},
      {"UTF8", "UTF-8"},
      {"utf8", "UTF-8"},
      {"csUTF8", "UTF-8"},
      {"EUC-KR", "EUC-KR"},
      {"eucKR", "EUC-KR"},
      {"euc-kr", "EUC-KR"},
      {"EUC_KR", "EUC-KR"},
      {"csEUCKR", "EUC-KR"},
      {"utf-16", "UTF-16"},
      {"UTF16", "UTF-16"},
      {"utf16be", "UTF-16BE"},
      {"Utf-16Le", "UTF-16LE"},
      // CP949 under the web's labels of code page 949; not EUC-KR, which
      // lacks its 8822 syllables.
      {"CP949", "CP949"},
      {"uhc", "CP949"},
      {"windows-949", "CP949"},
      {"ks_c_5601-1987", "CP949"},
      {"KS_C_5601-1989", "CP949"},
      {"ksc5601", "CP949"},
      {"KSC_5601", "CP949"},
      {"korean", "CP949"},
      {"iso-ir-149", "CP949"},
      {"csKSC56011987", "CP949"},
      {"utf-32", "UTF-32"},
      {"UTF32BE", "UTF-32BE"},
      {"ucs-4", "UTF-32BE"},
      {"UCS4", "UTF-32BE"},
      {"ucs-4le", "UTF-32LE"},
      {"utf32le", "UTF-32LE"},
      {"x.y_z-1", "x.y_z-1"},
      {".hidden", ".hidden"},
  };
  for (const auto &c : cases) {
    // One byte more than the longest accepted name, for the terminating NUL.
    char buf[ICV_HOST_NAME_MAX + 1];
    ASSERT_EQ(icv_host_canonical_name(c.name, buf, sizeof buf), 0)
        << c.name << ": " << icv_host_last_error();
    EXPECT_STREQ(buf, c.expected) << c.name;
  }
}

TEST(HostNames, RefusedNamesGiveEinvalOnOpenInEitherPosition) {
  // The two strings stand on either side of the length limit: ICV_HOST_NAME_MAX letters are
  // accepted, one more is refused.
  const std::string longest(ICV_HOST_NAME_MAX, 'A');
  const std::string overlong(ICV_HOST_NAME_MAX + 1, 'A');
  char buf[ICV_HOST_NAME_MAX + 1];
  ASSERT_EQ(icv_host_canonical_name(longest.c_str(), buf, sizeof buf), 0);
  const char *refused[] = {
      "../x", "a/b",   "/etc/passwd", "",          "x y", "..", "a..b",           "A@B",
      "x\ny", "tab\t", "UCS-2BE/",    "k\xc3\xa4", "a:b", "a*", overlong.c_str(),
  };
  module_path_env env;
  // The search path holds a good TEST-A@TEST-B.so, so the name under test is the only thing wrong
  // with each open, and a refusal must say EINVAL rather than ENOENT.
  env.set(kGoodDir);
  // errno is cleared before each call so that a value left by the previous one cannot satisfy the
  // check. The message must also tell which argument was bad: "target" for the first, "source" for
  // the second.
  for (const char *name : refused) {
    errno = 0;
    EXPECT_EQ(icv_host_canonical_name(name, buf, sizeof buf), -1) << name;
    EXPECT_EQ(errno, EINVAL) << name;
    EXPECT_NE(std::strlen(icv_host_last_error()), 0u) << name;

    errno = 0;
    EXPECT_EQ(icv_host_open(name, "TEST-A", 0, nullptr), nullptr) << name;
    EXPECT_EQ(errno, EINVAL) << name;
    const std::string msg = icv_host_last_error();
    EXPECT_NE(msg.find("target"), std::string::npos) << msg;

    errno = 0;
    EXPECT_EQ(icv_host_open("TEST-B", name, 0, nullptr), nullptr) << name;
    EXPECT_EQ(errno, EINVAL) << name;
    EXPECT_NE(std::string(icv_host_last_error()).find("source"), std::string::npos);
  }
  // A null name is refused with the same errno as a malformed one.
  errno = 0;
  EXPECT_EQ(icv_host_open(nullptr, "TEST-A", 0, nullptr), nullptr);
  EXPECT_EQ(errno, EINVAL);
}

TEST(HostNames, MessageShowsControlBytesEscaped) {
  char buf[8];
  ASSERT_EQ(icv_host_canonical_name("x\ny", buf, sizeof buf), -1);
  const std::string msg = icv_host_last_error();
  // The newline has to appear as the four characters \x0A, which keeps the message on one line
  // even when the name it quotes would break it.
  EXPECT_NE(msg.find("x\\x0Ay"), std::string::npos) << msg;
  EXPECT_EQ(msg.find('\n'), std::string::npos) << msg;
}

TEST(HostNames, SmallBufferGivesErange) {
  // Four bytes hold three characters and the NUL. "abc" fits exactly, while ISO2022-KR, to which
  // the first name maps, does not; ERANGE keeps that case apart from the EINVAL of a bad name.
  char buf[4];
  errno = 0;
  EXPECT_EQ(icv_host_canonical_name("csISO2022KR", buf, sizeof buf), -1);
  EXPECT_EQ(errno, ERANGE);
  EXPECT_EQ(icv_host_canonical_name("abc", buf, sizeof buf), 0);
  EXPECT_STREQ(buf, "abc");
}

TEST(HostNames, ModuleFileDifferingOnlyInCaseIsFound) {
  temp_dir dir;
  copy_module(kGoodDir, dir.path(), "Test-A@test-B.so");
  // Neither the requested spelling nor the one in capitals equals the file's name, so the match
  // has to ignore case. The path reported is the file as it is spelled on disk.
  host_ptr h(icv_host_open("TEST-B", "test-a", 0, dir.str().c_str()));
  ASSERT_NE(h, nullptr) << icv_host_last_error();
  EXPECT_EQ(fs::path(icv_host_module_path(h.get())).filename(), "Test-A@test-B.so");
}

// ---------------------------------------------------------------------------
// Finding and loading modules

TEST(HostSearch, MissingModuleIsEnoentNamingFileAndDirectories) {
  temp_dir a;
  temp_dir b;
  module_path_env env;
  // Both directories exist and are empty, so the failure is a plain miss, and the message has to
  // list both places that were searched.
  env.set(a.str() + ":" + b.str());
  errno = 0;
  EXPECT_EQ(icv_host_open("NOPE-B", "NOPE-A", 0, nullptr), nullptr);
  EXPECT_EQ(errno, ENOENT);
  const std::string msg = icv_host_last_error();
  for (const std::string &part : {std::string("NOPE-A@NOPE-B.so"), a.str(), b.str()}) {
    EXPECT_NE(msg.find(part), std::string::npos) << part << " not in: " << msg;
  }

  errno = 0;
  EXPECT_EQ(icv_host_open("NOPE-B", "NOPE-A", 0, a.str().c_str()), nullptr);
  EXPECT_EQ(errno, ENOENT);
  EXPECT_NE(std::string(icv_host_last_error()).find(a.str()), std::string::npos);
}

// Waits until every directory was last changed more than a second ago:
// the host then keeps the listings it reads of them.
void wait_until_settled(const std::vector<std::string> &dirs) {
  // Times are compared in whole seconds: a directory changed in second 100 is still unsettled at
  // 101 and counts as settled from 102, which makes sure that more than a full second has passed.
  for (;;) {
    timespec now{};
    // The wall clock is read because file timestamps are in wall-clock time; a monotonic clock
    // could not be compared with them.
    clock_gettime(CLOCK_REALTIME, &now);
    bool settled = true;
    for (const std::string &d : dirs) {
      struct stat sb {};
      if (stat(d.c_str(), &sb) != 0) std::abort();
      if (sb.st_ctim.tv_sec + 1 >= now.tv_sec || sb.st_mtim.tv_sec + 1 >= now.tv_sec) settled = false;
    }
    if (settled) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

// The host keeps what it read of a directory while the directory is
// unchanged; whatever changes in it (a file added, removed, a link's
// target gone, a module put in an earlier directory of the search) is
// seen at the next open, also for a module that stays loaded.
TEST(HostSearch, KeptListingsFollowChangesOfTheirDirectories) {
  temp_dir early;
  temp_dir late;
  temp_dir elsewhere;
  copy_module(kGoodDir, late.path());
  copy_module(kGoodDir, elsewhere.path(), "target.so");
  // The link lies in a searched directory and its target outside. Removing the target later leaves
  // the timestamps of the searched directory alone, so a kept listing still names the link and
  // only a look at the file itself shows that it leads nowhere.
  fs::create_symlink(elsewhere / "target.so", late / "TEST-A@TEST-D.so");
  // This must follow the setup and come before the first open: a listing read of a directory
  // changed just now would not be kept, and the later steps would no longer test kept listings.
  wait_until_settled({early.str(), late.str()});
  module_path_env env;
  env.set(early.str() + ":" + late.str());

  // Turns an open into one comparable string: the module's path, "ENOENT", or another errno by
  // number. The path is copied into the returned string before h closes the handle that it came
  // from.
  auto opened_from = [](const char *to) -> std::string {
    host_ptr h(icv_host_open(to, "TEST-A", 0, nullptr));
    if (h == nullptr) return errno == ENOENT ? "ENOENT" : "errno " + std::to_string(errno);
    return icv_host_module_path(h.get());
  };
  const std::string b_late = (late / kFakeFile).string();
  const std::string d_late = (late / "TEST-A@TEST-D.so").string();
  EXPECT_EQ(opened_from("TEST-B"), b_late);
  EXPECT_EQ(opened_from("TEST-B"), b_late) << "from the kept listings";
  EXPECT_EQ(opened_from("TEST-D"), d_late);
  // This miss is provoked on purpose before the file exists. When TEST-A@TEST-C.so is added below,
  // the host has to notice the change rather than repeat the answer it gave here.
  EXPECT_EQ(opened_from("TEST-C"), "ENOENT");

  // The link's target removed: its directory is as it was.
  fs::remove(elsewhere / "target.so");
  EXPECT_EQ(opened_from("TEST-D"), "ENOENT");
  EXPECT_EQ(opened_from("TEST-B"), b_late);

  // Adding an entry changes the directory's timestamps, which is what makes the kept listing out
  // of date.
  copy_module(kGoodDir, late.path(), "TEST-A@TEST-C.so");
  EXPECT_EQ(opened_from("TEST-C"), (late / "TEST-A@TEST-C.so").string());

  // The early directory was empty in the opens so far. A module that appears there has to win over
  // the one in the late directory, though that one has been opened before.
  copy_module(kGoodDir, early.path());
  EXPECT_EQ(opened_from("TEST-B"), (early / kFakeFile).string()) << "the earlier directory first";

  fs::remove(early / kFakeFile);
  fs::remove(late / kFakeFile);
  // With the file gone from both directories the open fails even though its code is still in
  // memory: the search looks at files and does not fall back on loaded modules.
  EXPECT_EQ(opened_from("TEST-B"), "ENOENT") << "although the module stays loaded";
}

TEST(HostSearch, MalformedModulesAreEinvalWithPathAndReason) {
  temp_dir junk;
  {
    std::ofstream f(junk.path() / kFakeFile);
    f << "this is not a shared object\n";
  }
  // Each reason is a part of the message that tells this defect from the others: the symbol or the
  // version it is about, or a failure to load at all for the text file.
  const struct {
    std::string dir;
    const char *reason;
  } cases[] = {
      {kRoot + "/nosym", "_lib_version"},
      {kRoot + "/v2", "version 2"},
      {kRoot + "/noicvstr", "_icv_iconvstr"},
      {junk.str(), "cannot load"},
  };
  for (const auto &c : cases) {
    errno = 0;
    EXPECT_EQ(icv_host_open("TEST-B", "TEST-A", 0, c.dir.c_str()), nullptr) << c.dir;
    EXPECT_EQ(errno, EINVAL) << c.dir;
    const std::string msg = icv_host_last_error();
    EXPECT_NE(msg.find(c.dir + "/" + kFakeFile), std::string::npos) << msg;
    EXPECT_NE(msg.find(c.reason), std::string::npos) << msg;
  }
}

// Reads through the stream buffer, so NUL and newline bytes come through unchanged. A file that
// cannot be opened gives an empty string, which the size check of the caller catches.
std::string file_bytes(const fs::path &p) {
  std::ifstream f(p, std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

using icv::test::declared_end;

TEST(HostSearch, DamagedModuleFilesAreRefusedBeforeLoading) {
  // A file cut short would be mapped past its end: the loader faults with
  // SIGBUS. Each of these must come back as EINVAL with the reason.
  const std::string good = file_bytes(fs::path(kGoodDir) / kFakeFile);
  // These checks make the cuts below mean what their labels say: with the declared end beyond
  // 3000, a file of 3000 bytes really does lack part of a segment.
  ASSERT_GT(good.size(), 4096u);
  const size_t end = declared_end(good);
  ASSERT_GT(end, 3000u);
  ASSERT_LE(end, good.size());
  // Returns a changed copy, so the cases do not affect one another. There is no bounds check: at
  // and len must lie within the file, as the ELF header fields used here do.
  auto patched = [&](size_t at, const void *value, size_t len) {
    std::string s = good;
    std::memcpy(s.data() + at, value, len);
    return s;
  };
  const unsigned char class32 = ELFCLASS32;
  // Takes the byte order the module does not have, so the case is wrong for this machine whichever
  // order the tests are built for.
  const unsigned char other_order =
      reinterpret_cast<const ElfW(Ehdr) *>(good.data())->e_ident[EI_DATA] == ELFDATA2LSB
          ? ELFDATA2MSB
          : ELFDATA2LSB;
  // Likewise chosen against the module's own machine: an AArch64 build is marked x86-64, and other
  // builds are marked AArch64.
  const ElfW(Half) other_machine =
      reinterpret_cast<const ElfW(Ehdr) *>(good.data())->e_machine == EM_AARCH64 ? EM_X86_64
                                                                                 : EM_AARCH64;
  const ElfW(Half) exec_type = ET_EXEC;
  // The second case is the exact limit, one byte less than the segments need. The third keeps the
  // whole ELF header and eight bytes more, so the header can be read but the program headers it
  // points to are cut off.
  const struct {
    const char *what;
    std::string contents;
    const char *reason;
  } cases[] = {
      {"cut at 3000 bytes", good.substr(0, 3000), "shorter than the segments it declares"},
      {"cut one byte before its last segment ends", good.substr(0, end - 1),
       "shorter than the segments it declares"},
      {"cut inside the program headers", good.substr(0, sizeof(ElfW(Ehdr)) + 8),
       "program header table"},
      {"cut inside the ELF header", good.substr(0, 20), "too short for an ELF header"},
      {"empty", "", "too short for an ELF header"},
      {"32-bit class", patched(EI_CLASS, &class32, 1), "ELF class 32-bit"},
      {"other byte order", patched(EI_DATA, &other_order, 1), "byte order"},
      {"other machine", patched(offsetof(ElfW(Ehdr), e_machine), &other_machine, 2),
       "not a shared object for this machine"},
      {"an executable", patched(offsetof(ElfW(Ehdr), e_type), &exec_type, 2),
       "not a shared object"},
  };
  temp_dir dir;
  const fs::path module = dir / kFakeFile;
  for (const auto &c : cases) {
    {
      // The inner block closes the stream before the open, so that the bytes have left its buffer
      // and are in the file. Truncation matters because the cases differ in length and share one
      // path.
      std::ofstream f(module, std::ios::binary | std::ios::trunc);
      f << c.contents;
    }
    errno = 0;
    host_ptr h(icv_host_open("TEST-B", "TEST-A", 0, dir.str().c_str()));
    EXPECT_EQ(h, nullptr) << c.what;
    EXPECT_EQ(errno, EINVAL) << c.what;
    const std::string msg = icv_host_last_error();
    EXPECT_NE(msg.find(module.string()), std::string::npos) << c.what << ": " << msg;
    EXPECT_NE(msg.find(c.reason), std::string::npos) << c.what << ": " << msg;
  }
  // The same file whole loads (and ends exactly where its segments say or later).
  {
    // The intact file goes to the very path that was just refused nine times, which also shows
    // that a refusal is not remembered for the path.
    std::ofstream f(module, std::ios::binary | std::ios::trunc);
    f << good;
  }
  host_ptr h(icv_host_open("TEST-B", "TEST-A", 0, dir.str().c_str()));
  EXPECT_NE(h, nullptr) << icv_host_last_error();
}

TEST(HostSearch, ModulePathOrderEmptyAndRelativeEntries) {
  temp_dir work;
  const fs::path first = work.path() / "first";
  const fs::path second = work.path() / "second";
  const fs::path empty = work.path() / "empty";
  fs::create_directories(empty);
  copy_module(kGoodDir, first);
  copy_module(kGoodDir, second);
  copy_module(kGoodDir, work.path() / "rel");

  module_path_env env;
  // Empty entries, from a leading, trailing or doubled colon, are passed over and do not stand for
  // the current directory. The first and third rows show that the order of entries decides, and
  // the fourth that a trailing slash is accepted.
  const struct {
    std::string value;
    std::optional<fs::path> found_in;  // nullopt: not found
  } cases[] = {
      {empty.string() + ":" + second.string(), second},
      {":" + empty.string() + "::" + first.string() + ":" + second.string() + ":", first},
      {second.string() + ":" + first.string(), second},
      {second.string() + "/", second},
      {"rel", std::nullopt},
      {"rel:./rel:" + empty.string(), std::nullopt},
      {"", std::nullopt},
      {":::", std::nullopt},
  };
  // The relative entry names a directory that holds the module, seen from
  // the current directory: it must still not be used.
  const fs::path old_cwd = fs::current_path();
  // The move makes "rel" and "./rel" name a directory that does hold the module; otherwise those
  // rows would fail to find it for the wrong reason. The working directory is shared by the whole
  // process.
  fs::current_path(work.path());
  for (const auto &c : cases) {
    env.set(c.value);
    errno = 0;
    host_ptr h(icv_host_open("TEST-B", "TEST-A", 0, nullptr));
    if (c.found_in) {
      ASSERT_NE(h, nullptr) << c.value << ": " << icv_host_last_error();
      // Compared as paths and not as strings, so that a doubled slash, which the entry with a
      // trailing slash might produce, makes no difference.
      EXPECT_EQ(fs::path(icv_host_module_path(h.get())), *c.found_in / kFakeFile) << c.value;
    } else {
      EXPECT_EQ(h, nullptr) << c.value << " found " << icv_host_module_path(h.get());
      EXPECT_EQ(errno, ENOENT) << c.value;
      // A miss caused by a skipped entry has to say so: the message must mention that the entry is
      // relative.
      if (c.value.find("rel") != std::string::npos) {
        const std::string msg = icv_host_last_error();
        EXPECT_NE(msg.find("relative"), std::string::npos) << msg;
      }
    }
  }
  fs::current_path(old_cwd);
}

TEST(HostSearch, ExplicitDirectoryIsTheOnlyOneSearched) {
  temp_dir other;
  module_path_env env;
  env.set(kGoodDir);
  errno = 0;
  EXPECT_EQ(icv_host_open("TEST-B", "TEST-A", 0, other.str().c_str()), nullptr);
  EXPECT_EQ(errno, ENOENT);
  errno = 0;
  // An empty string is refused as an argument, unlike a null pointer, which selects the normal
  // search, and unlike an empty entry in ICV_MODULE_PATH, which is skipped.
  EXPECT_EQ(icv_host_open("TEST-B", "TEST-A", 0, ""), nullptr);
  EXPECT_EQ(errno, EINVAL);

  // Now the other way round: the variable names an empty directory and the argument the good one,
  // so success can come only from the argument.
  env.set(other.str());
  host_ptr h(icv_host_open("TEST-B", "TEST-A", 0, kGoodDir.c_str()));
  ASSERT_NE(h, nullptr) << icv_host_last_error();
  EXPECT_EQ(fs::path(icv_host_module_path(h.get())), fs::path(kGoodDir) / kFakeFile);
}

TEST(HostSearch, ExplicitRelativeDirectoryIsQualified) {
  // A module of the same name in the current directory must not be taken
  // for a bare file name; the relative directory is used as a path.
  temp_dir work;
  copy_module(kGoodDir, work.path() / "mods");
  copy_module(kGoodDir, work.path());
  fs::create_directories(work.path() / "empty");
  const fs::path old_cwd = fs::current_path();
  fs::current_path(work.path());
  host_ptr h(icv_host_open("TEST-B", "TEST-A", 0, "mods"));
  errno = 0;
  host_ptr none(icv_host_open("TEST-B", "TEST-A", 0, "empty"));
  // errno is saved at once because changing the working directory back makes system calls that may
  // overwrite it.
  const int none_errno = errno;
  // Restored before the first assertion, since ASSERT_NE returns from the test on failure and
  // would leave the following tests in a directory that is about to be deleted.
  fs::current_path(old_cwd);
  ASSERT_NE(h, nullptr) << icv_host_last_error();
  // The directory appears in the path as it was passed, relative, and is not made absolute.
  EXPECT_EQ(std::string(icv_host_module_path(h.get())), "mods/" + kFakeFile);
  EXPECT_EQ(none, nullptr) << "found " << icv_host_module_path(none.get());
  EXPECT_EQ(none_errno, ENOENT);
}

TEST(HostSearch, BuildTreeModuleDirectoryIsFoundWithoutSettings) {
  // The library's own installation layout: <libdir>/iconv beside it.
  if (!fs::exists(kRealModule)) GTEST_SKIP() << kRealModule << " not built yet";
  module_path_env env;
  env.unset();
  host_ptr h(icv_host_open("ISO-2022-KR", "UCS-2BE", 0, nullptr));
  ASSERT_NE(h, nullptr) << icv_host_last_error();
  // Both sides are made canonical because the search may reach the file through a link or a path
  // with dot entries.
  EXPECT_EQ(fs::canonical(icv_host_module_path(h.get())), fs::canonical(kRealModule));
}

// ---------------------------------------------------------------------------
// Conversion calls

TEST(HostConvert, ErrnoAndPositionsPassThrough) {
  host_ptr h(icv_host_open("TEST-B", "TEST-A", 0, kGoodDir.c_str()));
  ASSERT_NE(h, nullptr) << icv_host_last_error();
  const struct {
    std::string in;
    size_t outsize;
    int err;              // 0: success
    size_t consumed;      // input bytes taken
    std::string written;  // output bytes
  } cases[] = {
      {"ab\xFF"
       "c",
       16, EILSEQ, 2, "ab"},
      {"ab\xFE", 16, EINVAL, 2, "ab"},
      {"abcd", 2, E2BIG, 2, "ab"},
      {"a\xFEx", 16, 0, 3, "a<x"},
  };
  for (const auto &c : cases) {
    // The call with only null pointers puts the converter back in its initial state, so that no
    // row starts with what the one before it left behind.
    ASSERT_EQ(icv_host_convert(h.get(), nullptr, nullptr, nullptr, nullptr), 0u);
    std::string out(c.outsize, '\0');
    const char *ip = c.in.data();
    size_t inleft = c.in.size();
    char *op = out.data();
    size_t outleft = out.size();
    errno = 0;
    const size_t r = icv_host_convert(h.get(), &ip, &inleft, &op, &outleft);
    if (c.err == 0) {
      EXPECT_EQ(r, 0u) << c.in;
    } else {
      EXPECT_EQ(r, static_cast<size_t>(-1)) << c.in;
      EXPECT_EQ(errno, c.err) << c.in;
    }
    // The moved pointer and the reduced count are checked separately, as a caller may rely on
    // either to find where the conversion stopped: at 2 for "abcd" with two bytes of room.
    EXPECT_EQ(static_cast<size_t>(ip - c.in.data()), c.consumed) << c.in;
    EXPECT_EQ(c.in.size() - inleft, c.consumed) << c.in;
    EXPECT_EQ(std::string(out.data(), out.size() - outleft), c.written) << c.in;
  }
}

TEST(HostConvert, NonIdenticalCountAndFlushAreTheModules) {
  host_ptr h(icv_host_open("TEST-B", "TEST-A", 0, kGoodDir.c_str()));
  ASSERT_NE(h, nullptr);
  std::string in = "a\x80\x81\xFEz";
  std::string out(32, '\0');
  const char *ip = in.data();
  size_t inleft = in.size();
  char *op = out.data();
  size_t outleft = out.size();
  // The bytes \x80 and \x81 are each replaced by '?' and counted, hence 2; the shift written for
  // \xFE is no replacement and does not count.
  EXPECT_EQ(icv_host_convert(h.get(), &ip, &inleft, &op, &outleft), 2u);
  // Flush with no room, then with room.
  char *stuck = op;
  // The failing flush works on copies of the position and room, so op and outleft stay valid for
  // the second one. That second flush still writes '>', which shows that the failure did not lose
  // the pending shift.
  size_t none = 0;
  errno = 0;
  EXPECT_EQ(icv_host_convert(h.get(), nullptr, nullptr, &stuck, &none), static_cast<size_t>(-1));
  EXPECT_EQ(errno, E2BIG);
  EXPECT_EQ(icv_host_convert(h.get(), nullptr, nullptr, &op, &outleft), 0u);
  // The literal is split because two question marks followed by '<' form a trigraph, which C++
  // before C++17 reads as an opening brace.
  EXPECT_EQ(std::string(out.data(), out.size() - outleft),
            "a?"
            "?<z>");
}

TEST(HostConvert, NullHandleAndArguments) {
  const char *in = "a";
  size_t inleft = 1;
  char buf[4];
  char *out = buf;
  size_t outleft = sizeof buf;
  errno = 0;
  // Without a handle the calls that report through errno give EBADF, and the arguments are
  // otherwise valid so that nothing else can be the cause.
  EXPECT_EQ(icv_host_convert(nullptr, &in, &inleft, &out, &outleft), static_cast<size_t>(-1));
  EXPECT_EQ(errno, EBADF);
  int arg = 0;
  errno = 0;
  EXPECT_EQ(icv_host_ctl(nullptr, ICV_HOST_CTL_GET_FLAGS, &arg), -1);
  EXPECT_EQ(errno, EBADF);
  size_t inlen = 1;
  size_t outlen = sizeof buf;
  errno = 0;
  EXPECT_EQ(icv_host_convert_string(nullptr, in, &inlen, buf, &outlen, 0), static_cast<size_t>(-1));
  EXPECT_EQ(errno, EBADF);
  EXPECT_EQ(icv_host_module_path(nullptr), nullptr);
  // Closing a null handle has to be harmless; the test passes this line simply by not crashing.
  icv_host_close(nullptr);

  // With a handle that is good, a missing argument gives EINVAL, so a caller can tell the two
  // mistakes apart.
  host_ptr h(icv_host_open("TEST-B", "TEST-A", 0, kGoodDir.c_str()));
  ASSERT_NE(h, nullptr);
  errno = 0;
  EXPECT_EQ(icv_host_ctl(h.get(), ICV_HOST_CTL_GET_FLAGS, nullptr), -1);
  EXPECT_EQ(errno, EINVAL);
  errno = 0;
  EXPECT_EQ(icv_host_convert_string(h.get(), in, nullptr, buf, &outlen, 0),
            static_cast<size_t>(-1));
  EXPECT_EQ(errno, EINVAL);
}

TEST(HostConvert, FlagsReachTheConverterAndControlPassesThrough) {
  const unsigned flags = ICV_ILLEGAL_DROP | ICV_NON_ID_DROP | ICV_FROM_HEX_MASK;
  host_ptr h(icv_host_open("TEST-B", "TEST-A", flags, kGoodDir.c_str()));
  ASSERT_NE(h, nullptr);
  int arg = 0;
  ASSERT_EQ(icv_host_ctl(h.get(), ICV_HOST_CTL_GET_FLAGS, &arg), 0);
  EXPECT_EQ(static_cast<unsigned>(arg), flags);
  // Both policies are at work here: \xFF is dropped as illegal and \x80 as a character the target
  // lacks, which leaves only the two letters.
  EXPECT_EQ(convert_all(h.get(),
                        "a\xFF\x80"
                        "b"),
            "ab");

  // Clearing the word on the open handle takes effect at once: \x80 turns into '?' again and \xFF
  // stops the conversion with EILSEQ.
  arg = 0;
  ASSERT_EQ(icv_host_ctl(h.get(), ICV_HOST_CTL_SET_FLAGS, &arg), 0);
  EXPECT_EQ(convert_all(h.get(),
                        "a\x80"
                        "b"),
            "a?b");
  errno = 0;
  EXPECT_EQ(convert_all(h.get(), "a\xFF"), std::nullopt);
  EXPECT_EQ(errno, EILSEQ);

  errno = 0;
  EXPECT_EQ(icv_host_ctl(h.get(), 99, &arg), -1);
  EXPECT_EQ(errno, ENOTSUP);
}

// A flag word with bits of no meaning, or with two policies for one kind
// of input (a module follows the first and ignores the other), is refused
// by every way in: the open, each change through icv_host_ctl, the
// one-shot conversion's own flags and icv_host_check_flags.
TEST(HostConvert, UnknownBitsAndContradictoryPoliciesAreRefused) {
  const struct {
    unsigned flags;
    const char *why;  // part of the message; null: accepted
  } cases[] = {
      {0, nullptr},
      {ICV_NUL_SKIP | ICV_ILLEGAL_TO_CHARS, nullptr},
      {ICV_ILLEGAL_TO_HEX | ICV_NON_ID_TO_HEX | ICV_FROM_HEX_MASK, nullptr},
      {ICV_ILLEGAL_DROP | ICV_NON_ID_TRANSLIT, nullptr},
      {ICV_DROP_MASK | ICV_ILLEGAL_FROM_HEX, nullptr},
      {ICV_NON_ID_FAIL | ICV_CUT_ILLEGAL | ICV_ILLEGAL_TO_HEX, nullptr},
      {0x20000u, "bits 0x20000 have no meaning"},
      {ICV_ILLEGAL_DROP | 0x80000004u, "bits 0x80000004 have no meaning"},
      {ICV_ILLEGAL_DROP | ICV_ILLEGAL_TO_HEX,
       "ICV_ILLEGAL_DROP and ICV_ILLEGAL_TO_HEX are two policies for illegal input"},
      {ICV_ILLEGAL_TO_CHARS | ICV_ILLEGAL_TO_HEX,
       "ICV_ILLEGAL_TO_CHARS and ICV_ILLEGAL_TO_HEX are two policies for illegal input"},
      {ICV_ILLEGAL_DROP | ICV_ILLEGAL_TO_CHARS, "two policies for illegal input"},
      {ICV_NON_ID_DROP | ICV_NON_ID_TO_HEX,
       "ICV_NON_ID_DROP and ICV_NON_ID_TO_HEX are two policies for characters the target lacks"},
      {ICV_NON_ID_TO_HEX | ICV_NON_ID_TRANSLIT, "two policies for characters the target lacks"},
      {ICV_DROP_MASK | ICV_NON_ID_TRANSLIT, "ICV_NON_ID_DROP and ICV_NON_ID_TRANSLIT"},
      {ICV_NON_ID_DROP | ICV_NON_ID_FAIL,
       "ICV_NON_ID_DROP and ICV_NON_ID_FAIL are two policies for characters the target lacks"},
      {ICV_NON_ID_TRANSLIT | ICV_NON_ID_FAIL, "ICV_NON_ID_TRANSLIT and ICV_NON_ID_FAIL"},
  };
  // This handle lives through the whole loop and starts each row with ICV_ILLEGAL_DROP, a known
  // word against which a refused change can be seen to have changed nothing.
  host_ptr h(icv_host_open("TEST-B", "TEST-A", ICV_ILLEGAL_DROP, kGoodDir.c_str()));
  ASSERT_NE(h, nullptr);
  for (const auto &c : cases) {
    SCOPED_TRACE("flags " + std::to_string(c.flags));
    errno = 0;
    host_ptr opened(icv_host_open("TEST-B", "TEST-A", c.flags, kGoodDir.c_str()));
    // errno and the message are saved straight after the open, since the check and the control
    // call that follow set their own.
    const int open_errno = errno;
    const std::string open_message = icv_host_last_error();
    const int checked = icv_host_check_flags(c.flags);
    int arg = static_cast<int>(c.flags);
    const int set = icv_host_ctl(h.get(), ICV_HOST_CTL_SET_FLAGS, &arg);
    const int set_errno = errno;
    const std::string set_message = icv_host_last_error();
    int now = 0;
    // Reads back the word really in force. It comes after set_errno and set_message are saved,
    // because this call would replace them.
    ASSERT_EQ(icv_host_ctl(h.get(), ICV_HOST_CTL_GET_FLAGS, &now), 0);
    if (c.why == nullptr) {
      EXPECT_NE(opened, nullptr) << open_message;
      EXPECT_EQ(checked, 0);
      EXPECT_EQ(set, 0);
      EXPECT_EQ(static_cast<unsigned>(now), c.flags);
      EXPECT_EQ(set_message, "");
    } else {
      EXPECT_EQ(opened, nullptr);
      EXPECT_EQ(open_errno, EINVAL);
      EXPECT_NE(open_message.find(c.why), std::string::npos) << open_message;
      EXPECT_EQ(checked, -1);
      EXPECT_EQ(set, -1);
      EXPECT_EQ(set_errno, EINVAL);
      EXPECT_NE(set_message.find(c.why), std::string::npos) << set_message;
      EXPECT_EQ(static_cast<unsigned>(now), ICV_ILLEGAL_DROP) << "a refused word changes nothing";
    }
    // Puts the base word back, as an accepted row has just replaced it with its own flags.
    arg = ICV_ILLEGAL_DROP;
    ASSERT_EQ(icv_host_ctl(h.get(), ICV_HOST_CTL_SET_FLAGS, &arg), 0);
  }

  // The requests that change part of the word are checked by the word
  // they would leave (a module of the project, which knows them all).
  host_ptr real(icv_host_open("ISO-2022-KR", "UCS-2BE", 0, ICV_BUILD_MODULE_DIR));
  ASSERT_NE(real, nullptr) << icv_host_last_error();
  // Switching on adds to the word and the sum is judged: SET_DROP on ICV_NON_ID_TRANSLIT would
  // join it with ICV_NON_ID_DROP and is refused. Switching off cannot cause a conflict, so
  // SET_DROP with 0 leaves a word without drop flags as it was. The row with 7 shows that values
  // other than 1 also ask for switching on.
  const struct {
    unsigned before;
    int request;
    int arg;
    unsigned after;  // 0 with refused
    bool refused;
  } changes[] = {
      {0, ICV_HOST_CTL_SET_DROP, 1, ICV_DROP_MASK, false},
      {ICV_NON_ID_TRANSLIT, ICV_HOST_CTL_SET_DROP, 1, 0, true},
      {ICV_ILLEGAL_TO_HEX, ICV_HOST_CTL_SET_DROP, 1, 0, true},
      {ICV_NON_ID_TRANSLIT | ICV_ILLEGAL_TO_CHARS, ICV_HOST_CTL_SET_DROP, 0,
       ICV_NON_ID_TRANSLIT | ICV_ILLEGAL_TO_CHARS, false},
      {ICV_ILLEGAL_DROP, ICV_HOST_CTL_SET_TRANSLIT, 1, ICV_ILLEGAL_DROP | ICV_NON_ID_TRANSLIT,
       false},
      {ICV_DROP_MASK, ICV_HOST_CTL_SET_TRANSLIT, 1, 0, true},
      {ICV_NON_ID_TO_HEX, ICV_HOST_CTL_SET_TRANSLIT, 7, 0, true},
      {ICV_NON_ID_TRANSLIT, ICV_HOST_CTL_SET_TRANSLIT, 0, 0, false},
  };
  for (const auto &c : changes) {
    SCOPED_TRACE("request " + std::to_string(c.request) + " on " + std::to_string(c.before));
    int arg = static_cast<int>(c.before);
    // Loads the starting word through the full request, which must itself be accepted, so each
    // before value has to be free of conflicts.
    ASSERT_EQ(icv_host_ctl(real.get(), ICV_HOST_CTL_SET_FLAGS, &arg), 0);
    arg = c.arg;
    errno = 0;
    const int rc = icv_host_ctl(real.get(), c.request, &arg);
    EXPECT_EQ(rc, c.refused ? -1 : 0);
    if (c.refused) {
      EXPECT_EQ(errno, EINVAL);
      EXPECT_NE(std::string(icv_host_last_error()).find("two policies"), std::string::npos);
    }
    int now = 0;
    ASSERT_EQ(icv_host_ctl(real.get(), ICV_HOST_CTL_GET_FLAGS, &now), 0);
    // After a refusal the word must still be the one set before the request, not a partly changed
    // one.
    EXPECT_EQ(static_cast<unsigned>(now), c.refused ? c.before : c.after);
  }

  // A one-shot conversion looks only at two bits: others are refused, not
  // ignored.
  char out[16];
  // Two policies that an open would accept and one bit outside them are refused alike here. inlen
  // must stay 1: the refusal comes before any input is taken.
  for (const int flags :
       {static_cast<int>(ICV_ILLEGAL_DROP), static_cast<int>(ICV_NON_ID_DROP), 0x10000}) {
    size_t inlen = 1;
    size_t outlen = sizeof out;
    errno = 0;
    EXPECT_EQ(icv_host_convert_string(h.get(), "a", &inlen, out, &outlen, flags),
              static_cast<size_t>(-1));
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(inlen, 1u);
    EXPECT_NE(std::string(icv_host_last_error()).find("looks only at ICV_NUL_SKIP"),
              std::string::npos);
  }
  // The bytes are 00 61, D8 00, 00 62: an 'a', a lone surrogate, a 'b'. The length is given
  // explicitly because the string would otherwise end at its first NUL.
  const std::string surrogate(
      "\x00"
      "a"
      "\xD8\x00\x00"
      "b",
      6);
  size_t inlen = surrogate.size();
  size_t outlen = sizeof out;
  EXPECT_EQ(icv_host_convert_string(real.get(), surrogate.data(), &inlen, out, &outlen,
                                    ICV_NUL_SKIP | ICV_ILLEGAL_TO_CHARS),
            0u);
  // ICV_ILLEGAL_TO_CHARS turns the surrogate into '?', and the return value stays 0, so this
  // replacement is not counted as a non-identical conversion.
  EXPECT_EQ(std::string(out, sizeof out - outlen), "a?b");
  EXPECT_STREQ(icv_host_last_error(), "");
}

TEST(HostConvert, ConvertStringUsesAFreshConverter) {
  host_ptr h(icv_host_open("TEST-B", "TEST-A", 0, kGoodDir.c_str()));
  ASSERT_NE(h, nullptr);
  // Leave the handle's own converter shifted.
  const std::string shift = "\xFEq";
  const char *ip = shift.data();
  size_t inleft = shift.size();
  char buf[32];
  char *op = buf;
  size_t outleft = sizeof buf;
  // Writes "<q" and leaves the converter shifted, with the '>' still owed. Nothing is flushed here
  // on purpose.
  ASSERT_EQ(icv_host_convert(h.get(), &ip, &inleft, &op, &outleft), 0u);

  const std::string in =
      "\xFEx"
      "y\x80";
  char out[32];
  size_t inlen = in.size();
  size_t outlen = sizeof out;
  // Had the call used the handle's own shifted converter, the output would not start cleanly with
  // "<x>". The 1 counts the '?' written for \x80.
  EXPECT_EQ(icv_host_convert_string(h.get(), in.data(), &inlen, out, &outlen, 0), 1u);
  EXPECT_EQ(inlen, 0u);
  EXPECT_EQ(std::string(out, sizeof out - outlen), "<x>y?");

  // The handle's converter is still shifted: its flush writes '>'.
  EXPECT_EQ(icv_host_convert(h.get(), nullptr, nullptr, &op, &outleft), 0u);
  EXPECT_EQ(std::string(buf, sizeof buf - outleft), "<q>");
}

// ---------------------------------------------------------------------------
// Handles

int live_converters(const std::string &path) {
  // RTLD_NOLOAD returns a handle only for a module already in memory, so asking does not itself
  // load it. The result is -1 when it is not loaded, -2 when it lacks the counter, and otherwise
  // the number of converters now open.
  void *dl = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (dl == nullptr) return -1;  // not loaded
  const int *live = static_cast<const int *>(dlsym(dl, "host_test_live_converters"));
  const int n = live != nullptr ? *live : -2;
  // Gives back the reference dlopen took. The count is read before this, while the module is
  // certain to be mapped.
  dlclose(dl);
  return n;
}

// Each handle has a converter of its own; the module is loaded once, at the
// first open of its file, and stays loaded after the last close, as glibc's
// gconv keeps its modules: later opens load nothing.
TEST(HostHandles, TwoHandlesAreIndependentAndTheModuleStaysLoaded) {
  // A private copy has a path that no earlier test has loaded, so the check for -1 below holds and
  // the load counters see this module's first load.
  temp_dir dir;
  copy_module(kGoodDir, dir.path());
  const std::string path = (dir.path() / kFakeFile).string();
  ASSERT_EQ(live_converters(path), -1);

  // Only differences to this snapshot are used, because the test program itself already has many
  // objects loaded.
  const icv::test::load_counts before = icv::test::current_load_counts();
  icv_host_t *h1 = icv_host_open("TEST-B", "TEST-A", 0, dir.str().c_str());
  icv_host_t *h2 = icv_host_open("TEST-B", "TEST-A", ICV_NON_ID_DROP, dir.str().c_str());
  ASSERT_NE(h1, nullptr);
  ASSERT_NE(h2, nullptr);
  EXPECT_EQ(live_converters(path), 2);

  // Interleaved calls: each handle keeps its own shift state and flags.
  const std::string a = "\xFEk\x80";
  const std::string b = "x\x80";
  std::string out1(32, '\0');
  std::string out2(32, '\0');
  const char *ip1 = a.data();
  const char *ip2 = b.data();
  // Only the first two bytes of a are offered, \xFE and k, so h1 stops in its shifted state with
  // "<k" written while h2 is used.
  size_t left1 = 2;
  size_t left2 = b.size();
  char *op1 = out1.data();
  char *op2 = out2.data();
  size_t room1 = out1.size();
  size_t room2 = out2.size();
  ASSERT_EQ(icv_host_convert(h1, &ip1, &left1, &op1, &room1), 0u);
  // \x80 is dropped on this handle but still counted, so the call returns 1 although it writes
  // only "x".
  ASSERT_EQ(icv_host_convert(h2, &ip2, &left2, &op2, &room2), 1u);
  // ip1 already stands on the \x80, so only the count has to be renewed. Converting it ends the
  // shift first, which gives ">?" and "<k>?" in total.
  left1 = 1;
  ASSERT_EQ(icv_host_convert(h1, &ip1, &left1, &op1, &room1), 1u);
  ASSERT_EQ(icv_host_convert(h2, nullptr, nullptr, &op2, &room2), 0u);
  ASSERT_EQ(icv_host_convert(h1, nullptr, nullptr, &op1, &room1), 0u);
  EXPECT_EQ(std::string(out1.data(), out1.size() - room1), "<k>?");
  EXPECT_EQ(std::string(out2.data(), out2.size() - room2), "x");

  icv_host_close(h1);
  EXPECT_EQ(live_converters(path), 1);
  EXPECT_EQ(convert_all(h2, "\xFEz"), "<z>");
  icv_host_close(h2);
  EXPECT_EQ(live_converters(path), 0) << "the module is unloaded at the last close";

  // Many more opens and closes, also while a handle is open: the same
  // module, nothing loaded or unloaded.
  for (int i = 0; i < 50; ++i) {
    host_ptr h(icv_host_open("TEST-B", "TEST-A", i % 2 == 0 ? 0 : ICV_NON_ID_DROP,
                             dir.str().c_str()));
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(icv_host_module_path(h.get()), path);
    EXPECT_EQ(convert_all(h.get(), "\xFEq\x80"), i % 2 == 0 ? "<q>?" : "<q>");
  }
  const icv::test::load_counts after = icv::test::current_load_counts();
  // The two opens above and these 50 make 52, yet a single object was added.
  EXPECT_EQ(after.adds - before.adds, 1u) << "objects loaded over 52 opens of one module";
  EXPECT_EQ(after.subs - before.subs, 0u) << "objects unloaded by the closes";
  EXPECT_EQ(live_converters(path), 0);
}

// Many threads open one module none of them has loaded, all at once, and
// keep opening and closing it: it is loaded once, every converter works,
// and nothing is unloaded (under ThreadSanitizer too).
TEST(HostHandles, ThreadsOpeningOneModuleAtOnceLoadItOnce) {
  temp_dir dir;
  copy_module(kGoodDir, dir.path());
  const std::string path = (dir.path() / kFakeFile).string();
  ASSERT_EQ(live_converters(path), -1);

  constexpr int threads = 8;
  constexpr int per_thread = 40;
  const icv::test::load_counts before = icv::test::current_load_counts();
  // Sized before the threads start, and each thread writes only to its own element, so the results
  // need no lock.
  std::vector<std::vector<std::string>> seen(threads);
  icv::test::on_threads_at_once(threads, [&](int t) {  // open together
    std::vector<std::string> &mine = seen[static_cast<size_t>(t)];
    for (int i = 0; i < per_thread; ++i) {
      host_ptr h(icv_host_open("TEST-B", "TEST-A", 0, dir.str().c_str()));
      // A failure is recorded as text and judged on the main thread later. The entry also keeps
      // each list at per_thread elements, which is checked there.
      if (h == nullptr) {
        mine.push_back(std::string("open failed: ") + icv_host_last_error());
        continue;
      }
      // Each thread converts a letter of its own, thread 0 'a' and expects "<a>", so a converter
      // shared between threads would show up as another thread's letter.
      mine.push_back(convert_all(h.get(), "\xFE" + std::string(1, static_cast<char>('a' + t)))
                         .value_or("conversion failed"));
    }
  });
  const icv::test::load_counts after = icv::test::current_load_counts();
  for (int t = 0; t < threads; ++t) {
    const std::string want = std::string("<") + static_cast<char>('a' + t) + ">";
    ASSERT_EQ(seen[static_cast<size_t>(t)].size(), static_cast<size_t>(per_thread));
    for (const std::string &s : seen[static_cast<size_t>(t)]) ASSERT_EQ(s, want) << "thread " << t;
  }
  EXPECT_EQ(after.adds - before.adds, 1u) << "objects loaded by " << threads * per_thread
                                          << " opens on " << threads << " threads";
  EXPECT_EQ(after.subs - before.subs, 0u) << "objects unloaded";
  EXPECT_EQ(live_converters(path), 0);
}

TEST(HostHandles, ErrorTextIsPerThread) {
  errno = 0;
  ASSERT_EQ(icv_host_open("NOPE-B", "NOPE-A", 0, kGoodDir.c_str()), nullptr);
  const std::string mine = icv_host_last_error();
  std::string theirs;
  // The new thread must start with an empty text although the main thread has just failed, and its
  // own failure must not show in the main thread.
  std::thread t([&] {
    EXPECT_STREQ(icv_host_last_error(), "");
    EXPECT_EQ(icv_host_open("x/y", "TEST-A", 0, nullptr), nullptr);
    theirs = icv_host_last_error();
  });
  // theirs is written by the thread and read below, which is sound only after the join.
  t.join();
  EXPECT_EQ(icv_host_last_error(), mine);
  EXPECT_NE(mine, theirs);
  host_ptr h(icv_host_open("TEST-B", "TEST-A", 0, kGoodDir.c_str()));
  ASSERT_NE(h, nullptr);
  // A successful open clears the text of this thread, so an old message is not mistaken for a new
  // failure.
  EXPECT_STREQ(icv_host_last_error(), "");
}

// ---------------------------------------------------------------------------
// Listing

struct listing {
  std::vector<std::string> lines;
  // The default is never reached, so a listing runs to its end unless a test lowers it.
  size_t stop_after = SIZE_MAX;
};

// Has C linkage because it is passed to a C interface. ctx must point to a listing that outlives
// the call. Returning nonzero asks for the listing to stop, which happens once stop_after lines
// are held.
extern "C" int collect(const char *from, const char *to, const char *path, void *ctx) {
  auto *l = static_cast<listing *>(ctx);
  l->lines.push_back(std::string(from) + " " + to + " " + path);
  return l->lines.size() >= l->stop_after ? 1 : 0;
}

TEST(HostList, SortedDedupedAndOnlyModuleFiles) {
  temp_dir a;
  temp_dir b;
  copy_module(kGoodDir, a.path(), "ZED@UCS-2BE.so");
  copy_module(kGoodDir, a.path(), "ALPHA@BETA.so");
  copy_module(kGoodDir, b.path(), "alpha@beta.so");  // shadowed by a's
  copy_module(kGoodDir, b.path(), "MID@X.so");
  // Each name breaks the pattern differently: no .so ending, two '@' signs, a space in a name, an
  // empty source, an empty target, and both missing.
  for (const char *junk : {"README", "A@B.txt", "A@B@C.so", "a b@c.so", "@X.so", "X@.so", ".so"}) {
    std::ofstream(b.path() / junk) << "x";
  }
  // The name is a proper module name, but it belongs to a directory and so must not be listed.
  fs::create_directories(b.path() / "DIR@X.so");

  module_path_env env;
  env.set(a.str() + ":" + b.str());
  // The installed module directories are searched after these two; only
  // what the two hold is looked at here.
  listing l;
  // The count includes modules of the installed directories and so must be compared before the
  // lines of those are erased.
  const int n = icv_host_list(nullptr, collect, &l);
  EXPECT_EQ(n, static_cast<int>(l.lines.size()));
  std::erase_if(l.lines, [&](const std::string &line) {
    return line.find(a.str()) == std::string::npos && line.find(b.str()) == std::string::npos;
  });
  // The order follows the names and not the directories: MID from b stands between two entries
  // from a.
  const std::vector<std::string> expected = {
      "ALPHA BETA " + (a.path() / "ALPHA@BETA.so").string(),
      "MID X " + (b.path() / "MID@X.so").string(),
      "ZED UCS-2BE " + (a.path() / "ZED@UCS-2BE.so").string(),
  };
  EXPECT_EQ(l.lines, expected);

  listing only_b;
  EXPECT_EQ(icv_host_list(b.str().c_str(), collect, &only_b), 2);
  ASSERT_EQ(only_b.lines.size(), 2u);
  EXPECT_EQ(only_b.lines[0], "alpha beta " + (b.path() / "alpha@beta.so").string());

  listing first;
  // The callback returns 1 at its first line, and no second line may follow although more modules
  // are there.
  first.stop_after = 1;
  EXPECT_EQ(icv_host_list(nullptr, collect, &first), 1);
  EXPECT_EQ(first.lines.size(), 1u);

  errno = 0;
  EXPECT_EQ(icv_host_list((a.path() / "missing").string().c_str(), collect, &l), -1);
  EXPECT_EQ(errno, ENOENT);
  EXPECT_NE(std::string(icv_host_last_error()).find("missing"), std::string::npos);
}

TEST(HostList, CaseVariantsListAndOpenTheSameFile) {
  // Three spellings of one pair, the first in byte order a directory:
  // listing and opening, whatever the spelling asked for, take the same
  // regular file, and an earlier search directory wins over a later one.
  temp_dir a;
  temp_dir b;
  // In byte order capitals come before small letters: TEST-A, then Test-A, then test-a. As the
  // first is a directory it is passed over, and Test-A@test-B.so is the first regular file.
  fs::create_directories(a.path() / "TEST-A@TEST-B.so");
  copy_module(kGoodDir, a.path(), "Test-A@test-B.so");
  copy_module(kGoodDir, a.path(), "test-a@test-b.so");
  // An exact match in capitals, but in the later directory, so it must lose to a differently
  // spelled file in the earlier one.
  copy_module(kGoodDir, b.path(), "TEST-A@TEST-B.so");
  const std::string chosen = (a.path() / "Test-A@test-B.so").string();

  module_path_env env;
  env.set(a.str() + ":" + b.str());
  const std::string only_a = a.str();
  // Runs once with the search path from the environment and once with the first directory passed
  // explicitly; both ways have to choose the same file.
  for (const char *dir : {static_cast<const char *>(nullptr), only_a.c_str()}) {
    listing l;
    ASSERT_GE(icv_host_list(dir, collect, &l), 1) << icv_host_last_error();
    // Keeps only the spellings made here, since a search through the environment also lists
    // whatever is installed.
    std::erase_if(l.lines, [](const std::string &line) {
      return line.rfind("Test-A ", 0) != 0 && line.rfind("TEST-A ", 0) != 0 &&
             line.rfind("test-a ", 0) != 0;
    });
    EXPECT_EQ(l.lines, std::vector<std::string>{"Test-A test-B " + chosen});
    for (const auto &[from, to] : {std::pair{"TEST-A", "TEST-B"}, std::pair{"test-a", "test-b"},
                                   std::pair{"Test-A", "test-B"}, std::pair{"tEST-a", "Test-b"}}) {
      host_ptr h(icv_host_open(to, from, 0, dir));
      ASSERT_NE(h, nullptr) << from << " " << to << ": " << icv_host_last_error();
      EXPECT_EQ(icv_host_module_path(h.get()), chosen) << from << " " << to;
    }
  }
}

TEST(HostList, CapitalSpellingLinksAndOtherSpellingsChooseAsTheListing) {
  // The pair's name in capitals is tried first, the directory read only
  // without it: whatever a directory holds under the pair's spellings
  // (modules, links to one, a link that leads nowhere, a directory), the
  // open and the listing name the same file, whatever the spelling asked.
  enum kind { module, link_to_module, dangling_link, directory };
  // Two rules meet here: an earlier directory wins over a later one, and within a directory the
  // first usable name in byte order wins. In the third row the capitals lead nowhere, so
  // Test-A@test-B.so is taken before test-a@test-b.so.
  const struct {
    const char *name;
    std::vector<std::pair<const char *, kind>> early;  // the first directory searched
    std::vector<std::pair<const char *, kind>> late;
    const char *chosen;  // "early/NAME" or "late/NAME"
  } cases[] = {
      {"capitals and lower case",
       {{"test-a@test-b.so", module}, {"TEST-A@TEST-B.so", module}},
       {},
       "early/TEST-A@TEST-B.so"},
      {"capitals a link",
       {{"TEST-A@TEST-B.so", link_to_module}, {"Test-A@Test-B.so", module}},
       {},
       "early/TEST-A@TEST-B.so"},
      {"capitals a link that leads nowhere",
       {{"TEST-A@TEST-B.so", dangling_link}, {"test-a@test-b.so", module},
        {"Test-A@test-B.so", module}},
       {},
       "early/Test-A@test-B.so"},
      {"capitals a directory",
       {{"TEST-A@TEST-B.so", directory}, {"test-a@TEST-B.so", link_to_module}},
       {},
       "early/test-a@TEST-B.so"},
      {"lower case only", {{"test-a@test-b.so", module}}, {}, "early/test-a@test-b.so"},
      {"lower case before capitals of a later directory",
       {{"test-A@test-B.so", module}},
       {{"TEST-A@TEST-B.so", module}},
       "early/test-A@test-B.so"},
      {"capitals of a later directory",
       {{"TEST-A@TEST-B.so", dangling_link}},
       {{"test-a@test-b.so", module}, {"TEST-A@TEST-B.so", module}},
       "late/TEST-A@TEST-B.so"},
  };
  for (const auto &c : cases) {
    temp_dir early;
    temp_dir late;
    temp_dir elsewhere;
    copy_module(kGoodDir, elsewhere.path(), "module.so");
    for (const auto &[dir, entries] : {std::pair{&early, &c.early}, std::pair{&late, &c.late}}) {
      for (const auto &[name, k] : *entries) {
        const fs::path path = dir->path() / name;
        // A dangling link points to none.so, which is never created in elsewhere; a working link
        // points to the module copied there just before.
        switch (k) {
          case module: copy_module(kGoodDir, dir->path(), name); break;
          case link_to_module: fs::create_symlink(elsewhere / "module.so", path); break;
          case dangling_link: fs::create_symlink(elsewhere / "none.so", path); break;
          case directory: fs::create_directories(path); break;
        }
      }
    }
    // Splits the expected value at its slash: "late/TEST-A@TEST-B.so" gives "late", which selects
    // the temporary directory, and the file name behind it.
    const std::string chosen_dir = std::string(c.chosen).substr(0, std::string(c.chosen).find('/'));
    const std::string chosen =
        ((chosen_dir == "early" ? early.path() : late.path()) /
         std::string(c.chosen).substr(chosen_dir.size() + 1))
            .string();
    module_path_env env;
    env.set(early.str() + ":" + late.str());
    listing l;
    ASSERT_GE(icv_host_list(nullptr, collect, &l), 1) << c.name << ": " << icv_host_last_error();
    std::erase_if(l.lines, [&](const std::string &line) {
      return line.find(early.str()) == std::string::npos &&
             line.find(late.str()) == std::string::npos;
    });
    // However many spellings the two directories hold, the pair must be listed once.
    ASSERT_EQ(l.lines.size(), 1u) << c.name;
    // The path is the last of the three parts of a line, so it begins after the last space; this
    // relies on the temporary path having no space in it.
    EXPECT_EQ(l.lines[0].substr(l.lines[0].rfind(' ') + 1), chosen) << c.name;
    // Twice each: the second open may take a kept listing.
    for (int round = 0; round < 2; ++round) {
      for (const auto &[from, to] : {std::pair{"TEST-A", "TEST-B"}, std::pair{"test-a", "test-b"},
                                     std::pair{"Test-a", "tEST-b"}}) {
        host_ptr h(icv_host_open(to, from, 0, nullptr));
        ASSERT_NE(h, nullptr) << c.name << ", " << from << " " << to << ": "
                              << icv_host_last_error();
        EXPECT_EQ(icv_host_module_path(h.get()), chosen) << c.name << ", " << from << " " << to;
        EXPECT_EQ(convert_all(h.get(), "abc"), std::optional<std::string>("abc")) << c.name;
      }
    }
  }
}

TEST(HostList, ManyFilesOverTwoDirectories) {
  // Thousands of pairs, half of them in both directories under other
  // spellings: each is listed once, from the first directory.
  temp_dir a;
  temp_dir b;
  constexpr int kPairs = 20000;
  for (int i = 0; i < kPairs; ++i) {
    const std::string n = std::to_string(i);
    // The files are empty, which is enough because listing goes by names and does not load them.
    // Of each four numbers, 0 and 2 go to both directories, 3 to b alone and 1 to neither.
    if (i % 2 == 0) std::ofstream(a.path() / ("src" + n + "@DST.so"));
    if (i % 4 != 1) std::ofstream(b.path() / ("SRC" + n + "@dst.so"));
  }
  module_path_env env;
  env.set(a.str() + ":" + b.str());
  listing l;
  const int n = icv_host_list(nullptr, collect, &l);
  EXPECT_EQ(n, static_cast<int>(l.lines.size()));
  std::set<std::string> from_a;
  std::set<std::string> from_b;
  for (const std::string &line : l.lines) {
    // The slash after the directory keeps its name from matching a longer name that merely starts
    // the same.
    if (line.find(a.str() + "/") != std::string::npos) from_a.insert(line);
    if (line.find(b.str() + "/") != std::string::npos) from_b.insert(line);
  }
  // Even numbers from a; of the odd ones, those of b (i % 4 == 3).
  EXPECT_EQ(from_a.size(), static_cast<size_t>(kPairs / 2));
  // 20000 pairs give 10000 lines from a and 5000 from b. The other 10000 files in b are the even
  // numbers, hidden by a's spelling of the same pairs.
  EXPECT_EQ(from_b.size(), static_cast<size_t>(kPairs / 4));
  EXPECT_EQ(from_a.count("src42 DST " + (a.path() / "src42@DST.so").string()), 1u);
  EXPECT_EQ(from_b.count("SRC43 dst " + (b.path() / "SRC43@dst.so").string()), 1u);
  EXPECT_EQ(from_b.count("SRC42 dst " + (b.path() / "SRC42@dst.so").string()), 0u);
  // Listed in order of source, then target name, case aside.
  std::vector<std::pair<std::string, std::string>> keys;
  for (const std::string &line : l.lines) {
    std::istringstream words(line);
    std::string from, to;
    words >> from >> to;
    for (std::string *w : {&from, &to}) {
      // Capitals put both spellings on one footing for the order check. The cast to unsigned char
      // is needed because toupper is undefined for negative values other than EOF.
      for (char &c : *w) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    keys.emplace_back(from, to);
  }
  EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end()));
}

// ---------------------------------------------------------------------------
// The real module

std::string utf8_to_ucs2be(const std::string &utf8) {
  // A failed conversion gives an empty string, so a caller has to check for that or its comparison
  // would pass on no text at all.
  return icv::test::glibc_convert(utf8, "UTF-8", "UCS-2BE").value_or(std::string());
}

// Switches often between ASCII and Korean, also within a line, and has several lines, so the
// output needs many changes between the two character sets.
const char kKoreanText[] =
    "대한민국 헌법 제1조 ① 대한민국은 민주공화국이다.\n"
    "② 대한민국의 주권은 국민에게 있고, 모든 권력은 국민으로부터 나온다.\n"
    "ASCII line, then 한글 (Hangul) and 漢字 mixed: 「가나다」 ※ ±×÷\n";

TEST(HostRealModule, HostEqualsModuleCalledDirectly) {
  if (!fs::exists(kRealModule)) GTEST_SKIP() << kRealModule << " not built yet";
  const std::string in = utf8_to_ucs2be(kKoreanText);
  ASSERT_FALSE(in.empty());

  const icv::test::module_file dl(kRealModule);
  ASSERT_TRUE(dl.ok()) << dl.error();
  const auto mod_open = dl->open;
  const auto mod_iconv = dl->iconv;
  const auto mod_close = dl->close;
  void *cd = mod_open(nullptr);
  // The module reports a failed open as the pointer value -1, as iconv_open does, and not as null.
  ASSERT_NE(cd, reinterpret_cast<void *>(-1));
  std::string direct(in.size() * 4, '\0');
  const char *ip = in.data();
  size_t inleft = in.size();
  char *op = direct.data();
  size_t outleft = direct.size();
  ASSERT_NE(mod_iconv(cd, &ip, &inleft, &op, &outleft), static_cast<size_t>(-1));
  // Without this flush the direct output could lack its final return to ASCII, which convert_all
  // writes on the host's side.
  ASSERT_NE(mod_iconv(cd, nullptr, nullptr, &op, &outleft), static_cast<size_t>(-1));
  direct.resize(direct.size() - outleft);
  mod_close(cd);

  host_ptr h(icv_host_open("ISO-2022-KR", "UCS-2BE", 0, ICV_BUILD_MODULE_DIR));
  ASSERT_NE(h, nullptr) << icv_host_last_error();
  EXPECT_EQ(convert_all(h.get(), in), direct);

  // And both agree with the C library's converter.
  const std::optional<std::string> oracle = icv::test::glibc_convert(in, "UCS-2BE", "ISO-2022-KR");
  ASSERT_TRUE(oracle);
  // Compared byte for byte, designator included. That works because the text begins with a Korean
  // character: the first SO is then at the very start, just where glibc puts its designator too.
  EXPECT_EQ(direct, *oracle);
}

TEST(HostRealModule, ConvertStringMatchesStreamingConversion) {
  if (!fs::exists(kRealModule)) GTEST_SKIP() << kRealModule << " not built yet";
  host_ptr h(icv_host_open("ISO2022KR", "ucs2be", 0, ICV_BUILD_MODULE_DIR));
  ASSERT_NE(h, nullptr) << icv_host_last_error();
  const std::string in = utf8_to_ucs2be(kKoreanText);
  std::string out(in.size() * 4, '\0');
  size_t inlen = in.size();
  size_t outlen = out.size();
  // The one-shot call writes the closing bytes itself, so its output has to equal convert_all's,
  // which needs a separate flush for them.
  ASSERT_NE(icv_host_convert_string(h.get(), in.data(), &inlen, out.data(), &outlen, 0),
            static_cast<size_t>(-1));
  EXPECT_EQ(inlen, 0u);
  out.resize(out.size() - outlen);
  EXPECT_EQ(convert_all(h.get(), in), out);
}

// ---------------------------------------------------------------------------
// Strict mode and the flush after a failure, against glibc's iconv(3)

using icv::test::rng;

// glibc's iconv(3) on the whole text in one call from the initial state,
// then its flush whatever the call did: the output, errno and the input
// left.
struct iconv_run {
  // Holds the output of the conversion and of the flush after it, joined, also when the conversion
  // failed.
  std::string out;
  int err = 0;
  // Tells where the call stopped, counted from the end of the input: the offending character is
  // the first of these bytes.
  size_t in_left = 0;
};

iconv_run glibc_run(const std::string &in, const char *from) {
  const icv::test::glibc_iconv cd("ISO-2022-KR", from);
  iconv_run r;
  if (!cd.ok()) {
    // A value that a conversion on an open handle would not give, so a missing glibc converter
    // shows up as a mismatch in err rather than as an empty success.
    r.err = EBADF;
    return r;
  }
  // iconv takes a pointer to non-const input, hence the copy.
  std::string src = in;
  r.out.assign(in.size() * 8 + 64, '\0');
  char *ip = src.data();
  size_t il = src.size();
  char *op = r.out.data();
  size_t ol = r.out.size();
  errno = 0;
  // errno is taken at once, before the flush below can change it.
  if (iconv(cd.get(), &ip, &il, &op, &ol) == static_cast<size_t>(-1)) r.err = errno;
  r.in_left = il;
  // Its result is ignored on purpose: what counts is the bytes it adds, which go behind the
  // partial output after a failure too.
  iconv(cd.get(), nullptr, nullptr, &op, &ol);
  r.out.resize(r.out.size() - ol);
  return r;
}

// The same through libicvhost.
iconv_run host_run(icv_host_t *h, const std::string &in) {
  iconv_run r;
  r.out.assign(in.size() * 8 + 64, '\0');
  const char *ip = in.data();
  size_t il = in.size();
  char *op = r.out.data();
  size_t ol = r.out.size();
  errno = 0;
  if (icv_host_convert(h, &ip, &il, &op, &ol) == static_cast<size_t>(-1)) r.err = errno;
  r.in_left = il;
  // Checked here, unlike in glibc_run: the flush must succeed even after a failed conversion. It
  // also returns the handle to its initial state, so callers can use one handle for many texts.
  EXPECT_EQ(icv_host_convert(h, nullptr, nullptr, &op, &ol), 0u);
  r.out.resize(r.out.size() - ol);
  return r;
}

// glibc writes ESC $ ) C at the start of its output, the writer here just
// before the first SO: compared without them.
std::string without_designators(std::string s) {
  // Removes each occurrence, four bytes at a time, so 1B 24 29 43 0E 30 21 becomes 0E 30 21. Only
  // the place of the designator is ignored; shifts and text still have to match.
  for (size_t at; (at = s.find("\x1B$)C")) != std::string::npos;) s.erase(at, 4);
  return s;
}

std::string as_hex(const std::string &s) {
  return icv::test::to_hex(icv::test::bytes(s.begin(), s.end()), 80);
}

// Random text of ASCII, KS X 1001 syllables and characters ISO-2022-KR
// lacks (accented letters, syllables outside KS X 1001, the U+3400 range
// where today's Unicode has ideographs, beyond the BMP), in `from` as glibc
// writes it; now and then a stray byte or a cut character at the end.
std::string strict_text(rng &r, const char *from, bool wide) {
  using namespace icv::test;
  mix m = {unit(1, 0x0A), range(6, 0x20, 0x7E), pool(6, ksx1001_hangul()),
           one_of(1, {0xE9, 0xFC, 0x2603}), pool(1, hangul_lacking())};
  if (std::string(from) != "UCS-2BE") m.push_back(range(1, 0x3400, 0x3D2D));
  // Characters beyond the BMP have no form in UCS-2BE, so the caller leaves wide off for it.
  if (wide) m.push_back(range(1, 0x10000, 0x1FFFF));
  std::vector<uint32_t> points = random_units(r, 1 + r.below(60), m);
  const std::vector<unsigned char> b = glibc_encode_each(points, from);
  std::string text(b.begin(), b.end());
  if (r.below(4) == 0 && !text.empty()) {
    // \xFF can never occur in UTF-8. In the two-byte encodings one extra byte shifts the units
    // behind it and makes the length odd, so such a text may fail in the middle or be cut at its
    // end.
    text.insert(r.below(text.size()), 1, std::string(from) == "UTF-8" ? '\xFF' : '\xDC');
  }
  // The first two bytes of a three-byte sequence, such as EA B0 80 for 가, which makes the text end
  // in the middle of a character.
  if (r.below(4) == 0 && std::string(from) == "UTF-8") text += "\xEA\xB0";
  return text;
}

// ICV_NON_ID_FAIL: where glibc's iconv(3) stops at a character ISO-2022-KR
// lacks, with EILSEQ and the input on it, the host does too, with the same
// output up to it; and its flush then ends the output in ASCII, as glibc's
// does, so that glibc reads the output back.
TEST(HostRealModule, StrictModeFailsWhereIconvDoes) {
  int lacking_stops = 0;
  for (const char *from : {"UTF-8", "UCS-2BE", "UTF-16BE", "UTF-16LE"}) {
    const std::string spelled = from;
    host_ptr h(icv_host_open("ISO-2022-KR", from, ICV_NON_ID_FAIL, ICV_BUILD_MODULE_DIR));
    ASSERT_NE(h, nullptr) << icv_host_last_error();
    // The seed is fixed and used afresh for each encoding, so a failing round can be repeated.
    rng r(2027);
    for (int round = 0; round < 300; ++round) {
      const std::string text = strict_text(r, from, spelled != "UCS-2BE");
      SCOPED_TRACE(spelled + ": " + as_hex(text));
      const iconv_run theirs = glibc_run(text, from);
      const iconv_run ours = host_run(h.get(), text);
      ASSERT_EQ(ours.err, theirs.err);
      // The same errno is not enough: both must stop on the same character, so the input left over
      // is compared as well.
      ASSERT_EQ(ours.in_left, theirs.in_left);
      ASSERT_EQ(as_hex(without_designators(ours.out)), as_hex(without_designators(theirs.out)));
      // Reads back the output with its designators in place. A stream left in its shifted state or
      // without a designator would break the promise that even a failed run ends as valid text.
      EXPECT_TRUE(icv::test::glibc_convert(ours.out, "ISO-2022-KR", "UTF-8").has_value());
      // Counts stops by either cause, a character the target lacks or an illegal byte. The check
      // after the loops then requires more than 400 among the 1200 texts, so that the comparison
      // cannot pass merely because few of them failed.
      lacking_stops += ours.err == EILSEQ;
    }
  }
  EXPECT_GT(lacking_stops, 400);
}

// Without the flag, a flush after a call that failed on illegal input or a
// cut character ends the output in ASCII as glibc's flush does; so does a
// one-shot conversion that fails.
TEST(HostRealModule, FlushAfterAFailureEndsTheOutputAsIconvDoes) {
  host_ptr h(icv_host_open("ISO-2022-KR", "UTF-8", 0, ICV_BUILD_MODULE_DIR));
  ASSERT_NE(h, nullptr) << icv_host_last_error();
  rng r(31);
  int failures = 0;
  for (int round = 0; round < 300; ++round) {
    using namespace icv::test;
    const std::vector<uint32_t> points = random_units(
        r, 1 + r.below(40), {unit(1, 0x0A), range(4, 0x20, 0x7E), pool(6, ksx1001_hangul())});
    const std::vector<unsigned char> b = glibc_encode_each(points, "UTF-8");
    std::string text(b.begin(), b.end());
    // Each text is made to fail: one half gets an illegal byte anywhere, the end included, and the
    // other half ends in a cut character. The first gives EILSEQ, the second EINVAL.
    if (r.below(2)) {
      text.insert(r.below(text.size() + 1), 1, '\xFF');
    } else {
      text += "\xED\x95";  // the first two bytes of 한
    }
    SCOPED_TRACE(as_hex(text));
    const iconv_run theirs = glibc_run(text, "UTF-8");
    const iconv_run ours = host_run(h.get(), text);
    ASSERT_NE(ours.err, 0);
    ASSERT_EQ(ours.err, theirs.err);
    ASSERT_EQ(ours.in_left, theirs.in_left);
    ASSERT_EQ(as_hex(without_designators(ours.out)), as_hex(without_designators(theirs.out)));
    ++failures;

    std::string one_shot(text.size() * 8 + 64, '\0');
    size_t inlen = text.size();
    size_t outlen = one_shot.size();
    errno = 0;
    // Returns -1, yet its output must already contain the shift back to ASCII, which the streaming
    // run gets only from its separate flush.
    ASSERT_EQ(icv_host_convert_string(h.get(), text.data(), &inlen, one_shot.data(), &outlen, 0),
              static_cast<size_t>(-1));
    EXPECT_EQ(errno, theirs.err);
    EXPECT_EQ(inlen, theirs.in_left);
    one_shot.resize(one_shot.size() - outlen);
    // Designators are not stripped here because both outputs come from the same writer and must
    // agree in every byte.
    EXPECT_EQ(as_hex(one_shot), as_hex(ours.out));
  }
  EXPECT_EQ(failures, 300);
}

// A one-shot conversion whose closing SI finds no room fails with E2BIG.
TEST(HostRealModule, ConvertStringAfterAFailureNeedsRoomForTheShiftBack) {
  host_ptr h(icv_host_open("ISO-2022-KR", "UTF-8", 0, ICV_BUILD_MODULE_DIR));
  ASSERT_NE(h, nullptr) << icv_host_last_error();
  const std::string text = "\xEA\xB0\x80\xFF";  // 가, an illegal byte
  // The designator takes four bytes, SO one and 가 two, seven in all; the closing SI is the eighth.
  // So 7 has room for the text alone and 8 for the shift back as well.
  for (size_t room : {7u, 8u}) {
    std::string out(room, '\0');
    size_t inlen = text.size();
    size_t outlen = room;
    errno = 0;
    EXPECT_EQ(icv_host_convert_string(h.get(), text.data(), &inlen, out.data(), &outlen, 0),
              static_cast<size_t>(-1));
    // With 7 bytes the lack of room is reported in place of the illegal byte; with 8 the closing
    // SI fits and the original EILSEQ comes through.
    EXPECT_EQ(errno, room == 7 ? E2BIG : EILSEQ);
    // In both cases the three bytes of 가 are taken and only the illegal byte is left, so the input
    // position does not depend on whether the shift back found room.
    EXPECT_EQ(inlen, 1u);
    out.resize(room - outlen);
    EXPECT_EQ(as_hex(out), room == 7 ? "1B 24 29 43 0E 30 21" : "1B 24 29 43 0E 30 21 0F");
  }
}

}  // namespace
