// SPDX-License-Identifier: MIT
// icvconv: converts files between encodings through the conversion modules,
// by default from the locale's charset to ISO-2022-KR.
//
// Streaming: one fixed input buffer and one fixed output buffer, whatever
// the size of the input. Each input buffer is filled completely before it
// is converted, so a character can only be cut at the end of a buffer; the
// cut bytes (EINVAL before the end of the file) move to the front of the
// next buffer. All files form one output stream through one converter: the
// shift state runs on from one file to the next and the bytes that end the
// output in its initial shift state are written once, at the end. A file's
// end is a character boundary: a character cut by it is illegal input, which
// the --illegal action decides on (an error by default).
#include <fcntl.h>
#include <getopt.h>
#include <langinfo.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>
#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include <algorithm>
#include <bit>
#include <cerrno>
#include <clocale>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "elf_file_check.hpp"
#include "icv_registry.hpp"
#include "icv/icv_host.h"
#include "icv/translit.h"
#include "output_file.hpp"

#ifndef ICVCONV_VERSION
#define ICVCONV_VERSION "unknown"
#endif
#ifndef ICVCONV_PACKAGE
#define ICVCONV_PACKAGE "icv_iso2022kr"
#endif
#ifndef ICVCONV_COPYRIGHT
#define ICVCONV_COPYRIGHT "Copyright (c) The icv_iso2022kr authors"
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

// On a terminal, one line on stderr redrawn with \r at most ten times a
// second; in the automatic mode it appears only once a conversion has run
// for a second. Anywhere else (a file, a pipe, a log) only when asked: a
// plain line when the input starts to arrive, then one every few seconds
// and a last one at the end, never a carriage return.
class progress {
 public:
  void start(bool forced, bool automatic, bool terminal, uint64_t total) {
    terminal_ = terminal;
    enabled_ = terminal ? forced || automatic : forced;
    forced_ = forced;
    total_ = total;
    clock_gettime(CLOCK_MONOTONIC, &start_);
  }

  void add(uint64_t bytes) {
    done_ += bytes;
    if (!enabled_) return;
    const double t = seconds_since(start_);
    if (!terminal_) {
      if (lines_ != 0 && t - last_draw_ < kPlainInterval) return;
      last_draw_ = t;
      plain_line(t);
      return;
    }
    if (!forced_ && t < 1.0) return;
    if (shown_ && t - last_draw_ < 0.1) return;
    last_draw_ = t;
    draw(t);
  }

  // Removes the line from a terminal, e.g. before a message.
  void clear() {
    if (!shown_) return;
    std::fprintf(stderr, "\r%*s\r", static_cast<int>(width_), "");
    std::fflush(stderr);
    shown_ = false;
    width_ = 0;
  }

  // The end of the run: the terminal line goes, the plain lines get their
  // last one.
  void finish() {
    if (terminal_) {
      clear();
    } else if (enabled_) {
      plain_line(seconds_since(start_));
    }
    enabled_ = false;
  }

 private:
  static constexpr double kPlainInterval = 5.0;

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

  std::string text(double t) const {
    std::string line = amount(static_cast<double>(done_));
    if (total_ != 0) {
      line += " / " + amount(static_cast<double>(total_));
      char pct[16];
      const double ratio = static_cast<double>(done_) / static_cast<double>(total_);
      std::snprintf(pct, sizeof pct, " (%.0f%%)", 100.0 * (ratio > 1.0 ? 1.0 : ratio));
      line += pct;
    }
    if (t > 0.0) line += ", " + amount(static_cast<double>(done_) / t) + "/s";
    return line;
  }

  void plain_line(double t) {
    std::fprintf(stderr, "icvconv: %s\n", text(t).c_str());
    std::fflush(stderr);
    ++lines_;
  }

  void draw(double t) {
    const std::string line = text(t);
    const size_t pad = width_ > line.size() ? width_ - line.size() : 0;
    std::fprintf(stderr, "\r%s%*s", line.c_str(), static_cast<int>(pad), "");
    std::fflush(stderr);
    if (line.size() > width_) width_ = line.size();
    shown_ = true;
  }

  bool enabled_ = false;
  bool forced_ = false;
  bool terminal_ = false;
  bool shown_ = false;
  uint64_t total_ = 0;
  uint64_t done_ = 0;
  uint64_t lines_ = 0;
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

// A converter needs no privilege. A set-user-ID or set-group-ID copy
// takes the caller's own IDs, real, effective and saved, before it does
// anything else, so that the modules it loads (--module-dir) run, and the
// files it opens and creates (-o) are reached, with the caller's rights.
// The supplementary groups are the caller's already. False, with errno,
// when the IDs cannot all be made the real ones.
bool drop_privilege() {
  uid_t ruid, euid, suid;
  gid_t rgid, egid, sgid;
  if (getresuid(&ruid, &euid, &suid) != 0 || getresgid(&rgid, &egid, &sgid) != 0) return false;
  if (euid == ruid && suid == ruid && egid == rgid && sgid == rgid) return true;
  // The group first: without the privileged user ID it could not be changed.
  if (setresgid(rgid, rgid, rgid) != 0 || setresuid(ruid, ruid, ruid) != 0) return false;
  if (getresuid(&ruid, &euid, &suid) != 0 || getresgid(&rgid, &egid, &sgid) != 0) return false;
  if (euid != ruid || suid != ruid || egid != rgid || sgid != rgid) {
    errno = EPERM;
    return false;
  }
  return true;
}

// ---------------------------------------------------------------------------
// Options

// An encoding as given on the command line: the name as typed, and the
// iconv(1) suffixes after it ("UTF-8//TRANSLIT//IGNORE").
struct encoding_arg {
  std::string name;  // without the suffixes; what messages show
  bool translit = false;
  bool ignore = false;
};

struct options {
  encoding_arg from;
  encoding_arg to;
  bool from_locale = false;  // no -f: the locale's charset
  bool to_locale = false;    // no -t and an ISO-2022-KR source: the locale's charset
  std::string bom;           // --bom: the target's byte-order mark, written first
  const char *output = nullptr;
  const char *module_dir = nullptr;
  int illegal = -1;      // ICV_ILLEGAL_* choice of --illegal, 0 = fail; -1: not given
  int unmappable = -1;   // ICV_NON_ID_* choice of --unmappable, 0 = replace; -1: not given
  bool drop = false;     // -c
  unsigned restore = 0;  // ICV_*_FROM_HEX bits
  bool list = false;
  bool silent = false;
  bool progress = false;
  size_t buffer_size = kDefaultBufferSize;
  std::vector<const char *> files;

