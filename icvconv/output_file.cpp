// SPDX-License-Identifier: MIT
// The output of icvconv; see output_file.hpp for what happens to each kind
// of target. Everything after the first open works through descriptors
// (the target's, its directory's), so no name is looked up again once it
// has been resolved.
#include "output_file.hpp"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

namespace icvconv {
namespace {

// ---------------------------------------------------------------------------
// The named temporary file a signal handler removes

volatile sig_atomic_t g_temp_armed = 0;
int g_temp_dir_fd = -1;
char g_temp_name[NAME_MAX + 1];

// Signals whose default action ends the process and that arrive from
// outside; faults (SIGSEGV, SIGBUS, ...) are left to their default and to
// the sanitizers.
constexpr int kCleanupSignals[] = {
    SIGHUP,    SIGINT,  SIGQUIT, SIGTERM,   SIGUSR1, SIGUSR2, SIGALRM,
    SIGPIPE,   SIGXFSZ, SIGXCPU, SIGVTALRM, SIGPROF, SIGPOLL, SIGABRT,
#ifdef SIGPWR
    SIGPWR,
#endif
#ifdef SIGSTKFLT
    SIGSTKFLT,
#endif
};

void cleanup_signal_set(sigset_t *set) {
  sigemptyset(set);
  for (int sig : kCleanupSignals) sigaddset(set, sig);
  for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig) sigaddset(set, sig);
}

extern "C" void remove_temp_and_die(int sig) {
  if (g_temp_armed != 0) unlinkat(g_temp_dir_fd, g_temp_name, 0);
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  sigaction(sig, &dfl, nullptr);
  raise(sig);  // delivered, with the default action, when the handler returns
}

// Keeps the cleanup signals blocked while a temporary name comes or goes,
// so that the handler never sees a half-made record and never removes a
// name this process did not create.
class signals_blocked {
 public:
  signals_blocked() {
    sigset_t set;
    cleanup_signal_set(&set);
    pthread_sigmask(SIG_BLOCK, &set, &old_);
  }
  ~signals_blocked() { pthread_sigmask(SIG_SETMASK, &old_, nullptr); }
  signals_blocked(const signals_blocked &) = delete;
  signals_blocked &operator=(const signals_blocked &) = delete;

 private:
  sigset_t old_;
};

bool g_handlers_installed = false;

// Call with the signals blocked. The handlers are needed only from the
// first name on: a run that writes to standard output, or to an unnamed
// file until its end, makes no call for them before that.
void arm(int dir_fd, const std::string &name) {
  if (!g_handlers_installed) install_cleanup_handlers();
  std::memcpy(g_temp_name, name.c_str(), name.size() + 1);
  g_temp_dir_fd = dir_fd;
  g_temp_armed = 1;
}

void disarm() {
  g_temp_armed = 0;
}

// ---------------------------------------------------------------------------
// Descriptors and names

std::string random_temp_name() {
  static const char kDigits[] = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
  unsigned char r[8];
  if (getrandom(r, sizeof r, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof r)) {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    unsigned long long v = static_cast<unsigned long long>(ts.tv_nsec) ^
                           (static_cast<unsigned long long>(ts.tv_sec) << 20) ^
                           (static_cast<unsigned long long>(getpid()) << 40);
    for (unsigned char &b : r) {
      b = static_cast<unsigned char>(v);
      v = v * 6364136223846793005ULL + 1442695040888963407ULL;
    }
  }
  std::string name = ".icvconv-";
  for (unsigned char b : r) name += kDigits[b % (sizeof kDigits - 1)];
  return name;
}

// A directory for *at calls; O_PATH when it may be searched but not read.
int open_dir(const char *path) {
  int fd = ::open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0 && errno == EACCES) fd = ::open(path, O_PATH | O_DIRECTORY | O_CLOEXEC);
  return fd;
}

std::string dir_part(const std::string &path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string base_part(const std::string &path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// O_TMPFILE is missing from the file system (EOPNOTSUPP) or the kernel
// (EISDIR, EINVAL).
bool tmpfile_unsupported(int err) {
  return err == EOPNOTSUPP || err == EISDIR || err == EINVAL;
}

// Creates a new file under a fresh temporary name in dir_fd and arms the
// signal handler with it; -1 with errno.
int create_named(int dir_fd, mode_t mode, std::string &name) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    name = random_temp_name();
    signals_blocked blocked;
    const int fd =
        openat(dir_fd, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd >= 0) {
      arm(dir_fd, name);
      return fd;
    }
    if (errno != EEXIST) return -1;
  }
  return -1;
}

