// SPDX-License-Identifier: MIT
// Structured text for tests, benchmarks and fuzzers: a sequence of typed
// runs (ASCII, two-byte KS X 1001 characters, characters ISO-2022-KR
// lacks, illegal input, shift and designator bytes), each of a length in
// characters drawn around the bounds the run loops have (steps, windows,
// blocks, stages, one off either side, several of them), rendered into the
// bytes of any of the registry's encodings.
//
// Three steps, so that one structure gives every encoding's text and a
// text its replaced twin:
//   runs        what kinds follow each other and how long each is; drawn
//               from an rng, or from fuzz input through a byte_source, so
//               that a few bytes of input make long runs; every_order()
//               gives every ordered pair of kinds at every bound;
//   materialize the characters of each run (and the illegal sequences,
//               shift bytes), as an encoding can hold them;
//   render      the bytes in the encoding; with `replaced`, each
//               character the target lacks as "?" and each illegal
//               sequence as the ASCII text a replacing reader gives for
//               it, so that an oracle without substitution (glibc) can be
//               given the text it would have to match.
//
// The characters are those every oracle converts the same way: KS X 1001
// without the table's exceptions (the U+3400 twins, the user-defined rows,
// the five syllables of row 0xC9, HANGUL FILLER, which Python's EUC-KR
// reads as the start of a composed syllable), ASCII without NUL, SO, SI
// and ESC, and characters ISO-2022-KR lacks that no oracle writes one way
// only. Illegal sequences are ones that this project's readers and
// Python's cut the same way (see illegal_items).
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "byte_text.hpp"
#include "ksx1001_tables.hpp"
#include "random_text.hpp"
#include "uhc.hpp"

namespace icv::test::structured {

// ---------------------------------------------------------------------------
// Runs

enum class kind : uint8_t {
  ascii,     // ASCII characters (line ends among them)
  two_byte,  // KS X 1001 characters: two bytes in ISO-2022-KR and EUC-KR
  lacking,   // characters ISO-2022-KR and EUC-KR lack
  illegal,   // illegal sequences of the source encoding
  shifts,    // SO, SI and designators (in other encodings: those bytes as characters)
};
inline constexpr size_t kind_count = 5;

inline constexpr std::string_view kind_name(kind k) {
  constexpr std::string_view names[] = {"ascii", "two_byte", "lacking", "illegal", "shifts"};
  return names[static_cast<size_t>(k)];
}

// A set of kinds.
class kinds {
 public:
  constexpr kinds() = default;
  constexpr kinds(std::initializer_list<kind> ks) {
    for (kind k : ks) bits_ |= bit(k);
  }
  constexpr bool has(kind k) const { return (bits_ & bit(k)) != 0; }
  constexpr kinds with(kind k) const { return from_bits(bits_ | bit(k)); }
  constexpr kinds without(kind k) const { return from_bits(bits_ & ~bit(k)); }
  constexpr size_t size() const { return static_cast<size_t>(__builtin_popcount(bits_)); }
  // The n-th kind of the set, in the order of the enumeration.
  constexpr kind at(size_t n) const {
    for (size_t i = 0; i < kind_count; ++i)
      if (has(static_cast<kind>(i)) && n-- == 0) return static_cast<kind>(i);
    return kind::ascii;
  }