  // The illegal-input and unmappable choices together: an explicit
  // --illegal or --unmappable wins, then //TRANSLIT on the target, then
  // -c or //IGNORE (drop), then the defaults (fail, replace).
  unsigned illegal_bits() const {
    if (illegal >= 0) return static_cast<unsigned>(illegal);
    return drop || to.ignore ? ICV_ILLEGAL_DROP : 0;
  }
  unsigned unmappable_bits() const {
    if (unmappable >= 0) return static_cast<unsigned>(unmappable);
    if (to.translit) return ICV_NON_ID_TRANSLIT;
    return drop || to.ignore ? ICV_NON_ID_DROP : 0;
  }
  unsigned flags() const { return illegal_bits() | unmappable_bits() | restore; }
};

enum long_only : int {
  kOptHelp = 256,
  kOptUsage,
  kOptVersion,
  kOptIllegal,
  kOptUnmappable,
  kOptRestoreHex,
  kOptModuleDir,
  kOptProgress,
  kOptBufferSize,
  kOptBom,
};

void usage_hint() {
  std::fprintf(stderr, "Try '%s --help' for more information.\n", kProgram);
}

void print_usage() {
  std::printf(
      "Usage: %s [-cls?V] [-f FROM] [-t TO] [-o FILE] [--illegal=ACTION]\n"
      "       [--unmappable=ACTION] [--restore-hex=KINDS] [--module-dir=DIR]\n"
      "       [--progress] [--buffer-size=BYTES] [--bom] [--help] [--usage] [--version]\n"
      "       [FILE]...\n",
      kProgram);
}

// As the GNU tools print theirs.
void print_version() {
  std::printf(
      "%s (%s) %s\n"
      "%s\n"
      "License MIT: <https://spdx.org/licenses/MIT.html>.\n"
      "This is free software: you are free to change and redistribute it.\n"
      "There is NO WARRANTY, to the extent permitted by law.\n",
      kProgram, ICVCONV_PACKAGE, ICVCONV_VERSION, ICVCONV_COPYRIGHT);
}

void print_help() {
  std::printf(
      "Usage: %s [-f FROM] [-t TO] [OPTION]... [FILE]...\n"
      "Convert the FILEs (standard input when none is given, or for \"-\") from\n"
      "encoding FROM to encoding TO and write the result to standard output.\n"
      "\n"
      "  -f, --from-code=NAME     source encoding (default: the locale's charset,\n"
      "                           UTF-8 in the C and POSIX locales)\n"
      "  -t, --to-code=NAME       target encoding (default ISO-2022-KR, and the\n"
      "                           locale's charset when FROM is ISO-2022-KR); a suffix\n"
      "                           //TRANSLIT is --unmappable=translit, //IGNORE is -c\n"
      "      --bom                begin the output with a byte-order mark, as Windows\n"
      "                           programs expect (TO: UTF-16LE, UTF-16BE, UTF-16,\n"
      "                           UTF-32LE, UTF-32BE, UTF-32, UTF-8 or UCS-2BE;\n"
      "                           without it there is none)\n"
      "  -o, --output=FILE        write to FILE as \"> FILE\" would, once the whole\n"
      "                           conversion has succeeded (FILE may be an input)\n"
      "  -c                       drop input that cannot be converted\n"
      "                           (same as --illegal=drop --unmappable=drop)\n"
      "      --illegal=ACTION     illegal input: fail (default), drop,\n"
      "                           replace (with \"?\") or hex (\"IL--\" and hex digits)\n"
      "      --unmappable=ACTION  characters TO lacks: replace (with \"?\", default),\n"
      "                           drop, hex (\"NI--\" and hex digits), translit, or\n"
      "                           fail (stop at the first, as iconv(1) does)\n"
      "      --restore-hex=KINDS  turn hex texts back into bytes; KINDS is a comma\n"
      "                           list of illegal (\"IL--\") and unmappable (\"NI--\")\n"
      "  -l, --list               list the conversions the module directories hold\n"
      "      --module-dir=DIR     load modules from DIR only\n"
      "  -s, --silent             print no warnings and no automatic progress\n"
      "      --progress           show progress on standard error\n"
      "      --buffer-size=BYTES  input buffer size (default %zu)\n"
      "  -?, --help               display this help and exit\n"
      "      --usage              display a short usage message and exit\n"
      "  -V, --version            output version and licence information and exit\n"
      "\n"
      "Modules are looked for in --module-dir, else in the directories of\n"
      "ICV_MODULE_PATH, then in the installed module directory.\n"
      "Exit status: 0 on success, 1 if the input could not be converted or an\n"
      "input file could not be read, 2 for usage, output or setup errors.\n",
      kProgram, kDefaultBufferSize);
  // Every encoding the modules convert, any two of them a pair.
  std::printf("\nEncodings (names in any case; other names after the colon):\n");
  for (const icv::registry::encoding_facts &e : icv::registry::encodings) {
    std::string names(e.aliases);
    for (char &c : names)
      if (c == ',') c = ' ';
    std::printf("  %s: %s\n", e.name, names.c_str());
  }
}

// A word of an option's value and the flag bits it stands for.
struct flag_word {
  std::string_view word;
  unsigned bits;
};

constexpr flag_word kIllegalWords[] = {{"fail", 0},
                                       {"drop", ICV_ILLEGAL_DROP},
                                       {"replace", ICV_ILLEGAL_TO_CHARS},
                                       {"hex", ICV_ILLEGAL_TO_HEX}};
constexpr flag_word kUnmappableWords[] = {{"replace", 0},
                                          {"drop", ICV_NON_ID_DROP},
                                          {"hex", ICV_NON_ID_TO_HEX},
                                          {"translit", ICV_NON_ID_TRANSLIT},
                                          {"fail", ICV_NON_ID_FAIL}};

template <size_t N>
bool parse_word(const char *arg, const flag_word (&words)[N], int &bits) {
  for (const flag_word &w : words) {
    if (w.word == arg) {
      bits = static_cast<int>(w.bits);
      return true;
    }
  }
  return false;
}

bool parse_restore(const char *arg, unsigned &bits) {
  bits = 0;
  std::string_view rest(arg);
  while (true) {
    const size_t comma = rest.find(',');
    const std::string_view item = rest.substr(0, comma);
    if (item == "illegal") {
      bits |= ICV_ILLEGAL_FROM_HEX;
    } else if (item == "unmappable") {
      bits |= ICV_NON_ID_FROM_HEX;
    } else {
      return false;
    }
    if (comma == std::string_view::npos) return true;
    rest.remove_prefix(comma + 1);
  }
}

// Splits "NAME//TRANSLIT//IGNORE" (also "NAME//TRANSLIT,IGNORE", any case,
// empty words allowed as iconv(1) allows them); false after a message for
// a word that is neither.
bool parse_encoding(const char *option, const char *arg, encoding_arg &enc) {
  const std::string_view text(arg);
  const size_t slashes = text.find("//");
  enc = {};
  enc.name.assign(text.substr(0, slashes));
  if (slashes == std::string_view::npos) return true;
  std::string_view rest = text.substr(slashes + 2);
  while (!rest.empty()) {
    const size_t end = rest.find_first_of("/,");
    const std::string word(rest.substr(0, end));
    if (strcasecmp(word.c_str(), "TRANSLIT") == 0) {
      enc.translit = true;
    } else if (strcasecmp(word.c_str(), "IGNORE") == 0) {
      enc.ignore = true;
    } else if (!word.empty()) {
      message("unknown suffix '%s' in %s '%s' (TRANSLIT or IGNORE)", word.c_str(), option, arg);
      return false;
    }
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  return true;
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

// The charset of the user's locale; the C and POSIX locales' ASCII counts
// as UTF-8, as modern tools treat it.
std::string locale_charset() {
  std::setlocale(LC_ALL, "");
  const char *codeset = nl_langinfo(CODESET);
  std::string name = codeset != nullptr ? codeset : "";
  std::setlocale(LC_ALL, "C");  // messages and number formats stay as they are
  if (name.empty() || name == "ANSI_X3.4-1968" || strcasecmp(name.c_str(), "ASCII") == 0 ||
      strcasecmp(name.c_str(), "US-ASCII") == 0) {
    return "UTF-8";
  }
  return name;
}

std::string spelling(const std::string &name);

// The full name of the long option `arg` ("--from", "--from-code=x") that
// getopt_long took for `val`; null when `arg` is not a long option.
const char *long_option_name(const char *arg, int val, const option *longs) {
  if (std::strncmp(arg, "--", 2) != 0) return nullptr;
  const std::string_view typed = std::string_view(arg + 2).substr(0, std::strcspn(arg + 2, "="));
  for (const option *o = longs; o->name != nullptr; ++o) {
    if (o->val == val && std::string_view(o->name).substr(0, typed.size()) == typed) return o->name;
  }
  return nullptr;
}

// The byte-order mark of a target (its module spelling), as it begins a
// file; empty for a target that has none. UTF-16 and UTF-32 are written
// big-endian.
std::string byte_order_mark(const std::string &to) {
  using namespace std::string_literals;
  if (to == "UTF-16LE") return "\xFF\xFE"s;
  if (to == "UTF-16BE" || to == "UTF-16" || to == "UCS-2BE") return "\xFE\xFF"s;
  if (to == "UTF-32LE") return "\xFF\xFE\0\0"s;
  if (to == "UTF-32BE" || to == "UTF-32") return "\0\0\xFE\xFF"s;
  if (to == "UTF-8") return "\xEF\xBB\xBF"s;
  return {};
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
      {"usage", no_argument, nullptr, kOptUsage},
      {"version", no_argument, nullptr, kOptVersion},
      {"illegal", required_argument, nullptr, kOptIllegal},
      {"unmappable", required_argument, nullptr, kOptUnmappable},
      {"restore-hex", required_argument, nullptr, kOptRestoreHex},
      {"module-dir", required_argument, nullptr, kOptModuleDir},
      {"progress", no_argument, nullptr, kOptProgress},
      {"buffer-size", required_argument, nullptr, kOptBufferSize},
      {"bom", no_argument, nullptr, kOptBom},
      {nullptr, 0, nullptr, 0},
  };
  opt.to.name = "ISO-2022-KR";
  bool from_given = false;
  bool to_given = false;
  bool bom = false;
  opterr = 0;
  int c;
  while ((c = getopt_long(argc, argv, ":f:t:o:clsV", long_options, nullptr)) != -1) {
    switch (c) {
      case 'f':
        if (!parse_encoding("-f", optarg, opt.from)) {
          usage_hint();
          return kExitTrouble;
        }
        from_given = true;
        break;
      case 't':
        if (!parse_encoding("-t", optarg, opt.to)) {
          usage_hint();
          return kExitTrouble;
        }
        to_given = true;
        break;
      case 'o':
        opt.output = optarg;
        break;
      case 'c':
        opt.drop = true;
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
      case kOptUsage:
        errno = 0;
        print_usage();
        return flush_stdout() ? kExitOk : kExitTrouble;
      case 'V':
      case kOptVersion:
        errno = 0;
        print_version();
        return flush_stdout() ? kExitOk : kExitTrouble;
      case kOptIllegal:
        if (!parse_word(optarg, kIllegalWords, opt.illegal)) {
          message("invalid --illegal action '%s' (fail, drop, replace or hex)", optarg);
          usage_hint();
          return kExitTrouble;
        }
        break;
      case kOptUnmappable:
        if (!parse_word(optarg, kUnmappableWords, opt.unmappable)) {
          message("invalid --unmappable action '%s' (replace, drop, hex, translit or fail)",
                  optarg);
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
      case kOptBom:
        bom = true;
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
        // A long option is named in full, as getopt_long's own message
        // names it, even when it was abbreviated or has a short form.
        if (const char *name = long_option_name(argv[optind - 1], optopt, long_options)) {
          message("option '--%s' requires an argument", name);
        } else if (optopt != 0 && optopt < 256) {
          message("option '-%c' requires an argument", optopt);
        } else {
          message("option '%s' requires an argument", argv[optind - 1]);
        }
        usage_hint();
        return kExitTrouble;
      default:
        // -? asks for help, as it does of iconv(1); getopt reports it as
        // an unknown option '?'.
        if (optopt == '?') {
          errno = 0;
          print_help();
          return flush_stdout() ? kExitOk : kExitTrouble;
        }
        if (optopt != 0 && optopt < 256) {
          message("invalid option '-%c'", optopt);
        } else {
          message("unrecognized option '%s'", argv[optind - 1]);
        }
        usage_hint();
        return kExitTrouble;
    }
  }
  if (!from_given) {
    opt.from.name = locale_charset();
    opt.from_locale = true;
  }
  // ISO-2022-KR to ISO-2022-KR is no conversion: text in it is read into
  // the user's own charset.
  if (!to_given && spelling(opt.from.name) == "ISO2022-KR") {
    opt.to.name = locale_charset();
    opt.to_locale = true;
  }
  if (bom) {
    opt.bom = byte_order_mark(spelling(opt.to.name));
    if (opt.bom.empty()) {
      message(
          "--bom: %s has no byte-order mark (the UTF-16, UTF-32 and UTF-8 encodings and "
          "UCS-2BE have one)",
          opt.to.name.c_str());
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
// What messages say about the input

// "D8 00": bytes as the user sees them in a hex dump; long runs are cut.
std::string hex_bytes(const char *p, size_t len) {
  constexpr size_t kMaxShown = 8;
  std::string text;
  for (size_t i = 0; i < len && i < kMaxShown; ++i) {
    char hex[4];
    std::snprintf(hex, sizeof hex, "%s%02X", i == 0 ? "" : " ", static_cast<unsigned char>(p[i]));
    text += hex;
  }
  if (len > kMaxShown) text += " ...";
  return text;
}

bool valid_utf8(const unsigned char *p, size_t len) {
  size_t i = 0;
  while (i < len) {
    const unsigned char b = p[i];
    size_t n = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 0;
    if (n == 0 || (n == 2 && b < 0xC2) || (n == 4 && b > 0xF4)) return false;
    if (i + n > len) return true;  // cut by the end of what was looked at
    for (size_t k = 1; k < n; ++k) {
      if ((p[i + k] & 0xC0) != 0x80) return false;
    }
    i += n;
  }
  return true;
}

// The module spelling of a name, or the name as typed.
std::string spelling(const std::string &name) {
  char buf[ICV_HOST_NAME_MAX + 1];
  if (icv_host_canonical_name(name.c_str(), buf, sizeof buf) != 0) return name;
  return buf;
}

// A guess at what the input really is, from its first bytes, when that is
// not what -f said: a byte-order mark of another encoding, UTF-8 read as
// UCS-2 or UTF-16, UTF-16 read as a byte encoding. Empty when nothing
// stands out.
std::string encoding_hint(const std::string &from, const std::string &head) {
  const std::string f = spelling(from);
  const bool sixteen = f == "UCS-2BE" || f.rfind("UTF-16", 0) == 0 || f.rfind("UCS-2", 0) == 0;
  // UTF-32 has zero bytes of its own everywhere: no guess from them.
  if (f.rfind("UTF-32", 0) == 0) return {};
  const auto *u = reinterpret_cast<const unsigned char *>(head.data());
  const size_t n = head.size();
  if (n >= 2 && u[0] == 0xFF && u[1] == 0xFE && f != "UTF-16LE" && f != "UTF-16") {
    return "the input begins with FF FE, the byte-order mark of UTF-16LE (try -f UTF-16LE)";
  }
  if (n >= 2 && u[0] == 0xFE && u[1] == 0xFF && !sixteen) {
    return "the input begins with FE FF, the byte-order mark of UTF-16BE (try -f UCS-2BE or -f "
           "UTF-16BE)";
  }
  if (n >= 3 && u[0] == 0xEF && u[1] == 0xBB && u[2] == 0xBF && f != "UTF-8") {
    return "the input begins with EF BB BF, the byte-order mark of UTF-8 (try -f UTF-8)";
  }
  if (n < 4) return {};
  size_t zero_even = 0;
  size_t zero_odd = 0;
  for (size_t i = 0; i < n; ++i) {
    if (u[i] == 0) ++(i % 2 == 0 ? zero_even : zero_odd);
  }
  if (sixteen && zero_even + zero_odd == 0 && valid_utf8(u, n)) {
    return "the input has no zero bytes and is valid UTF-8: it looks like UTF-8, not " + from +
           " (try -f UTF-8)";
  }
  if (!sixteen && zero_even + zero_odd >= n / 4) {
    return std::string("the input has a zero byte in every other place: it looks like ") +
           (zero_even >= zero_odd ? "UCS-2BE or UTF-16BE (try -f UCS-2BE)"
                                  : "UTF-16LE (try -f UTF-16LE)");
  }
  if (f == "UCS-2BE" && zero_odd > 2 * zero_even && zero_odd >= n / 4) {
    return "the input has its zero bytes in the odd places: it looks like little-endian UTF-16 "
           "(try -f UTF-16LE)";
  }
  return {};
}

// ---------------------------------------------------------------------------
// Counting the characters behind the module's count of bytes

// A conversion call reports how many bytes of its input belonged to
// characters the target lacks, not which ones, and a byte count is not a
// character count for UTF-8 or EUC-KR. A stretch whose call reported any
// is therefore given again to a second converter of the same pair (with
// everything it cannot convert dropped, so its output stays small), which
// starts afresh at the stretch and takes it in growing pieces; a piece
// that has such bytes is gone over again one character at a time (one
// more byte per call until the call converts), up to the last of them.
// Each call that then reports bytes is one character. The stretches start at character boundaries;
// a source whose reading depends on what came before the stretch (the
// shift state of ISO-2022-KR, a byte-order mark) may be read differently
// there, which shows as another byte total: then the count is given up and
// the message tells the bytes instead.
class char_counter {
 public:
  static constexpr uint64_t kUnknown = UINT64_MAX;

  explicit char_counter(const options &opt) : opt_(opt) {}
  ~char_counter() { icv_host_close(probe_); }
  char_counter(const char_counter &) = delete;
  char_counter &operator=(const char_counter &) = delete;

  // data[0, len) is what one conversion call consumed; expected the bytes
  // it reported, or kUnknown (the call ended with E2BIG).
  void count(const char *data, size_t len, uint64_t expected) {
    if (len == 0) return;
    uint64_t found = 0;
    if (!open() || !go_over(data, len, found)) {
      exact_ = false;
      found = expected != kUnknown ? expected : 0;
    } else if (expected != kUnknown && found != expected) {
      exact_ = false;
      found = expected;
    }
    bytes_ += found;
  }

  uint64_t chars() const { return chars_; }
  uint64_t bytes() const { return bytes_; }
  bool exact() const { return exact_; }

 private:
  static constexpr size_t kFirstPiece = 64;
  static constexpr size_t kMaxPiece = 4096;
  static constexpr size_t kMaxChar = 32;  // longer than any character of any source

  bool open() {
    if (probe_ != nullptr) return true;
    if (open_failed_) return false;
    const unsigned flags = ICV_ILLEGAL_DROP | ICV_NON_ID_DROP;
    probe_ = icv_host_open(spelling(opt_.to.name).c_str(), spelling(opt_.from.name).c_str(), flags,
                           opt_.module_dir);
    open_failed_ = probe_ == nullptr;
    scratch_.resize(kMaxPiece * 16 + 4096);
    return !open_failed_;
  }

  void reset() {
    char *o = scratch_.data();
    size_t oleft = scratch_.size();
    icv_host_convert(probe_, nullptr, nullptr, &o, &oleft);
  }

  // One call on p[0, n); the bytes consumed in `used`.
  size_t call(const char *p, size_t n, size_t &used, int &err) {
    const char *ip = p;
    size_t left = n;
    char *o = scratch_.data();
    size_t oleft = scratch_.size();
    const size_t r = icv_host_convert(probe_, &ip, &left, &o, &oleft);
    err = errno;
    used = n - left;
    return r;
  }

  // False when the probe cannot follow the stretch.
  bool go_over(const char *data, size_t len, uint64_t &found) {
    constexpr size_t failed = static_cast<size_t>(-1);
    reset();
    size_t pos = 0;
    size_t piece = kFirstPiece;
    while (pos < len) {
      const size_t n = std::min(piece, len - pos);
      size_t used = 0;
      int err = 0;
      size_t r = call(data + pos, n, used, err);
      if (r == failed) {
        if (err != EINVAL && err != E2BIG) return false;
        if (used == 0) {
          // The stretch ends in a character cut off: the end of the file,
          // where it was illegal input, which is not counted.
          if (n == len - pos && err == EINVAL) break;
          if (n == len - pos) return false;
          piece *= 2;
          continue;
        }
        // The whole characters of the piece, again, for their count.
        reset();
        const size_t whole = used;
        r = call(data + pos, whole, used, err);
        if (r == failed || used != whole) return false;
      }
      if (r == 0) {
        pos += used;
        piece = std::min(piece * 2, kMaxPiece);
        continue;
      }
      // The piece has such characters: one at a time from its start.
      reset();
      const size_t end = pos + used;
      uint64_t left_in_piece = r;
      while (pos < end && left_in_piece > 0) {
        size_t m = 1;
        for (;;) {
          const size_t r1 = call(data + pos, m, used, err);
          if (r1 != failed && used > 0) {
            if (r1 > 0) {
              ++chars_;
              found += r1;
              left_in_piece -= std::min<uint64_t>(r1, left_in_piece);
            }
            pos += used;
            break;
          }
          if (r1 != failed || err != EINVAL || used != 0 || m == kMaxChar || pos + m >= end) {
            return false;
          }
          ++m;
        }
      }
      if (left_in_piece != 0) return false;
      pos = end;
      reset();
      piece = kFirstPiece;
    }
    return true;
  }

  const options &opt_;
  icv_host_t *probe_ = nullptr;
  bool open_failed_ = false;
  std::vector<char> scratch_;
  uint64_t chars_ = 0;
  uint64_t bytes_ = 0;
  bool exact_ = true;
};

// ---------------------------------------------------------------------------
// Counting the characters written as "?" from the output

// Every target writes U+003F as its "?" and a character it lacks as one
// "?" (without --unmappable): the number of such characters is the number
// of "?" in the output less the number in the input. So the calls' own
// input and output are read, not converted again: a call is looked at
// when it reported bytes of such characters, when its report is lost
// (E2BIG), and right after one that reported some (a run of conjoining
// jamo waits across calls). Usable when nothing else writes a "?" (illegal
// input is not replaced, hex texts are not restored) and the source's "?"
// is one fixed unit (not ISO-2022-KR, whose reading depends on the shift
// state). In ISO-2022-KR output a "?" is a 3F outside SO ... SI; the state
// is followed across every call, and a U+000E of the input, written raw
// (a shift the module does not follow), ends the method for the rest of
// the stream (the caller goes on with char_counter).
class question_marks {
 public:
  // Whether the method applies to the pair and options.
  static bool usable(const options &opt, const std::string &source, const std::string &target) {
    if (opt.illegal_bits() == ICV_ILLEGAL_TO_CHARS || opt.restore != 0) return false;
    return unit_of(source).size != 0 && (target == "ISO2022-KR" || unit_of(target).size != 0);
  }

  question_marks(const std::string &source, const std::string &target)
      : source_(source), in_(unit_of(source)), out_(unit_of(target)),
        shifting_(target == "ISO2022-KR") {}

  // One call: what it consumed (at byte file_offset of its file) and what
  // it wrote. reported: its count of bytes, or -1 when lost.
  void call(const unsigned char *in, size_t in_len, uint64_t file_offset,
            const unsigned char *out, size_t out_len, size_t reported) {
    if (broken_) return;
    if (in_len != 0 && !order_seen_) {
      order_seen_ = true;
      // UTF-16 and UTF-32 take their byte order from a leading mark.
      if (in_.from_mark && file_offset == 0 && in_len >= 2 && in[0] == 0xFF && in[1] == 0xFE)
        in_.little = true;
    }
    if (shifting_ && in_len != 0 && count_units(in_, in, in_len, file_offset, 0x0E) != 0) {
      broken_ = true;
      return;
    }
    const bool look = reported != 0 || look_next_;
    look_next_ = reported != 0;
    if (reported != static_cast<size_t>(-1)) bytes_ += reported;
    if (look) {
      in_marks_ += count_units(in_, in, in_len, file_offset);
      out_marks_ += shifting_ ? count_shifted(out, out_len) : count_units(out_, out, out_len, out_at_);
    } else if (shifting_) {
      follow_shifts(out, out_len);
    }
    out_at_ += out_len;
  }

  // The flush's output: what a waiting run became.
  void flushed(const unsigned char *out, size_t out_len) {
    if (broken_) return;
    out_marks_ += shifting_ ? count_shifted(out, out_len) : count_units(out_, out, out_len, out_at_);
    out_at_ += out_len;
  }

  bool broken() const { return broken_; }
  uint64_t chars() const { return out_marks_ >= in_marks_ ? out_marks_ - in_marks_ : 0; }
  uint64_t bytes() const { return bytes_; }
  // The counts agree with the calls' reports.
  bool consistent() const {
    return out_marks_ >= in_marks_ && chars() <= bytes_ && (chars() == 0) == (bytes_ == 0);
  }

 private:
  struct unit {
    size_t size = 0;  // 0: not a fixed unit
    bool little = false;
    bool from_mark = false;
  };

  static unit unit_of(const std::string &name) {
    if (name == "UTF-8" || name == "EUC-KR" || name == "CP949") return {1, false, false};
    if (name == "UCS-2BE" || name == "UTF-16BE") return {2, false, false};
    if (name == "UTF-16LE") return {2, true, false};
    if (name == "UTF-16") return {2, false, true};
    if (name == "UTF-32BE") return {4, false, false};
    if (name == "UTF-32LE") return {4, true, false};
    if (name == "UTF-32") return {4, false, true};
    return {};
  }

  // The high bit of each lane of `Bytes` bytes of t that is 0.
  template <size_t Bytes>
  static uint64_t zero_lanes(uint64_t t) {
    constexpr uint64_t low = Bytes == 1   ? 0x7F7F7F7F7F7F7F7FULL
                             : Bytes == 2 ? 0x7FFF7FFF7FFF7FFFULL
                                          : 0x7FFFFFFF7FFFFFFFULL;
    return ~(((t & low) + low) | t | low);
  }

  // How many lanes such a mask marks (a multiply, not a popcount, which
  // the baseline instruction set lacks).
  template <size_t Bytes>
  static unsigned lanes_in(uint64_t mask) {
    constexpr uint64_t ones = Bytes == 1   ? 0x0101010101010101ULL
                              : Bytes == 2 ? 0x0001000100010001ULL
                                           : 0x0000000100000001ULL;
    return static_cast<unsigned>(((mask >> (8 * Bytes - 1)) * ones) >> (64 - 8 * Bytes));
  }

  template <size_t Bytes>
  static uint64_t count_lanes(const unsigned char *p, size_t n, uint64_t pattern) {
    uint64_t c = 0;
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
      uint64_t w;
      std::memcpy(&w, p + i, 8);
      c += lanes_in<Bytes>(zero_lanes<Bytes>(w ^ pattern));
    }
    for (; i + Bytes <= n; i += Bytes) {
      uint64_t w = 0;
      std::memcpy(&w, p + i, Bytes);
      uint64_t q = 0;
      std::memcpy(&q, &pattern, Bytes);
      c += w == q;
    }
    return c;
  }

  // The units of p[0, n) of the given value ("?" unless told), p at byte
  // `at` of its stream.
  static uint64_t count_units(const unit &u, const unsigned char *p, size_t n, uint64_t at,
                              unsigned char value = 0x3F) {
    const size_t skip = static_cast<size_t>((u.size - at % u.size) % u.size);
    if (n <= skip) return 0;
    p += skip;
    n -= skip;
    unsigned char bytes[8] = {};
    for (size_t k = 0; k < 8; k += u.size) bytes[u.little ? k : k + u.size - 1] = value;
    uint64_t pattern;
    std::memcpy(&pattern, bytes, 8);
    switch (u.size) {
      case 1: {
        // "?" is rare in most text: memchr skips to each.
        uint64_t c = 0;
        for (const unsigned char *q = p, *end = p + n;
             (q = static_cast<const unsigned char *>(std::memchr(q, value, static_cast<size_t>(end - q)))) != nullptr;
             ++q)
          ++c;
        return c;
      }
      case 2:
        return count_lanes<2>(p, n, pattern);
      default:
        return count_lanes<4>(p, n, pattern);
    }
  }

  // ISO-2022-KR output: the 3F bytes outside SO ... SI. Eight bytes at a
  // time: a word without 3F only moves the state to its last shift byte's.
  uint64_t count_shifted(const unsigned char *p, size_t n) {
    uint64_t c = 0;
    size_t i = 0;
#ifdef __SSE2__
    // Sixteen bytes at a time, one bit per byte.
    for (; i + 16 <= n; i += 16) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + i));
      const auto bits = [&v](char b) {
        return static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_set1_epi8(b))));
      };
      const uint32_t so = bits(0x0E);
      const uint32_t shifts = so | bits(0x0F);
      const uint32_t marks = bits(0x3F);
      if (marks == 0) {
        if (shifts != 0) shifted_ = (so >> (31 - __builtin_clz(shifts)) & 1) != 0;
        continue;
      }
      if (shifts == 0) {
        if (!shifted_) c += static_cast<uint64_t>(__builtin_popcount(marks));
        continue;
      }
      for (uint32_t m = marks; m != 0; m &= m - 1) {
        const uint32_t before = shifts & ((m & (~m + 1)) - 1);
        c += !(before != 0 ? (so >> (31 - __builtin_clz(before)) & 1) != 0 : shifted_);
      }
      shifted_ = (so >> (31 - __builtin_clz(shifts)) & 1) != 0;
    }
#endif
    for (; i + 8 <= n; i += 8) {
      uint64_t w;
      std::memcpy(&w, p + i, 8);
      const uint64_t so = zero_lanes<1>(w ^ 0x0E0E0E0E0E0E0E0EULL);
      const uint64_t si = zero_lanes<1>(w ^ 0x0F0F0F0F0F0F0F0FULL);
      const uint64_t marks = zero_lanes<1>(w ^ 0x3F3F3F3F3F3F3F3FULL);
      if (marks == 0) {
        if ((so | si) != 0) {
          // The bit of the word's last byte that is a shift byte.
          const uint64_t last = std::endian::native == std::endian::little
                                    ? uint64_t{1} << (63 - __builtin_clzll(so | si))
                                    : uint64_t{1} << __builtin_ctzll(so | si);
          shifted_ = (so & last) != 0;
        }
      } else if ((so | si) == 0) {
        if (!shifted_) c += lanes_in<1>(marks);
      } else if constexpr (std::endian::native == std::endian::little) {
        // Each 3F is in the state of the last shift byte before it in the
        // word, else in the state the word began in.
        const uint64_t shifts = so | si;
        for (uint64_t m = marks; m != 0; m &= m - 1) {
          const uint64_t before = shifts & ((m & (~m + 1)) - 1);
          const bool in_so =
              before != 0 ? (so & (uint64_t{1} << (63 - __builtin_clzll(before)))) != 0 : shifted_;
          c += !in_so;
        }
        shifted_ = (so & (uint64_t{1} << (63 - __builtin_clzll(shifts)))) != 0;
      } else {
        for (size_t k = i; k < i + 8; ++k) c += step(p[k]);
      }
    }
    for (; i < n; ++i) c += step(p[i]);
    return c;
  }

  unsigned step(unsigned char b) {
    if (b == 0x0E) {
      shifted_ = true;
    } else if (b == 0x0F) {
      shifted_ = false;
    } else {
      return !shifted_ && b == 0x3F;
    }
    return 0;
  }

  // The shift state after p[0, n): its last shift byte's.
  void follow_shifts(const unsigned char *p, size_t n) {
    const void *si = memrchr(p, 0x0F, n);
    const size_t from = si != nullptr ? static_cast<size_t>(static_cast<const unsigned char *>(si) - p) : 0;
    if (memrchr(p + from, 0x0E, n - from) != nullptr) {
      shifted_ = true;
    } else if (si != nullptr) {
      shifted_ = false;
    }
  }

  std::string source_;
  unit in_;
  unit out_;
  bool shifting_;
  bool shifted_ = false;
  bool order_seen_ = false;
  bool look_next_ = false;
  bool broken_ = false;
  uint64_t out_at_ = 0;
  uint64_t in_marks_ = 0;
  uint64_t out_marks_ = 0;
  uint64_t bytes_ = 0;
};

