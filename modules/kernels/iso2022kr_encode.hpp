// SPDX-License-Identifier: MIT
// The ISO-2022-KR encoder's kernels: characters given as UCS-2BE units (or
// as KS X 1001 table entries) written with their shift bytes, one 4-byte
// word per character, by each instruction set (kernel_variant.hpp).
#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

#include "ISO2022-KR.hpp"
#include "UCS-2.hpp"
#include "kernel_variant.hpp"
#include "ksx1001.hpp"
#include "simd_bytes.hpp"
#include "word_compaction.hpp"

namespace icv::engine::iso2022kr_encode {

// The text a run writes for a character ISO-2022-KR lacks when the flags
// ask for more than "?" (hex text, a transliteration, nothing): its bytes
// after the shift byte its first character may need.
struct lacking_text {
  // The longest text: a transliteration of 16 syllables made up of jamo.
  static constexpr size_t max_len = 144;
  uint32_t u;          // the character (none: above U+FFFF)
  bool ok;             // false: the run leaves the character to a cycle
  bool empty;          // writes nothing, the shift unchanged
  uint8_t in_shift;    // the shift its first byte is in (1: SO)
  uint8_t out_shift;   // the shift after it
  uint8_t len;         // bytes in `body`
  uint8_t count;       // the source bytes it counts
  alignas(16) unsigned char body[max_len + 16];  // 16 bytes to spare for wide copies
};

// The texts of one call's run: made by `make` (the run loop's, which knows
// the flags and the source) the first time a character is met and kept in
// a small table by the character, so that a block full of the same few
// characters makes each once. `limit` is the end of the room of the block
// being encoded (a text keeps 3 bytes there for each unit still to come),
// `out_end` where that much output would fill the caller's.
// Texts a group's kernel makes itself, having a fixed form: nothing (drop)
// or hex text of the source's bytes (UTF-8, or 16-bit units in either
// order); the others come from the writer's `make`.
enum class text_kind : uint8_t { made, none, hex_utf8, hex_be16, hex_le16 };

struct lacking_writer {
  static constexpr size_t slots = 16;
  void (*make)(lacking_writer &self, uint32_t u, lacking_text &t);
  text_kind kind = text_kind::made;
  unsigned char *limit = nullptr;
  unsigned char *out_end = nullptr;
  lacking_text cache[slots];

  // (The table is emptied by `clear`, before the first text.)
  explicit lacking_writer(void (*m)(lacking_writer &, uint32_t, lacking_text &)) : make(m) {}
  void clear() {
    for (lacking_text &t : cache) t.u = ~uint32_t{0};
  }
  lacking_writer(const lacking_writer &) = delete;
  lacking_writer &operator=(const lacking_writer &) = delete;

