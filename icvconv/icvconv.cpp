// icvconv: converts files between encodings through the conversion modules,
// by default from UCS-2BE to ISO-2022-KR.
//
// Streaming: one fixed input buffer and one fixed output buffer, whatever
// the size of the input. Each input buffer is filled completely before it
// is converted, so a character can only be cut at the end of a buffer; the
// cut bytes (EINVAL before the end of the file) move to the front of the
// next buffer. All files form one output stream through one converter: the
// shift state runs on from one file to the next and the bytes that end the
// output in its initial shift state are written once, at the end. A file's
// end is a character boundary: a character cut by it is an error.
#include <fcntl.h>
#include <getopt.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

#include "icv/icv_host.h"
#include "output_file.hpp"

#ifndef ICVCONV_VERSION
#define ICVCONV_VERSION "unknown"
#endif

namespace {

constexpr const char *kProgram = "icvconv";
constexpr size_t kDefaultBufferSize = 64 * 1024;  // input; the output buffer is 4 times larger
constexpr size_t kMinBufferSize = 16;
constexpr size_t kMaxBufferSize = 64 * 1024 * 1024;
constexpr size_t kOutputFactor = 4;
constexpr size_t kMinOutputSize = 4096;  // more than any one character's replacement text

enum exit_code : int {
  kExitOk = 0,
  kExitConversion = 1,  // the input could not be converted
  kExitTrouble = 2,     // usage, I/O or setup
};

// ---------------------------------------------------------------------------
// Progress display

double seconds_since(const timespec &start) {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<double>(now.tv_sec - start.tv_sec) +
         static_cast<double>(now.tv_nsec - start.tv_nsec) / 1e9;
}

// One line on stderr, redrawn with \r at most ten times a second. In the
// automatic mode it appears only once a conversion has run for a second.
class progress {
 public:
  void start(bool forced, bool automatic, uint64_t total) {
    enabled_ = forced || automatic;
    forced_ = forced;
    total_ = total;
    clock_gettime(CLOCK_MONOTONIC, &start_);
  }

  void add(uint64_t bytes) {
    done_ += bytes;
    if (!enabled_) return;
    const double t = seconds_since(start_);
    if (!forced_ && t < 1.0) return;
    if (shown_ && t - last_draw_ < 0.1) return;
    last_draw_ = t;
    draw(t);
  }

  // Removes the line, e.g. before a message.
  void clear() {
    if (!shown_) return;
    std::fprintf(stderr, "\r%*s\r", static_cast<int>(width_), "");
    std::fflush(stderr);
    shown_ = false;
    width_ = 0;
  }

 private:
  static std::string amount(double bytes) {
    static const char *const units[] = {"B", "KiB", "MiB", "GiB", "TiB"};
    size_t u = 0;
    while (bytes >= 1024.0 && u + 1 < std::size(units)) {
      bytes /= 1024.0;
      ++u;
    }
    char text[32];
    std::snprintf(text, sizeof text, u == 0 ? "%.0f %s" : "%.1f %s", bytes, units[u]);
    return text;
  }

  void draw(double t) {
    std::string line = amount(static_cast<double>(done_));
    if (total_ != 0) {
      line += " / " + amount(static_cast<double>(total_));
      char pct[16];
      const double ratio = static_cast<double>(done_) / static_cast<double>(total_);
      std::snprintf(pct, sizeof pct, " (%.0f%%)", 100.0 * (ratio > 1.0 ? 1.0 : ratio));
      line += pct;
    }
    if (t > 0.0) line += ", " + amount(static_cast<double>(done_) / t) + "/s";
    const size_t pad = width_ > line.size() ? width_ - line.size() : 0;
    std::fprintf(stderr, "\r%s%*s", line.c_str(), static_cast<int>(pad), "");
    std::fflush(stderr);
    if (line.size() > width_) width_ = line.size();
    shown_ = true;
  }