// ---------------------------------------------------------------------------
// Characters of the input, for messages that name one

// Counts the characters of what the converter consumed, stretch by
// stretch, as the source's reader sees them: byte-order marks and
// signatures, designators and shift bytes are none; an illegal unit counts
// as one. Stretches end where characters do. Also reads the code point of
// one character of a Unicode source.
class char_tally {
 public:
  explicit char_tally(const std::string &source) : source_(source) {}

  void add(const unsigned char *p, size_t n) {
    if (n == 0) return;
    if (source_ == "UTF-8") {
      for (size_t i = 0; i < n; ++i) {
        if ((p[i] & 0xC0) == 0x80) continue;
        if (p[i] == 0xEF && i + 2 < n && p[i + 1] == 0xBB && p[i + 2] == 0xBF) {
          i += 2;
          continue;
        }
        ++total_;
      }
    } else if (source_ == "UCS-2BE" || source_.rfind("UTF-16", 0) == 0) {
      if (!order_known_) {
        order_known_ = true;
        little_ = source_ == "UTF-16LE" || (source_ == "UTF-16" && n >= 2 && p[0] == 0xFF &&
                                            p[1] == 0xFE);
      }
      for (size_t i = 0; i + 1 < n; i += 2) {
        const uint32_t u = unit(p + i);
        if (u != 0xFEFF && (source_ == "UCS-2BE" || u < 0xDC00 || u > 0xDFFF)) ++total_;
      }
    } else if (source_ == "EUC-KR") {
      for (size_t i = 0; i < n; ++i, ++total_)
        if (p[i] >= 0xA1 && p[i] <= 0xFE && i + 1 < n && p[i + 1] >= 0xA1 && p[i + 1] <= 0xFE) ++i;
    } else if (source_ == "ISO2022-KR") {
      for (size_t i = 0; i < n; ++i) {
        if (p[i] == 0x1B && i + 3 < n && p[i + 1] == 0x24 && p[i + 2] == 0x29 && p[i + 3] == 0x43) {
          i += 3;
        } else if (p[i] == 0x0E || p[i] == 0x0F) {
          shifted_ = p[i] == 0x0E;
        } else {
          if (shifted_ && p[i] >= 0x21 && p[i] <= 0x7E && i + 1 < n && p[i + 1] >= 0x21 &&
              p[i + 1] <= 0x7E)
            ++i;
          ++total_;
        }
      }
    } else {
      total_ += n;  // one byte, one character: the best guess for others
    }
  }

