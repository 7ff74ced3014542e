// SPDX-License-Identifier: MIT
// glibc's INTERNAL (UCS-4 in the machine's order) as a source of the run
// loop into ISO-2022-KR and as a target of the run loop out of it, so that
// the pivot steps convert runs of common characters as the direct pairs do.
#pragma once

#include <cstdint>
#include <cstring>

#include "from_iso2022kr_run.hpp"
#include "ksx1001.hpp"
#include "to_iso2022kr_run.hpp"

namespace icv::gconv {

inline uint32_t internal_unit(const unsigned char *p) {
  uint32_t u;
  std::memcpy(&u, p, sizeof u);
  return u;
}

// A source for to_iso2022kr::run_of: ASCII copied a unit at a time, BMP
// characters as UCS-2BE units for the encoder's kernels, up to anything a
// cycle decides on (a value beyond U+FFFF or a surrogate, U+FEFF, a U+3400
// twin, which is no syllable in today's Unicode).
struct internal_source : engine::to_iso2022kr::decoding_source<internal_source> {
  static constexpr bool in_place = false;
  static constexpr bool yields_entries = false;
  // Characters ISO-2022-KR lacks are left to cycles (the step counts them
  // by character there), never taken by the run.
  static constexpr bool utf8_lengths = false;
  static size_t bytes_of(uint32_t, unsigned char *) { return 0; }
  static bool lacking_char(const unsigned char *, const unsigned char *, uint32_t &, size_t &) {
    return false;
  }

  template <engine::kernel_variant>
  static const unsigned char *copy_ascii(const unsigned char *p, const unsigned char *end,
                                         unsigned char *&o, const unsigned char *o_end,
                                         bool nul_is_plain) {
    while (end - p >= 4 && o != o_end) {
      const uint32_t u = internal_unit(p);
      if (u >= 0x80 || (u == 0 && !nul_is_plain)) break;
      *o++ = static_cast<unsigned char>(u);
      p += 4;
    }
    return p;
  }

  template <engine::kernel_variant>
  static size_t decode(const unsigned char *&p, const unsigned char *end, unsigned char *units,
                       size_t max) {
    size_t n = 0;
    while (n < max && end - p >= 4) {
      const uint32_t u = internal_unit(p);
      if (u > 0xFFFF || (u >= 0xD800 && u <= 0xDFFF) || u == 0xFEFF || ksx1001::is_twin(u) ||
          engine::to_iso2022kr::lacks(u, true))
        break;
      units[2 * n] = static_cast<unsigned char>(u >> 8);
      units[2 * n + 1] = static_cast<unsigned char>(u);
      ++n;
      p += 4;
    }
    return n;
  }
  static size_t length_of(const unsigned char *, size_t n) { return 4 * n; }
};

// A target for from_iso2022kr::run_of: each UCS-2BE unit as four bytes.
struct internal_target {
  static constexpr bool in_place = false;
  static constexpr bool ascii_as_is = false;
  static constexpr size_t max_bytes = 4;
  template <engine::kernel_variant>
  static unsigned char *write(const unsigned char *u, const unsigned char *u_end,
                              unsigned char *o) {
    for (; u != u_end; u += 2, o += 4) {
      const uint32_t c = (uint32_t{u[0]} << 8) | u[1];
      std::memcpy(o, &c, sizeof c);
    }
    return o;
  }
};

}  // namespace icv::gconv
