// SPDX-License-Identifier: MIT
// What the dynamic loader would map from a shared object, checked before
// dlopen: a regular file, an ELF shared object of this machine's class,
// byte order and machine, and as long as every segment it declares. The
// loader maps a file cut short past its end, and the first touch of a page
// beyond the end raises SIGBUS (inside dlopen, or at the first call into
// the library). Used by the host for modules and by the engine for the
// transliteration library; nothing here allocates or keeps state.
#pragma once

#include <dlfcn.h>
#include <elf.h>
#include <link.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace icv {

enum class elf_file_fault {
  none,
  not_regular,        // a directory, FIFO, device, or fstat failed
  no_header,          // shorter than an ELF header
  not_elf,            // no ELF magic
  other_class,        // 32-bit against 64-bit
  other_byte_order,   //
  not_shared_object,  // another type, or another machine
  no_header_table,    // the program header table is cut off or malformed
  unreadable_header,  // a read of the program header table failed
  short_segments,     // the file ends before a segment does
};

struct elf_file_check {
  elf_file_fault fault = elf_file_fault::none;
  unsigned long long size = 0;      // of the file
  unsigned long long declared = 0;  // end of the furthest segment (short_segments)
  unsigned char elf_class = 0;      // EI_CLASS of the file (other_class)
  unsigned type = 0;                // e_type (not_shared_object)
  unsigned machine = 0;             // e_machine (not_shared_object)
  explicit operator bool() const { return fault == elf_file_fault::none; }
};

#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
inline constexpr unsigned char own_elf_data = ELFDATA2LSB;
#else
inline constexpr unsigned char own_elf_data = ELFDATA2MSB;
#endif
inline constexpr unsigned char own_elf_class = sizeof(void *) == 8 ? ELFCLASS64 : ELFCLASS32;

inline const char *elf_class_name(unsigned char c) {
  return c == ELFCLASS64 ? "64-bit" : c == ELFCLASS32 ? "32-bit" : "unknown";
}

// The ELF machine number of the loaded object that holds `anchor` (any
// function of the caller's), read from its header as it is mapped; 0 when
// it cannot be told.
inline unsigned mapped_elf_machine(const void *anchor) {
  Dl_info info{};
  if (dladdr(anchor, &info) == 0 || info.dli_fbase == nullptr) return 0;
  const auto *own = static_cast<const ElfW(Ehdr) *>(info.dli_fbase);
  if (std::memcmp(own->e_ident, ELFMAG, SELFMAG) != 0) return 0;
  return own->e_machine;
}

// Reads exactly len bytes at off; false at a short read.
inline bool elf_read_at(int fd, void *buf, size_t len, off_t off) {
  auto *p = static_cast<char *>(buf);
  while (len > 0) {
    const ssize_t n = pread(fd, p, len, off);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    len -= static_cast<size_t>(n);
    off += n;
  }
  return true;
}

// Checks the open file fd; `machine` is this machine's ELF machine number
// (0: not checked). errno may change.
inline elf_file_check check_elf_file(int fd, unsigned machine) {
  elf_file_check c;
  struct stat sb {};
  if (fstat(fd, &sb) != 0 || !S_ISREG(sb.st_mode)) {
    c.fault = elf_file_fault::not_regular;
    return c;
  }
  c.size = static_cast<unsigned long long>(sb.st_size);
  ElfW(Ehdr) eh{};
  if (!elf_read_at(fd, &eh, sizeof eh, 0)) {
    c.fault = elf_file_fault::no_header;
    return c;
  }
  c.elf_class = eh.e_ident[EI_CLASS];
  c.type = eh.e_type;
  c.machine = eh.e_machine;
  if (std::memcmp(eh.e_ident, ELFMAG, SELFMAG) != 0) {
    c.fault = elf_file_fault::not_elf;
  } else if (eh.e_ident[EI_CLASS] != own_elf_class) {
    c.fault = elf_file_fault::other_class;
  } else if (eh.e_ident[EI_DATA] != own_elf_data) {
    c.fault = elf_file_fault::other_byte_order;
  } else if (eh.e_type != ET_DYN || (machine != 0 && eh.e_machine != machine)) {
    c.fault = elf_file_fault::not_shared_object;
  }
  if (c.fault != elf_file_fault::none) return c;
  const unsigned long long table_end =
      static_cast<unsigned long long>(eh.e_phoff) + 1ULL * eh.e_phnum * sizeof(ElfW(Phdr));
  if (eh.e_phentsize != sizeof(ElfW(Phdr)) || eh.e_phnum == 0 || table_end > c.size) {
    c.fault = elf_file_fault::no_header_table;
    return c;
  }
  // Up to 16 headers a read, into a local (a shared object has about ten:
  // one read for all of them).
  constexpr unsigned batch = 16;
  ElfW(Phdr) ph[batch];
  for (unsigned first = 0; first < eh.e_phnum; first += batch) {
    const unsigned n = eh.e_phnum - first < batch ? eh.e_phnum - first : batch;
    if (!elf_read_at(fd, ph, n * sizeof ph[0],
                     static_cast<off_t>(eh.e_phoff + first * sizeof ph[0]))) {
      c.fault = elf_file_fault::unreadable_header;
      return c;
    }
    for (unsigned i = 0; i < n; ++i) {
      const ElfW(Phdr) &p = ph[i];
      if (p.p_filesz == 0) continue;
      const unsigned long long end = static_cast<unsigned long long>(p.p_offset) + p.p_filesz;
      const unsigned long long furthest = end < p.p_offset ? ~0ULL : end;
      if (furthest > c.declared) c.declared = furthest;
    }
  }
  if (c.declared > c.size) c.fault = elf_file_fault::short_segments;
  return c;
}

}  // namespace icv
