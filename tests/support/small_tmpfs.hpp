// SPDX-License-Identifier: MIT
// A small tmpfs mounted on a fresh directory, for a test of what happens
// when a file system fills up; unmounted when the object goes. Mounting
// needs root: ok() is false, with the reason in why(), when it cannot be
// had.
#pragma once

#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>

#include "temp_dir.hpp"

namespace icv::test {

class small_tmpfs {
 public:
  explicit small_tmpfs(const std::string &size) {
    if (geteuid() != 0) {
      why_ = "needs root to mount a tmpfs";
      return;
    }
    const std::string options = "size=" + size + ",mode=0755";
    if (mount("icv_test", dir_.str().c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) !=
        0) {
      why_ = std::string("cannot mount a tmpfs: ") + std::strerror(errno);
      return;
    }
    mounted_ = true;
  }
  ~small_tmpfs() {
    if (mounted_) umount2(dir_.str().c_str(), MNT_DETACH);
  }
  small_tmpfs(const small_tmpfs &) = delete;
  small_tmpfs &operator=(const small_tmpfs &) = delete;

  bool ok() const { return mounted_; }
  const std::string &why() const { return why_; }
  const std::filesystem::path &path() const { return dir_.path(); }
  std::filesystem::path operator/(const std::string &name) const { return dir_ / name; }

 private:
  temp_dir dir_;
  bool mounted_ = false;
  std::string why_;
};

}  // namespace icv::test