  uint64_t total() const { return total_; }

  // The code point of the character p[0, n) of a Unicode source.
  std::optional<uint32_t> code_point(const unsigned char *p, size_t n) const {
    if (source_ == "UTF-8") {
      if (n == 1 && p[0] < 0x80) return p[0];
      if (n < 2 || n > 4) return std::nullopt;
      uint32_t u = p[0] & (0x7Fu >> n);
      for (size_t i = 1; i < n; ++i) u = (u << 6) | (p[i] & 0x3Fu);
      return u;
    }
    if (source_ == "UCS-2BE" || source_.rfind("UTF-16", 0) == 0) {
      if (n == 2) return unit(p);
      if (n == 4) return 0x10000 + ((unit(p) - 0xD800) << 10) + (unit(p + 2) - 0xDC00);
    }
    return std::nullopt;
  }

 private:
  uint32_t unit(const unsigned char *p) const {
    return little_ ? (uint32_t{p[1]} << 8) | p[0] : (uint32_t{p[0]} << 8) | p[1];
  }

  std::string source_;
  uint64_t total_ = 0;
  bool order_known_ = false;
  bool little_ = false;
  bool shifted_ = false;
};

// ---------------------------------------------------------------------------
// Conversion

// How much of a buffer that the file goes on after ends at a character
// boundary, as far as the source's byte structure tells: a call that ends
// on a cut character fails with EINVAL and loses its count of bytes
// without identical target, so each call is given whole characters where
// that is cheap to see. 0 when nothing is known.
size_t whole_prefix(const std::string &source, const char *data, size_t len) {
  const auto *u = reinterpret_cast<const unsigned char *>(data);
  if (source == "UTF-8") {
    size_t k = len;
    while (k > 0 && len - k < 4 && (u[k - 1] & 0xC0) == 0x80) --k;
    if (k == 0) return 0;
    const unsigned char b = u[k - 1];
    const size_t n = b < 0x80           ? 1
                     : (b >> 5) == 0x6  ? 2
                     : (b >> 4) == 0xE  ? 3
                     : (b >> 3) == 0x1E ? 4
                                        : 0;
    if (n == 0) return 0;
    return k - 1 + n <= len ? len : k - 1;
  }
  if (source.rfind("UCS-2", 0) == 0 || source.rfind("UTF-16", 0) == 0) {
    size_t even = len & ~size_t{1};
    if (even >= 2 && source.rfind("UTF-16", 0) == 0) {
      const bool le = source == "UTF-16LE";
      const unsigned char hi = le ? u[even - 1] : u[even - 2];
      if (hi >= 0xD8 && hi <= 0xDB) even -= 2;  // a high surrogate waits for its pair
    }
    return even;
  }
  if (source.rfind("UTF-32", 0) == 0) return len & ~size_t{3};
  if (source == "EUC-KR") {
    size_t run = 0;
    while (run < len && u[len - 1 - run] >= 0x80) ++run;
    return run % 2 == 0 ? len : len - 1;
  }
  return 0;
}

