// SPDX-License-Identifier: MIT
// How many objects the dynamic loader has mapped into and removed from
// this process so far (dl_iterate_phdr's counters, which the loader
// raises at every load and unload, not at a dlopen of what is already
// there); and whether a file is loaded now.
#pragma once

#include <dlfcn.h>
#include <link.h>

#include <cstddef>
#include <string>

namespace icv::test {

struct load_counts {
  unsigned long long adds = 0;
  unsigned long long subs = 0;
};

inline load_counts current_load_counts() {
  load_counts c;
  dl_iterate_phdr(
      [](dl_phdr_info *info, size_t size, void *data) {
        auto *out = static_cast<load_counts *>(data);
        if (size >= offsetof(dl_phdr_info, dlpi_subs) + sizeof info->dlpi_subs) {
          out->adds = info->dlpi_adds;
          out->subs = info->dlpi_subs;
        }
        return 1;  // the counters are the same in every entry
      },
      &c);
  return c;
}

// Whether the object at path is loaded (a dlopen that loads nothing).
inline bool is_loaded(const std::string &path) {
  void *h = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (h == nullptr) return false;
  dlclose(h);
  return true;
}

}  // namespace icv::test