 private:
  static constexpr unsigned bit(kind k) { return 1u << static_cast<unsigned>(k); }
  static constexpr kinds from_bits(unsigned b) {
    kinds s;
    s.bits_ = b;
    return s;
  }
  unsigned bits_ = 0;
};

inline constexpr kinds valid_kinds{kind::ascii, kind::two_byte, kind::shifts};
inline constexpr kinds all_kinds{kind::ascii, kind::two_byte, kind::lacking, kind::illegal,
                                 kind::shifts};

// One run: `length` characters of one kind (illegal sequences and shift
// items count one each).
struct run {
  kind k;
  size_t length;
  bool operator==(const run &) const = default;
};
using runs = std::vector<run>;

inline size_t total_length(const runs &rs) {
  size_t n = 0;
  for (const run &r : rs) n += r.length;
  return n;
}

// The bounds of the run loops, in characters (a run's length is drawn
// around each). Tiny-stage builds pass their own list.
inline constexpr size_t kernel_bounds[] = {
    1,
    8,     // SSE2 ASCII step of UCS-2 units (16 bytes)
    16,    // AVX2 ASCII step of UCS-2 units, SSE2 of bytes; the AVX2 classify group; UTF-8 and
           // EUC-KR decode windows (16 bytes); the reverse writer's tail of 16 units
    32,    // AVX2 ASCII step of bytes; the pairs of a 64-byte window
    64,    // the ISO-2022-KR reader's window
    128,   // the room two windows need
    256,   // the forward kernels' block
    1024,  // the reverse stage of the UTF-8 and EUC-KR targets (units)
    2048,  // the reverse stage of the UCS-2BE and UTF-16 targets (4096 bytes: 2048 units)
    4096,  // that stage in bytes (ASCII of ISO-2022-KR is one byte a unit)
};
using bound_list = std::span<const size_t>;

// What run lengths are drawn from: rng, or byte_source (fuzz input).
// `below(n)` gives a value in [0, n).

// Fuzz input as decisions, in the manner of FuzzedDataProvider: each
// decision takes the bytes it needs from the front (one for n <= 256); an
// exhausted source gives 0.
class byte_source {
 public:
  byte_source(const unsigned char *data, size_t size) : p_(data), left_(size) {}
  bool exhausted() const { return left_ == 0; }
  size_t remaining() const { return left_; }
  size_t below(size_t n) {
    if (n <= 1) return 0;
    uint64_t v = 0;
    for (size_t range = n - 1; range != 0 && left_ != 0; range >>= 8) {
      v = (v << 8) | *p_++;
      --left_;
    }
    return static_cast<size_t>(v % n);
  }
  uint64_t u64() {
    uint64_t v = 0;
    for (int i = 0; i < 8 && left_ != 0; ++i, --left_) v = (v << 8) | *p_++;
    return v;
  }