  bool enabled_ = false;
  bool forced_ = false;
  bool shown_ = false;
  uint64_t total_ = 0;
  uint64_t done_ = 0;
  timespec start_{};
  double last_draw_ = 0.0;
  size_t width_ = 0;
};

progress g_progress;

[[gnu::format(printf, 1, 2)]] void message(const char *fmt, ...) {
  g_progress.clear();
  std::fprintf(stderr, "%s: ", kProgram);
  va_list ap;
  va_start(ap, fmt);
  std::vfprintf(stderr, fmt, ap);
  va_end(ap);
  std::fputc('\n', stderr);
}

void report_line(const char *line) {
  message("%s", line);
}

// Flushes what stdio holds for standard output; false after a message.
// errno is cleared before the output is made, so that it names the
// failing write.
bool flush_stdout() {
  if (std::fflush(stdout) == 0 && !std::ferror(stdout)) return true;
  const int err = errno;
  message("cannot write to standard output: %s", err != 0 ? std::strerror(err) : "write error");
  return false;
}

// A descriptor 0-2 that is closed at start is opened on /dev/null, so that
// no file this program opens takes its place (and is read as the input, or
// gets the messages). The access mode is the other one, so that using it
// still fails with EBADF, as the closed descriptor would.
bool occupy_closed_standard_descriptors() {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    const int got = ::open("/dev/null", (fd == STDIN_FILENO ? O_WRONLY : O_RDONLY) | O_NOCTTY);
    if (got != fd) {
      if (got >= 0) close(got);
      return false;
    }
  }
  return true;
}

// ---------------------------------------------------------------------------
// Options

struct options {
  const char *from = "UCS-2BE";
  const char *to = "ISO-2022-KR";
  const char *output = nullptr;
  const char *module_dir = nullptr;
  unsigned illegal = 0;     // GENERIC_ILLEGAL_* choice, 0 = fail
  unsigned unmappable = 0;  // GENERIC_NON_ID_* choice, 0 = replace
  unsigned restore = 0;     // GENERIC_*_FROM_HEX bits
  bool list = false;
  bool silent = false;
  bool progress = false;
  size_t buffer_size = kDefaultBufferSize;
  std::vector<const char *> files;
};

enum long_only : int {
  kOptHelp = 256,
  kOptVersion,
  kOptIllegal,
  kOptUnmappable,
  kOptRestoreHex,
  kOptModuleDir,
  kOptProgress,
  kOptBufferSize,
};

void usage_hint() {
  std::fprintf(stderr, "Try '%s --help' for more information.\n", kProgram);
}

void print_help() {
  std::printf(
      "Usage: %s [-f FROM] [-t TO] [OPTION]... [FILE]...\n"
      "Convert the FILEs (standard input when none is given, or for \"-\") from\n"
      "encoding FROM to encoding TO and write the result to standard output.\n"
      "\n"
      "  -f, --from-code=NAME     source encoding (default UCS-2BE)\n"
      "  -t, --to-code=NAME       target encoding (default ISO-2022-KR)\n"
      "  -o, --output=FILE        write to FILE as \"> FILE\" would, once the whole\n"
      "                           conversion has succeeded (FILE may be an input)\n"
      "  -c                       drop input that cannot be converted\n"
      "                           (same as --illegal=drop --unmappable=drop)\n"
      "      --illegal=ACTION     illegal input: fail (default), drop,\n"
      "                           replace (with \"?\") or hex (\"IL--\" and hex digits)\n"
      "      --unmappable=ACTION  characters TO lacks: replace (with \"?\", default),\n"
      "                           drop, hex (\"NI--\" and hex digits) or translit\n"
      "      --restore-hex=KINDS  turn hex texts back into bytes; KINDS is a comma\n"
      "                           list of illegal (\"IL--\") and unmappable (\"NI--\")\n"
      "  -l, --list               list the conversions the module directories hold\n"
      "      --module-dir=DIR     load modules from DIR only\n"
      "  -s, --silent             print no warnings and no automatic progress\n"
      "      --progress           show progress on standard error\n"
      "      --buffer-size=BYTES  input buffer size (default %zu)\n"
      "      --help               display this help and exit\n"
      "      --version            output version information and exit\n"
      "\n"
      "Modules are looked for in --module-dir, else in the directories of\n"
      "ICV_MODULE_PATH, then in the installed module directory.\n"
      "Exit status: 0 on success, 1 if the input could not be converted,\n"
      "2 for usage, input/output or setup errors.\n",
      kProgram, kDefaultBufferSize);
}

// A word of an option's value and the flag bits it stands for.
struct flag_word {
  std::string_view word;
  unsigned bits;
};

constexpr flag_word kIllegalWords[] = {{"fail", 0},
                                       {"drop", GENERIC_ILLEGAL_DROP},
                                       {"replace", GENERIC_ILLEGAL_TO_CHARS},
                                       {"hex", GENERIC_ILLEGAL_TO_HEX}};
constexpr flag_word kUnmappableWords[] = {{"replace", 0},
                                          {"drop", GENERIC_NON_ID_DROP},
                                          {"hex", GENERIC_NON_ID_TO_HEX},
                                          {"translit", GENERIC_NON_ID_TRANSLIT}};

template <size_t N>
bool parse_word(const char *arg, const flag_word (&words)[N], unsigned &bits) {
  for (const flag_word &w : words) {
    if (w.word == arg) {
      bits = w.bits;
      return true;
    }
  }
  return false;
}