// Gives the unnamed file fd the name `name` in dir_fd; false with errno.
bool link_unnamed(int fd, int dir_fd, const char *name) {
  if (linkat(fd, "", dir_fd, name, AT_EMPTY_PATH) == 0) return true;
  if (errno == EEXIST) return false;
  // AT_EMPTY_PATH needs CAP_DAC_READ_SEARCH; the /proc link does not.
  char proc[64];
  std::snprintf(proc, sizeof proc, "/proc/self/fd/%d", fd);
  return linkat(AT_FDCWD, proc, dir_fd, name, AT_SYMLINK_FOLLOW) == 0;
}

// Gives the unnamed file a fresh temporary name in dir_fd, armed for the
// signal handler.
bool name_unnamed(int fd, int dir_fd, std::string &name) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    name = random_temp_name();
    signals_blocked blocked;
    if (link_unnamed(fd, dir_fd, name.c_str())) {
      arm(dir_fd, name);
      return true;
    }
    if (errno != EEXIST) return false;
  }
  return false;
}

bool write_all(int fd, const char *data, size_t len) {
  while (len > 0) {
    const ssize_t n = ::write(fd, data, len);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += n;
    len -= static_cast<size_t>(n);
  }
  return true;
}

bool pwrite_all(int fd, const char *data, size_t len, off_t at) {
  while (len > 0) {
    const ssize_t n = ::pwrite(fd, data, len, at);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += n;
    at += n;
    len -= static_cast<size_t>(n);
  }
  return true;
}

// Gives the regular file fd the blocks for its first `size` bytes (holes
// filled, blocks past its end added) without changing what it holds, so
// that writing them over cannot run out of room. False with errno, the
// file as it was. (On a copy-on-write file system an overwrite may still
// need new blocks; nothing short of a new file helps there.)
bool reserve(int fd, off_t size, bool use_fallocate) {
  if (size == 0) return true;
  struct stat sb {};
  if (fstat(fd, &sb) != 0) return false;
  const off_t old_size = sb.st_size;
  if (use_fallocate) {
    int rc;
    while ((rc = fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, size)) != 0 && errno == EINTR) {
    }
    if (rc == 0) return true;
    const int err = errno;
    if (err != EOPNOTSUPP && err != ENOSYS) {
      // A failed reservation may leave blocks past the end; they hold nothing.
      if (size > old_size) {
        fallocate(fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, old_size, size - old_size);
      }
      errno = err;
      return false;
    }
  }
  // No fallocate here (NFSv3, FUSE): the growth is written as zeros past
  // the end, which a failure cuts off again.
  static const char zeros[1 << 16] = {};
  for (off_t at = old_size; at < size;) {
    const size_t n = static_cast<size_t>(std::min<off_t>(size - at, sizeof zeros));
    if (!pwrite_all(fd, zeros, n, at)) {
      const int err = errno;
      while (ftruncate(fd, old_size) != 0 && errno == EINTR) {
      }
      errno = err;
      return false;
    }
    at += static_cast<off_t>(n);
  }
  return true;
}

void close_quietly(int &fd) {
  if (fd >= 0) close(fd);
  fd = -1;
}

}  // namespace

// ---------------------------------------------------------------------------

output_file::output_file(report_fn report, output_settings settings)
    : report_(report), settings_(settings) {}

output_file::~output_file() {
  discard();
}

void output_file::fail(const char *fmt, ...) {
  failed_ = true;
  char line[8192];
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(line, sizeof line, fmt, ap);
  va_end(ap);
  report_(line);
}

bool output_file::open(const char *target) {
  if (target == nullptr || std::strcmp(target, "-") == 0) {
    mode_ = kind::standard;
    fd_ = STDOUT_FILENO;
    name_ = "standard output";
    return true;
  }
  name_ = target;
  target_ = target;
  // The kernel follows links by its own rules and checks the caller's
  // rights; what it refuses is refused here too. Without O_CREAT a new
  // file is not made before the conversion has succeeded.
  int err = ENOENT;
  for (int attempt = 0; attempt < 3; ++attempt) {
    const int fd = ::open(target, O_WRONLY | O_NOCTTY | O_CLOEXEC);
    if (fd >= 0) return open_existing(fd);
    err = errno;
    if (err != ENOENT) break;
    struct stat lsb {};
    if (lstat(target, &lsb) != 0) {
      if (errno != ENOENT) break;
      return open_new(target_);
    }
    if (S_ISLNK(lsb.st_mode)) {
      // A link that points nowhere: "> link" creates what it names.
      mode_ = kind::create_through_link;
      return make_scratch(dir_part(target_));
    }
    // Something appeared between the open and the lstat: look again.
  }
  fail("cannot open %s: %s", target, std::strerror(err));
  return false;
}