  static size_t slot_of(uint32_t u) { return (u ^ (u >> 4) ^ (u >> 8)) % slots; }
  const lacking_text &text_of(uint32_t u) {
    lacking_text &t = cache[slot_of(u)];
    if (t.u != u) make(*this, u, t);
    return t;
  }
};

// Whether the text t fits at w with 3 bytes kept for each of `units_after`
// units, written in shift `shift` (the shift byte it needs with it). A full
// output ends the call before any character, one that writes nothing too.
inline bool text_fits(const lacking_writer &lw, const lacking_text &t, const unsigned char *w,
                      uint32_t shift, size_t units_after) {
  if (w == lw.out_end) return false;
  const size_t need = t.empty ? 0 : (t.in_shift != shift) + size_t{t.len};
  return static_cast<size_t>(lw.limit - w) >= need + 3 * units_after;
}

// Puts the text of u at w as a cycle would write it, or returns false and
// leaves the character to a cycle.
inline bool put_text(lacking_writer &lw, uint32_t u, unsigned char *&w, uint32_t &shift,
                     size_t units_after, size_t &non_id_bytes) {
  if (w == lw.out_end) return false;
  const lacking_text &t = lw.text_of(u);
  if (!t.ok || !text_fits(lw, t, w, shift, units_after)) return false;
  if (!t.empty) {
    if (t.in_shift != shift) *w++ = t.in_shift != 0 ? iso2022kr::SO : iso2022kr::SI;
    std::memcpy(w, t.body, t.len);
    w += t.len;
    shift = t.out_shift;
  }
  non_id_bytes += t.count;
  return true;
}

// What the run may convert by itself, fixed for one call.
struct run_rules {
  bool nul_is_plain;             // U+0000 is an ordinary character (not one-shot mode)
  bool non_id_is_question_mark;  // a character ISO-2022-KR lacks becomes "?"
  // The units were read from UTF-8: a character the target lacks counts
  // the bytes of its form there (2 or 3), not 2.
  bool utf8_lengths = false;
  lacking_writer *lacking = nullptr;  // else such a character stops the kernels
};

// The bytes a BMP character the target lacks counts in the source.
inline size_t source_bytes_of(uint32_t u, const run_rules &r) {
  return r.utf8_lengths && u >= 0x800 ? 3 : 2;
}

inline uint32_t load_be16(const unsigned char *p) {
  return (uint32_t{p[0]} << 8) | p[1];
}

inline void store_le32(unsigned char *o, uint32_t word) {
  if constexpr (std::endian::native != std::endian::little) word = __builtin_bswap32(word);
  std::memcpy(o, &word, 4);
}

// For 16 characters of which those of `empty` write nothing: the shift
// after each one, from the shift each other one leaves (`out`) and the
// shift before the first (`carry`). Computed on 17 lanes, the carry in
// lane 0: a run of empty lanes takes the shift of the lane before it, by
// an addition that clears the runs that follow a lane in SI.
constexpr uint32_t shifts_after(uint32_t out, uint32_t empty, uint32_t carry) {
  const uint32_t d = (empty & 0xFFFF) << 1;
  const uint32_t so = ((out & ~empty & 0xFFFF) << 1) | carry;
  const uint32_t si = ((~(out | empty) & 0xFFFF) << 1) | (carry ^ 1);
  return ((so | ((d + ((si << 1) & d)) & d)) >> 1) & 0xFFFF;
}

#if ICV_HAVE_AVX2_KERNEL
// A group of 16 units in which the characters of `texts` (a bit a lane)
// are ones the target lacks, the others characters of the table (`two_byte`
// those of two bytes): the bytes of each lane (`len_low` + 2 `len_high`:
// for a text the shift byte before it, if any), its text and the shift
// after the group, as encode_chars would write them one at a time.
struct text_group {
  uint32_t texts, len_low, len_high, in_so, change, shift_out;
  size_t count;
  size_t text_bytes;  // of the texts' bodies
  const unsigned char *body[16];
  uint8_t body_len[16];
  alignas(16) unsigned char hex[16][32];  // hex texts made here (18 bytes at most, and room to copy)
};

// "NI--" and two digits for each of the n bytes b, at x (8 bytes a store).
inline void put_hex(const unsigned char *b, size_t n, unsigned char *x) {
  static constexpr char digits[] = "0123456789ABCDEF";
  for (size_t k = 0; k < n; ++k) {
    const uint64_t word = 0x2D2D494Eu | uint64_t{static_cast<unsigned char>(digits[b[k] >> 4])} << 32 |
                          uint64_t{static_cast<unsigned char>(digits[b[k] & 0xF])} << 40;
    std::memcpy(x + 6 * k, &word, 8);
  }
}

// The hex text of u in the source's form at x; the source bytes it counts.
inline size_t make_hex(text_kind kind, uint32_t u, unsigned char *x) {
  unsigned char b[3];
  size_t n = 2;
  if (kind == text_kind::hex_utf8) {
    if (u < 0x800) {
      b[0] = static_cast<unsigned char>(0xC0 | u >> 6);
      b[1] = static_cast<unsigned char>(0x80 | (u & 0x3F));
    } else {
      b[0] = static_cast<unsigned char>(0xE0 | u >> 12);
      b[1] = static_cast<unsigned char>(0x80 | (u >> 6 & 0x3F));
      b[2] = static_cast<unsigned char>(0x80 | (u & 0x3F));
      n = 3;
    }
  } else {
    const bool big = kind == text_kind::hex_be16;
    b[big ? 0 : 1] = static_cast<unsigned char>(u >> 8);
    b[big ? 1 : 0] = static_cast<unsigned char>(u);
  }
  put_hex(b, n, x);
  return n;
}

// Fills g for the group at p (`long_forms`: the lanes whose UTF-8 form has
// three bytes, for a source that counts them); false when a text is left
// to a cycle, does not fit, or the table holds only one of two texts that
// share its slot: then the group goes one character at a time.
[[gnu::always_inline]] ICV_AVX2_TARGET inline bool plan_text_group(lacking_writer &lw, const unsigned char *p,
                                            uint32_t texts, uint32_t two_byte, uint32_t long_forms,
                                            uint32_t shift, const unsigned char *w,
                                            size_t units_after, text_group &g) {
  uint32_t empty = 0, in_so = 0, out_so = 0;
  g.count = 0;
  g.text_bytes = 0;
  if (lw.kind == text_kind::none) {
    empty = texts;
    g.count = static_cast<size_t>(2 * std::popcount(texts) + std::popcount(texts & long_forms));
  } else if (lw.kind != text_kind::made) {
    for (uint32_t m = texts; m != 0; m &= m - 1) {
      const unsigned j = static_cast<unsigned>(std::countr_zero(m));
      const size_t n = make_hex(lw.kind, load_be16(p + 2 * j), g.hex[j]);
      g.body[j] = g.hex[j];
      g.body_len[j] = static_cast<uint8_t>(6 * n);
      g.count += n;
      g.text_bytes += 6 * n;
    }
  } else {
    for (uint32_t m = texts; m != 0; m &= m - 1) {
      const unsigned j = static_cast<unsigned>(std::countr_zero(m));
      const lacking_text &t = lw.text_of(load_be16(p + 2 * j));
      if (!t.ok) return false;
      g.body[j] = t.body;
      g.body_len[j] = t.empty ? 0 : t.len;
      empty |= uint32_t{t.empty} << j;
      in_so |= uint32_t{t.in_shift} << j;
      out_so |= uint32_t{t.out_shift} << j;
      g.count += t.count;
      g.text_bytes += g.body_len[j];
    }
    // (A later lane's text may have taken an earlier one's slot.)
    for (uint32_t m = texts; m != 0; m &= m - 1) {
      const uint32_t u = load_be16(p + 2 * static_cast<unsigned>(std::countr_zero(m)));
      if (lw.cache[lacking_writer::slot_of(u)].u != u) return false;
    }
  }
  const uint32_t plain = ~texts & 0xFFFF;
  two_byte &= plain;
  const uint32_t after = shifts_after(two_byte | out_so, empty, shift);
  const uint32_t before = ((after << 1) | shift) & 0xFFFF;
  const uint32_t change = ((two_byte | in_so) ^ before) & ~empty & 0xFFFF;
  g.texts = texts;
  g.in_so = two_byte | in_so;
  g.change = change;
  g.len_low = (plain & ~(two_byte ^ change)) | (texts & change);
  g.len_high = plain & (two_byte | change);
  g.shift_out = after >> 15;
  // Each text where a cycle would meet it: at once where the group's
  // most (3 bytes a lane and every text) fits with the room kept after it
  // and the output's end is not within it, else one by one.
  const size_t most = 48 + g.text_bytes;
  if (static_cast<size_t>(lw.limit - w) >= most + 3 * units_after &&
      !(lw.out_end >= w && lw.out_end <= w + most))
    return true;
  size_t inserted = 0;
  for (uint32_t m = texts; m != 0; m &= m - 1) {
    const unsigned j = static_cast<unsigned>(std::countr_zero(m));
    const uint32_t below = (1u << j) - 1;
    const unsigned char *const at =
        w + static_cast<size_t>(std::popcount(g.len_low & below) +
                                2 * std::popcount(g.len_high & below)) +
        inserted;
    // As text_fits: a full output ends the call before any character.
    if (at == lw.out_end) return false;
    const size_t need = (empty >> j) & 1 ? 0 : ((change >> j) & 1) + size_t{g.body_len[j]};
    if (static_cast<size_t>(lw.limit - at) < need + 3 * (15 - j + units_after)) return false;
    inserted += g.body_len[j];
  }
  return true;
}

// The bytes of lanes [from, to] of a planned group.
inline size_t lane_bytes(const text_group &g, unsigned from, unsigned to) {
  const uint32_t lanes = ((2u << to) - 1) & ~((1u << from) - 1);
  return static_cast<size_t>(std::popcount(g.len_low & lanes) + 2 * std::popcount(g.len_high & lanes));
}

// Lane j's text at w (16 bytes at a time: the body has room to spare, and
// so has the output, for the bytes that follow overwrite what went past).
inline void put_body(const text_group &g, unsigned j, unsigned char *&w) {
  for (size_t i = 0; i < g.body_len[j]; i += 16) std::memcpy(w + i, g.body[j] + i, 16);
  w += g.body_len[j];
}

// Writes the group planned in g from the lanes' bytes, packed four lanes
// at a time (lanes 0-3, 4-7, 8-11, 12-15), with each text after its
// lane's: each chunk stored where it goes and, where a text comes in it,
// stored again from the lane after the text, moved down by a byte
// shuffle (never read back from memory, which would stall on the stores
// just made).
ICV_AVX2_TARGET inline void place_text_group(const text_group &g, const __m128i (&chunk)[4],
                                             unsigned char *&w) {
  if (g.text_bytes == 0) {
    // Texts of no bytes but their shift bytes: the chunks as they are.
    for (unsigned c = 0; c < 4; ++c) {
      _mm_storeu_si128(reinterpret_cast<__m128i *>(w), chunk[c]);
      w += lane_bytes(g, 4 * c, 4 * c + 3);
    }
    return;
  }
  static constexpr uint8_t down[32] = {0,    1,    2,    3,    4,    5,    6,    7,
                                       8,    9,    10,   11,   12,   13,   14,   15,
                                       0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80,
                                       0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80};
  for (unsigned c = 0; c < 4; ++c) {
    __m128i x = chunk[c];
    unsigned from = 4 * c;
    for (uint32_t m = (g.texts >> from) & 0xF; m != 0; m &= m - 1) {
      const unsigned j = 4 * c + static_cast<unsigned>(std::countr_zero(m));
      const size_t k = lane_bytes(g, from, j);
      _mm_storeu_si128(reinterpret_cast<__m128i *>(w), x);
      w += k;
      x = _mm_shuffle_epi8(x, _mm_loadu_si128(reinterpret_cast<const __m128i *>(down + k)));
      put_body(g, j, w);
      from = j + 1;
    }
    _mm_storeu_si128(reinterpret_cast<__m128i *>(w), x);
    if (from <= 4 * c + 3) w += lane_bytes(g, from, 4 * c + 3);
  }
}

#endif

// A leading conjoining jamo, which may begin a syllable that a cycle
// composes.
constexpr bool is_leading_jamo(uint32_t u) {
  return u - 0x1100 < 19;
}

// A unit without bytes in the table that is a character the target lacks
// (not U+0000, illegal, a mark, or a jamo a cycle may compose).
inline bool is_lacking_text_case(uint32_t u) {
  return u != 0 && !ucs2::is_illegal_unit(u) && u != ucs2::byte_order_mark && !is_leading_jamo(u);
}

// A character the table has no bytes for: "?" for a character the target
// lacks when that is the rule, U+0000 as itself when it is plain; false for
// anything the run leaves to a cycle.
inline bool substitute(uint32_t u, const run_rules &r, uint32_t &wire, size_t &non_id_bytes) {
  if (u == 0) return r.nul_is_plain;
  if (!r.non_id_is_question_mark || !is_lacking_text_case(u)) return false;
  wire = '?';
  non_id_bytes += source_bytes_of(u, r);
  return true;
}

// What an encoder reads: UCS-2BE units, whose bytes it looks up in the
// table, or the table's entries themselves, which a source whose bytes are
// KS X 1001 codes already (EUC-KR) makes without Unicode. An entry of 0 is
// U+0000 there: such a source stops before anything else without bytes.
enum class input_kind { units, entries };

template <input_kind K>
inline uint32_t entry_at(const unsigned char *p) {
  if constexpr (K == input_kind::units) {
    return ksx1001::bmp_to_wire.wire[load_be16(p)];
  } else {
    uint16_t e;
    std::memcpy(&e, p, 2);
    return e;
  }
}

// A character without bytes in the table (entry 0): see substitute.
template <input_kind K>
inline bool substitute_at(const unsigned char *p, const run_rules &r, uint32_t &wire,
                          size_t &non_id_bytes) {
  if constexpr (K == input_kind::units) {
    return substitute(load_be16(p), r, wire, non_id_bytes);
  } else {
    return r.nul_is_plain;
  }
}

// Encodes the characters [p, end) (2 bytes each) one by one into `w`, each
// as one 4-byte word of which it uses 1 to 3 bytes: the shift byte when the
// shift changes, then the character's bytes. The selects are arithmetic,
// so no compiler makes a branch of them. Stops before a character the run
// leaves to a cycle and returns false there.
// `block_end` (end, or past it) is where the units the writer of texts
// keeps room for end.
template <input_kind K = input_kind::units>
inline bool encode_chars(const unsigned char *&p_ref, const unsigned char *end,
                         unsigned char *&w_ref, uint32_t &shift_ref, size_t &non_id_bytes,
                         const run_rules &r, const unsigned char *block_end = nullptr) {
  if (block_end == nullptr) block_end = end;
  // Locals, so that the stores through w need not be assumed to change them.
  const unsigned char *p = p_ref;
  unsigned char *w = w_ref;
  uint32_t shift = shift_ref;
  bool done = true;
  while (p != end) {
    uint32_t wire = entry_at<K>(p);
    if (wire == 0) [[unlikely]] {
      if (!substitute_at<K>(p, r, wire, non_id_bytes)) {
        if constexpr (K == input_kind::units) {
          // Text of the flags' choice, written by the run loop's writer.
          const uint32_t u = load_be16(p);
          if (r.lacking != nullptr && is_lacking_text_case(u) &&
              put_text(*r.lacking, u, w, shift, static_cast<size_t>(block_end - p) / 2 - 1,
                       non_id_bytes)) {
            p += 2;
            continue;
          }
        }
        done = false;
        break;
      }
    }
    const uint32_t two_byte = static_cast<uint32_t>(wire > 0xFF);
    const uint32_t change = two_byte ^ shift;
    const uint32_t shift_byte = iso2022kr::SI - two_byte;  // SO is 0x0E, SI 0x0F
    store_le32(w, (wire << (8 * change)) | (shift_byte & (0u - change)));
    w += 1 + two_byte + change;
    shift = two_byte;
    p += 2;
  }
  p_ref = p;
  w_ref = w;
  shift_ref = shift;
  return done;
}

#if ICV_HAVE_AVX2_KERNEL
// A bit a 16-bit lane (all ones or zero), and back.
ICV_AVX2_TARGET inline uint32_t lane_bits(__m256i lanes) {
  const auto m = static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_packs_epi16(lanes, lanes)));
  return (m & 0xFF) | ((m >> 8) & 0xFF00);
}
ICV_AVX2_TARGET inline __m256i lanes_of_bits(uint32_t bits) {
  const __m256i bit = _mm256_setr_epi16(1, 2, 4, 8, 16, 32, 64, 128, 256, 512, 1024, 2048, 4096,
                                        8192, 16384, -32768);
  return _mm256_cmpeq_epi16(
      _mm256_and_si256(_mm256_set1_epi16(static_cast<short>(bits)), bit), bit);
}