bool parse_illegal(const char *arg, unsigned &bits) {
  return parse_word(arg, kIllegalWords, bits);
}

bool parse_unmappable(const char *arg, unsigned &bits) {
  return parse_word(arg, kUnmappableWords, bits);
}

bool parse_restore(const char *arg, unsigned &bits) {
  bits = 0;
  std::string_view rest(arg);
  while (true) {
    const size_t comma = rest.find(',');
    const std::string_view item = rest.substr(0, comma);
    if (item == "illegal") {
      bits |= GENERIC_ILLEGAL_FROM_HEX;
    } else if (item == "unmappable") {
      bits |= GENERIC_NON_ID_FROM_HEX;
    } else {
      return false;
    }
    if (comma == std::string_view::npos) return true;
    rest.remove_prefix(comma + 1);
  }
}

bool parse_size(const char *arg, size_t &size) {
  if (*arg < '0' || *arg > '9') return false;
  errno = 0;
  char *end = nullptr;
  const unsigned long long v = std::strtoull(arg, &end, 10);
  if (errno != 0 || *end != '\0' || v < kMinBufferSize || v > kMaxBufferSize) return false;
  size = static_cast<size_t>(v);
  return true;
}

// Returns -1 to go on, otherwise the exit status.
int parse_options(int argc, char **argv, options &opt) {
  static const option long_options[] = {
      {"from-code", required_argument, nullptr, 'f'},
      {"to-code", required_argument, nullptr, 't'},
      {"output", required_argument, nullptr, 'o'},
      {"list", no_argument, nullptr, 'l'},
      {"silent", no_argument, nullptr, 's'},
      {"help", no_argument, nullptr, kOptHelp},
      {"version", no_argument, nullptr, kOptVersion},
      {"illegal", required_argument, nullptr, kOptIllegal},
      {"unmappable", required_argument, nullptr, kOptUnmappable},
      {"restore-hex", required_argument, nullptr, kOptRestoreHex},
      {"module-dir", required_argument, nullptr, kOptModuleDir},
      {"progress", no_argument, nullptr, kOptProgress},
      {"buffer-size", required_argument, nullptr, kOptBufferSize},
      {nullptr, 0, nullptr, 0},
  };
  opterr = 0;
  int c;
  while ((c = getopt_long(argc, argv, ":f:t:o:cls", long_options, nullptr)) != -1) {
    switch (c) {
      case 'f':
        opt.from = optarg;
        break;
      case 't':
        opt.to = optarg;
        break;
      case 'o':
        opt.output = optarg;
        break;
      case 'c':
        opt.illegal = GENERIC_ILLEGAL_DROP;
        opt.unmappable = GENERIC_NON_ID_DROP;
        break;
      case 'l':
        opt.list = true;
        break;
      case 's':
        opt.silent = true;
        break;
      case kOptHelp:
        errno = 0;
        print_help();
        return flush_stdout() ? kExitOk : kExitTrouble;
      case kOptVersion:
        errno = 0;
        std::printf("%s %s\n", kProgram, ICVCONV_VERSION);
        return flush_stdout() ? kExitOk : kExitTrouble;
      case kOptIllegal:
        if (!parse_illegal(optarg, opt.illegal)) {
          message("invalid --illegal action '%s' (fail, drop, replace or hex)", optarg);
          usage_hint();
          return kExitTrouble;
        }
        break;
      case kOptUnmappable:
        if (!parse_unmappable(optarg, opt.unmappable)) {
          message("invalid --unmappable action '%s' (replace, drop, hex or translit)", optarg);
          usage_hint();
          return kExitTrouble;
        }
        break;
      case kOptRestoreHex:
        if (!parse_restore(optarg, opt.restore)) {
          message("invalid --restore-hex list '%s' (illegal, unmappable)", optarg);
          usage_hint();
          return kExitTrouble;
        }
        break;
      case kOptModuleDir:
        opt.module_dir = optarg;
        break;
      case kOptProgress:
        opt.progress = true;
        break;
      case kOptBufferSize:
        if (!parse_size(optarg, opt.buffer_size)) {
          message("invalid --buffer-size '%s' (%zu to %zu bytes)", optarg, kMinBufferSize,
                  kMaxBufferSize);
          usage_hint();
          return kExitTrouble;
        }
        break;
      case ':':
        if (optopt != 0 && optopt < 256) {
          message("option '-%c' requires an argument", optopt);
        } else {
          message("option '%s' requires an argument", argv[optind - 1]);
        }
        usage_hint();
        return kExitTrouble;
      default:
        if (optopt != 0 && optopt < 256) {
          message("invalid option '-%c'", optopt);
        } else {
          message("unrecognized option '%s'", argv[optind - 1]);
        }
        usage_hint();
        return kExitTrouble;
    }
  }
  for (int i = optind; i < argc; ++i) opt.files.push_back(argv[i]);
  if (opt.files.empty()) opt.files.push_back("-");
  return -1;
}

