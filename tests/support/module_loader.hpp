// SPDX-License-Identifier: MIT
// A module file loaded as the host loads it (dlopen with RTLD_NOW and
// RTLD_LOCAL), its entry points resolved, unloaded when the object goes.
#pragma once

#include <dlfcn.h>

#include <cstdint>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace icv::test {

using open_fn = void *(*)(const void *);
using open_attr_fn = void *(*)(int, const void *);
using iconv_fn = size_t (*)(void *, const char **, size_t *, char **, size_t *);
using close_fn = void (*)(void *);
using iconvctl_fn = int (*)(void *, int, void *);
using iconvstr_fn = size_t (*)(const char *, size_t *, char *, size_t *, int);

// The entry points of one module, linked in or loaded.
struct entry_points {
  open_fn open = nullptr;
  open_attr_fn open_attr = nullptr;
  iconv_fn iconv = nullptr;
  close_fn close = nullptr;
  iconvctl_fn iconvctl = nullptr;
  iconvstr_fn iconvstr = nullptr;
  const int32_t *lib_version = nullptr;

  bool complete() const {
    return open && open_attr && iconv && close && iconvctl && iconvstr && lib_version;
  }
};

class module_file {
 public:
  explicit module_file(const std::string &path) : path_(path) {
    handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle_ == nullptr) {
      const char *why = dlerror();
      error_ = "dlopen " + path + ": " + (why != nullptr ? why : "failed");
      return;
    }
    dlerror();
    m_.open = reinterpret_cast<open_fn>(find("_icv_open"));
    m_.open_attr = reinterpret_cast<open_attr_fn>(find("_icv_open_attr"));
    m_.iconv = reinterpret_cast<iconv_fn>(find("_icv_iconv"));
    m_.close = reinterpret_cast<close_fn>(find("_icv_close"));
    m_.iconvctl = reinterpret_cast<iconvctl_fn>(find("_icv_iconvctl"));
    m_.iconvstr = reinterpret_cast<iconvstr_fn>(find("_icv_iconvstr"));
    m_.lib_version = static_cast<const int32_t *>(find("_lib_version"));
  }
  ~module_file() {
    if (handle_ != nullptr) dlclose(handle_);
  }
  module_file(const module_file &) = delete;
  module_file &operator=(const module_file &) = delete;

  // Loaded, with every entry point found.
  bool ok() const { return (handle_ != nullptr || released_) && m_.complete(); }
  // Why not ok(): the dlopen error, or the symbols that are missing.
  const std::string &error() const { return error_; }
  const std::string &path() const { return path_; }
  void *handle() const { return handle_; }
  const entry_points &entries() const { return m_; }
  const entry_points *operator->() const { return &m_; }

  // Leaves the file loaded for the life of the process; the entry points
  // stay valid.
  void *release() {
    void *h = handle_;
    handle_ = nullptr;
    released_ = h != nullptr;
    return h;
  }

  // Any other symbol of the module, null when it has none.
  void *symbol(const char *name) const {
    return handle_ != nullptr ? dlsym(handle_, name) : nullptr;
  }

 private:
  void *find(const char *name) {
    void *p = dlsym(handle_, name);
    if (p == nullptr) error_ += (error_.empty() ? path_ + ": no " : ", no ") + std::string(name);
    return p;
  }

  std::string path_;
  std::string error_;
  void *handle_ = nullptr;
  bool released_ = false;
  entry_points m_;
};

// The module file "<pair>.so" of directory `dir`, loaded once per process
// and kept; see ok() and error() for whether it loaded.
inline const module_file &module_in(const std::string &dir, const std::string &pair) {
  static std::map<std::string, std::unique_ptr<module_file>> loaded;
  const std::string path = dir + "/" + pair + ".so";
  auto [it, fresh] = loaded.try_emplace(path);
  if (fresh) it->second = std::make_unique<module_file>(path);
  return *it->second;
}

// "A;B" (a list the build gives) as {"A", "B"}.
inline std::vector<std::string> split_list(std::string_view list) {
  std::vector<std::string> items;
  std::stringstream in{std::string(list)};
  for (std::string item; std::getline(in, item, ';');)
    if (!item.empty()) items.push_back(item);
  return items;
}

// "A@B;C@D" (the build's list of modules) as {"A@B", "C@D"}.
inline std::vector<std::string> module_list(std::string_view list) {
  return split_list(list);
}

inline std::string source_of(const std::string &pair) {
  return pair.substr(0, pair.find('@'));
}
inline std::string target_of(const std::string &pair) {
  return pair.substr(pair.find('@') + 1);
}

}  // namespace icv::test