 private:
  const unsigned char *p_;
  size_t left_;
};

// A length around one of the bounds: one off either side or on it, a few
// off, several bounds (one off or on), anywhere up to half a bound off, or
// anywhere below it. At least 1.
template <class Source>
size_t draw_length(Source &s, bound_list bounds) {
  const size_t b = bounds.empty() ? 1 : bounds[s.below(bounds.size())];
  auto signed_off = [&](size_t span) {
    return static_cast<ptrdiff_t>(s.below(2 * span + 1)) - static_cast<ptrdiff_t>(span);
  };
  ptrdiff_t n;
  switch (s.below(8)) {
    case 0:
    case 1:
    case 2:
      n = static_cast<ptrdiff_t>(b) + signed_off(1);
      break;
    case 3:
      n = static_cast<ptrdiff_t>(b) + signed_off(8);
      break;
    case 4:
    case 5:
      n = static_cast<ptrdiff_t>(b * (2 + s.below(3))) + signed_off(1);
      break;
    case 6:
      n = static_cast<ptrdiff_t>(b) + signed_off(b / 2);
      break;
    default:
      n = 1 + static_cast<ptrdiff_t>(s.below(b));
      break;
  }
  return n < 1 ? 1 : static_cast<size_t>(n);
}

// Runs of the given kinds in random order, until they hold `chars`
// characters or `max_runs` runs (or the source is exhausted).
template <class Source>
runs draw_runs(Source &s, kinds ks, bound_list bounds, size_t chars, size_t max_runs = SIZE_MAX) {
  runs out;
  size_t total = 0;
  while (total < chars && out.size() < max_runs && ks.size() != 0) {
    if constexpr (requires { s.exhausted(); }) {
      if (s.exhausted()) break;
    }
    const kind k = ks.at(s.below(ks.size()));
    const size_t n = std::min(draw_length(s, bounds), chars - total);
    out.push_back({k, n});
    total += n;
  }
  return out;
}

// Every ordered pair of the kinds next to each other, at every bound: for
// each bound, a sequence of kinds in which every pair occurs (a de Bruijn
// sequence of order 2), each run's length drawn around that bound.
inline runs every_order(rng &r, kinds ks, bound_list bounds) {
  const size_t k = ks.size();
  // Every ordered pair (a, b) of 0..k-1 once: the Eulerian circuit of the
  // complete digraph with loops, built by taking each node's next unused
  // edge, highest first (Martin's "prefer largest").
  std::vector<size_t> order;
  if (k != 0) {
    std::vector<size_t> next(k, k);  // edges left out of each node: to next-1 .. 0
    std::vector<size_t> stack{0};
    while (!stack.empty()) {
      const size_t v = stack.back();
      if (next[v] != 0) {
        stack.push_back(--next[v]);
      } else {
        order.push_back(v);
        stack.pop_back();
      }
    }
    std::reverse(order.begin(), order.end());
  }
  runs out;
  for (size_t b : bounds) {
    const size_t one[] = {b};
    for (size_t i : order) out.push_back({ks.at(i), draw_length(r, bound_list(one))});
  }
  return out;
}

// ---------------------------------------------------------------------------
// Encodings

enum class encoding : uint8_t {
  iso2022kr,
  ucs2be,
  utf8,
  utf16,
  utf16be,
  utf16le,
  euckr,
  cp949,
  utf32,
  utf32be,
  utf32le
};

inline constexpr encoding all_encodings[] = {
    encoding::iso2022kr, encoding::ucs2be, encoding::utf8,  encoding::utf16,
    encoding::utf16be,   encoding::utf16le, encoding::euckr, encoding::cp949,
    encoding::utf32,     encoding::utf32be, encoding::utf32le};

// As the registry and the module files spell it.
inline constexpr std::string_view registry_name(encoding e) {
  constexpr std::string_view names[] = {"ISO2022-KR", "UCS-2BE", "UTF-8",  "UTF-16",
                                        "UTF-16BE",   "UTF-16LE", "EUC-KR", "CP949",
                                        "UTF-32",     "UTF-32BE", "UTF-32LE"};
  return names[static_cast<size_t>(e)];
}

inline constexpr bool is_utf16(encoding e) {
  return e == encoding::utf16 || e == encoding::utf16be || e == encoding::utf16le;
}
inline constexpr bool is_utf32(encoding e) {
  return e == encoding::utf32 || e == encoding::utf32be || e == encoding::utf32le;
}

inline bool encoding_named(std::string_view name, encoding &e) {
  for (encoding x : all_encodings)
    if (registry_name(x) == name) {
      e = x;
      return true;
    }
  return false;
}

// Whether the encoding's repertoire is KS X 1001's (ISO-2022-KR, EUC-KR).
inline constexpr bool ksx1001_only(encoding e) {
  return e == encoding::iso2022kr || e == encoding::euckr;
}

// The kinds of the encodings' repertoires that matter here: KS X 1001's;
// CP949's (KS X 1001's and every modern Hangul syllable); the BMP
// (UCS-2BE); every scalar value.
enum class repertoire { ksx1001, cp949, bmp, unicode };

inline constexpr repertoire repertoire_of(encoding e) {
  return ksx1001_only(e)          ? repertoire::ksx1001
         : e == encoding::cp949   ? repertoire::cp949
         : e == encoding::ucs2be  ? repertoire::bmp
                                  : repertoire::unicode;
}

// The kinds a module from `from` to `to` meets: characters the target
// lacks only where the source can hold some (its repertoire is wider).
inline constexpr kinds kinds_for(encoding from, encoding to) {
  const repertoire f = repertoire_of(from), t = repertoire_of(to);
  const bool lacking = f != t && f != repertoire::ksx1001 && t != repertoire::unicode &&
                       !(f == repertoire::cp949 && t == repertoire::bmp);
  return lacking ? all_kinds : all_kinds.without(kind::lacking);
}

// ---------------------------------------------------------------------------
// Characters

namespace detail {

inline constexpr unsigned char SO = 0x0E, SI = 0x0F, ESC = 0x1B;

// KS X 1001 characters with their EUC codes, every oracle's.
struct coded {
  uint32_t u;
  uint16_t euc;
};

inline bool table_exception(uint32_t u, uint32_t euc) {
  const uint32_t row = euc >> 8;
  return (u >= 0x3400 && u <= 0x3D2D) || row == 0xC9 || row == 0xFE || u == 0x3164;
}

inline const std::vector<coded> &two_byte_pool(bool hangul_only) {
  static const auto pool = [](bool hangul) {
    std::vector<coded> out;
    for (const auto &p : icv::ksx1001::uni2euc_tbl)
      if ((p.to >> 8) >= (hangul ? 0xB0 : 0xA1) && (p.to >> 8) <= (hangul ? 0xC8 : 0xFE) &&
          !table_exception(p.from, p.to))
        out.push_back({p.from, static_cast<uint16_t>(p.to)});
    return out;
  };
  static const std::vector<coded> all = pool(false), hangul = pool(true);
  return hangul_only ? hangul : all;
}

inline bool has_code_in_table(uint32_t u) {
  const auto *begin = std::begin(icv::ksx1001::uni2euc_tbl);
  const auto *end = std::end(icv::ksx1001::uni2euc_tbl);
  const auto *it = std::lower_bound(
      begin, end, u, [](const icv::ksx1001::code_pair &p, uint32_t key) { return p.from < key; });
  return it != end && it->from == u;
}

}  // namespace detail

// Whether the encoding holds the character (ASCII, and what its
// repertoire has).
inline bool holds(encoding e, uint32_t u) {
  if (u < 0x80) return true;
  switch (repertoire_of(e)) {
    case repertoire::ksx1001:
      return detail::has_code_in_table(u);
    case repertoire::cp949:
      return detail::has_code_in_table(u) || icv::uhc::code_of(u) != 0;
    case repertoire::bmp:
      return u <= 0xFFFF;
    case repertoire::unicode:
      return true;
  }
  return true;
}

namespace detail {

inline bool has_code(uint32_t u) {
  return has_code_in_table(u);
}

// Characters ISO-2022-KR lacks, in the BMP: the modern syllables KS X 1001
// lacks, Latin letters with marks, Arabic, Thai, Devanagari, Hebrew (each
// one checked absent); no U+20A9 (glibc's one-way WON SIGN), U+327E
// (glibc's 0xA2E8), C1 controls, U+FEFF or non-characters.
inline const std::vector<uint32_t> &lacking_bmp_pool() {
  static const std::vector<uint32_t> v = [] {
    std::vector<uint32_t> out;
    auto add = [&](uint32_t lo, uint32_t hi) {
      for (uint32_t u = lo; u <= hi; ++u)
        if (!has_code(u)) out.push_back(u);
    };
    add(0xAC00, 0xD7A3);
    add(0x00C0, 0x017F);
    add(0x05D0, 0x05EA);
    add(0x0627, 0x064A);
    add(0x0905, 0x0939);
    add(0x0E01, 0x0E3A);
    return out;
  }();
  return v;
}

// Outside the BMP: emoji, CJK Extension B, Linear B (no tag characters,
// which glibc drops).
inline constexpr std::pair<uint32_t, uint32_t> lacking_astral_ranges[] = {
    {0x1F600, 0x1F64F}, {0x20000, 0x2A6DF}, {0x10000, 0x1007F}};

}  // namespace detail

// One element of a materialized text: a character (ASCII, KS X 1001 or
// lacking, by code point), an illegal sequence or a shift item (chosen by
// `value` among the encoding's).
struct element {
  kind k;
  uint32_t value;
  uint16_t euc = 0;  // two_byte: the character's EUC code
};

// A text: its elements, and how its encoding frames them.
struct text {
  encoding enc;
  std::vector<element> elements;
  bool designator_first = false;  // ISO-2022-KR: at the very start (as glibc writes) rather
                                  // than just before the first SO
  int mark = 0;  // UTF-16 and UTF-32: 0 none (big-endian), 1 a big-endian mark, 2 a little-endian
                 // one (and little-endian text)
};

// The characters (and illegal and shift items) of each run of a text in
// `enc` for a target `to`, chosen by `r`: a lacking run holds characters
// that `enc` holds and `to` lacks, and where there are none (the target's
// repertoire is as wide), two-byte characters. With `hangul_only`, the
// two-byte characters are the 2350 syllables of the Hangul rows (which
// ICU's table has too).
inline text materialize(const runs &rs, encoding enc, encoding to, rng &r,
                        bool hangul_only = false) {
  text t{enc, {}, r.chance(50), 0};
  if (enc == encoding::utf16 || enc == encoding::utf32) t.mark = static_cast<int>(r.below(3));
  t.elements.reserve(total_length(rs));
  const auto &two = detail::two_byte_pool(hangul_only);
  std::vector<uint32_t> lack;
  for (uint32_t u : detail::lacking_bmp_pool())
    if (holds(enc, u) && !holds(to, u)) lack.push_back(u);
  const bool astral = holds(enc, 0x10000) && !holds(to, 0x10000);
  for (const run &run : rs) {
    kind k = run.k;
    if (k == kind::lacking && lack.empty() && !astral) k = kind::two_byte;
    for (size_t i = 0; i < run.length; ++i) {
      switch (k) {
        case kind::ascii: {
          // Mostly printable, a line end now and then, rarely other controls.
          static constexpr unsigned char controls[] = {'\t', '\r', 0x7F, 0x01, 0x1F};
          const size_t roll = r.below(64);
          const uint32_t c = roll == 0   ? '\n'
                             : roll == 1 ? controls[r.below(std::size(controls))]
                                         : 0x20 + static_cast<uint32_t>(r.below(0x5F));
          t.elements.push_back({kind::ascii, c});
          break;
        }
        case kind::two_byte: {
          const detail::coded &c = two[r.below(two.size())];
          t.elements.push_back({kind::two_byte, c.u, c.euc});
          break;
        }
        case kind::lacking: {
          uint32_t u;
          if (astral && (lack.empty() || r.chance(20))) {
            const auto &[lo, hi] = r.pick(detail::lacking_astral_ranges);
            u = r.in(lo, hi);
          } else {
            u = lack[r.below(lack.size())];
          }
          t.elements.push_back({kind::lacking, u});
          break;
        }
        case kind::illegal:
        case kind::shifts:
          t.elements.push_back({k, static_cast<uint32_t>(r.next())});
          break;
      }
    }
  }
  return t;
}

// ---------------------------------------------------------------------------
// Illegal sequences

// One illegal sequence: its bytes, what a reader that replaces illegal
// input makes of them (one "?" per ill-formed part; a sequence cut short
// is followed by the ASCII character that cuts it), and how many of its
// bytes are illegal.
struct illegal_item {
  std::string_view bytes;
  std::string_view replaced;
  size_t illegal_bytes;
};

// The illegal sequences of each encoding that this project's readers and
// Python's cut the same way (glibc, which cannot replace, gets the
// replaced text). In ISO-2022-KR they depend on the shift state; UTF-16's
// and UTF-32's are big-endian (the LE forms' for a text after a
// little-endian mark).
inline std::span<const illegal_item> illegal_items(encoding e, bool shifted = false) {
  using namespace std::string_view_literals;
  // A byte with the high bit in either state; in SO, pairs of empty cells
  // (not 0x2268, which glibc maps; rows 0x49 and 0x7E are characters here).
  // Not a first byte before one with the high bit: here the first byte is
  // illegal alone and the second read again (two "?"), Python makes one.
  static constexpr illegal_item iso_ascii[] = {
      {"\x80"sv, "?", 1}, {"\xA1"sv, "?", 1}, {"\xFF"sv, "?", 1}, {"\xC8"sv, "?", 1}};
  static constexpr illegal_item iso_shifted[] = {
      {"\x80"sv, "?", 1},     {"\xFE"sv, "?", 1},     {"\x22\x6F"sv, "?", 2},
      {"\x2F\x21"sv, "?", 2}, {"\x2C\x42"sv, "?", 2}, {"\x26\x7E"sv, "?", 2},
      {"\x28\x25"sv, "?", 2}};
  // Lone surrogates (a high one cut by an ASCII unit), never a high
  // surrogate before a low one; in UCS-2 also U+FFFE and U+FFFF, which it
  // rejects and the UTF-16 forms read as characters (to the oracles they
  // are characters, which ISO-2022-KR lacks: "?" either way).
  static constexpr illegal_item ucs2[] = {{"\xDC\x00"sv, "?", 2},
                                          {"\xDF\xFF"sv, "?", 2},
                                          {"\xFF\xFE"sv, "?", 2},
                                          {"\xFF\xFF"sv, "?", 2},
                                          {"\xD8\x00\x00\x41"sv, "?A", 2},
                                          {"\xDB\xFF\x00\x7A"sv, "?z", 2}};
  static constexpr illegal_item utf16be[] = {{"\xDC\x00"sv, "?", 2},
                                             {"\xDF\xFF"sv, "?", 2},
                                             {"\xD8\x00\x00\x41"sv, "?A", 2},
                                             {"\xDB\xFF\x00\x7A"sv, "?z", 2}};
  static constexpr illegal_item utf16le[] = {{"\x00\xDC"sv, "?", 2},
                                             {"\xFF\xDF"sv, "?", 2},
                                             {"\x00\xD8\x41\x00"sv, "?A", 2},
                                             {"\xFF\xDB\x7A\x00"sv, "?z", 2}};
  // Bytes that begin nothing, sequences cut short by ASCII, a surrogate's
  // three-byte form and overlong forms (one "?" per maximal subpart).
  static constexpr illegal_item utf8[] = {
      {"\x80"sv, "?", 1},         {"\xBF"sv, "?", 1},
      {"\xC0"sv, "?", 1},         {"\xC1"sv, "?", 1},
      {"\xF5"sv, "?", 1},         {"\xFF"sv, "?", 1},
      {"\xC2\x41"sv, "?A", 1},    {"\xE2\x82\x41"sv, "?A", 2},
      {"\xF0\x9F\x98\x7A"sv, "?z", 3}, {"\xED\xA0\x80"sv, "???", 3},
      {"\xC0\xAF"sv, "??", 2},    {"\xE0\x80\xAF"sv, "???", 3}};
  // Bytes that begin nothing: C1 (glibc reads them as U+0080-U+009F), A0,
  // FF.
  static constexpr illegal_item euckr[] = {
      {"\x80"sv, "?", 1}, {"\x9F"sv, "?", 1}, {"\xA0"sv, "?", 1}, {"\xFF"sv, "?", 1}};
  // 0x80 and 0xFF, and a lead byte before a byte none of its cells has
  // (the lead alone is illegal; no pairs of empty cells, which Python cuts
  // otherwise).
  static constexpr illegal_item cp949[] = {
      {"\x80"sv, "?", 1},       {"\xFF"sv, "?", 1},       {"\xC7\x41"sv, "?A", 1},
      {"\xFE\x41"sv, "?A", 1}, {"\x81\x20"sv, "? ", 1}, {"\xC8\x7A"sv, "?z", 1}};
  // Surrogates and values above U+10FFFF, a unit each.
  static constexpr illegal_item utf32be[] = {{"\x00\x00\xD8\x00"sv, "?", 4},
                                             {"\x00\x00\xDF\xFF"sv, "?", 4},
                                             {"\x00\x11\x00\x00"sv, "?", 4},
                                             {"\xFF\xFF\xFF\xFF"sv, "?", 4}};
  static constexpr illegal_item utf32le[] = {{"\x00\xD8\x00\x00"sv, "?", 4},
                                             {"\xFF\xDF\x00\x00"sv, "?", 4},
                                             {"\x00\x00\x11\x00"sv, "?", 4},
                                             {"\xFF\xFF\xFF\xFF"sv, "?", 4}};
  switch (e) {
    case encoding::iso2022kr:
      return shifted ? std::span<const illegal_item>(iso_shifted) : iso_ascii;
    case encoding::ucs2be:
      return ucs2;
    case encoding::utf16:
    case encoding::utf16be:
      return utf16be;
    case encoding::utf16le:
      return utf16le;
    case encoding::utf8:
      return utf8;
    case encoding::euckr:
      return euckr;
    case encoding::cp949:
      return cp949;
    case encoding::utf32:
    case encoding::utf32be:
      return utf32be;
    case encoding::utf32le:
      return utf32le;
  }
  return ucs2;
}

// ---------------------------------------------------------------------------
// Rendering

struct rendering {
  bytes data;
  // Source bytes of characters the target lacks (what a call counts), and
  // of illegal input (which no call counts).
  size_t lacking_bytes = 0;
  size_t illegal_bytes = 0;
  // Where a call that stops at the first illegal sequence stops (with the
  // shift bytes before it, which a reader takes along with what follows
  // them); SIZE_MAX: no illegal input.
  size_t first_illegal = SIZE_MAX;
  // Whether the text holds a two-byte character (an ISO-2022-KR text: a
  // designator).
  bool any_two_byte = false;
};

namespace detail {

class writer {
 public:
  writer(const text &t, bool replaced) : t_(t), replaced_(replaced) {
    little_ = t.enc == encoding::utf16le || t.enc == encoding::utf32le ||
              ((t.enc == encoding::utf16 || t.enc == encoding::utf32) && t.mark == 2);
  }

