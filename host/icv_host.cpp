// SPDX-License-Identifier: MIT
// The host library: module search, loading and the pass-through of the
// conversion calls. No C++ exception leaves this file: every entry point
// catches what the standard library may throw and reports ENOMEM.
#include "icv/icv_host.h"

#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include "elf_file_check.hpp"
#include "icv/icv_module.h"

#ifndef ICV_DEFAULT_MODULE_DIR
#error "ICV_DEFAULT_MODULE_DIR must name the installed module directory"
#endif
#ifndef ICV_LIBDIR_TO_MODULE_DIR
#error "ICV_LIBDIR_TO_MODULE_DIR must give the module directory relative to the library's"
#endif

static_assert(ICV_HOST_CTL_GET_FLAGS == ICVCTL_GET_FLAGS);
static_assert(ICV_HOST_CTL_GET_DROP == ICVCTL_GET_DROP);
static_assert(ICV_HOST_CTL_GET_TRANSLIT == ICVCTL_GET_TRANSLIT);
static_assert(ICV_HOST_CTL_SET_FLAGS == ICVCTL_SET_FLAGS);
static_assert(ICV_HOST_CTL_SET_DROP == ICVCTL_SET_DROP);
static_assert(ICV_HOST_CTL_SET_TRANSLIT == ICVCTL_SET_TRANSLIT);
static_assert(ICV_HOST_CTL_GET_QUERY_FLAG == ICVCTL_GET_QUERY_FLAG);

// The flag names of the host header are the modules' bits under its own names.
static_assert(ICV_NUL_SKIP == GENERIC_NUL_SKIP);
static_assert(ICV_ILLEGAL_TO_CHARS == GENERIC_ILLEGAL_TO_CHARS);
static_assert(ICV_ILLEGAL_DROP == GENERIC_ILLEGAL_DROP);
static_assert(ICV_ILLEGAL_TO_HEX == GENERIC_ILLEGAL_TO_HEX);
static_assert(ICV_ILLEGAL_FROM_HEX == GENERIC_ILLEGAL_FROM_HEX);
static_assert(ICV_NON_ID_DROP == GENERIC_NON_ID_DROP);
static_assert(ICV_NON_ID_TO_HEX == GENERIC_NON_ID_TO_HEX);
static_assert(ICV_NON_ID_FROM_HEX == GENERIC_NON_ID_FROM_HEX);
static_assert(ICV_NON_ID_TRANSLIT == GENERIC_NON_ID_TRANSLIT);
static_assert(ICV_NON_ID_FAIL == GENERIC_NON_ID_FAIL);
static_assert(ICV_CUT_ILLEGAL == GENERIC_CUT_ILLEGAL);
static_assert(ICV_DROP_MASK == GENERIC_DROP_MASK);
static_assert(ICV_TO_HEX_MASK == GENERIC_TO_HEX_MASK);
static_assert(ICV_FROM_HEX_MASK == GENERIC_FROM_HEX_MASK);
static_assert(std::string_view(ICV_HOST_TRANSLIT_LIB_PATH) ==
              std::string_view(GENERIC_TRANSLIT_LIB_PATH));

namespace {

using open_fn = void *(*)(const void *);
using open_attr_fn = void *(*)(int, const void *);
using iconv_fn = size_t (*)(void *, const char **, size_t *, char **, size_t *);
using close_fn = void (*)(void *);
using iconvctl_fn = int (*)(void *, int, void *);
using iconvstr_fn = size_t (*)(const char *, size_t *, char *, size_t *, int);

constexpr const char *kPathVariable = "ICV_MODULE_PATH";
constexpr const char *kModuleSuffix = ".so";

// ---------------------------------------------------------------------------
// Per-thread error text

thread_local char t_error[1024];

void clear_error() {
  t_error[0] = '\0';
}

[[gnu::format(printf, 1, 2)]] void set_error(const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(t_error, sizeof t_error, fmt, ap);
  va_end(ap);
}

// Sets errno and the message together; errno is set last so that nothing
// in between can change it.
#define ICV_FAIL(err, ...)  \
  do {                      \
    set_error(__VA_ARGS__); \
    errno = (err);          \
  } while (0)

// Keeps errno across cleanup calls (dlclose, closedir) that may change it.
class errno_keeper {
 public:
  errno_keeper() : saved_(errno) {}
  ~errno_keeper() { errno = saved_; }
  errno_keeper(const errno_keeper &) = delete;
  errno_keeper &operator=(const errno_keeper &) = delete;

