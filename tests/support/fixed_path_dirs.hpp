// SPDX-License-Identifier: MIT
// The directories of a fixed path (the transliteration library's) for a
// test that mounts over them in a private mount namespace: made when
// missing and removed again afterwards. Every test process that does this
// holds one lock for the whole time, so that one test's removal cannot
// pull the directory from under another's mount (ctest runs tests in
// parallel, and other build trees may run theirs on the same machine).
#pragma once

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <filesystem>
#include <system_error>

namespace icv::test {

class fixed_path_dirs {
 public:
  explicit fixed_path_dirs(const std::filesystem::path &dir) : dir_(dir) {
    lock_fd_ = open("/tmp/icv_test_fixed_path.lock", O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (lock_fd_ >= 0) {
      while (flock(lock_fd_, LOCK_EX) != 0 && errno == EINTR) {
      }
    }
    std::error_code ec;
    made_ = dir_;
    while (!std::filesystem::exists(made_.parent_path())) made_ = made_.parent_path();
    if (std::filesystem::exists(made_)) made_.clear();
    std::filesystem::create_directories(dir_, ec);
  }
  ~fixed_path_dirs() {
    std::error_code ec;
    if (!made_.empty()) std::filesystem::remove_all(made_, ec);
    if (lock_fd_ >= 0) close(lock_fd_);  // releases the lock
  }
  fixed_path_dirs(const fixed_path_dirs &) = delete;
  fixed_path_dirs &operator=(const fixed_path_dirs &) = delete;

  const std::filesystem::path &path() const { return dir_; }

 private:
  std::filesystem::path dir_;
  std::filesystem::path made_;  // the topmost directory made here, if any
  int lock_fd_ = -1;
};

}  // namespace icv::test
