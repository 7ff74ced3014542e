// SPDX-License-Identifier: MIT
// Byte strings as tests write them: hex text, ASCII as UCS-2BE, and back.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace icv::test {

using bytes = std::vector<unsigned char>;

// "ac 00 00 41" -> {0xAC, 0x00, 0x00, 0x41}
inline bytes hex(std::string_view text) {
  bytes out;
  unsigned value = 0;
  int digits = 0;
  for (char c : text) {
    int v = c >= '0' && c <= '9'   ? c - '0'
            : c >= 'a' && c <= 'f' ? c - 'a' + 10
            : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                   : -1;
    if (v < 0) continue;
    value = value * 16 + static_cast<unsigned>(v);
    if (++digits == 2) {
      out.push_back(static_cast<unsigned char>(value));
      value = 0;
      digits = 0;
    }
  }
  return out;
}

// ASCII text as UCS-2BE.
inline bytes u16(std::string_view ascii) {
  bytes out;
  for (char c : ascii) {
    out.push_back(0);
    out.push_back(static_cast<unsigned char>(c));
  }
  return out;
}

inline bytes cat(bytes a, const bytes &b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// {0x1B, 0x24} -> "1B 24", cut after `limit` bytes.
inline std::string to_hex(const bytes &b, size_t limit = SIZE_MAX) {
  std::string s;
  char buf[4];
  for (size_t i = 0; i < b.size() && i < limit; ++i) {
    std::snprintf(buf, sizeof buf, i ? " %02X" : "%02X", b[i]);
    s += buf;
  }
  if (b.size() > limit) s += " ... (" + std::to_string(b.size()) + " bytes)";
  return s;
}

inline bytes as_bytes(std::string_view s) {
  return bytes(s.begin(), s.end());
}

// "1B 24 'NI--00'": hex pairs as bytes, quoted text one byte per character
// (wide: as UCS-2BE, two bytes per character).
inline bytes spell(std::string_view s, bool wide = false) {
  bytes out;
  std::string pairs;
  bool quoted = false;
  for (char c : s) {
    if (c == '\'') {
      if (!quoted) out = cat(out, hex(std::exchange(pairs, {})));
      quoted = !quoted;
    } else if (quoted) {
      if (wide) out.push_back(0);
      out.push_back(static_cast<unsigned char>(c));
    } else {
      pairs += c;
    }
  }
  return cat(out, hex(pairs));
}

// Code points as UTF-32BE, and back (a cut final value left out).
inline bytes utf32be(const std::vector<uint32_t> &points) {
  bytes out;
  out.reserve(4 * points.size());
  for (uint32_t u : points)
    for (int shift = 24; shift >= 0; shift -= 8)
      out.push_back(static_cast<unsigned char>(u >> shift));
  return out;
}

inline std::vector<uint32_t> points_of_utf32be(const bytes &b) {
  std::vector<uint32_t> points;
  for (size_t k = 0; k + 4 <= b.size(); k += 4)
    points.push_back(uint32_t{b[k]} << 24 | uint32_t{b[k + 1]} << 16 | uint32_t{b[k + 2]} << 8 |
                     b[k + 3]);
  return points;
}

// "U+AC00"
inline std::string show_u(uint32_t u) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "U+%04X", static_cast<unsigned>(u));
  return buf;
}

// ISO-2022-KR's designator ESC $ ) C, which converters place differently
// (glibc at the start of its output, this writer before the first SO).
inline const bytes iso2022kr_designator = {0x1B, 0x24, 0x29, 0x43};

// ISO-2022-KR text with every designator taken out, or only the first.
inline bytes without_designators(const bytes &in, bool first_only = false) {
  bytes out;
  bool taken = false;
  for (size_t k = 0; k < in.size();) {
    if ((!first_only || !taken) && in.size() - k >= 4 &&
        std::equal(iso2022kr_designator.begin(), iso2022kr_designator.end(), in.begin() + k)) {
      k += 4;
      taken = true;
    } else {
      out.push_back(in[k++]);
    }
  }
  return out;
}

// Output room that no test case fills.
inline constexpr size_t big = 4096;

}  // namespace icv::test