enum file_status : int {
  kFileOk,
  kFileSkipped,  // could not be opened or read; the others go on
  kFileStopped,  // the input could not be converted (exit status 1)
  kFileTrouble,  // output or setup (exit status 2)
};

class converter {
 public:
  converter(icv_host_t *h, const options &opt, icvconv::output_file &out)
      : h_(h),
        opt_(opt),
        out_(out),
        in_(opt.buffer_size),
        outbuf_(std::max(opt.buffer_size * kOutputFactor, kMinOutputSize)),
        counter_(opt),
        count_chars_(!opt.silent && opt.unmappable_bits() == 0),
        source_(spelling(opt.from.name)),
        tally_(source_),
        strict_(opt.unmappable_bits() == ICV_NON_ID_FAIL) {
    const std::string target = spelling(opt.to.name);
    if (count_chars_ && question_marks::usable(opt, source_, target)) marks_.emplace(source_, target);
  }

  file_status convert_file(const char *file) {
    const bool is_stdin = std::strcmp(file, "-") == 0;
    const std::string name = is_stdin ? "standard input" : file;
    int fd = STDIN_FILENO;
    if (!is_stdin) {
      fd = ::open(file, O_RDONLY | O_CLOEXEC);
      if (fd < 0) {
        message("cannot open %s: %s", file, std::strerror(errno));
        return kFileSkipped;
      }
    }
    const file_status status = convert_fd(fd, name);
    if (!is_stdin) close(fd);
    return status;
  }

