// SPDX-License-Identifier: MIT
// Compaction of 4-byte words of which 1 to 3 bytes are used: the byte
// shuffle that packs four such words, shared by the kernels that build one
// word per character (ISO-2022-KR and UTF-8 output).
#pragma once

#include <array>
#include <cstdint>

namespace icv::engine {

// For four words whose lengths are 1 + bit (0-3) + bit (4-7) of the index
// (for ISO-2022-KR: two-byte characters and shift changes), the byte
// shuffle that packs the used bytes, and their number.
struct compaction {
  std::array<std::array<uint8_t, 16>, 256> shuffle;
  std::array<uint8_t, 256> length;
};

constexpr compaction build_compaction() {
  compaction c{};
  for (unsigned index = 0; index < 256; ++index) {
    unsigned at = 0;
    for (unsigned lane = 0; lane < 4; ++lane) {
      const unsigned len = 1 + ((index >> lane) & 1) + ((index >> (4 + lane)) & 1);
      for (unsigned b = 0; b < len; ++b)
        c.shuffle[index][at++] = static_cast<uint8_t>(4 * lane + b);
    }
    c.length[index] = static_cast<uint8_t>(at);
    while (at < 16) c.shuffle[index][at++] = 0x80;
  }
  return c;
}

inline constexpr compaction compaction_table = build_compaction();

}  // namespace icv::engine