 private:
  int saved_;
};

// ---------------------------------------------------------------------------
// Flag words

struct flag_name {
  unsigned bit;
  const char *name;
};

// The policies of one kind of input, in the order a module follows them.
constexpr flag_name kIllegalPolicies[] = {{ICV_ILLEGAL_DROP, "ICV_ILLEGAL_DROP"},
                                          {ICV_ILLEGAL_TO_CHARS, "ICV_ILLEGAL_TO_CHARS"},
                                          {ICV_ILLEGAL_TO_HEX, "ICV_ILLEGAL_TO_HEX"}};
constexpr flag_name kNonIdPolicies[] = {{ICV_NON_ID_DROP, "ICV_NON_ID_DROP"},
                                        {ICV_NON_ID_TO_HEX, "ICV_NON_ID_TO_HEX"},
                                        {ICV_NON_ID_TRANSLIT, "ICV_NON_ID_TRANSLIT"},
                                        {ICV_NON_ID_FAIL, "ICV_NON_ID_FAIL"}};

// False (errno EINVAL, the message) when two of the policies are set: the
// module would follow the first and silently ignore the other.
template <size_t N>
bool one_policy(unsigned flags, const flag_name (&policies)[N], const char *kind) {
  const flag_name *first = nullptr;
  for (const flag_name &p : policies) {
    if ((flags & p.bit) == 0) continue;
    if (first != nullptr) {
      ICV_FAIL(EINVAL, "flag word 0x%X refused: %s and %s are two policies for %s", flags,
               first->name, p.name, kind);
      return false;
    }
    first = &p;
  }
  return true;
}

bool flags_acceptable(unsigned flags) {
  if ((flags & ~ICV_FLAGS_MASK) != 0) {
    ICV_FAIL(EINVAL, "flag word 0x%X refused: bits 0x%X have no meaning", flags,
             flags & ~ICV_FLAGS_MASK);
    return false;
  }
  return one_policy(flags, kIllegalPolicies, "illegal input") &&
         one_policy(flags, kNonIdPolicies, "characters the target lacks");
}

// ---------------------------------------------------------------------------
// Encoding names

struct alias {
  const char *name;
  const char *module_name;
};

// Every name and alias of the encoding registry (encodings/registry.txt).
constexpr alias kAliases[] = {
#include "encoding_aliases.inc"
};

bool name_char_ok(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_' || c == '.';
}

// A name as it can be shown in a message: bytes outside printable ASCII
// as \xHH.
std::string printable(const char *name) {
  std::string text;
  for (const char *p = name; *p != '\0'; ++p) {
    const auto b = static_cast<unsigned char>(*p);
    if (b >= 0x20 && b < 0x7F && b != '\\' && b != '"') {
      text += static_cast<char>(b);
    } else {
      char hex[5];
      std::snprintf(hex, sizeof hex, "\\x%02X", b);
      text += hex;
    }
  }
  return text;
}

// Checks a name; on failure sets errno EINVAL and the message.
bool validate_name(const char *what, const char *name) {
  if (name == nullptr) {
    ICV_FAIL(EINVAL, "no %sencoding name given", what);
    return false;
  }
  const size_t len = std::strlen(name);
  if (len == 0) {
    ICV_FAIL(EINVAL, "empty %sencoding name", what);
    return false;
  }
  if (len > ICV_HOST_NAME_MAX) {
    ICV_FAIL(EINVAL, "%sencoding name of %zu bytes is too long (at most %d)", what, len,
             ICV_HOST_NAME_MAX);
    return false;
  }
  for (size_t i = 0; i < len; ++i) {
    if (!name_char_ok(name[i])) {
      ICV_FAIL(EINVAL,
               "invalid %sencoding name \"%s\": only letters, digits, '-', '_' and '.' "
               "are allowed",
               what, printable(name).c_str());
      return false;
    }
  }
  if (std::strstr(name, "..") != nullptr) {
    ICV_FAIL(EINVAL, "invalid %sencoding name \"%s\": \"..\" is not allowed", what, name);
    return false;
  }
  return true;
}

// The module spelling of a name already validated.
const char *module_spelling(const char *name) {
  for (const alias &a : kAliases) {
    if (strcasecmp(a.name, name) == 0) return a.module_name;
  }
  return name;
}

// ---------------------------------------------------------------------------
// Search directories

struct search_path {
  std::vector<std::string> dirs;
  std::vector<std::string> refused;  // relative entries of the environment setting
};

// The module directory of the installation this library was loaded from.
std::string find_library_relative_dir() {
  Dl_info info{};
  if (dladdr(reinterpret_cast<void *>(&icv_host_open), &info) == 0 || info.dli_fname == nullptr) {
    return {};
  }
  char *real = realpath(info.dli_fname, nullptr);
  if (real == nullptr) return {};
  std::string lib(real);
  std::free(real);
  const size_t slash = lib.rfind('/');
  if (slash == std::string::npos) return {};
  lib.resize(slash);
  std::string dir = lib + "/" + ICV_LIBDIR_TO_MODULE_DIR;
  // The library's directory has no links left in it: the relative part is
  // followed a component at a time, ".." as the parent, and only a link
  // among its components needs realpath (one system call for "iconv", not
  // one for every component of the whole path again).
  std::string walked = lib;
  bool plain = true;
  for (std::string_view rest(ICV_LIBDIR_TO_MODULE_DIR); plain && !rest.empty();) {
    const size_t end = rest.find('/');
    const std::string_view part = rest.substr(0, end);
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      const size_t up = walked.rfind('/');
      walked.resize(up == 0 ? 1 : up);
      continue;
    }
    if (walked.empty() || walked.back() != '/') walked += '/';
    walked += part;
    struct stat sb {};
    if (lstat(walked.c_str(), &sb) != 0) return dir;  // may not exist; searched (and missed) as it stands
    plain = !S_ISLNK(sb.st_mode);
  }
  if (plain) return walked;
  char *resolved = realpath(dir.c_str(), nullptr);
  if (resolved == nullptr) return dir;
  dir = resolved;
  std::free(resolved);
  return dir;
}