bool output_file::open_existing(int fd) {
  struct stat sb {};
  if (fstat(fd, &sb) != 0) {
    const int err = errno;
    close(fd);
    fail("cannot open %s: %s", name_.c_str(), std::strerror(err));
    return false;
  }
  if (!S_ISREG(sb.st_mode)) {
    mode_ = kind::direct;
    fd_ = fd;
    return true;
  }
  target_fd_ = fd;
  target_dev_ = sb.st_dev;
  target_ino_ = sb.st_ino;
  if (sb.st_nlink == 1 && make_replacement(fd, sb)) {
    mode_ = kind::replace;
    return true;
  }
  mode_ = kind::copy_in;
  return make_scratch(dir_part(target_));
}

// A new file beside the opened regular file, with its owner, group and
// mode, ready to be renamed onto it; false (nothing kept) when any of that
// cannot be had.
bool output_file::make_replacement(int target_fd, const struct stat &sb) {
  // An access ACL would not come across.
  if (fgetxattr(target_fd, "system.posix_acl_access", nullptr, 0) >= 0) return false;
  // The name the kernel reached the file by, from the descriptor itself.
  char proc[64];
  std::snprintf(proc, sizeof proc, "/proc/self/fd/%d", target_fd);
  std::vector<char> path(PATH_MAX + 1);
  const ssize_t n = readlink(proc, path.data(), path.size());
  if (n <= 0 || static_cast<size_t>(n) >= path.size() || path[0] != '/') return false;
  const std::string resolved(path.data(), static_cast<size_t>(n));
  const std::string base = base_part(resolved);
  if (base.empty() || base == "." || base == "..") return false;
  int dir_fd = open_dir(dir_part(resolved).c_str());
  if (dir_fd < 0) return false;
  dir_fd_ = dir_fd;
  base_ = base;
  struct stat esb {};
  if (fstatat(dir_fd_, base_.c_str(), &esb, AT_SYMLINK_NOFOLLOW) != 0 || esb.st_dev != sb.st_dev ||
      esb.st_ino != sb.st_ino) {
    discard_dir();
    return false;
  }
  fd_ = create_temp(0600);
  if (fd_ < 0) {
    discard_dir();
    return false;
  }
  struct stat tsb {};
  bool kept = fstat(fd_, &tsb) == 0;
  if (kept && (tsb.st_uid != sb.st_uid || tsb.st_gid != sb.st_gid)) {
    kept = fchown(fd_, sb.st_uid, sb.st_gid) == 0;
  }
  // The kernel may quietly drop set-group-ID; the mode must come out whole.
  kept = kept && fchmod(fd_, sb.st_mode & 07777) == 0 && fstat(fd_, &tsb) == 0 &&
         (tsb.st_mode & 07777) == (sb.st_mode & 07777);
  if (!kept) {
    discard_temp();
    discard_dir();
    return false;
  }
  return true;
}

// A temporary file in dir_fd_: unnamed where the file system allows it,
// else named (temp_name_) and armed for the signal handler.
int output_file::create_temp(mode_t mode) {
  if (settings_.use_tmpfile) {
    const int fd = openat(dir_fd_, ".", O_RDWR | O_TMPFILE | O_CLOEXEC, mode);
    if (fd >= 0 || !tmpfile_unsupported(errno)) return fd;
  }
  const int fd = create_named(dir_fd_, mode, temp_name_);
  named_temp_ = fd >= 0;
  return fd;
}

