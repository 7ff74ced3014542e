// SPDX-License-Identifier: MIT
// The conversion engine: open and close of a state record, the conversion
// call and the reset.
#include "icv/generic_iconv.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <limits.h>
#include <link.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "conversion_loop.hpp"
#include "elf_file_check.hpp"
#include "engine.hpp"
#include "icv/translit.h"
#include "icv_assert.hpp"

namespace icv {

namespace {

// Whether `entry`, looked up in a loaded library, can be called: the
// symbol there is a function and its address lies in an executable
// segment. Only the callers' locals are written.
bool is_callable_entry(void *entry) {
  Dl_info info{};
  void *extra = nullptr;
  if (dladdr1(entry, &info, &extra, RTLD_DL_SYMENT) == 0 || extra == nullptr ||
      info.dli_saddr != entry) {
    return false;
  }
  // The type field is the same in both ELF classes.
  const unsigned type = ELF64_ST_TYPE(static_cast<const ElfW(Sym) *>(extra)->st_info);
  if (type != STT_FUNC && type != STT_GNU_IFUNC) return false;
  struct probe {
    uintptr_t addr;
    bool executable;
  } p{reinterpret_cast<uintptr_t>(entry), false};
  dl_iterate_phdr(
      [](dl_phdr_info *obj, size_t, void *data) {
        auto *q = static_cast<probe *>(data);
        for (int i = 0; i < obj->dlpi_phnum; ++i) {
          const ElfW(Phdr) &ph = obj->dlpi_phdr[i];
          const uintptr_t lo = obj->dlpi_addr + ph.p_vaddr;
          if (ph.p_type != PT_LOAD || q->addr < lo || q->addr - lo >= ph.p_memsz) continue;
          q->executable = (ph.p_flags & PF_X) != 0;
          return 1;
        }
        return 0;
      },
      &p);
  return p.executable;
}

// Whether the file at path is one the loader can map whole: a regular
// ELF shared object of this machine, as long as its segments (a FIFO in
// its place would block, a file cut short would fault once mapped).
bool loadable_file(const char *path) {
  // O_NONBLOCK: the open of a FIFO must not wait for a writer.
  const int fd = open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = static_cast<bool>(
      check_elf_file(fd, mapped_elf_machine(reinterpret_cast<const void *>(&loadable_file))));
  close(fd);
  return ok;
}

// What one load found: the handle (null: no usable library) and its
// entry (null: none, or not loaded).
struct found_translit {
  void *lib = nullptr;
  generic_transliterate_fn fn = nullptr;
};

// The library is optional: a failed load must not disturb the errno of a
// failed open or of a conversion. A path is loaded only from a file the
// loader can map whole (a bare name is left to the loader's search), with
// every symbol bound now (one it lacks would otherwise end the process at
// the first transliteration), and kept only when its entry is callable or
// missing; otherwise it is as if absent.
found_translit load_translit(const char *translit_path) {
  const int saved_errno = errno;
  found_translit f;
  if (translit_path != nullptr &&
      (std::strchr(translit_path, '/') == nullptr || loadable_file(translit_path))) {
    f.lib = dlopen(translit_path, RTLD_NOW | RTLD_LOCAL);
  }
  if (f.lib != nullptr) {
    void *entry = dlsym(f.lib, "transliterate");
    if (entry != nullptr && !is_callable_entry(entry)) {
      dlclose(f.lib);
      f.lib = nullptr;
      entry = nullptr;
    }
    f.fn = reinterpret_cast<generic_transliterate_fn>(entry);
  }
  errno = saved_errno;
  return f;
}

// The library of the installation this engine's module belongs to:
// "<module dir>/" ICV_TRANSLIT_MODULE_SUBDIR "/" ICV_TRANSLIT_LIB_NAME, the
// directory taken from the name the loader opened the module by. Only for
// a module opened by an absolute name: a relative one would be read against
// whatever the working directory is by now, and an engine linked into the
// main program has no such name (the loader's stand-in for it is argv[0],
// which whoever starts a set-user-ID program chooses). False when there is
// no such path; nothing is allocated.
bool translit_beside_module(char (&path)[PATH_MAX]) {
  Dl_info info{};
  link_map *map = nullptr;
  if (dladdr1(reinterpret_cast<void *>(&load_pending_translit), &info,
              reinterpret_cast<void **>(&map), RTLD_DL_LINKMAP) == 0 ||
      map == nullptr || map->l_name == nullptr || map->l_name[0] != '/') {
    return false;
  }
  static constexpr char tail[] = "/" ICV_TRANSLIT_MODULE_SUBDIR "/" ICV_TRANSLIT_LIB_NAME;
  const size_t dir_len = static_cast<size_t>(std::strrchr(map->l_name, '/') - map->l_name);
  if (dir_len + sizeof tail > sizeof path) return false;
  std::memcpy(path, map->l_name, dir_len);
  std::memcpy(path + dir_len, tail, sizeof tail);
  return true;
}

// The library of the fixed path (else the one beside the module), which
// every converter of this engine shares: looked for once, by the first
// converter with a character to transliterate, and kept while the engine
// is loaded (an engine that is unloaded leaves it loaded); that there is
// none is kept the same way, so later converters make no system call for
// it. The one writable object of the engine, written once under its lock.
class shared_translit {
 public:
  constexpr shared_translit() = default;

