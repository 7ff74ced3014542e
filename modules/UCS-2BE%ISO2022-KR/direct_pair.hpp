// SPDX-License-Identifier: MIT
// UCS-2BE to ISO-2022-KR compiled directly: the engine's conversion loop
// with the codec functions known at compile time, plus a run loop for the
// common characters, with kernels for each instruction set
// (kernel_variant.hpp).
#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

#include "ISO2022-KR.hpp"
#include "UCS-2.hpp"
#include "conversion_loop.hpp"
#include "icv/icv_module.h"
#include "kernel_variant.hpp"
#include "substitution.hpp"
#include "word_compaction.hpp"

namespace icv::engine {

namespace forward {

// What the run may convert by itself, fixed for one call.
struct run_rules {
  bool nul_is_plain;             // U+0000 is an ordinary character (not one-shot mode)
  bool non_id_is_question_mark;  // a character ISO-2022-KR lacks becomes "?"
};

inline uint32_t load_be16(const unsigned char *p) {
  return (uint32_t{p[0]} << 8) | p[1];
}

inline void store_le32(unsigned char *o, uint32_t word) {
  if constexpr (std::endian::native != std::endian::little) word = __builtin_bswap32(word);
  std::memcpy(o, &word, 4);
}

// A character the table has no bytes for: "?" for a character the target
// lacks when that is the rule, U+0000 as itself when it is plain; false for
// anything the run leaves to a cycle.
inline bool substitute(uint32_t u, const run_rules &r, uint32_t &wire, size_t &non_id_bytes) {
  if (u == 0) return r.nul_is_plain;
  if (!r.non_id_is_question_mark || ucs2::is_illegal_unit(u) || u == ucs2::byte_order_mark)
    return false;
  wire = '?';
  non_id_bytes += 2;
  return true;
}

// Encodes the units [p, end) one by one into `w`, each as one 4-byte word
// of which it uses 1 to 3 bytes: the shift byte when the shift changes,
// then the character's bytes. The selects are arithmetic, so no compiler
// makes a branch of them. Stops before a unit the run leaves to a cycle
// and returns false there.
inline bool encode_units(const unsigned char *&p_ref, const unsigned char *end,
                         unsigned char *&w_ref, uint32_t &shift_ref, size_t &non_id_bytes,
                         const run_rules &r) {
  // Locals, so that the stores through w need not be assumed to change them.
  const unsigned char *p = p_ref;
  unsigned char *w = w_ref;
  uint32_t shift = shift_ref;
  bool done = true;
  while (p != end) {
    const uint32_t u = load_be16(p);
    uint32_t wire = ksx1001::bmp_to_wire.wire[u];
    if (wire == 0) [[unlikely]] {
      if (!substitute(u, r, wire, non_id_bytes)) {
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

// Copies UCS-2BE ASCII to single bytes one unit at a time while SI is in
// effect; stops before the first other unit.
inline const unsigned char *copy_ascii_units(const unsigned char *p, const unsigned char *end,
                                             unsigned char *&o, const unsigned char *o_end,
                                             bool nul_is_plain) {
  while (p != end && o != o_end && p[0] == 0 && p[1] < 0x80 && (p[1] != 0 || nul_is_plain)) {
    *o++ = p[1];
    p += 2;
  }
  return p;
}

#if ICV_HAVE_SSE2_KERNEL
// The same, 8 units at a time where it can.
inline const unsigned char *copy_ascii_sse2(const unsigned char *p, const unsigned char *end,
                                            unsigned char *&o, const unsigned char *o_end,
                                            bool nul_is_plain) {
  const __m128i non_ascii = _mm_set1_epi16(static_cast<short>(0x80FF));  // lanes read LE
  const __m128i zero = _mm_setzero_si128();
  while (end - p >= 16 && o_end - o >= 8) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
    __m128i ascii = _mm_cmpeq_epi16(_mm_and_si128(v, non_ascii), zero);
    if (!nul_is_plain) ascii = _mm_andnot_si128(_mm_cmpeq_epi16(v, zero), ascii);
    if (_mm_movemask_epi8(ascii) != 0xFFFF) break;
    const __m128i low = _mm_srli_epi16(v, 8);
    _mm_storel_epi64(reinterpret_cast<__m128i *>(o), _mm_packus_epi16(low, low));
    p += 16;
    o += 8;
  }
  return copy_ascii_units(p, end, o, o_end, nul_is_plain);
}
#endif

#if ICV_HAVE_AVX2_KERNEL
// 32 UCS-2BE ASCII units to 32 bytes per step, then 8 per step.
ICV_AVX2_TARGET inline const unsigned char *copy_ascii_avx2(const unsigned char *p,
                                                            const unsigned char *end,
                                                            unsigned char *&o,
                                                            const unsigned char *o_end,
                                                            bool nul_is_plain) {
  const __m256i non_ascii = _mm256_set1_epi16(static_cast<short>(0x80FF));  // lanes read LE
  const __m256i zero = _mm256_setzero_si256();
  while (end - p >= 64 && o_end - o >= 32) {
    const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p));
    const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p + 32));
    if (!_mm256_testz_si256(_mm256_or_si256(a, b), non_ascii)) break;
    if (!nul_is_plain && !_mm256_testz_si256(_mm256_or_si256(_mm256_cmpeq_epi16(a, zero),
                                                             _mm256_cmpeq_epi16(b, zero)),
                                             _mm256_cmpeq_epi16(zero, zero)))
      break;
    const __m256i packed = _mm256_packus_epi16(_mm256_srli_epi16(a, 8), _mm256_srli_epi16(b, 8));
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(o), _mm256_permute4x64_epi64(packed, 0xD8));
    p += 64;
    o += 32;
  }
  return copy_ascii_sse2(p, end, o, o_end, nul_is_plain);
}

