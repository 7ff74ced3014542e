// SPDX-License-Identifier: MIT
// Seeded random text for tests, benchmarks and fuzzers: a generator that is
// the same on every machine (no std:: distributions, whose output differs
// between standard libraries), and texts made of weighted parts (ranges of
// characters, fixed pieces of text, pools of characters).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string_view>
#include <utility>
#include <vector>

#include "byte_text.hpp"

namespace icv::test {

// splitmix64: tiny, fast and the same everywhere.
class rng {
 public:
  explicit rng(uint64_t seed) : state_(seed) {}
  uint64_t next() {
    uint64_t z = (state_ += 0x9e3779b97f4a7c15ULL);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
  }
  uint64_t operator()() { return next(); }
  // Uniform in [0, n) (the modulo bias is negligible for the small n used).
  size_t below(size_t n) { return n == 0 ? 0 : static_cast<size_t>(next() % n); }
  // Uniform in [lo, hi].
  uint32_t in(uint32_t lo, uint32_t hi) {
    return lo + static_cast<uint32_t>(below(hi - lo + 1ull));
  }
  // True with probability percent/100.
  bool chance(unsigned percent) { return below(100) < percent; }
  template <class Pool>
  const auto &pick(const Pool &pool) {
    return pool[below(std::size(pool))];
  }

 private:
  uint64_t state_;
};

// ---------------------------------------------------------------------------
// UCS-2BE building blocks

using units = std::vector<uint32_t>;

inline void put_ucs2(bytes &b, uint32_t u) {
  b.push_back(static_cast<unsigned char>(u >> 8));
  b.push_back(static_cast<unsigned char>(u));
}

inline bytes ucs2be(const units &u) {
  bytes b;
  b.reserve(2 * u.size());
  for (uint32_t c : u) put_ucs2(b, c);
  return b;
}

inline constexpr uint32_t byte_order_mark = 0xFEFF;
// The units a UCS-2 reader refuses, one of each kind: both ends of the
// high and the low surrogates, and the two non-characters.
inline constexpr uint32_t illegal_ucs2_units[] = {0xD800, 0xDBFF, 0xDC00, 0xDFFF, 0xFFFE, 0xFFFF};
inline constexpr char hex_digits_upper[] = "0123456789ABCDEF";

// ---------------------------------------------------------------------------
// Texts of weighted parts

// One kind of thing a random text holds: `add` appends one or more units.
struct part {
  unsigned weight;
  std::function<void(rng &, units &)> add;
};
using mix = std::vector<part>;

// A character from [lo, hi]; with no_surrogates, never one of U+D800-U+DFFF.
inline part range(unsigned weight, uint32_t lo, uint32_t hi, bool no_surrogates = false) {
  return {weight, [=](rng &r, units &u) {
            uint32_t c;
            do c = r.in(lo, hi);
            while (no_surrogates && c >= 0xD800 && c <= 0xDFFF);
            u.push_back(c);
          }};
}

inline part unit(unsigned weight, uint32_t c) {
  return {weight, [=](rng &, units &u) { u.push_back(c); }};
}

// One of the given characters.
inline part one_of(unsigned weight, std::vector<uint32_t> chars) {
  return {weight, [chars = std::move(chars)](rng &r, units &u) { u.push_back(r.pick(chars)); }};
}

// A character of a pool that lives as long as the part (a static table).
inline part pool(unsigned weight, const std::vector<uint32_t> &chars) {
  return {weight, [&chars](rng &r, units &u) { u.push_back(r.pick(chars)); }};
}

// One of the given pieces of ASCII text.
inline part text_of(unsigned weight, std::vector<std::string_view> pieces) {
  return {weight, [pieces = std::move(pieces)](rng &r, units &u) {
            for (char c : r.pick(pieces)) u.push_back(static_cast<unsigned char>(c));
          }};
}

// One of the given ASCII characters.
inline part char_of(unsigned weight, std::string_view chars) {
  return {weight, [chars](rng &r, units &u) {
            u.push_back(static_cast<unsigned char>(chars[r.below(chars.size())]));
          }};
}

// The parts one after the other.
inline part sequence(unsigned weight, std::vector<part> parts) {
  return {weight, [parts = std::move(parts)](rng &r, units &u) {
            for (const part &p : parts) p.add(r, u);
          }};
}

// Parts drawn by weight until the text holds at least `count` units (the
// last part may go beyond).
inline units random_units(rng &r, size_t count, const mix &m) {
  unsigned total = 0;
  for (const part &p : m) total += p.weight;
  units u;
  while (u.size() < count) {
    size_t k = r.below(total);
    for (const part &p : m) {
      if (k < p.weight) {
        p.add(r, u);
        break;
      }
      k -= p.weight;
    }
  }
  return u;
}

// UCS-2BE text of exactly `chars` characters.
inline bytes random_ucs2(rng &r, size_t chars, const mix &m) {
  units u = random_units(r, chars, m);
  u.resize(chars);
  return ucs2be(u);
}

}  // namespace icv::test