  // The search, on the first call only.
  found_translit get() {
    if (!ready_.load(std::memory_order_acquire)) {
      // A plain pthread lock: std::mutex would make every module depend
      // on libstdc++ for its one error path.
      pthread_mutex_lock(&mutex_);
      if (!ready_.load(std::memory_order_relaxed)) {
        found_ = search();
        ready_.store(true, std::memory_order_release);
      }
      pthread_mutex_unlock(&mutex_);
    }
    return found_;
  }

  // Whether lib is the shared handle; never searches.
  bool holds(const void *lib) const {
    return ready_.load(std::memory_order_acquire) && lib != nullptr && lib == found_.lib;
  }

 private:
  static found_translit search() {
    found_translit f = load_translit(GENERIC_TRANSLIT_LIB_PATH);
    char beside[PATH_MAX];
    if (f.lib == nullptr && translit_beside_module(beside) &&
        std::strcmp(beside, GENERIC_TRANSLIT_LIB_PATH) != 0) {
      f = load_translit(beside);
    }
    return f;
  }

  pthread_mutex_t mutex_ = PTHREAD_MUTEX_INITIALIZER;
  std::atomic<bool> ready_{false};
  found_translit found_;
};

constinit shared_translit process_translit;

}  // namespace

void load_pending_translit(generic_iconv_state *st) {
  if (!translit_pending(st)) return;
  const found_translit f = process_translit.get();
  st->translit_lib = f.lib;
  st->transliterate_fn = f.fn;
}

int generic_iconv_open_with(generic_iconv_state *st, const char *translit_path) {
  // clang-format off
  ICV_ASSERT(st != NULL && st->from_enc_udata == NULL && st->to_enc_udata == NULL, ::icv::engine_asserts::open_fresh_record);
  ICV_ASSERT(!st->from_wchar || !st->to_wchar, ::icv::engine_asserts::open_not_both_wide);
  ICV_ASSERT(st->from_wchar? (NULL != st->from_enc->read_wchar): 1, ::icv::engine_asserts::open_wide_reader);
  ICV_ASSERT(st->to_wchar? (NULL != st->to_enc->output_wchar): 1, ::icv::engine_asserts::open_wide_writer);
  // clang-format on
  bool ok = true;
  if (st->from_enc->init_udata != nullptr) ok = st->from_enc->init_udata(&st->from_enc_udata) > 0;
  if (st->to_enc->init_udata != nullptr && ok) ok = st->to_enc->init_udata(&st->to_enc_udata) > 0;

  if (translit_path != nullptr && std::strcmp(translit_path, GENERIC_TRANSLIT_LIB_PATH) == 0) {
    st->translit_lib = pending_translit();  // looked for when first needed
  } else {
    const found_translit f = load_translit(translit_path);
    st->translit_lib = f.lib;
    st->transliterate_fn = f.fn;
  }
  return ok ? 1 : 0;
}

}  // namespace icv

extern "C" {

ICV_EXPORT int _generic_iconv_open(generic_iconv_state *st) {
  return icv::generic_iconv_open_with(st, GENERIC_TRANSLIT_LIB_PATH);
}

ICV_EXPORT void _generic_iconv_close(generic_iconv_state *st) {
  if (st->from_enc_udata != nullptr) {
    std::free(st->from_enc_udata);
    st->from_enc_udata = nullptr;
  }
  if (st->to_enc_udata != nullptr) {
    std::free(st->to_enc_udata);
    st->to_enc_udata = nullptr;
  }
  // The shared library stays loaded; one the converter loaded itself goes.
  if (st->translit_lib != nullptr && !icv::translit_pending(st) &&
      !icv::process_translit.holds(st->translit_lib)) {
    dlclose(st->translit_lib);
  }
  st->translit_lib = nullptr;
}

ICV_EXPORT size_t _generic_iconv(generic_iconv_state *st, const char **inbuf, size_t *inbytesleft,
                                 char **outbuf, size_t *outbytesleft) {
  return icv::engine::conversion<icv::engine::descriptor_codecs>::call(st, inbuf, inbytesleft,
                                                                       outbuf, outbytesleft);
}

}  // extern "C"