// Two passes over a block: the table entries of its units are gathered
// into a local array first; then 16 characters at a time are classified,
// turned into 4-byte words (shift byte, character bytes) and compacted with
// a byte shuffle per 4 words. `w` needs 16 bytes of slack past 3 bytes per
// unit. A group of 16 with a unit the vector step does not decide alone
// (one to leave to a cycle) goes to encode_units, which stops exactly
// there, as it takes the units after the last whole group.
ICV_AVX2_TARGET inline bool encode_units_avx2(const unsigned char *&p_ref, const unsigned char *end,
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
  const __m256i si = _mm256_set1_epi16(iso2022kr::SI);
  const auto *const shuf = compaction_table.shuffle.data();
  const uint8_t *const len = compaction_table.length.data();
  __m256i prev_two_byte = shift != 0 ? ones : zero;  // its last lane is the shift in effect
  bool moved = false;

  // First pass: the table entries of the block's groups of 16, by scalar
  // loads (faster than vector gathers on the machines measured).
  constexpr size_t max_units = 256;
  const size_t groups = std::min(static_cast<size_t>(end - p) / 32, max_units / 16);
  alignas(32) uint16_t entries[max_units];
  for (size_t i = 0; i < 16 * groups; ++i)
    entries[i] = ksx1001::bmp_to_wire.wire[load_be16(p + 2 * i)];
  const uint16_t *entry = entries;
  const unsigned char *const vector_end = p + 32 * groups;

  while (p != vector_end) {
    const __m256i u =
        _mm256_shuffle_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(p)), swap_bytes);
    __m256i v = _mm256_load_si256(reinterpret_cast<const __m256i *>(entry));
    entry += 16;
    const __m256i none = _mm256_cmpeq_epi16(v, zero);
    if (!_mm256_testz_si256(none, none)) {
      // Units without bytes in the table: "?" where that is the rule, U+0000
      // where it is plain; any other one ends the vector steps.
      const __m256i nul = _mm256_cmpeq_epi16(u, zero);
      const __m256i rel = _mm256_sub_epi16(u, surrogate_base);
      const __m256i illegal = _mm256_or_si256(
          _mm256_or_si256(_mm256_cmpeq_epi16(_mm256_min_epu16(rel, surrogate_span), rel),
                          _mm256_cmpeq_epi16(_mm256_max_epu16(u, non_character), u)),
          _mm256_cmpeq_epi16(u, bom));
      const __m256i non_id_lanes = _mm256_andnot_si256(nul, none);
      const __m256i stop =
          _mm256_or_si256(_mm256_and_si256(non_id_lanes, _mm256_or_si256(illegal, stop_non_id)),
                          _mm256_and_si256(nul, stop_nul));
      if (!_mm256_testz_si256(stop, stop)) break;
      v = _mm256_or_si256(v, _mm256_and_si256(non_id_lanes, question_mark));
      non_id += static_cast<size_t>(
          _mm_popcnt_u32(static_cast<uint32_t>(_mm256_movemask_epi8(non_id_lanes))));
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
  const bool done = encode_units(p, end, w, shift, non_id, r);
  p_ref = p;
  w_ref = w;
  non_id_bytes += non_id;
  return done;
}
#endif