// A group of 16 whose characters the target lacks (`text_lanes`; their
// entries in v are 0) get the texts of the flags, the others their bytes,
// all at once: the words built as below with the shifts the texts leave,
// packed by their lengths (a text's word is its shift byte or nothing)
// and the texts put between. False, with nothing written, when the group
// must go one character at a time.
ICV_AVX2_TARGET inline bool encode_text_group_avx2(const unsigned char *p, __m256i v,
                                                   __m256i text_lanes, __m256i long_lanes,
                                                   unsigned char *&w,
                                                   uint32_t &shift, size_t &non_id,
                                                   lacking_writer &lw, size_t units_after) {
  const __m256i zero = _mm256_setzero_si256();
  const __m256i high_byte = _mm256_set1_epi16(static_cast<short>(0xFF00));
  const uint32_t two_byte =
      ~lane_bits(_mm256_cmpeq_epi16(_mm256_and_si256(v, high_byte), zero)) & 0xFFFF;
  text_group g;
  if (!plan_text_group(lw, p, lane_bits(text_lanes), two_byte, lane_bits(long_lanes), shift, w,
                       units_after, g))
    return false;
  const __m256i change = lanes_of_bits(g.change);
  const __m256i shift_byte =
      _mm256_add_epi16(_mm256_set1_epi16(iso2022kr::SI), lanes_of_bits(g.in_so));  // SO after -1
  const __m256i low =
      _mm256_blendv_epi8(v, _mm256_or_si256(shift_byte, _mm256_slli_epi16(v, 8)), change);
  const __m256i high = _mm256_and_si256(_mm256_srli_epi16(v, 8), change);
  const __m256i words_a = _mm256_unpacklo_epi16(low, high);  // characters 0-3, 8-11
  const __m256i words_b = _mm256_unpackhi_epi16(low, high);  // characters 4-7, 12-15
  const auto index = [&g](unsigned first) {
    return ((g.len_low >> first) & 0xF) | (((g.len_high >> first) & 0xF) << 4);
  };
  const uint32_t i0 = index(0), i1 = index(4), i2 = index(8), i3 = index(12);
  const auto *const shuf = length_compaction_table.shuffle.data();
  const __m256i mask_a = _mm256_inserti128_si256(
      _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i *>(shuf + i0))),
      _mm_loadu_si128(reinterpret_cast<const __m128i *>(shuf + i2)), 1);
  const __m256i mask_b = _mm256_inserti128_si256(
      _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i *>(shuf + i1))),
      _mm_loadu_si128(reinterpret_cast<const __m128i *>(shuf + i3)), 1);
  const __m256i packed_a = _mm256_shuffle_epi8(words_a, mask_a);
  const __m256i packed_b = _mm256_shuffle_epi8(words_b, mask_b);
  const __m128i chunk[4] = {_mm256_castsi256_si128(packed_a), _mm256_castsi256_si128(packed_b),
                            _mm256_extracti128_si256(packed_a, 1),
                            _mm256_extracti128_si256(packed_b, 1)};
  place_text_group(g, chunk, w);
  shift = g.shift_out;
  non_id += g.count;
  return true;
}