// ---------------------------------------------------------------------------
// Listing

extern "C" int print_conversion(const char *from, const char *to, const char *path, void *) {
  std::printf("%s -> %s\t%s\n", from, to, path);
  return 0;
}

int list_conversions(const options &opt) {
  errno = 0;
  const int n = icv_host_list(opt.module_dir, print_conversion, nullptr);
  if (n < 0) {
    message("%s", icv_host_last_error());
    return kExitTrouble;
  }
  if (!flush_stdout()) return kExitTrouble;
  if (n == 0 && !opt.silent) message("warning: no conversion modules found");
  return kExitOk;
}

// ---------------------------------------------------------------------------
// Conversion

class converter {
 public:
  converter(icv_host_t *h, icvconv::output_file &out, size_t buffer_size)
      : h_(h),
        out_(out),
        in_(buffer_size),
        outbuf_(std::max(buffer_size * kOutputFactor, kMinOutputSize)) {}

  // Converts one input; returns an exit status.
  int convert_file(const char *file) {
    const bool is_stdin = std::strcmp(file, "-") == 0;
    const std::string name = is_stdin ? "standard input" : file;
    int fd = STDIN_FILENO;
    if (!is_stdin) {
      fd = ::open(file, O_RDONLY | O_CLOEXEC);
      if (fd < 0) {
        message("cannot open %s: %s", file, std::strerror(errno));
        return kExitTrouble;
      }
    }
    const int status = convert_fd(fd, name);
    if (!is_stdin) close(fd);
    return status;
  }

  // Writes what the end of the output needs (pending codes, the return to
  // the initial shift state). After a failed conversion call the module's
  // reset writes no shift-back bytes, so a conversion call with no input
  // first clears the failure.
  int finish(bool after_error) {
    if (after_error) {
      const char *none = in_.data();
      size_t zero = 0;
      char *o = outbuf_.data() + out_len_;
      size_t oleft = outbuf_.size() - out_len_;
      icv_host_convert(h_, &none, &zero, &o, &oleft);
      out_len_ = static_cast<size_t>(o - outbuf_.data());
    }
    for (;;) {
      char *o = outbuf_.data() + out_len_;
      size_t oleft = outbuf_.size() - out_len_;
      const size_t r = icv_host_convert(h_, nullptr, nullptr, &o, &oleft);
      const int err = errno;
      out_len_ = static_cast<size_t>(o - outbuf_.data());
      if (r != static_cast<size_t>(-1)) break;
      if (err != E2BIG || out_len_ == 0) {
        message("cannot end the output in its initial state: %s", std::strerror(err));
        return kExitConversion;
      }
      if (!drain()) return kExitTrouble;
    }
    return drain() ? kExitOk : kExitTrouble;
  }

  uint64_t non_identical() const { return non_identical_; }
  bool count_is_lower_bound() const { return count_partial_; }

 private:
  bool drain() {
    const bool ok = out_.write(outbuf_.data(), out_len_);
    out_len_ = 0;
    return ok;
  }

  // Fills in_ from have_ up; false after a read error.
  bool fill(int fd, const std::string &name, bool &eof) {
    while (have_ < in_.size() && !eof) {
      const ssize_t n = read(fd, in_.data() + have_, in_.size() - have_);
      if (n < 0) {
        if (errno == EINTR) continue;
        message("cannot read %s: %s", name.c_str(), std::strerror(errno));
        return false;
      }
      if (n == 0) {
        eof = true;
      } else {
        have_ += static_cast<size_t>(n);
        g_progress.add(static_cast<uint64_t>(n));
      }
    }
    return true;
  }

