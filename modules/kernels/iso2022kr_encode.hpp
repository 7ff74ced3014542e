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

// What a run loop writes for a character ISO-2022-KR lacks when the flags
// ask for more than "?" (hex text, a transliteration, nothing): `write`
// puts it at w, keeping 3 bytes before `limit` for each of the block's
// `units_after` units still to come, and updates the shift, or returns
// false and leaves the character to a cycle.
struct lacking_writer {
  bool (*write)(lacking_writer &self, uint32_t u, unsigned char *&w, uint32_t &shift,
                size_t units_after);
  unsigned char *limit;    // the end of the room of the block being encoded
  unsigned char *out_end;  // where that much output would fill the caller's
};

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
              r.lacking->write(*r.lacking, u, w, shift,
                               static_cast<size_t>(block_end - p) / 2 - 1)) {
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
        // The group one character at a time (a text of the flags, or a
        // stop exactly where a cycle must take over), then on.
        const unsigned char *const group_end = p + 32;
        if (moved) shift = static_cast<uint32_t>(_mm256_extract_epi16(prev_two_byte, 15)) & 1;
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