  // Writes what the end of the output needs (pending codes, the return to
  // the initial shift state), also after a conversion that failed.
  file_status finish() {
    for (;;) {
      char *o = outbuf_.data() + out_len_;
      size_t oleft = outbuf_.size() - out_len_;
      char *const o_before = o;
      const size_t r = icv_host_convert(h_, nullptr, nullptr, &o, &oleft);
      const int err = errno;
      out_len_ = static_cast<size_t>(o - outbuf_.data());
      if (marks_) {
        marks_->flushed(reinterpret_cast<const unsigned char *>(o_before),
                        static_cast<size_t>(o - o_before));
      }
      if (r != static_cast<size_t>(-1)) break;
      if (err != E2BIG || out_len_ == 0) {
        message("cannot end the output in its initial state: %s", std::strerror(err));
        return kFileStopped;
      }
      if (!drain()) return kFileTrouble;
    }
    return drain() ? kFileOk : kFileTrouble;
  }

  // What the warning about characters written as "?" says.
  struct lacking_count {
    bool any = false;    // some were
    bool exact = true;   // chars is their number; else bytes is all that is known
    uint64_t chars = 0;
    uint64_t bytes = 0;
  };
  lacking_count lacking_summary() const {
    lacking_count l;
    l.chars = counter_.chars();
    l.bytes = counter_.bytes();
    l.exact = counter_.exact();
    if (marks_) {
      l.chars += marks_->chars();
      l.bytes += marks_->bytes();
      l.exact = l.exact && marks_->consistent();
    }
    l.any = l.bytes != 0 || l.chars != 0;
    return l;
  }

  // Once, after a message about the input: what the input may really be.
  void hint() {
    if (hinted_) return;
    hinted_ = true;
    const std::string h = encoding_hint(opt_.from.name, head_);
    if (!h.empty()) message("hint: %s", h.c_str());
  }