  int convert_fd(int fd, const std::string &name) {
    uint64_t base = 0;  // offset in the file of in_[0]
    bool eof = false;
    have_ = 0;
    for (;;) {
      if (!fill(fd, name, eof)) return kExitTrouble;
      if (have_ == 0) return kExitOk;
      const char *p = in_.data();
      size_t left = have_;
      while (left > 0) {
        char *o = outbuf_.data() + out_len_;
        size_t oleft = outbuf_.size() - out_len_;
        const size_t left_before = left;
        const size_t r = icv_host_convert(h_, &p, &left, &o, &oleft);
        const int err = errno;
        const bool wrote = o != outbuf_.data() + out_len_;
        out_len_ = static_cast<size_t>(o - outbuf_.data());
        const uint64_t at = base + static_cast<uint64_t>(p - in_.data());
        if (r != static_cast<size_t>(-1)) {
          non_identical_ += r;
          if (left != 0 && left == left_before && !wrote) {
            message("conversion stopped without error at byte %llu of %s",
                    static_cast<unsigned long long>(at), name.c_str());
            return kExitConversion;
          }
          continue;
        }
        if (err == E2BIG) {
          count_partial_ = true;
          if (out_len_ == 0) {
            message("output of one character at byte %llu of %s exceeds the output buffer",
                    static_cast<unsigned long long>(at), name.c_str());
            return kExitConversion;
          }
          if (!drain()) return kExitTrouble;
          continue;
        }
        if (err == EINVAL) {
          if (eof) {
            message("incomplete character at end of %s (byte %llu)", name.c_str(),
                    static_cast<unsigned long long>(at));
            return kExitConversion;
          }
          if (p == in_.data()) {
            message("incomplete character at byte %llu of %s longer than the input buffer",
                    static_cast<unsigned long long>(at), name.c_str());
            return kExitConversion;
          }
          break;  // the cut character goes to the next buffer
        }
        if (err == EILSEQ) {
          message("illegal input sequence at byte %llu of %s", static_cast<unsigned long long>(at),
                  name.c_str());
        } else {
          message("conversion failed at byte %llu of %s: %s", static_cast<unsigned long long>(at),
                  name.c_str(), std::strerror(err));
        }
        return kExitConversion;
      }
      if (!drain()) return kExitTrouble;
      const size_t consumed = static_cast<size_t>(p - in_.data());
      std::memmove(in_.data(), p, left);
      have_ = left;
      base += consumed;
      if (eof && have_ == 0) return kExitOk;
    }
  }

  icv_host_t *h_;
  icvconv::output_file &out_;
  std::vector<char> in_;
  std::vector<char> outbuf_;
  size_t have_ = 0;
  size_t out_len_ = 0;
  uint64_t non_identical_ = 0;
  bool count_partial_ = false;
};

// Sum of the input sizes when all are regular files, else 0.
uint64_t total_input_size(const std::vector<const char *> &files) {
  uint64_t total = 0;
  for (const char *f : files) {
    struct stat sb {};
    const int rc = std::strcmp(f, "-") == 0 ? fstat(STDIN_FILENO, &sb) : stat(f, &sb);
    if (rc != 0 || !S_ISREG(sb.st_mode)) return 0;
    total += static_cast<uint64_t>(sb.st_size);
  }
  return total;
}

int run(const options &opt) {
  if (opt.list) return list_conversions(opt);

  const unsigned flags = opt.illegal | opt.unmappable | opt.restore;
  icv_host_t *h = icv_host_open(opt.to, opt.from, flags, opt.module_dir);
  if (h == nullptr) {
    message("%s", icv_host_last_error());
    return kExitTrouble;
  }
  char to_name[ICV_HOST_NAME_MAX + 1];
  if (icv_host_canonical_name(opt.to, to_name, sizeof to_name) != 0) {
    std::snprintf(to_name, sizeof to_name, "%s", opt.to);
  }

  icvconv::output_file out(report_line);
  if (!out.open(opt.output)) {
    icv_host_close(h);
    return kExitTrouble;
  }
  g_progress.start(opt.progress, !opt.silent && isatty(STDERR_FILENO) != 0,
                   total_input_size(opt.files));

  int status = kExitOk;
  {
    converter conv(h, out, opt.buffer_size);
    for (const char *file : opt.files) {
      status = conv.convert_file(file);
      if (status != kExitOk) break;
    }
    const int end = conv.finish(status != kExitOk);
    if (status == kExitOk) status = end;
    if (status == kExitOk && conv.non_identical() != 0 && !opt.silent) {
      message("warning: %s%llu input bytes had no identical character in %s",
              conv.count_is_lower_bound() ? "at least " : "",
              static_cast<unsigned long long>(conv.non_identical()), to_name);
    }
  }
  g_progress.clear();
  if (!out.finish(status == kExitOk)) status = kExitTrouble;
  icv_host_close(h);
  return status;
}

}  // namespace

int main(int argc, char **argv) {
  if (!occupy_closed_standard_descriptors()) {
    message("cannot open /dev/null: %s", std::strerror(errno));
    return kExitTrouble;
  }
  icvconv::install_cleanup_handlers();
  options opt;
  if (const int status = parse_options(argc, argv, opt); status >= 0) return status;
  return run(opt);
}