// Two passes over a block: the table entries of its units are gathered
// into a local array first (a source of entries has made them already);
// then 16 characters at a time are classified,
// turned into 4-byte words (shift byte, character bytes) and compacted with
// a byte shuffle per 4 words. `w` needs 16 bytes of slack past 3 bytes per
// unit. A group of 16 with a unit the vector step does not decide alone
// (one to leave to a cycle) goes to encode_chars, which stops exactly
// there, as it takes the units after the last whole group.
template <input_kind K = input_kind::units>
ICV_AVX2_TARGET inline bool encode_chars_avx2(const unsigned char *&p_ref, const unsigned char *end,
                                              unsigned char *&w_ref, uint32_t &shift,
                                              size_t &non_id_bytes, const run_rules &r) {
  const unsigned char *p = p_ref;
  unsigned char *w = w_ref;
  size_t non_id = 0;
  const __m256i zero = _mm256_setzero_si256();
  const __m256i ones = _mm256_cmpeq_epi16(zero, zero);
  const __m256i swap_bytes = _mm256_setr_epi8(1, 0, 3, 2, 5, 4, 7, 6, 9, 8, 11, 10, 13, 12, 15, 14,
                                              1, 0, 3, 2, 5, 4, 7, 6, 9, 8, 11, 10, 13, 12, 15, 14);
  const __m256i stop_non_id = r.non_id_is_question_mark ? zero : ones;
  const __m256i stop_nul = r.nul_is_plain ? zero : ones;
  const __m256i question_mark = _mm256_set1_epi16('?');
  const __m256i high_byte = _mm256_set1_epi16(static_cast<short>(0xFF00));
  const __m256i surrogate_base = _mm256_set1_epi16(static_cast<short>(0xD800));
  const __m256i surrogate_span = _mm256_set1_epi16(0x07FF);
  const __m256i non_character = _mm256_set1_epi16(static_cast<short>(0xFFFE));
  const __m256i bom = _mm256_set1_epi16(static_cast<short>(ucs2::byte_order_mark));
  const __m256i jamo_base = _mm256_set1_epi16(0x1100);
  const __m256i jamo_span = _mm256_set1_epi16(18);
  const __m256i three_byte_floor = _mm256_set1_epi16(0x0800);
  const __m256i si = _mm256_set1_epi16(iso2022kr::SI);
  const auto *const shuf = compaction_table.shuffle.data();
  const uint8_t *const len = compaction_table.length.data();
  __m256i prev_two_byte = shift != 0 ? ones : zero;  // its last lane is the shift in effect
  bool moved = false;

  // First pass: the table entries of the block's groups of 16, by scalar
  // loads (faster than vector gathers on the machines measured).
  constexpr size_t max_units = 256;
  const size_t groups = std::min(static_cast<size_t>(end - p) / 32, max_units / 16);
  alignas(32) uint16_t entries[K == input_kind::units ? max_units : 1];
  const unsigned char *entry = p;
  if constexpr (K == input_kind::units) {
    for (size_t i = 0; i < 16 * groups; ++i)
      entries[i] = ksx1001::bmp_to_wire.wire[load_be16(p + 2 * i)];
    entry = reinterpret_cast<const unsigned char *>(entries);
  }
  const unsigned char *const vector_end = p + 32 * groups;

  while (p != vector_end) {
    __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(entry));
    entry += 32;
    const __m256i none = _mm256_cmpeq_epi16(v, zero);
    if constexpr (K == input_kind::entries) {
      // Entries of 0 are U+0000, which stops the run unless it is plain
      // (and is then the byte 0, as the words below make it).
      if (!r.nul_is_plain && !_mm256_testz_si256(none, none)) break;
    } else if (!_mm256_testz_si256(none, none)) {
      const __m256i u =
          _mm256_shuffle_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(p)), swap_bytes);
      // Units without bytes in the table: "?" where that is the rule, U+0000
      // where it is plain; any other one ends the vector steps.
      const __m256i nul = _mm256_cmpeq_epi16(u, zero);
      const __m256i rel = _mm256_sub_epi16(u, surrogate_base);
      // (and leading jamo, which a cycle may compose)
      const __m256i jamo = _mm256_sub_epi16(u, jamo_base);
      const __m256i illegal = _mm256_or_si256(
          _mm256_or_si256(
              _mm256_or_si256(_mm256_cmpeq_epi16(_mm256_min_epu16(rel, surrogate_span), rel),
                              _mm256_cmpeq_epi16(_mm256_max_epu16(u, non_character), u)),
              _mm256_cmpeq_epi16(u, bom)),
          _mm256_cmpeq_epi16(_mm256_min_epu16(jamo, jamo_span), jamo));
      const __m256i non_id_lanes = _mm256_andnot_si256(nul, none);
      const __m256i stop =
          _mm256_or_si256(_mm256_and_si256(non_id_lanes, _mm256_or_si256(illegal, stop_non_id)),
                          _mm256_and_si256(nul, stop_nul));
      if (!_mm256_testz_si256(stop, stop)) {
        if (moved) shift = static_cast<uint32_t>(_mm256_extract_epi16(prev_two_byte, 15)) & 1;
        // Texts of the flags for what the target lacks, and nothing to
        // stop at: the group at once.
        const __m256i cycle_lanes = _mm256_or_si256(_mm256_and_si256(non_id_lanes, illegal),
                                                    _mm256_and_si256(nul, stop_nul));
        if (r.lacking != nullptr && _mm256_testz_si256(cycle_lanes, cycle_lanes) &&
            encode_text_group_avx2(
                p, v, non_id_lanes,
                r.utf8_lengths ? _mm256_cmpeq_epi16(_mm256_max_epu16(u, three_byte_floor), u) : zero,
                w, shift, non_id, *r.lacking,
                                   static_cast<size_t>(end - p) / 2 - 16)) {
          p += 32;
          prev_two_byte = shift != 0 ? ones : zero;
          moved = false;
          continue;
        }
        // Else the group one character at a time (a text that does not
        // fit, or a stop exactly where a cycle must take over), then on.
        const unsigned char *const group_end = p + 32;
        if (!encode_chars<K>(p, group_end, w, shift, non_id, r, end)) {
          p_ref = p;
          w_ref = w;
          non_id_bytes += non_id;
          return false;
        }
        prev_two_byte = shift != 0 ? ones : zero;
        moved = false;
        continue;
      }
      v = _mm256_or_si256(v, _mm256_and_si256(non_id_lanes, question_mark));
      // Two bytes each, a third for a three-byte UTF-8 form.
      const __m256i long_form =
          r.utf8_lengths
              ? _mm256_and_si256(non_id_lanes,
                                 _mm256_cmpeq_epi16(_mm256_max_epu16(u, three_byte_floor), u))
              : zero;
      non_id += static_cast<size_t>(
          _mm_popcnt_u32(static_cast<uint32_t>(_mm256_movemask_epi8(non_id_lanes))) +
          _mm_popcnt_u32(static_cast<uint32_t>(_mm256_movemask_epi8(long_form))) / 2);
    }

    // two_byte: all ones for a two-byte character; before: the same for the
    // character before each one (lane 15 of the last group moves in).
    const __m256i two_byte =
        _mm256_xor_si256(_mm256_cmpeq_epi16(_mm256_and_si256(v, high_byte), zero), ones);
    const __m256i before =
        _mm256_alignr_epi8(two_byte, _mm256_permute2x128_si256(prev_two_byte, two_byte, 0x21), 14);
    const __m256i change = _mm256_xor_si256(two_byte, before);
    prev_two_byte = two_byte;
    // Word of a character: [shift byte,] first byte [, second byte].
    const __m256i shift_byte = _mm256_add_epi16(si, two_byte);  // SO after -1
    const __m256i low =
        _mm256_blendv_epi8(v, _mm256_or_si256(shift_byte, _mm256_slli_epi16(v, 8)), change);
    const __m256i high = _mm256_and_si256(_mm256_srli_epi16(v, 8), change);
    const __m256i words_a = _mm256_unpacklo_epi16(low, high);  // characters 0-3, 8-11
    const __m256i words_b = _mm256_unpackhi_epi16(low, high);  // characters 4-7, 12-15
    const uint32_t m =
        static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_packs_epi16(two_byte, change)));
    const uint32_t i0 = (m & 0xF) | ((m >> 4) & 0xF0);
    const uint32_t i1 = ((m >> 4) & 0xF) | ((m >> 8) & 0xF0);
    const uint32_t i2 = ((m >> 16) & 0xF) | ((m >> 20) & 0xF0);
    const uint32_t i3 = ((m >> 20) & 0xF) | ((m >> 24) & 0xF0);
    const __m256i mask_a = _mm256_inserti128_si256(
        _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i *>(shuf + i0))),
        _mm_loadu_si128(reinterpret_cast<const __m128i *>(shuf + i2)), 1);
    const __m256i mask_b = _mm256_inserti128_si256(
        _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i *>(shuf + i1))),
        _mm_loadu_si128(reinterpret_cast<const __m128i *>(shuf + i3)), 1);
    const __m256i packed_a = _mm256_shuffle_epi8(words_a, mask_a);
    const __m256i packed_b = _mm256_shuffle_epi8(words_b, mask_b);
    _mm_storeu_si128(reinterpret_cast<__m128i *>(w), _mm256_castsi256_si128(packed_a));
    w += len[i0];
    _mm_storeu_si128(reinterpret_cast<__m128i *>(w), _mm256_castsi256_si128(packed_b));
    w += len[i1];
    _mm_storeu_si128(reinterpret_cast<__m128i *>(w), _mm256_extracti128_si256(packed_a, 1));
    w += len[i2];
    _mm_storeu_si128(reinterpret_cast<__m128i *>(w), _mm256_extracti128_si256(packed_b, 1));
    w += len[i3];
    p += 32;
    moved = true;
  }
  if (moved) shift = static_cast<uint32_t>(_mm256_extract_epi16(prev_two_byte, 15)) & 1;
  const bool done = encode_chars<K>(p, end, w, shift, non_id, r);
  p_ref = p;
  w_ref = w;
  non_id_bytes += non_id;
  return done;
}
#endif