// One instruction set's pieces of the run: the ASCII copy and the encoder
// of a block.
template <kernel_variant V>
struct kernel;

template <>
struct kernel<kernel_variant::generic> {
  static const unsigned char *copy_ascii(const unsigned char *p, const unsigned char *end,
                                         unsigned char *&o, const unsigned char *o_end,
                                         bool nul_is_plain) {
    return copy_ascii_units(p, end, o, o_end, nul_is_plain);
  }
  static bool encode(const unsigned char *&p, const unsigned char *end, unsigned char *&w,
                     uint32_t &shift, size_t &non_id_bytes, const run_rules &r) {
    return encode_units(p, end, w, shift, non_id_bytes, r);
  }
};

#if ICV_HAVE_SSE2_KERNEL
template <>
struct kernel<kernel_variant::sse2> : kernel<kernel_variant::generic> {
  static const unsigned char *copy_ascii(const unsigned char *p, const unsigned char *end,
                                         unsigned char *&o, const unsigned char *o_end,
                                         bool nul_is_plain) {
    return copy_ascii_sse2(p, end, o, o_end, nul_is_plain);
  }
};
#else
template <>
struct kernel<kernel_variant::sse2> : kernel<kernel_variant::generic> {};
#endif

#if ICV_HAVE_AVX2_KERNEL
template <>
struct kernel<kernel_variant::avx2> {
  ICV_AVX2_TARGET static const unsigned char *copy_ascii(const unsigned char *p,
                                                         const unsigned char *end,
                                                         unsigned char *&o,
                                                         const unsigned char *o_end,
                                                         bool nul_is_plain) {
    return copy_ascii_avx2(p, end, o, o_end, nul_is_plain);
  }
  ICV_AVX2_TARGET static bool encode(const unsigned char *&p, const unsigned char *end,
                                     unsigned char *&w, uint32_t &shift, size_t &non_id_bytes,
                                     const run_rules &r) {
    return encode_units_avx2(p, end, w, shift, non_id_bytes, r);
  }
};
#else
template <>
struct kernel<kernel_variant::avx2> : kernel<kernel_variant::generic> {};
#endif