  rendering finish() {
    out_.data.shrink_to_fit();
    return std::move(out_);
  }

  void start() {
    out_.data.reserve(t_.elements.size() * 2 + 16);
    // (a mark is read on its own; a designator along with what follows)
    if ((t_.enc == encoding::utf16 || t_.enc == encoding::utf32) && t_.mark != 0)
      code_point(0xFEFF);
    char_end_ = out_.data.size();
    if (t_.enc == encoding::iso2022kr && t_.designator_first) designate();
  }

  void put(const element &e) {
    switch (e.k) {
      case kind::ascii:
        ascii(e.value);
        break;
      case kind::two_byte:
        out_.any_two_byte = true;
        if (t_.enc == encoding::iso2022kr) {
          if (!designated_) designate();
          if (!shifted_) shift(true);
          byte(e.euc >> 8 & 0x7F);
          byte(e.euc & 0x7F);
        } else if (t_.enc == encoding::euckr || t_.enc == encoding::cp949) {
          byte(e.euc >> 8);
          byte(e.euc & 0xFF);
        } else {
          code_point(e.value);
        }
        char_end_ = out_.data.size();
        break;
      case kind::lacking:
        if (replaced_) {
          ascii('?');
          break;
        }
        {
          const size_t at = out_.data.size();
          if (t_.enc == encoding::cp949) {
            const uint32_t code = icv::uhc::code_of(e.value);
            byte(code >> 8);
            byte(code & 0xFF);
          } else {
            code_point(e.value);
          }
          out_.lacking_bytes += out_.data.size() - at;
          char_end_ = out_.data.size();
        }
        break;
      case kind::illegal: {
        const std::span<const illegal_item> items =
            !little_           ? illegal_items(t_.enc, shifted_)
            : is_utf32(t_.enc) ? illegal_items(encoding::utf32le)
                               : illegal_items(encoding::utf16le);
        const illegal_item &item = items[e.value % items.size()];
        if (replaced_) {
          for (char c : item.replaced) ascii(static_cast<unsigned char>(c));
          break;
        }
        if (out_.first_illegal == SIZE_MAX) out_.first_illegal = char_end_;
        for (char c : item.bytes) byte(static_cast<unsigned char>(c));
        out_.illegal_bytes += item.illegal_bytes;
        // (the ASCII that cuts a sequence short is a character)
        char_end_ = out_.data.size();
        break;
      }
      case kind::shifts:
        shift_item(e.value % 4);
        break;
    }
  }