 private:
  static constexpr size_t kHeadSize = 4096;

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
        if (head_.size() < kHeadSize) {
          head_.append(in_.data() + have_,
                       std::min(static_cast<size_t>(n), kHeadSize - head_.size()));
        }
        have_ += static_cast<size_t>(n);
        g_progress.add(static_cast<uint64_t>(n));
      }
    }
    return true;
  }

  // Tells the converter whether its input ends where the file does: a
  // character cut off there is then illegal input, for the --illegal action
  // to decide on, not the start of one that the next buffer completes.
  bool input_ends(bool ends) {
    if (ends == input_ends_) return true;
    int flags = 0;
    if (icv_host_ctl(h_, ICV_HOST_CTL_GET_FLAGS, &flags) != 0) return false;
    const unsigned bits = static_cast<unsigned>(flags);
    flags = static_cast<int>(ends ? bits | ICV_CUT_ILLEGAL : bits & ~ICV_CUT_ILLEGAL);
    if (icv_host_ctl(h_, ICV_HOST_CTL_SET_FLAGS, &flags) != 0) return false;
    input_ends_ = ends;
    return true;
  }

  // What one probe call showed: the bytes it was given, its result, errno
  // and the bytes it used.
  struct probe_call {
    size_t given;
    size_t result;
    int err;
    size_t used;
  };

  // Takes the converter on from p one unit at a time: each call gets the
  // next m bytes of p[0, left) (m grows while they cut a character, up to
  // `longest`), and `stops` says whether the call shows what is looked for
  // (it is given the call and its offset); a call that consumes units
  // without showing it moves on past them. Returns the offset of the call
  // it stopped at, or of the first unit that does not go through.
  template <class Stops>
  size_t probe(const char *p, size_t left, size_t longest, Stops stops) {
    char scratch[256];
    size_t pos = 0;
    size_t m = 1;
    while (pos + m <= left && m <= longest) {
      const char *ip = p + pos;
      size_t il = m;
      char *o = scratch;
      size_t oleft = sizeof scratch;
      const size_t r = icv_host_convert(h_, &ip, &il, &o, &oleft);
      const probe_call c{m, r, errno, m - il};
      if (stops(c, pos)) break;
      if (r == static_cast<size_t>(-1) && c.err == EINVAL && c.used == 0) {
        ++m;
        continue;
      }
      if (c.used == 0) break;
      pos += c.used;
      m = 1;
    }
    return pos;
  }

  // Where the character that the end of p[0, left) cuts off begins: the
  // call that fails with EINVAL stops before the designator and shift
  // bytes that a reader of ISO-2022-KR takes along with the character.
  // Units before it are consumed one by one; the last byte is never given,
  // so the cut character is never completed.
  size_t locate_cut(const char *p, size_t left) {
    if (left == 0) return 0;
    return probe(p, left - 1, left, [](const probe_call &, size_t) { return false; });
  }

  // With --unmappable=fail, whether the call that failed with EILSEQ at p
  // stopped at a character the target lacks: it is converted once more,
  // with such characters dropped, a byte more at a time until it goes
  // through (it is then one of them: its offset from p and its length) or
  // fails as illegal input. The converter is not used for converting after
  // this.
  std::optional<std::pair<size_t, size_t>> locate_lacking(const char *p, size_t left) {
    int flags = 0;
    if (icv_host_ctl(h_, ICV_HOST_CTL_GET_FLAGS, &flags) != 0) return std::nullopt;
    const int saved = flags;
    flags = static_cast<int>((static_cast<unsigned>(flags) & ~(ICV_NON_ID_FAIL | ICV_CUT_ILLEGAL)) |
                             ICV_NON_ID_DROP);
    if (icv_host_ctl(h_, ICV_HOST_CTL_SET_FLAGS, &flags) != 0) return std::nullopt;
    std::optional<std::pair<size_t, size_t>> found;
    probe(p, left, 32, [&](const probe_call &c, size_t pos) {
      if (c.result != static_cast<size_t>(-1) && c.result != 0) {
        // Designators and shift bytes may come before the dropped character.
        const size_t len = std::min(c.result, c.used);
        found = {pos + c.used - len, len};
        return true;
      }
      // Units went through before a failure: nothing there was lacking.
      return c.result == static_cast<size_t>(-1) && c.used != 0;
    });
    flags = saved;
    icv_host_ctl(h_, ICV_HOST_CTL_SET_FLAGS, &flags);
    return found;
  }

  // The message for a character the target lacks, at p + off (len bytes),
  // in a file where the call that stopped there began at byte `at`.
  void report_lacking(const char *p, size_t off, size_t len, uint64_t at,
                      const std::string &name) {
    const unsigned long long byte = at + off;
    const unsigned long long chars = tally_.total();
    const auto u = tally_.code_point(reinterpret_cast<const unsigned char *>(p + off), len);
    if (u.has_value()) {
      message("cannot convert U+%04X at byte %llu (character %llu) of %s: %s lacks it",
              static_cast<unsigned>(*u), byte, chars, name.c_str(), opt_.to.name.c_str());
    } else {
      message("cannot convert the character %s at byte %llu (character %llu) of %s: %s lacks it",
              hex_bytes(p + off, len).c_str(), byte, chars, name.c_str(), opt_.to.name.c_str());
    }
  }

  // Where the fault is in p[0, left), where a conversion call failed with
  // EILSEQ: the call put *in back at the start of what it was reading,
  // which in ISO-2022-KR may be a designator and a shift byte before the
  // bad code. The converter is taken on one byte more at a time from there
  // (it is at the right state, and it is not used for converting after an
  // error): units without fault are consumed, and the call that fails
  // again shows the bytes at fault.
  std::pair<size_t, size_t> locate_illegal(const char *p, size_t left) {
    std::optional<std::pair<size_t, size_t>> fault;
    probe(p, left, 32, [&](const probe_call &c, size_t pos) {
      if (c.result != static_cast<size_t>(-1) || c.err != EILSEQ) return false;
      fault = {pos + c.used, c.given - c.used};
      return true;
    });
    if (!fault) return {0, std::min<size_t>(left, 2)};
    return *fault;
  }

  file_status convert_fd(int fd, const std::string &name) {
    uint64_t base = 0;  // offset in the file of in_[0]
    bool eof = false;
    have_ = 0;
    for (;;) {
      if (!fill(fd, name, eof)) return kFileSkipped;
      if (have_ == 0) return kFileOk;
      if (!input_ends(eof)) {
        message("cannot tell the converter that %s ends: %s", name.c_str(),
                icv_host_last_error());
        return kFileTrouble;
      }
      const char *p = in_.data();
      size_t left = have_;
      if (!eof) {
        const size_t whole = whole_prefix(source_, in_.data(), have_);
        if (whole != 0) left = whole;
      }
      bool limited = left != have_;
      while (left > 0) {
        char *o = outbuf_.data() + out_len_;
        char *const o_before = o;
        size_t oleft = outbuf_.size() - out_len_;
        const char *const p_before = p;
        const size_t r = icv_host_convert(h_, &p, &left, &o, &oleft);
        const int err = errno;
        const bool wrote = o != outbuf_.data() + out_len_;
        out_len_ = static_cast<size_t>(o - outbuf_.data());
        const size_t used = static_cast<size_t>(p - p_before);
        const uint64_t at = base + static_cast<uint64_t>(p - in_.data());
        if (strict_) tally_.add(reinterpret_cast<const unsigned char *>(p_before), used);
        // Characters written as "?": from what the call read and wrote,
        // else by converting its stretch again.
        auto count = [&](size_t reported) {
          if (!count_chars_) return;
          if (marks_ && !marks_->broken()) {
            marks_->call(reinterpret_cast<const unsigned char *>(p_before), used,
                         base + static_cast<uint64_t>(p_before - in_.data()),
                         reinterpret_cast<const unsigned char *>(o_before),
                         static_cast<size_t>(o - o_before), reported);
            if (!marks_->broken()) return;
          }
          if (reported != 0) {
            counter_.count(p_before, used,
                           reported == static_cast<size_t>(-1) ? char_counter::kUnknown : reported);
          }
        };
        if (r != static_cast<size_t>(-1)) {
          count(r);
          if (left != 0 && used == 0 && !wrote) {
            message("conversion stopped without error at byte %llu of %s",
                    static_cast<unsigned long long>(at), name.c_str());
            return kFileStopped;
          }
          continue;
        }
        if (err == E2BIG) {
          // The call's count is lost.
          count(static_cast<size_t>(-1));
          if (out_len_ == 0) {
            message("output of one character at byte %llu of %s exceeds the output buffer",
                    static_cast<unsigned long long>(at), name.c_str());
            return kFileStopped;
          }
          if (!drain()) return kFileTrouble;
          continue;
        }
        count(static_cast<size_t>(-1));
        // The converter is not used for converting after this: what follows
        // probes where the fault is, a piece of input at a time.
        input_ends(false);
        if (err == EINVAL) {
          if (eof) {
            const size_t off = locate_cut(p, left);
            message(
                "incomplete character at end of %s: %s at byte %llu begins a character of %s "
                "that the file cuts off",
                name.c_str(), hex_bytes(p + off, left - off).c_str(),
                static_cast<unsigned long long>(at + off), opt_.from.name.c_str());
            hint();
            return kFileStopped;
          }
          if (p == in_.data() && limited) {
            left = have_;  // the guess at the boundary was wrong: all of it
            limited = false;
            continue;
          }
          if (p == in_.data()) {
            message("incomplete character at byte %llu of %s longer than the input buffer",
                    static_cast<unsigned long long>(at), name.c_str());
            return kFileStopped;
          }
          break;  // the cut character goes to the next buffer
        }
        if (err == EILSEQ) {
          if (strict_) {
            if (const auto lacking = locate_lacking(p, left)) {
              report_lacking(p, lacking->first, lacking->second, at, name);
              return kFileStopped;
            }
          }
          const auto [off, len] = locate_illegal(p, left);
          message("illegal input sequence at byte %llu of %s: %s is not valid %s",
                  static_cast<unsigned long long>(at + off), name.c_str(),
                  hex_bytes(p + off, len).c_str(), opt_.from.name.c_str());
          hint();
        } else {
          message("conversion failed at byte %llu of %s: %s", static_cast<unsigned long long>(at),
                  name.c_str(), std::strerror(err));
        }
        return kFileStopped;
      }
      if (!drain()) return kFileTrouble;
      const size_t consumed = static_cast<size_t>(p - in_.data());
      have_ -= consumed;
      std::memmove(in_.data(), p, have_);
      base += consumed;
      if (eof && have_ == 0) return kFileOk;
    }
  }

  icv_host_t *h_;
  const options &opt_;
  icvconv::output_file &out_;
  std::vector<char> in_;
  std::vector<char> outbuf_;
  size_t have_ = 0;
  size_t out_len_ = 0;
  char_counter counter_;
  std::optional<question_marks> marks_;  // when "?" can be counted from the output
  bool count_chars_;
  std::string source_;  // the module spelling of the source encoding
  std::string head_;    // the first bytes of the input, for hints
  bool hinted_ = false;
  char_tally tally_;       // characters consumed, for --unmappable=fail's message
  bool strict_;            // --unmappable=fail
  bool input_ends_ = false;  // ICV_CUT_ILLEGAL is set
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

