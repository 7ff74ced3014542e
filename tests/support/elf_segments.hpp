// SPDX-License-Identifier: MIT
// The extent of an ELF shared object's file that its loadable content
// takes, read from the bytes of the file: where tests cut a library short.
#pragma once

#include <elf.h>
#include <link.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <string>

namespace icv::test {

// The end of the furthest segment the file's program headers declare.
inline size_t declared_end(const std::string &elf) {
  ElfW(Ehdr) eh;
  std::memcpy(&eh, elf.data(), sizeof eh);
  size_t end = 0;
  for (size_t i = 0; i < eh.e_phnum; ++i) {
    ElfW(Phdr) ph;
    std::memcpy(&ph, elf.data() + eh.e_phoff + i * sizeof ph, sizeof ph);
    if (ph.p_filesz != 0) end = std::max<size_t>(end, ph.p_offset + ph.p_filesz);
  }
  return end;
}

}  // namespace icv::test