// One instruction set's encoders of a block, of UCS-2BE units or of table
// entries.
template <kernel_variant V>
struct kernel;

template <>
struct kernel<kernel_variant::generic> {
  static bool encode(const unsigned char *&p, const unsigned char *end, unsigned char *&w,
                     uint32_t &shift, size_t &non_id_bytes, const run_rules &r) {
    return encode_chars<input_kind::units>(p, end, w, shift, non_id_bytes, r);
  }
  static bool encode_entries(const unsigned char *&p, const unsigned char *end, unsigned char *&w,
                             uint32_t &shift, size_t &non_id_bytes, const run_rules &r) {
    return encode_chars<input_kind::entries>(p, end, w, shift, non_id_bytes, r);
  }
};

template <>
struct kernel<kernel_variant::sse2> : kernel<kernel_variant::generic> {};

#if ICV_HAVE_AVX2_KERNEL
template <>
struct kernel<kernel_variant::avx2> {
  ICV_AVX2_TARGET static bool encode(const unsigned char *&p, const unsigned char *end,
                                     unsigned char *&w, uint32_t &shift, size_t &non_id_bytes,
                                     const run_rules &r) {
    return encode_chars_avx2<input_kind::units>(p, end, w, shift, non_id_bytes, r);
  }
  ICV_AVX2_TARGET static bool encode_entries(const unsigned char *&p, const unsigned char *end,
                                             unsigned char *&w, uint32_t &shift,
                                             size_t &non_id_bytes, const run_rules &r) {
    return encode_chars_avx2<input_kind::entries>(p, end, w, shift, non_id_bytes, r);
  }
};
#else
template <>
struct kernel<kernel_variant::avx2> : kernel<kernel_variant::generic> {};
#endif

}  // namespace icv::engine::iso2022kr_encode

#include "iso2022kr_encode_avx512.hpp"