// A file without a name that collects the output until it is copied into
// the target: near_dir if it can be written there, else $TMPDIR or /tmp.
bool output_file::make_scratch(const std::string &near_dir) {
  const char *tmpdir = std::getenv("TMPDIR");
  const char *const dirs[] = {near_dir.c_str(), tmpdir, "/tmp"};
  int err = ENOENT;
  for (const char *dir : dirs) {
    if (dir == nullptr || *dir == '\0') continue;
    const int dir_fd = open_dir(dir);
    if (dir_fd < 0) {
      err = errno;
      continue;
    }
    int fd = -1;
    if (settings_.use_tmpfile) {
      fd = openat(dir_fd, ".", O_RDWR | O_TMPFILE | O_EXCL | O_CLOEXEC, 0600);
      err = errno;
    }
    if (fd < 0 && (!settings_.use_tmpfile || tmpfile_unsupported(err))) {
      std::string name;
      fd = create_named(dir_fd, 0600, name);
      err = errno;
      if (fd >= 0) {
        signals_blocked blocked;
        unlinkat(dir_fd, name.c_str(), 0);
        disarm();
      }
    }
    close(dir_fd);
    if (fd >= 0) {
      fd_ = fd;
      return true;
    }
  }
  fail("cannot create a temporary file for %s: %s", name_.c_str(), std::strerror(err));
  return false;
}

bool output_file::open_new(const std::string &target) {
  base_ = base_part(target);
  if (base_.empty()) {
    fail("cannot open %s: %s", name_.c_str(), std::strerror(EISDIR));
    return false;
  }
  dir_fd_ = open_dir(dir_part(target).c_str());
  if (dir_fd_ < 0) {
    fail("cannot create %s: %s", name_.c_str(), std::strerror(errno));
    return false;
  }
  // Mode 0666 less the umask (or the directory's default ACL), as for ">".
  fd_ = create_temp(0666);
  if (fd_ < 0) {
    const int err = errno;
    discard_dir();
    fail("cannot create %s: %s", name_.c_str(), std::strerror(err));
    return false;
  }
  mode_ = kind::create;
  return true;
}

bool output_file::write(const char *data, size_t len) {
  if (failed_) return false;
  if (write_all(fd_, data, len)) return true;
  fail("cannot write to %s: %s", name_.c_str(), std::strerror(errno));
  return false;
}

bool output_file::finish(bool success) {
  bool ok = success && !failed_;
  switch (mode_) {
    case kind::none:
      break;
    case kind::standard: {
      // A close reports what delayed writes left (NFS); a duplicate keeps
      // descriptor 1 in place.
      const int dup_fd = dup(STDOUT_FILENO);
      if (dup_fd >= 0 && close(dup_fd) != 0 && errno != EINTR && ok) {
        fail("cannot write to %s: %s", name_.c_str(), std::strerror(errno));
        ok = false;
      }
      fd_ = -1;
      break;
    }
    case kind::direct:
      if (ok) ok = close_checked(fd_);
      break;
    case kind::replace:
      if (ok) ok = publish_replacement() && close_checked(target_fd_);
      break;
    case kind::copy_in:
      if (ok) ok = copy_into(target_fd_, true) && close_checked(target_fd_);
      break;
    case kind::create:
      if (ok) ok = publish_new();
      break;
    case kind::create_through_link:
      if (ok) {
        const int fd = ::open(target_.c_str(), O_WRONLY | O_CREAT | O_NOCTTY | O_CLOEXEC, 0666);
        if (fd < 0) {
          fail("cannot create %s: %s", name_.c_str(), std::strerror(errno));
          ok = false;
        } else {
          struct stat sb {};
          target_fd_ = fd;
          ok = copy_into(fd, fstat(fd, &sb) == 0 && S_ISREG(sb.st_mode)) &&
               close_checked(target_fd_);
        }
      }
      break;
  }
  discard();
  mode_ = kind::none;
  return ok || !success;
}

// Writes the collected output into dest from its start. A regular file
// ends as "> file" would leave it, but is not truncated first: the room
// the new contents need is reserved before its first byte changes, then
// they are written over the old ones and the rest is cut off. When the
// room cannot be had, the file is left as it was. Anything else (a device)
// is written from its current place.
bool output_file::copy_into(int dest_fd, bool regular) {
  struct stat ssb {};
  if (fstat(fd_, &ssb) != 0) {
    fail("cannot read back the output for %s: %s", name_.c_str(), std::strerror(errno));
    return false;
  }
  const off_t size = ssb.st_size;
  if (regular && !reserve(dest_fd, size, settings_.use_fallocate)) {
    fail("cannot write %lld bytes to %s: %s; nothing was written to it",
         static_cast<long long>(size), name_.c_str(), std::strerror(errno));
    return false;
  }
  std::vector<char> buf(1 << 16);
  for (off_t at = 0;;) {
    const ssize_t n = pread(fd_, buf.data(), buf.size(), at);
    if (n < 0) {
      if (errno == EINTR) continue;
      fail("cannot read back the output for %s: %s", name_.c_str(), std::strerror(errno));
      return false;
    }
    if (n == 0) break;
    const bool written = regular ? pwrite_all(dest_fd, buf.data(), static_cast<size_t>(n), at)
                                 : write_all(dest_fd, buf.data(), static_cast<size_t>(n));
    if (!written) {
      fail("cannot write to %s: %s", name_.c_str(), std::strerror(errno));
      return false;
    }
    at += n;
  }
  if (regular && ftruncate(dest_fd, size) != 0) {
    fail("cannot write to %s: %s", name_.c_str(), std::strerror(errno));
    return false;
  }
  return true;
}