 private:
  void byte(uint32_t b) { out_.data.push_back(static_cast<unsigned char>(b)); }

  void unit(uint32_t u) {
    if (little_) {
      byte(u & 0xFF);
      byte(u >> 8);
    } else {
      byte(u >> 8);
      byte(u & 0xFF);
    }
  }

  void unit32(uint32_t u) {
    for (int i = 0; i < 4; ++i) byte(u >> (little_ ? 8 * i : 24 - 8 * i) & 0xFF);
  }

  void code_point(uint32_t u) {
    switch (t_.enc) {
      case encoding::utf8:
        if (u < 0x80) {
          byte(u);
        } else if (u < 0x800) {
          byte(0xC0 | u >> 6);
          byte(0x80 | (u & 0x3F));
        } else if (u < 0x10000) {
          byte(0xE0 | u >> 12);
          byte(0x80 | (u >> 6 & 0x3F));
          byte(0x80 | (u & 0x3F));
        } else {
          byte(0xF0 | u >> 18);
          byte(0x80 | (u >> 12 & 0x3F));
          byte(0x80 | (u >> 6 & 0x3F));
          byte(0x80 | (u & 0x3F));
        }
        break;
      case encoding::ucs2be:
      case encoding::utf16:
      case encoding::utf16be:
      case encoding::utf16le:
        if (u >= 0x10000) {
          unit(0xD800 | (u - 0x10000) >> 10);
          unit(0xDC00 | ((u - 0x10000) & 0x3FF));
        } else {
          unit(u);
        }
        break;
      case encoding::utf32:
      case encoding::utf32be:
      case encoding::utf32le:
        unit32(u);
        break;
      case encoding::iso2022kr:
      case encoding::euckr:
      case encoding::cp949:
        byte(u);  // ASCII only
        break;
    }
  }