// Where this library lies does not change while it is loaded: found once.
const std::string &library_relative_dir() {
  static const std::string dir = find_library_relative_dir();
  return dir;
}

void add_dir(search_path &sp, std::string dir) {
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  if (std::find(sp.dirs.begin(), sp.dirs.end(), dir) == sp.dirs.end()) {
    sp.dirs.push_back(std::move(dir));
  }
}

// The directories to search, in order. False (errno EINVAL) for an empty
// explicit directory.
bool make_search_path(const char *module_dir, search_path &sp) {
  if (module_dir != nullptr) {
    if (module_dir[0] == '\0') {
      ICV_FAIL(EINVAL, "empty module directory given");
      return false;
    }
    add_dir(sp, module_dir);
    return true;
  }
  if (const char *env = secure_getenv(kPathVariable); env != nullptr) {
    std::string_view rest(env);
    while (true) {
      const size_t colon = rest.find(':');
      const std::string_view entry = rest.substr(0, colon);
      if (!entry.empty()) {
        if (entry.front() == '/') {
          add_dir(sp, std::string(entry));
        } else {
          sp.refused.emplace_back(entry);
        }
      }
      if (colon == std::string_view::npos) break;
      rest.remove_prefix(colon + 1);
    }
  }
  if (const std::string &own = library_relative_dir(); !own.empty()) add_dir(sp, own);
  add_dir(sp, ICV_DEFAULT_MODULE_DIR);
  return true;
}

std::string describe_dirs(const search_path &sp) {
  std::string text;
  for (const std::string &d : sp.dirs) {
    if (!text.empty()) text += ", ";
    text += d;
  }
  if (!sp.refused.empty()) {
    text += " (relative ";
    text += kPathVariable;
    text += " entries ignored:";
    for (const std::string &r : sp.refused) {
      text += " \"";
      text += r;
      text += '"';
    }
    text += ')';
  }
  return text;
}

bool is_regular_file(const std::string &path) {
  struct stat sb {};
  return stat(path.c_str(), &sb) == 0 && S_ISREG(sb.st_mode);
}


// Splits "<from>@<to>.so" into its names; false for any other file name.
bool split_module_name(const char *file, std::string &from, std::string &to) {
  const std::string_view name(file);
  const std::string_view suffix(kModuleSuffix);
  if (name.size() <= suffix.size() || name.substr(name.size() - suffix.size()) != suffix) {
    return false;
  }
  const std::string_view stem = name.substr(0, name.size() - suffix.size());
  const size_t at = stem.find('@');
  if (at == std::string_view::npos || stem.find('@', at + 1) != std::string_view::npos) {
    return false;
  }
  const std::string_view f = stem.substr(0, at);
  const std::string_view t = stem.substr(at + 1);
  auto ok = [](std::string_view n) {
    return !n.empty() && n.size() <= ICV_HOST_NAME_MAX &&
           std::all_of(n.begin(), n.end(), name_char_ok) && n.find("..") == std::string_view::npos;
  };
  if (!ok(f) || !ok(t)) return false;
  from.assign(f);
  to.assign(t);
  return true;
}

std::string upper(std::string s) {
  for (char &c : s) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return s;
}

// What a pair is known by whatever the case of its file name.
std::string pair_key(const std::string &from, const std::string &to) {
  return upper(from) + "@" + upper(to);
}

// A module file of a directory.
struct listed {
  std::string from;
  std::string to;
  std::string path;
  std::string name;  // the file name within the directory
  bool link;         // a symbolic link (to a regular file)
};

// Calls fn(listed &&, key) for each regular file of dir named like a
// module; false (errno set) when dir cannot be read. A directory entry's
// type saves the stat where it is given: only links (and entries of a
// file system that gives no type) are looked at.
struct dir_closer {
  void operator()(DIR *d) const {
    errno_keeper keep;
    closedir(d);
  }
};