// Renames the replacement onto the target's name, checking that the name
// still stands for the file opened; when it does not, or the rename is
// refused, the output is copied into the opened file instead.
bool output_file::publish_replacement() {
  if (fsync(fd_) != 0) {
    fail("cannot write to %s: %s", name_.c_str(), std::strerror(errno));
    return false;
  }
  bool renamed = named_temp_ || name_unnamed(fd_, dir_fd_, temp_name_);
  if (renamed && !named_temp_) named_temp_ = true;
  struct stat esb {};
  renamed = renamed && fstatat(dir_fd_, base_.c_str(), &esb, AT_SYMLINK_NOFOLLOW) == 0 &&
            esb.st_dev == target_dev_ && esb.st_ino == target_ino_;
  if (renamed) {
    signals_blocked blocked;
    renamed = renameat(dir_fd_, temp_name_.c_str(), dir_fd_, base_.c_str()) == 0;
    if (renamed) {
      disarm();
      named_temp_ = false;
    }
  }
  if (!renamed) {
    discard_temp_name();
    return copy_into(target_fd_, true);
  }
  fsync(dir_fd_);  // a failure here loses nothing already written
  return true;
}

// Links the new file in under the target's name, replacing nothing.
bool output_file::publish_new() {
  if (fsync(fd_) != 0) {
    fail("cannot write to %s: %s", name_.c_str(), std::strerror(errno));
    return false;
  }
  bool done;
  if (named_temp_) {
    signals_blocked blocked;
    done = renameat2(dir_fd_, temp_name_.c_str(), dir_fd_, base_.c_str(), RENAME_NOREPLACE) == 0;
    if (!done && (errno == EINVAL || errno == ENOSYS)) {
      // No RENAME_NOREPLACE here: a second link, then the temporary name goes.
      done = linkat(dir_fd_, temp_name_.c_str(), dir_fd_, base_.c_str(), 0) == 0;
      if (done) unlinkat(dir_fd_, temp_name_.c_str(), 0);
    }
    if (done) {
      disarm();
      named_temp_ = false;
    }
  } else {
    done = link_unnamed(fd_, dir_fd_, base_.c_str());
  }
  if (!done) {
    fail("cannot create %s: %s", name_.c_str(), std::strerror(errno));
    return false;
  }
  fsync(dir_fd_);
  return true;
}

// Closes fd, reporting what delayed writes left (NFS, quotas).
bool output_file::close_checked(int &fd) {
  const int f = fd;
  fd = -1;
  if (close(f) != 0 && errno != EINTR) {
    fail("cannot write to %s: %s", name_.c_str(), std::strerror(errno));
    return false;
  }
  return true;
}

void output_file::discard_temp_name() {
  if (!named_temp_) return;
  signals_blocked blocked;
  unlinkat(dir_fd_, temp_name_.c_str(), 0);
  disarm();
  named_temp_ = false;
}

void output_file::discard_temp() {
  discard_temp_name();
  close_quietly(fd_);
}

void output_file::discard_dir() {
  close_quietly(dir_fd_);
}

void output_file::discard() {
  discard_temp_name();
  if (mode_ != kind::standard) close_quietly(fd_);
  fd_ = -1;
  close_quietly(target_fd_);
  close_quietly(dir_fd_);
}

void install_cleanup_handlers() {
  g_handlers_installed = true;
  struct sigaction sa {};
  sa.sa_handler = remove_temp_and_die;
  cleanup_signal_set(&sa.sa_mask);
  for (int sig = 1; sig < NSIG; ++sig) {
    if (sigismember(&sa.sa_mask, sig) != 1) continue;
    struct sigaction old {};
    if (sigaction(sig, nullptr, &old) != 0 || old.sa_handler == SIG_IGN) continue;
    sigaction(sig, &sa, nullptr);
  }
}

}  // namespace icvconv