// Converts the characters that need no decision of the loop: ASCII, KS X
// 1001 characters once the designator is out, and (with no flag that says
// otherwise) characters ISO-2022-KR lacks, as "?". Each is written whole,
// exactly as a cycle would write it; anything else (a byte-order mark,
// illegal input, a first designator, a character that does not fit) is
// left to an ordinary cycle.
//
// Blocks are assembled in a local buffer and the used bytes copied out, so
// the caller's buffer gets exactly the converted bytes and nothing past
// them. Blocks stay short so that a run of ASCII soon gets the wide copy.
template <kernel_variant V>
inline void run(generic_iconv_state *st, const unsigned char *&in, size_t &in_left,
                unsigned char *&out, size_t &out_left) {
  using k = kernel<V>;
  const run_rules rules{st->via_iconvstr == 0, non_id_action_of(st) == non_id_action::replace};
  const unsigned char *p = in;
  const unsigned char *const end = in + (in_left & ~size_t{1});
  unsigned char *o = out;
  unsigned char *const o_end = out + out_left;
  uint32_t shift = iso2022kr::shift_in_effect(st);
  size_t non_id_bytes = 0;

  if (shift == 0) p = k::copy_ascii(p, end, o, o_end, rules.nul_is_plain);
  // Before the designator is out, the first two-byte character is left to
  // an ordinary cycle; from then on the run writes both kinds.
  bool stopped = !iso2022kr::designator_written(st);
  while (!stopped) {
    constexpr size_t max_block = 256;
    unsigned char stage[3 * max_block + 16];
    const size_t block =
        std::min({static_cast<size_t>(end - p) / 2, static_cast<size_t>(o_end - o) / 3, max_block});
    if (block == 0) break;
    unsigned char *w = stage;
    stopped = !k::encode(p, p + 2 * block, w, shift, non_id_bytes, rules);
    const size_t written = static_cast<size_t>(w - stage);
    std::memcpy(o, stage, written);
    o += written;
    if (!stopped && shift == 0) p = k::copy_ascii(p, end, o, o_end, rules.nul_is_plain);
  }
  const size_t consumed = static_cast<size_t>(p - in);
  if (consumed != 0) {
    ucs2::note_units_read(st, in);
    iso2022kr::continue_in_shift(st, shift);
    st->non_id_count += non_id_bytes;
    st->illegal_bytes_len = 0;
    in = p;
    in_left -= consumed;
    out_left -= static_cast<size_t>(o - out);
    out = o;
  }
}

}  // namespace forward

template <kernel_variant V = kernel_variant::generic>
struct ucs2be_to_iso2022kr_codecs {
  static int32_t read(generic_iconv_state *st, const unsigned char *in, size_t left,
                      uint32_t *inc) {
    return ucs2::read_ucs2_char(st, in, left, inc);
  }
  static int32_t write(generic_iconv_state *st, uint32_t code, unsigned char *out, size_t left) {
    return iso2022kr::output_iso2022kr_char(st, code, out, left);
  }
  static int32_t inc_to_ucs4(generic_iconv_state *, uint32_t *ucs4, size_t *len, uint32_t inc) {
    return ucs2::ucs2_inc_to_ucs4(ucs4, len, inc);
  }
  static int32_t ucs4_to_inc(generic_iconv_state *, uint32_t *inc, const uint32_t *ucs4,
                             size_t len) {
    return iso2022kr::ucs4_to_iso2022kr_inc(inc, ucs4, len);
  }
  static int32_t hex_to_int(generic_iconv_state *, uint32_t code) { return ascii_hex_to_int(code); }
  static void save_source(generic_iconv_state *) {}  // UCS-2 keeps no snapshot
  static void restore_source(generic_iconv_state *) {}
  static void save_target(generic_iconv_state *st) {
    iso2022kr::save_iso2022kr_udata(st->to_enc_udata);
  }
  static void restore_target(generic_iconv_state *st) {
    iso2022kr::restore_iso2022kr_udata(st->to_enc_udata);
  }
  static bool has_shift_reset(generic_iconv_state *) { return true; }
  static int32_t reset_shift(generic_iconv_state *st, unsigned char *out, size_t left) {
    return iso2022kr::reset_iso2022kr_shift_state(st, out, left);
  }
  static void init_both(generic_iconv_state *st) {
    ucs2::init_unicode_udata(&st->from_enc_udata);
    iso2022kr::init_iso2022kr_udata(&st->to_enc_udata);
  }
  static void run(generic_iconv_state *st, const unsigned char *&in, size_t &in_left,
                  unsigned char *&out, size_t &out_left) {
    forward::run<V>(st, in, in_left, out, out_left);
  }
};

// Whether a converter's pair is the one compiled directly above.
inline bool is_ucs2be_to_iso2022kr(const generic_iconv_state *st) {
  return st->from_enc == &ucs2be_desc && st->to_enc == &iso2022kr_desc && !st->from_wchar &&
         !st->to_wchar;
}

}  // namespace icv::engine