template <class Fn>
bool for_each_module(const std::string &dir, Fn fn) {
  const std::unique_ptr<DIR, dir_closer> d(opendir(dir.c_str()));
  if (d == nullptr) return false;
  while (const dirent *e = readdir(d.get())) {
    listed l;
    if (!split_module_name(e->d_name, l.from, l.to)) continue;
    if (e->d_type != DT_REG && e->d_type != DT_LNK && e->d_type != DT_UNKNOWN) continue;
    l.path = dir + "/" + e->d_name;
    l.link = false;
    if (e->d_type != DT_REG) {
      struct stat sb {};
      if (e->d_type == DT_UNKNOWN) {
        if (lstat(l.path.c_str(), &sb) != 0) continue;
        l.link = S_ISLNK(sb.st_mode);
        if (!l.link && !S_ISREG(sb.st_mode)) continue;
      } else {
        l.link = true;
      }
      if (l.link && !is_regular_file(l.path)) continue;
    }
    l.name = e->d_name;
    std::string key = pair_key(l.from, l.to);
    fn(std::move(l), std::move(key));
  }
  return true;
}

// The module file for the pair key in dir; empty when there is none. Of
// files whose names differ only in case, opening and listing both take
// the first in byte order, whatever the spelling asked for, so that what
// a listing shows is what is opened.
std::string find_in_dir(const std::string &dir, const std::string &key) {
  std::string found_name;
  std::string found;
  for_each_module(dir, [&](listed &&l, std::string &&k) {
    if (k != key || (!found.empty() && l.name >= found_name)) return;
    found_name = std::move(l.name);
    found = std::move(l.path);
  });
  return found;
}

// What a directory held when it was read: the module file of each pair
// (chosen as find_in_dir chooses), kept so that the next open need not
// read the directory again while it is unchanged. Unchanged means the
// same directory (device, inode) with the same change and modification
// times; a listing read within a second of the directory's last change
// is not kept, since a change in the same tick of the file system's clock
// would leave its times as they were.
struct dir_stamp {
  dev_t dev = 0;
  ino_t ino = 0;
  timespec mtime{};
  timespec ctime{};
  bool operator==(const dir_stamp &o) const {
    return dev == o.dev && ino == o.ino && mtime.tv_sec == o.mtime.tv_sec &&
           mtime.tv_nsec == o.mtime.tv_nsec && ctime.tv_sec == o.ctime.tv_sec &&
           ctime.tv_nsec == o.ctime.tv_nsec;
  }
};

bool stamp_of(const std::string &dir, dir_stamp &st) {
  struct stat sb {};
  if (stat(dir.c_str(), &sb) != 0 || !S_ISDIR(sb.st_mode)) return false;
  st.dev = sb.st_dev;
  st.ino = sb.st_ino;
  st.mtime = sb.st_mtim;
  st.ctime = sb.st_ctim;
  return true;
}

struct dir_listing {
  std::string dir;
  dir_stamp stamp;
  struct file {
    std::string name;
    bool link;  // a symbolic link: whether it still leads to a file is asked at each open
  };
  std::unordered_map<std::string, file> files;  // pair key -> file
};

// The listings kept, a few directories' worth, the oldest replaced first.
// Made on first use, never destroyed (opens may run while the process exits).
struct listing_cache {
  static constexpr size_t slots = 8;
  std::mutex mutex;
  dir_listing listings[slots];
  size_t next = 0;
};
listing_cache &listings() {
  alignas(listing_cache) static unsigned char storage[sizeof(listing_cache)];
  static listing_cache *const cache = new (storage) listing_cache;
  return *cache;
}

// Reads dir into a listing; false when it cannot be read or changed too
// recently to be kept (the search then reads it as before).
bool read_listing(const std::string &dir, const dir_stamp &stamp, dir_listing &out) {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  auto settled = [&now](const timespec &t) { return t.tv_sec + 1 < now.tv_sec; };
  if (!settled(stamp.mtime) || !settled(stamp.ctime)) return false;
  out.dir = dir;
  out.stamp = stamp;
  out.files.clear();
  return for_each_module(dir, [&](listed &&l, std::string &&k) {
    const bool link = l.link;
    auto [it, fresh] = out.files.try_emplace(std::move(k), dir_listing::file{l.name, link});
    if (!fresh && l.name < it->second.name) it->second = {std::move(l.name), link};
  });
}

