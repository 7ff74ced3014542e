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

// With `lengths` the index holds each word's length itself, 0 to 3 (the
// low bit at bit `lane`, the high one at 4 + lane): words of no bytes
// (characters that write nothing) among the others.
constexpr compaction build_compaction(bool lengths = false) {
  compaction c{};
  for (unsigned index = 0; index < 256; ++index) {
    unsigned at = 0;
    for (unsigned lane = 0; lane < 4; ++lane) {
      const unsigned low = (index >> lane) & 1, high = (index >> (4 + lane)) & 1;
      const unsigned len = lengths ? low + 2 * high : 1 + low + high;
      for (unsigned b = 0; b < len; ++b)
        c.shuffle[index][at++] = static_cast<uint8_t>(4 * lane + b);
    }
    c.length[index] = static_cast<uint8_t>(at);
    while (at < 16) c.shuffle[index][at++] = 0x80;
  }
  return c;
}

inline constexpr compaction compaction_table = build_compaction();
inline constexpr compaction length_compaction_table = build_compaction(true);

}  // namespace icv::engine