// The conversions there are, for a message: "A -> B, C -> D".
extern "C" int collect_conversion(const char *from, const char *to, const char *, void *ctx) {
  auto *text = static_cast<std::string *>(ctx);
  if (!text->empty()) *text += ", ";
  *text += from;
  *text += " -> ";
  *text += to;
  return 0;
}

// A pair without a module, in the user's words, and what there is instead.
void no_module_message(const options &opt, const std::string &host_says) {
  if (opt.from_locale) {
    message("no conversion from %s (the charset of the locale; -f names another) to %s",
            opt.from.name.c_str(), opt.to.name.c_str());
  } else if (opt.to_locale) {
    message("no conversion from %s to %s (the charset of the locale; -t names another)",
            opt.from.name.c_str(), opt.to.name.c_str());
  } else {
    message("no conversion from %s to %s", opt.from.name.c_str(), opt.to.name.c_str());
  }
  std::string available;
  const int n = icv_host_list(opt.module_dir, collect_conversion, &available);
  if (n > 0) {
    message("the conversions there are: %s", available.c_str());
  } else {
    message("%s", host_says.c_str());
  }
}

// What the loader would find at a transliteration library's path: the
// modules check it the same way, and use it only when it can be mapped whole.
enum class translit_library { usable, missing, unusable };

translit_library translit_library_state(const std::string &path) {
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return errno == ENOENT ? translit_library::missing : translit_library::unusable;
  const bool whole = static_cast<bool>(icv::check_elf_file(
      fd, icv::mapped_elf_machine(reinterpret_cast<const void *>(&translit_library_state))));
  close(fd);
  return whole ? translit_library::usable : translit_library::unusable;
}

// Where the module of h looks for the transliteration library after the
// fixed path: beside its own file, when the module was loaded by an
// absolute path (as the module's engine does it); empty otherwise.
std::string translit_beside_module(const icv_host_t *h) {
  const std::string module = icv_host_module_path(h);
  if (module.empty() || module.front() != '/') return {};
  return module.substr(0, module.rfind('/')) + "/" ICV_TRANSLIT_MODULE_SUBDIR "/" +
         ICV_TRANSLIT_LIB_NAME;
}

// A pipe at fd holds 1 MiB instead of 64 KiB where the system allows it:
// the programs on either side then take turns once per megabyte, not once
// per 64 KiB read or written. A failure changes nothing.
void widen_pipe(int fd) {
  struct stat sb {};
  if (fstat(fd, &sb) != 0 || !S_ISFIFO(sb.st_mode)) return;
  const int saved = errno;
  if (fcntl(fd, F_GETPIPE_SZ) < (1 << 20)) fcntl(fd, F_SETPIPE_SZ, 1 << 20);
  errno = saved;
}

int run(const options &opt) {
  if (opt.list) return list_conversions(opt);

  const unsigned flags = opt.flags();
  icv_host_t *h = icv_host_open(spelling(opt.to.name).c_str(), spelling(opt.from.name).c_str(),
                                flags, opt.module_dir);
  if (h == nullptr) {
    const int err = errno;
    const std::string host_says = icv_host_last_error();
    if (err == ENOENT) {
      no_module_message(opt, host_says);
    } else {
      message("%s", host_says.c_str());
    }
    return kExitTrouble;
  }
  const bool translit = (flags & ICV_NON_ID_TRANSLIT) != 0;
  const std::string beside = translit ? translit_beside_module(h) : std::string();
  // The fixed path, else the library beside the module; "no usable" when
  // a file at either is not one the loader can map.
  translit_library lib =
      translit ? translit_library_state(ICV_HOST_TRANSLIT_LIB_PATH) : translit_library::usable;
  if (lib != translit_library::usable && !beside.empty()) {
    const translit_library there = translit_library_state(beside);
    if (there != translit_library::missing) lib = there;
  }
  const bool translit_missing = lib != translit_library::usable;
  if (translit_missing && !opt.silent) {
    const std::string where = std::string(ICV_HOST_TRANSLIT_LIB_PATH) +
                              (beside.empty() ? std::string() : " or " + beside);
    message(
        "warning: %s transliteration library at %s: characters that %s lacks are written "
        "as \"?\"",
        lib == translit_library::missing ? "no" : "no usable", where.c_str(), opt.to.name.c_str());
  }

  icvconv::output_file out(report_line);
  if (!out.open(opt.output)) {
    icv_host_close(h);
    return kExitTrouble;
  }
  // The mark begins the output whatever follows, as Python's encoders write
  // it for empty text too.
  if (!opt.bom.empty() && !out.write(opt.bom.data(), opt.bom.size())) {
    out.finish(false);
    icv_host_close(h);
    return kExitTrouble;
  }
  widen_pipe(STDIN_FILENO);
  widen_pipe(STDOUT_FILENO);
  const bool terminal = isatty(STDERR_FILENO) != 0;
  g_progress.start(opt.progress, !opt.silent && terminal, terminal, total_input_size(opt.files));

  int status = kExitOk;
  bool skipped = false;
  {
    converter conv(h, opt, out);
    file_status fs = kFileOk;
    for (const char *file : opt.files) {
      fs = conv.convert_file(file);
      if (fs == kFileSkipped) {
        skipped = true;
        fs = kFileOk;
        continue;
      }
      if (fs != kFileOk) break;
    }
    const file_status end = conv.finish();
    if (fs == kFileOk) fs = end;
    status = fs == kFileOk        ? (skipped ? kExitConversion : kExitOk)
             : fs == kFileStopped ? kExitConversion
                                  : kExitTrouble;
    // Characters written as "?" without the user asking for it.
    const converter::lacking_count cc = conv.lacking_summary();
    if (fs == kFileOk && !opt.silent && opt.unmappable_bits() == 0 && cc.any) {
      if (cc.exact) {
        const unsigned long long n = cc.chars;
        message("warning: %llu %s that %s lacks %s written as \"?\"", n,
                n == 1 ? "character" : "characters", opt.to.name.c_str(), n == 1 ? "was" : "were");
      } else {
        message("warning: characters that %s lacks were written as \"?\" (%llu bytes of input)",
                opt.to.name.c_str(), static_cast<unsigned long long>(cc.bytes));
      }
      conv.hint();
    }
  }
  g_progress.finish();
  // A missing input leaves the conversion incomplete: a target file is
  // left as it was.
  if (!out.finish(status == kExitOk)) status = kExitTrouble;
  icv_host_close(h);
  return status;
}

}  // namespace

int main(int argc, char **argv) {
  if (!drop_privilege()) {
    message("cannot give up the rights of a set-user-ID or set-group-ID program: %s",
            std::strerror(errno));
    return kExitTrouble;
  }
  if (!occupy_closed_standard_descriptors()) {
    message("cannot open /dev/null: %s", std::strerror(errno));
    return kExitTrouble;
  }
  icvconv::install_cleanup_handlers();
  options opt;
  if (const int status = parse_options(argc, argv, opt); status >= 0) return status;
  return run(opt);
}