// The module file for key in dir, from the directory's kept listing when
// it is unchanged; else it is read, and its listing added to `fresh`, to
// be kept (keep_listings) once the open has succeeded, so that an open
// that fails leaves nothing behind.
std::string find_module(const std::string &dir, const std::string &key,
                        std::vector<dir_listing> &fresh) {
  // The key's own spelling, in capitals, comes first in byte order of all
  // the names the pair may have: when it is a regular file (or a link to
  // one), it is the file the listing would choose, found with one stat.
  if (std::string path = dir + "/" + key + kModuleSuffix; is_regular_file(path)) return path;
  dir_stamp stamp;
  if (!stamp_of(dir, stamp)) return {};
  {
    listing_cache &c = listings();
    const std::lock_guard<std::mutex> lock(c.mutex);
    for (const dir_listing &l : c.listings) {
      if (l.dir != dir || !(l.stamp == stamp)) continue;
      const auto it = l.files.find(key);
      if (it == l.files.end()) return {};
      std::string path = dir + "/" + it->second.name;
      if (!it->second.link || is_regular_file(path)) return path;
      break;  // a link that no longer leads to a file: read the directory again
    }
  }
  dir_listing l;
  if (!read_listing(dir, stamp, l)) return find_in_dir(dir, key);
  const auto it = l.files.find(key);
  std::string path;
  if (it != l.files.end()) {
    path = dir + "/" + it->second.name;
    if (it->second.link && !is_regular_file(path)) return find_in_dir(dir, key);
  }
  fresh.push_back(std::move(l));
  return path;
}

void keep_listings(std::vector<dir_listing> &fresh) {
  listing_cache &c = listings();
  const std::lock_guard<std::mutex> lock(c.mutex);
  for (dir_listing &l : fresh) {
    dir_listing *slot = nullptr;
    for (dir_listing &k : c.listings)
      if (k.dir == l.dir) slot = &k;
    if (slot == nullptr) {
      slot = &c.listings[c.next];
      c.next = (c.next + 1) % listing_cache::slots;
    }
    // Swapped, not moved: what the slot held is freed outside the lock.
    std::swap(*slot, l);
  }
}

// ---------------------------------------------------------------------------
// Module loading

struct module_fns {
  open_fn open = nullptr;
  open_attr_fn open_attr = nullptr;
  iconv_fn iconv = nullptr;
  close_fn close = nullptr;
  iconvctl_fn iconvctl = nullptr;
  iconvstr_fn iconvstr = nullptr;
};

template <class Fn>
bool resolve(void *dl, const char *symbol, Fn &fn, const std::string &path) {
  dlerror();
  void *p = dlsym(dl, symbol);
  if (p == nullptr) {
    ICV_FAIL(EINVAL, "malformed module %s: no entry point %s", path.c_str(), symbol);
    return false;
  }
  fn = reinterpret_cast<Fn>(p);
  return true;
}

// A module file checked as the loader would map it (elf_file_check.hpp);
// false with errno EINVAL and the message.
bool check_module_file(int fd, const std::string &path) {
  const icv::elf_file_check c =
      icv::check_elf_file(fd, icv::mapped_elf_machine(reinterpret_cast<void *>(&icv_host_open)));
  const char *p = path.c_str();
  switch (c.fault) {
    case icv::elf_file_fault::none:
      return true;
    case icv::elf_file_fault::not_regular:
      ICV_FAIL(EINVAL, "cannot load module %s: not a regular file", p);
      break;
    case icv::elf_file_fault::no_header:
      ICV_FAIL(EINVAL, "cannot load module %s: file of %llu bytes is too short for an ELF header",
               p, c.size);
      break;
    case icv::elf_file_fault::not_elf:
      ICV_FAIL(EINVAL, "cannot load module %s: not an ELF file", p);
      break;
    case icv::elf_file_fault::other_class:
      ICV_FAIL(EINVAL, "cannot load module %s: ELF class %s, this machine's is %s", p,
               icv::elf_class_name(c.elf_class), icv::elf_class_name(icv::own_elf_class));
      break;
    case icv::elf_file_fault::other_byte_order:
      ICV_FAIL(EINVAL, "cannot load module %s: ELF byte order differs from this machine's", p);
      break;
    case icv::elf_file_fault::not_shared_object:
      ICV_FAIL(EINVAL,
               "cannot load module %s: not a shared object for this machine (type %u, machine %u)",
               p, c.type, c.machine);
      break;
    case icv::elf_file_fault::no_header_table:
      ICV_FAIL(EINVAL,
               "cannot load module %s: file of %llu bytes has no whole program header table", p,
               c.size);
      break;
    case icv::elf_file_fault::unreadable_header:
      ICV_FAIL(EINVAL, "cannot load module %s: cannot read its program header table", p);
      break;
    case icv::elf_file_fault::short_segments:
      ICV_FAIL(EINVAL,
               "cannot load module %s: file of %llu bytes is shorter than the segments it "
               "declares (%llu bytes)",
               p, c.size, c.declared);
      break;
  }
  return false;
}

