// SPDX-License-Identifier: MIT
// The output of icvconv: standard output, or a file named with -o that is
// opened with the caller's rights and written the way "> file" would
// leave it, but only once the conversion has succeeded.
//
// What -o does with each kind of target:
//   - a name that does not exist: the output goes to a new file created
//     in that directory only at the end (an unnamed O_TMPFILE, or a
//     temporary name, linked in without replacing anything);
//   - a regular file with one link whose owner, group, mode and place the
//     replacement can keep: a new file in the same directory is renamed
//     onto the name the kernel resolved from the opened descriptor;
//   - any other regular file (more than one link, an owner or group this
//     process cannot give, an access ACL, a directory it cannot write):
//     the output is collected in a scratch file and copied into the file
//     at the end, as "> file" would write it, once the room for it has
//     been reserved in the file (without the room it stays as it was);
//   - anything else the kernel opens for writing (a device, a FIFO, a
//     terminal, a socket's link under /proc): written to directly;
//   - a symbolic link that points nowhere: the file it names is created
//     at the end, as "> link" would create it.
// Links are followed by the kernel's own rules (protected_symlinks
// included); what it refuses to open is an error with its reason.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <string>

namespace icvconv {

// Receives one line of text about a problem, without the program name.
using report_fn = void (*)(const char *line);

struct output_settings {
  // O_TMPFILE where the file system has it; off, the named temporary files
  // are used (tests reach that path this way).
  bool use_tmpfile = true;
  // fallocate for the room a file written in place needs; off, the room is
  // reserved by writing, as on file systems without fallocate.
  bool use_fallocate = true;
};

class output_file {
 public:
  explicit output_file(report_fn report, output_settings settings = {});
  ~output_file();
  output_file(const output_file &) = delete;
  output_file &operator=(const output_file &) = delete;

  // Opens standard output (null or "-") or the target; false after a
  // message.
  bool open(const char *target);

  // Writes all of data. After the first failure (reported once) every
  // later call fails without a message.
  bool write(const char *data, size_t len);

  // Ends the output. With success the result takes the target's place;
  // without, an existing target is left as it was and nothing new is left
  // behind. False after a message.
  bool finish(bool success);

  const std::string &name() const { return name_; }

 private:
  enum class kind { none, standard, direct, replace, copy_in, create, create_through_link };

  [[gnu::format(printf, 2, 3)]] void fail(const char *fmt, ...);
  bool open_existing(int fd);
  bool open_new(const std::string &target);
  bool make_replacement(int target_fd, const struct stat &sb);
  int create_temp(mode_t mode);
  bool make_scratch(const std::string &near_dir);
  bool copy_into(int dest_fd, bool regular);
  bool publish_replacement();
  bool publish_new();
  bool close_checked(int &fd);
  void discard_temp_name();
  void discard_temp();
  void discard_dir();
  void discard();

  report_fn report_;
  output_settings settings_;
  kind mode_ = kind::none;
  int fd_ = -1;              // where the conversion writes
  int target_fd_ = -1;       // the opened target (replace, copy_in)
  int dir_fd_ = -1;          // directory of the name to replace or create
  std::string base_;         // that name within dir_fd_
  bool named_temp_ = false;  // fd_ has the name temp_name_ in dir_fd_
  std::string temp_name_;
  dev_t target_dev_ = 0;
  ino_t target_ino_ = 0;
  bool failed_ = false;
  std::string name_;  // for messages
  std::string target_;
};

// Removes a named temporary file on every signal whose default action
// ends the process, then ends it with that signal. Signals inherited as
// ignored stay ignored. An output_file installs them itself when it names
// its first temporary file; calling this earlier is not needed.
void install_cleanup_handlers();

}  // namespace icvconv