  void ascii(uint32_t c) {
    if (t_.enc == encoding::iso2022kr && shifted_) shift(false);
    code_point(c);
    char_end_ = out_.data.size();
  }

  void designate() {
    for (unsigned char b : {ESC, static_cast<unsigned char>('$'), static_cast<unsigned char>(')'),
                            static_cast<unsigned char>('C')})
      byte(b);
    designated_ = true;
  }

  void shift(bool so) {
    byte(so ? SO : SI);
    shifted_ = so;
  }

  // ISO-2022-KR: SO, SI, an empty shift (SO SI or SI SO) or a designator
  // (followed by SO in the SO state: a designator there returns this
  // reader to ASCII, and not glibc's or Python's). Elsewhere the same
  // bytes as characters, the designator as four.
  void shift_item(uint32_t which) {
    if (t_.enc != encoding::iso2022kr) {
      if (which == 3) {
        for (uint32_t c : {0x1Bu, 0x24u, 0x29u, 0x43u}) code_point(c);
      } else {
        code_point(std::array{SO, SI, ESC}[which]);
      }
      char_end_ = out_.data.size();
      return;
    }
    switch (which) {
      case 0:
        if (!designated_) designate();
        shift(true);
        break;
      case 1:
        shift(false);
        break;
      case 2:
        if (!designated_) designate();
        shift(!shifted_);
        shift(!shifted_);
        break;
      default:
        designate();
        if (shifted_) shift(true);
        break;
    }
  }

  const text &t_;
  bool replaced_;
  bool little_ = false;
  bool designated_ = false;
  bool shifted_ = false;
  size_t char_end_ = 0;
  rendering out_;
};

}  // namespace detail

// The text's bytes; with `replaced`, lacking characters as "?" and illegal
// sequences as their replaced text (the rest the same bytes, but for the
// shift bytes ISO-2022-KR then needs).
inline rendering render(const text &t, bool replaced = false) {
  detail::writer w(t, replaced);
  w.start();
  for (const element &e : t.elements) w.put(e);
  return w.finish();
}

// Runs straight to bytes, for a target `to`.
inline bytes render(const runs &rs, encoding enc, encoding to, rng &r) {
  return render(materialize(rs, enc, to, r)).data;
}

// Piece sizes and output room drawn around the bounds (as run_stream's
// pick): pieces of a length around a bound, in source bytes; room around a
// bound, in output bytes, and now and then less than any step.
template <class Source = rng>
struct bound_pick {
  size_t piece(size_t, size_t left) { return std::min(left, draw_length(s, bounds)); }
  size_t room() { return s.below(8) == 0 ? s.below(24) : draw_length(s, bounds); }
  Source &s;
  bound_list bounds;
};

}  // namespace icv::test::structured