// Loads path and resolves its entry points; null (errno EINVAL) when the
// file is not a usable module.
void *load_module(const std::string &path, module_fns &fns) {
  // O_NONBLOCK: a FIFO put in the module's place must not hang the open.
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    const int err = errno;
    ICV_FAIL(EINVAL, "cannot load module %s: %s", path.c_str(), std::strerror(err));
    return nullptr;
  }
  const bool usable = check_module_file(fd, path);
  {
    errno_keeper keep;
    close(fd);
  }
  if (!usable) return nullptr;
  void *dl = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (dl == nullptr) {
    const char *why = dlerror();
    ICV_FAIL(EINVAL, "cannot load module %s: %s", path.c_str(), why != nullptr ? why : "unknown");
    return nullptr;
  }
  dlerror();
  const auto *version = static_cast<const int32_t *>(dlsym(dl, "_lib_version"));
  bool ok = true;
  if (version == nullptr) {
    ICV_FAIL(EINVAL, "malformed module %s: no _lib_version", path.c_str());
    ok = false;
  } else if (*version != ICV_LIB_VERSION) {
    ICV_FAIL(EINVAL, "module %s has interface version %d, this host needs %d", path.c_str(),
             static_cast<int>(*version), ICV_LIB_VERSION);
    ok = false;
  }
  ok = ok && resolve(dl, "_icv_open", fns.open, path) &&
       resolve(dl, "_icv_open_attr", fns.open_attr, path) &&
       resolve(dl, "_icv_iconv", fns.iconv, path) && resolve(dl, "_icv_close", fns.close, path) &&
       resolve(dl, "_icv_iconvctl", fns.iconvctl, path) &&
       resolve(dl, "_icv_iconvstr", fns.iconvstr, path);
  if (!ok) {
    errno_keeper keep;
    dlclose(dl);
    return nullptr;
  }
  return dl;
}

// The modules loaded so far. A module, once loaded, stays loaded for the
// life of the process, as glibc's gconv keeps its modules: a later open of
// the same file takes its handle and entry points from here (no search of
// the file's header, no dlopen), and a close frees only the converter.
// Each entry is one allocation, made when a first open of its file has
// succeeded, and never freed; entries are never changed once published.
struct loaded_module {
  loaded_module *next;
  void *dl;
  module_fns fns;
  const char *path;  // in the same allocation, after the entry
};

struct module_table {
  std::mutex mutex;
  loaded_module *head = nullptr;
};

// Made before any code runs and nothing to undo at exit (the mutex is
// trivially destroyed), so converters may open and close during exit too.
constinit module_table g_modules;
static_assert(std::is_trivially_destructible_v<module_table>);

module_table &modules() {
  return g_modules;
}

const loaded_module *find_loaded(module_table &t, const std::string &path) {
  for (const loaded_module *m = t.head; m != nullptr; m = m->next)
    if (path == m->path) return m;
  return nullptr;
}

const loaded_module *loaded(const std::string &path) {
  module_table &t = modules();
  const std::lock_guard<std::mutex> lock(t.mutex);
  return find_loaded(t, path);
}

// Records a module just loaded; its handle then belongs to the table.
// When another thread recorded the same file first, that entry serves
// later opens and this load's reference is dropped (the file stays loaded
// by the other's). False when the entry cannot be allocated.
bool record_loaded(const std::string &path, void *dl, const module_fns &fns) {
  module_table &t = modules();
  const std::lock_guard<std::mutex> lock(t.mutex);
  if (const loaded_module *m = find_loaded(t, path); m != nullptr && m->dl == dl) {
    errno_keeper keep;
    dlclose(dl);
    return true;
  }
  // (A file replaced between two first loads is another object: kept too.)
  void *mem = std::malloc(sizeof(loaded_module) + path.size() + 1);
  if (mem == nullptr) return false;
  char *text = static_cast<char *>(mem) + sizeof(loaded_module);
  std::memcpy(text, path.c_str(), path.size() + 1);
  t.head = new (mem) loaded_module{t.head, dl, fns, text};
  return true;
}

}  // namespace

struct icv_host {
  void *cd = nullptr;
  module_fns fns;
  std::string path;
  // The last conversion call failed on the input (EILSEQ, EINVAL): the
  // module's own flush would then write no shift-back bytes.
  bool failed_on_input = false;
};

