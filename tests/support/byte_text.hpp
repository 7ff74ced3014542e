// Byte strings as tests write them: hex text, ASCII as UCS-2BE, and back.
#pragma once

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

// Output room that no test case fills.
inline constexpr size_t big = 4096;

}  // namespace icv::test