namespace {

icv_host_t *open_impl(const char *tocode, const char *fromcode, unsigned flags,
                      const char *module_dir) {
  if (!validate_name("source ", fromcode) || !validate_name("target ", tocode)) return nullptr;
  if (!flags_acceptable(flags)) return nullptr;
  const std::string from = module_spelling(fromcode);
  const std::string to = module_spelling(tocode);
  const std::string file_name = from + "@" + to + kModuleSuffix;

  search_path sp;
  if (!make_search_path(module_dir, sp)) return nullptr;
  std::string path;
  std::vector<dir_listing> fresh;  // directories read by this open, kept when it succeeds
  const std::string key = pair_key(from, to);
  for (const std::string &dir : sp.dirs) {
    path = find_module(dir, key, fresh);
    if (!path.empty()) break;
  }
  if (path.empty()) {
    ICV_FAIL(ENOENT, "no conversion from %s to %s: %s not found in %s", from.c_str(), to.c_str(),
             file_name.c_str(), describe_dirs(sp).c_str());
    return nullptr;
  }

  auto h = std::make_unique<icv_host>();
  h->path = std::move(path);
  // A module not loaded before is recorded only once a converter of it has
  // opened, so that an open that fails leaves nothing behind.
  const loaded_module *known = loaded(h->path);
  void *dl = nullptr;
  if (known != nullptr) {
    h->fns = known->fns;
  } else {
    dl = load_module(h->path, h->fns);
    if (dl == nullptr) return nullptr;
  }
  errno = 0;
  h->cd = flags == 0 ? h->fns.open(nullptr) : h->fns.open_attr(static_cast<int>(flags), nullptr);
  if (h->cd == reinterpret_cast<void *>(-1) || h->cd == nullptr) {
    const int err = errno != 0 ? errno : EINVAL;
    set_error("module %s cannot open a converter: %s", h->path.c_str(), std::strerror(err));
    if (dl != nullptr) dlclose(dl);
    errno = err;
    return nullptr;
  }
  if (dl != nullptr && !record_loaded(h->path, dl, h->fns)) {
    h->fns.close(h->cd);
    dlclose(dl);
    ICV_FAIL(ENOMEM, "out of memory");
    return nullptr;
  }
  keep_listings(fresh);
  return h.release();
}

int list_impl(const char *module_dir, icv_host_list_fn fn, void *ctx) {
  search_path sp;
  if (!make_search_path(module_dir, sp)) return -1;
  // key -> file; a pair of an earlier directory hides those of later ones.
  std::unordered_map<std::string, listed> all;
  for (const std::string &dir : sp.dirs) {
    std::unordered_map<std::string, listed> here;
    const bool read = for_each_module(dir, [&](listed &&l, std::string &&key) {
      if (all.count(key) != 0) return;
      auto [it, fresh] = here.try_emplace(std::move(key), std::move(l));
      if (!fresh && l.name < it->second.name) it->second = std::move(l);
    });
    if (!read) {
      if (module_dir != nullptr) {
        const int err = errno;
        ICV_FAIL(err, "cannot read module directory %s: %s", dir.c_str(), std::strerror(err));
        return -1;
      }
      continue;
    }
    all.merge(here);
  }
  // In order of source, then target name, case aside.
  struct entry {
    std::string from;
    std::string to;
    const listed *l;
  };
  std::vector<entry> order;
  order.reserve(all.size());
  for (const auto &[key, l] : all) order.push_back({upper(l.from), upper(l.to), &l});
  std::sort(order.begin(), order.end(), [](const entry &x, const entry &y) {
    return x.from != y.from ? x.from < y.from : x.to < y.to;
  });
  int count = 0;
  for (const entry &e : order) {
    if (count == INT_MAX) break;
    ++count;
    if (fn != nullptr && fn(e.l->from.c_str(), e.l->to.c_str(), e.l->path.c_str(), ctx) != 0) break;
  }
  return count;
}

}  // namespace

extern "C" {

ICV_HOST_API icv_host_t *icv_host_open(const char *tocode, const char *fromcode, unsigned flags,
                                       const char *module_dir) {
  clear_error();
  try {
    return open_impl(tocode, fromcode, flags, module_dir);
  } catch (...) {
    ICV_FAIL(ENOMEM, "out of memory");
    return nullptr;
  }
}

ICV_HOST_API size_t icv_host_convert(icv_host_t *h, const char **in, size_t *inleft, char **out,
                                     size_t *outleft) {
  if (h == nullptr) {
    errno = EBADF;
    return static_cast<size_t>(-1);
  }
  if (in == nullptr || *in == nullptr) {
    // A flush returns the output to its initial shift state whatever the
    // last call did, as iconv(3)'s does. A module's reset after a call that
    // failed on the input writes no shift-back bytes (its error is still
    // pending), so a conversion call without input clears that first.
    if (h->failed_on_input && out != nullptr && *out != nullptr) {
      const char *none = "";
      size_t zero = 0;
      if (h->fns.iconv(h->cd, &none, &zero, out, outleft) == static_cast<size_t>(-1))
        return static_cast<size_t>(-1);
    }
    const size_t r = h->fns.iconv(h->cd, in, inleft, out, outleft);
    if (r != static_cast<size_t>(-1)) h->failed_on_input = false;
    return r;
  }
  const size_t r = h->fns.iconv(h->cd, in, inleft, out, outleft);
  const int err = errno;
  h->failed_on_input = r == static_cast<size_t>(-1) && (err == EILSEQ || err == EINVAL);
  errno = err;
  return r;
}

ICV_HOST_API int icv_host_ctl(icv_host_t *h, int request, int *arg) {
  clear_error();
  if (h == nullptr) {
    errno = EBADF;
    return -1;
  }
  if (arg == nullptr) {
    errno = EINVAL;
    return -1;
  }
  // A change is checked as the word it would leave; the module stores
  // whatever it is given.
  if (request == ICV_HOST_CTL_SET_FLAGS || request == ICV_HOST_CTL_SET_DROP ||
      request == ICV_HOST_CTL_SET_TRANSLIT) {
    unsigned next = static_cast<unsigned>(*arg);
    if (request != ICV_HOST_CTL_SET_FLAGS) {
      int current = 0;
      if (h->fns.iconvctl(h->cd, ICV_HOST_CTL_GET_FLAGS, &current) != 0) return -1;
      const unsigned bits = request == ICV_HOST_CTL_SET_DROP ? ICV_DROP_MASK : ICV_NON_ID_TRANSLIT;
      next = *arg != 0 ? static_cast<unsigned>(current) | bits
                       : static_cast<unsigned>(current) & ~bits;
    }
    if (!flags_acceptable(next)) return -1;
  }
  return h->fns.iconvctl(h->cd, request, arg);
}

ICV_HOST_API size_t icv_host_convert_string(icv_host_t *h, const char *in, size_t *inlen, char *out,
                                            size_t *outlen, int flags) {
  clear_error();
  if (h == nullptr) {
    errno = EBADF;
    return static_cast<size_t>(-1);
  }
  if (inlen == nullptr || outlen == nullptr || (in == nullptr && *inlen != 0) ||
      (out == nullptr && *outlen != 0)) {
    errno = EINVAL;
    return static_cast<size_t>(-1);
  }
  if ((static_cast<unsigned>(flags) & ~ICV_STRING_FLAGS_MASK) != 0) {
    ICV_FAIL(EINVAL,
             "flag word 0x%X refused: a one-shot conversion looks only at ICV_NUL_SKIP and "
             "ICV_ILLEGAL_TO_CHARS",
             static_cast<unsigned>(flags));
    return static_cast<size_t>(-1);
  }
  const size_t in_total = *inlen;
  const size_t out_total = *outlen;
  const size_t r = h->fns.iconvstr(in, inlen, out, outlen, flags);
  const int err = errno;
  if (r != static_cast<size_t>(-1) || (err != EILSEQ && err != EINVAL)) return r;
  // The module ends the output of a conversion that failed on its input
  // without the bytes back to the initial shift state. The text before the
  // fault converts on its own, and its conversion ends there: the same
  // output, now whole. E2BIG when those bytes do not fit.
  size_t before_fault = in_total - *inlen;
  size_t room = out_total;
  if (h->fns.iconvstr(in, &before_fault, out, &room, flags) == static_cast<size_t>(-1)) {
    const int again = errno;
    *outlen = room;
    errno = again == EILSEQ || again == EINVAL ? err : again;
    return static_cast<size_t>(-1);
  }
  *outlen = room;
  errno = err;
  return r;
}

ICV_HOST_API int icv_host_check_flags(unsigned flags) {
  clear_error();
  return flags_acceptable(flags) ? 0 : -1;
}

ICV_HOST_API const char *icv_host_module_path(const icv_host_t *h) {
  return h != nullptr ? h->path.c_str() : nullptr;
}

ICV_HOST_API void icv_host_close(icv_host_t *h) {
  if (h == nullptr) return;
  errno_keeper keep;
  h->fns.close(h->cd);
  delete h;
}

ICV_HOST_API int icv_host_canonical_name(const char *name, char *buf, size_t size) {
  clear_error();
  if (!validate_name("", name)) return -1;
  const char *spelling = module_spelling(name);
  const size_t len = std::strlen(spelling);
  if (buf == nullptr || len >= size) {
    ICV_FAIL(ERANGE, "buffer of %zu bytes too small for encoding name \"%s\"", size, spelling);
    return -1;
  }
  std::memcpy(buf, spelling, len + 1);
  return 0;
}

ICV_HOST_API int icv_host_list(const char *module_dir, icv_host_list_fn fn, void *ctx) {
  clear_error();
  try {
    return list_impl(module_dir, fn, ctx);
  } catch (...) {
    ICV_FAIL(ENOMEM, "out of memory");
    return -1;
  }
}

ICV_HOST_API const char *icv_host_last_error(void) {
  return t_error;
}

}  // extern "C"
