// SPDX-License-Identifier: MIT
// The block loop of the pairs between encodings without shifts: the
// source's plain characters are decoded a block at a time into UCS-2BE
// units, which the target's writer turns into its own form. Where both
// sides write ASCII as single bytes (EUC-KR, CP949, UTF-8), ASCII is
// copied as it stands, as wide as the kernel goes; into the 16- and 32-bit
// forms the ASCII that begins a block is widened ahead of the decoder.
// EUC-KR and CP949 are read by one table of every pair (and their vector
// windows), UTF-8 by its decoder's windows, the 16- and 32-bit forms by
// copies, and the KS X 1001 targets written by one table of every BMP
// value, so that a character takes one load either way. The eight pairs of
// EUC-KR and CP949 with UTF-8 and UTF-16LE are compiled directly with it
// (run_of); every other such pair takes it in the shared core, with the
// source and target picked at run time (block_run.hpp).
//
// A source `Src` provides:
//   unit            bytes of its code unit (the run's input is cut to whole
//                   units)
//   ascii_as_is     ASCII characters are single bytes as they stand
//   decode<V>(p, end, units, max)
//                   decodes up to `max` characters at p (advanced past
//                   them) into UCS-2BE units; stops before anything a
//                   cycle decides about (illegal or cut input, a
//                   make-up sequence, a signature or mark, a surrogate or
//                   a character beyond the BMP, U+3400 twins from UTF-8);
//                   stores up to 32 bytes past the units
//   length_of(p, n) the bytes of the first n characters decoded at p
//   bytes_of(u)     the bytes the character u took (the count of what the
//                   target lacks)
//   note_read       optional: what the source's reader records once a run
//                   has read something (note_read(st, in))
//   beyond_bmp_at(p, end)
//                   optional: the bytes of the well-formed character beyond
//                   the BMP at p, else 0 (written as "?" by the run into a
//                   target that lacks them all)
// A target `Dst` provides:
//   max_bytes       the most bytes one unit takes (max_unit_bytes at most)
//   exact           the writer stores nothing past what it writes (optional
//                   exact_with<V>: it does not under kernel V)
//   ascii_as_is     as for a source
//   write<V, Src>(units, n, o, rules, non_id_bytes)
//                   writes the n units at o (advanced; up to 16 bytes
//                   stored past what it writes unless exact) and returns how many it
//                   took: all, or those before the first it leaves to a
//                   cycle. A character the target lacks is "?" when the
//                   rules say so (counted by its bytes in the source).
//   lacks_beyond_bmp
//                   optional: the target has no character beyond the BMP
//   note_written    optional: what the target's writer records once a run
//                   has written something (note_written(st))
#pragma once

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>

#include "CP949.hpp"
#include "EUC-KR.hpp"
#include "UCS-2.hpp"
#include "UTF-16.hpp"
#include "UTF-32.hpp"
#include "UTF-8.hpp"
#include "euckr_decode.hpp"
#include "euckr_decode_avx512.hpp"
#include "euckr_encode.hpp"
#include "kernel_variant.hpp"
#include "ksx1001.hpp"
#include "ksx1001_decode_index.hpp"
#include "simd_bytes.hpp"
#include "substitution.hpp"
#include "uhc.hpp"
#include "utf16_swap.hpp"
#include "utf8_decode.hpp"
#include "utf8_decode_avx512.hpp"
#include "utf8_encode.hpp"
#include "window_decode.hpp"
#include "window_decode_avx512.hpp"

namespace icv::engine::ksx_unicode {

// What the run may convert by itself, fixed for one call.
struct run_rules {
  bool nul_is_plain;             // U+0000 is an ordinary character (not one-shot mode)
  bool non_id_is_question_mark;  // a character the target lacks becomes "?"
};

// The most characters a block holds: enough that the ends of a block,
// where the decoders' windows give way to their narrower steps, are rare.
inline constexpr size_t max_block = stage_sizes::unicode_block_chars;

// A vector decoder may end a block fewer than this many characters short
// of its room (too little for another window), leaving them to the next
// block's windows rather than taking them one at a time.
inline constexpr size_t window_chars = 16;

// ---------------------------------------------------------------------------
// Sources

// What EUC-KR and CP949 text decodes to, by one load: the UCS-2BE unit
// (stored natively, as wire_pair_to_ucs2be has it) of every 16-bit value a
// decoder here writes as it stands, which are three kinds apart:
//   an ASCII byte b          at b (0x00-0x7F);
//   a KS X 1001 table entry  at the two GL bytes as one native load (both
//                            0x21-0x7E: what EUC-KR's vector windows give);
//   a CP949 pair             at its two bytes as one native load (the lead
//                            0x81-0xFE), EUC-KR's pairs those of A1-FE bytes.
// 0 for no character (no cell, an empty cell, the filler, which may begin a
// make-up sequence), but for U+0000 at 0.
struct source_unit_index {
  uint16_t ucs2be[0x10000];
};

constexpr source_unit_index build_source_unit_index() {
  source_unit_index t{};
  for (uint32_t b = 0; b < 0x80; ++b) t.ucs2be[b] = ksx1001::native_of_bytes(0, b);
  for (uint32_t first = 0x21; first <= 0x7E; ++first) {
    for (uint32_t second = 0x21; second <= 0x7E; ++second) {
      const uint16_t e = ksx1001::native_of_bytes(first, second);
      t.ucs2be[e] = ksx1001::wire_pair_to_ucs2be.ucs2be[e];
    }
  }
  for (uint32_t lead = 0x81; lead <= 0xFE; ++lead) {
    for (uint32_t trail = 0x41; trail <= 0xFE; ++trail) {
      uint32_t u = 0;
      if (euckr::is_euc_byte(static_cast<unsigned char>(lead)) &&
          euckr::is_euc_byte(static_cast<unsigned char>(trail))) {
        u = ksx1001::wire_pair_to_ucs2be
                .ucs2be[ksx1001::native_of_bytes(lead & 0x7F, trail & 0x7F)];
      } else if (const uint32_t s = uhc::syllable_of((lead << 8) | trail); s != 0) {
        u = ksx1001::native_of_bytes(s >> 8, s & 0xFF);
      }
      t.ucs2be[ksx1001::native_of_bytes(lead, trail)] = static_cast<uint16_t>(u);
    }
  }
  return t;
}

inline constexpr source_unit_index source_units = build_source_unit_index();

// The n values at `units` that the decoders below write (ASCII bytes, KS
// X 1001 entries, CP949 pairs) as units, in place.
inline void source_values_to_units(unsigned char *units, size_t n) {
  for (size_t i = 0; i != n; ++i) {
    uint16_t v;
    std::memcpy(&v, units + 2 * i, 2);
    std::memcpy(units + 2 * i, &source_units.ucs2be[v], 2);
  }
}

// The unit of the pair b0 b1 (b0 a lead), 0 for none.
template <bool Extension>
inline uint32_t pair_unit(uint32_t b0, uint32_t b1) {
  uint32_t u = source_units.ucs2be[ksx1001::native_of_bytes(b0, b1)];
  if constexpr (!Extension) u &= 0u - static_cast<uint32_t>(std::min(b0, b1) >= 0xA1);
  return u;
}

// EUC-KR (and with `Extension` CP949) one character at a time without a
// branch between ASCII and pairs: both bytes read, the pair looked up, the
// byte or the pair's unit selected. Stops before what is no character.
template <bool Extension>
struct pair_unit_decoder {
  static size_t decode_scalar(const unsigned char *&p_ref, const unsigned char *end,
                              unsigned char *units, size_t max) {
    const unsigned char *p = p_ref;
    size_t n = 0;
    for (; n != max && end - p >= 2; ++n) {
      const uint32_t b0 = p[0];
      const uint32_t b1 = p[1];
      const uint32_t lead = b0 >> 7;
      uint32_t u = pair_unit<Extension>(b0, b1);
      u = lead != 0 ? u : ksx1001::native_of_bytes(0, b0);
      if (lead != 0 && u == 0) break;
      const auto unit = static_cast<uint16_t>(u);
      std::memcpy(units + 2 * n, &unit, 2);
      p += 1 + lead;
    }
    // A last byte alone: ASCII, or a lead cut off (a cycle's).
    if (n != max && end - p == 1 && p[0] < 0x80) {
      const uint16_t unit = ksx1001::native_of_bytes(0, p[0]);
      std::memcpy(units + 2 * n++, &unit, 2);
      ++p;
    }
    p_ref = p;
    return n;
  }
};

// The same writing what it reads as it stands (an ASCII byte, a pair's
// two bytes), beside EUC-KR's AVX2 windows, which write table entries: a
// block is turned into units at its end (source_values_to_units), once
// the windows' stores are done with.
template <bool Extension>
struct pair_value_decoder {
  static size_t decode_scalar(const unsigned char *&p_ref, const unsigned char *end,
                              unsigned char *values, size_t max) {
    const unsigned char *p = p_ref;
    size_t n = 0;
    for (; n != max && end - p >= 2; ++n) {
      const uint32_t b0 = p[0];
      const uint32_t b1 = p[1];
      const uint32_t lead = b0 >> 7;
      if (lead != 0 && pair_unit<Extension>(b0, b1) == 0) break;
      const auto v = static_cast<uint16_t>(lead != 0 ? ksx1001::native_of_bytes(b0, b1) : b0);
      std::memcpy(values + 2 * n, &v, 2);
      p += 1 + lead;
    }
    if (n != max && end - p == 1 && p[0] < 0x80) {
      const uint16_t v = p[0];
      std::memcpy(values + 2 * n++, &v, 2);
      ++p;
    }
    p_ref = p;
    return n;
  }
#if ICV_HAVE_AVX2_KERNEL
  // A window of 16 bytes at p, its first byte the second of a pair when
  // carry is 1; carry becomes whether the last pair ends past it.
  ICV_AVX2_TARGET static bool decode_window_avx2(const unsigned char *p, uint32_t &carry,
                                                 unsigned char *values, size_t &n) {
    if constexpr (Extension) {
      return cp949_window_avx2(p, carry, values, n);
    } else {
      return kernels::euckr_decoder::decode_window_avx2(p, carry, values, n);
    }
  }

  // The 16-bit lanes of x from lo to hi.
  [[gnu::always_inline]] ICV_AVX2_TARGET static __m256i between(__m256i x, short lo, short hi) {
    return _mm256_and_si256(_mm256_cmpgt_epi16(x, _mm256_set1_epi16(static_cast<short>(lo - 1))),
                            _mm256_cmpgt_epi16(_mm256_set1_epi16(static_cast<short>(hi + 1)), x));
  }

  // A window of 16 bytes at p made only of ASCII and pairs in cells that
  // all hold characters (the last pair may end a byte past it): CP949's
  // extension (leads 81-A0 with every trail, A1-C5 with trails below A1)
  // and KS X 1001's full rows. Pairs begin where EUC-KR's do (a byte with
  // the high bit not taken as a trail), but a trail may be ASCII. Writes
  // the values pair_value_decoder writes.
  ICV_AVX2_TARGET static bool cp949_window_avx2(const unsigned char *p, uint32_t &carry,
                                                unsigned char *values, size_t &n) {
    const auto &t = kernels::euckr_pair_table;
    const __m256i raw = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p));
    const uint32_t high = static_cast<uint32_t>(_mm256_movemask_epi8(raw));
    uint32_t carry_out = carry;
    const auto leads = static_cast<uint32_t>(kernels::pair_leads<16>(high, carry_out));
    // KS X 1001's full rows, by the lead byte (as EUC-KR's window finds them).
    const __m256i low_nibble = _mm256_set1_epi8(0x0F);
    const __m256i full_by_low = _mm256_broadcastsi128_si256(
        _mm_loadu_si128(reinterpret_cast<const __m128i *>(t.full_by_low)));
    const __m256i bit_of_high =
        _mm256_setr_epi8(0, 0, 0, 0, 0, 0, 0, 0, 1, 2, 4, 8, 16, 32, 64, -128, 0, 0, 0, 0, 0, 0, 0,
                         0, 1, 2, 4, 8, 16, 32, 64, -128);
    const __m256i full = _mm256_and_si256(
        _mm256_shuffle_epi8(full_by_low, _mm256_and_si256(raw, low_nibble)),
        _mm256_shuffle_epi8(bit_of_high, _mm256_and_si256(_mm256_srli_epi16(raw, 4), low_nibble)));
    const uint32_t full_row = ~static_cast<uint32_t>(
        _mm256_movemask_epi8(_mm256_cmpeq_epi8(full, _mm256_setzero_si256())));
    // Each byte as a lead, the next as its trail, in 16-bit lanes.
    const __m256i b0 = _mm256_cvtepu8_epi16(_mm256_castsi256_si128(raw));
    const __m256i b1 =
        _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i *>(p + 1)));
    const __m256i wide_lead = between(b0, 0x81, 0xA0);
    const __m256i extension_lead = between(b0, 0x81, 0xC5);
    const __m256i high_trail = between(b1, 0xA1, 0xFE);
    const __m256i low_trail = _mm256_or_si256(
        _mm256_or_si256(between(b1, 0x41, 0x5A), between(b1, 0x61, 0x7A)), between(b1, 0x81, 0xA0));
    // Extension cells that all hold syllables; a KS X 1001 pair is checked
    // by its row below.
    const __m256i extension = _mm256_or_si256(_mm256_and_si256(extension_lead, low_trail),
                                              _mm256_and_si256(wide_lead, high_trail));
    const __m256i ksx_pair = _mm256_and_si256(between(b0, 0xA1, 0xFE), high_trail);
    const uint32_t extension_lanes =
        _pext_u32(static_cast<uint32_t>(_mm256_movemask_epi8(extension)), 0x55555555);
    const uint32_t ksx_lanes =
        _pext_u32(static_cast<uint32_t>(_mm256_movemask_epi8(ksx_pair)), 0x55555555);
    const uint32_t good = extension_lanes | (ksx_lanes & full_row);
    if ((leads & ~good) != 0) return false;
    // A trail carried in may be ASCII too.
    const uint32_t starts = leads | (~high & ~((leads << 1) | carry) & 0xFFFF);
    // Swapped by the compaction: the lead (or ASCII byte) first, then the
    // trail (or 0).
    const __m256i is_lead = _mm256_cmpgt_epi16(b0, _mm256_set1_epi16(0x7F));
    const __m256i lanes = _mm256_or_si256(_mm256_slli_epi16(b0, 8), _mm256_and_si256(b1, is_lead));
    n += kernels::store_picked_lanes(lanes, starts, values + 2 * n);
    carry = carry_out;
    return true;
  }
#endif
};

}  // namespace icv::engine::ksx_unicode

namespace icv::engine::kernels {
#if ICV_HAVE_AVX512_KERNEL
// EUC-KR's 32-byte windows write table entries, which the values of
// pair_value_decoder include.
template <>
struct avx512_window<ksx_unicode::pair_value_decoder<false>> : avx512_window<euckr_decoder> {};

// CP949's 32-byte windows: cp949_window_avx2's test on 32 lanes at once.
template <>
struct avx512_window<ksx_unicode::pair_value_decoder<true>> {
  static constexpr bool present = true;
  // The 16-bit lanes of x from lo to hi.
  [[gnu::always_inline]] ICV_AVX512_TARGET static __mmask32 between(__m512i x, short lo,
                                                                    short hi) {
    return _mm512_cmple_epu16_mask(_mm512_sub_epi16(x, _mm512_set1_epi16(lo)),
                                   _mm512_set1_epi16(static_cast<short>(hi - lo)));
  }
  ICV_AVX512_TARGET static bool decode(const unsigned char *p, uint32_t &carry,
                                       unsigned char *values, size_t &n) {
    const __m512i raw = _mm512_loadu_si512(p);
    const uint64_t high = _mm512_movepi8_mask(raw);
    uint32_t carry_out = carry;
    const auto leads = static_cast<uint32_t>(pair_leads<32>(high, carry_out));
    // KS X 1001's full rows, by the lead byte (as EUC-KR's window finds them).
    const __m512i low_nibble = _mm512_set1_epi8(0x0F);
    const __m512i full_by_low = _mm512_maskz_broadcast_i32x4(
        static_cast<__mmask16>(0xFFFF),
        _mm_loadu_si128(reinterpret_cast<const __m128i *>(euckr_pair_table.full_by_low)));
    const __m512i bit_of_high = _mm512_maskz_broadcast_i32x4(
        static_cast<__mmask16>(0xFFFF),
        _mm_setr_epi8(0, 0, 0, 0, 0, 0, 0, 0, 1, 2, 4, 8, 16, 32, 64, -128));
    const __m512i high_nibble =
        _mm512_and_si512(_mm512_maskz_srli_epi16(~__mmask32{0}, raw, 4), low_nibble);
    const auto full_row = static_cast<uint32_t>(_mm512_test_epi8_mask(
        _mm512_shuffle_epi8(full_by_low, _mm512_and_si512(raw, low_nibble)),
        _mm512_shuffle_epi8(bit_of_high, high_nibble)));
    // Each byte as a lead, the next as its trail, in 16-bit lanes.
    const __m512i b0 = avx512::widen_bytes(avx512::lower_half(raw));
    const __m512i b1 =
        avx512::widen_bytes(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(p + 1)));
    const __mmask32 high_trail = between(b1, 0xA1, 0xFE);
    const __mmask32 low_trail = between(b1, 0x41, 0x5A) | between(b1, 0x61, 0x7A) |
                                between(b1, 0x81, 0xA0);
    // Extension cells that all hold syllables (leads 81-A0 with every
    // trail, A1-C5 with trails below A1); a KS X 1001 pair by its row.
    const uint32_t extension = (between(b0, 0x81, 0xC5) & low_trail) |
                               (between(b0, 0x81, 0xA0) & high_trail);
    const uint32_t ksx_pair = between(b0, 0xA1, 0xFE) & high_trail;
    if ((leads & ~(extension | (ksx_pair & full_row))) != 0) return false;
    // A trail carried in may be ASCII too.
    const uint32_t starts =
        leads | (~static_cast<uint32_t>(high) & ~((leads << 1) | carry));
    // The lead (or ASCII byte) first, then the trail.
    const __m512i lanes = _mm512_mask_mov_epi16(
        b0, static_cast<__mmask32>(leads), _mm512_or_si512(b0, avx512::shift_words_left<8>(b1)));
    _mm512_storeu_si512(values + 2 * n,
                        _mm512_maskz_compress_epi16(static_cast<__mmask32>(starts), lanes));
    n += static_cast<size_t>(_mm_popcnt_u32(starts));
    carry = carry_out;
    return true;
  }
};
#endif
}  // namespace icv::engine::kernels

namespace icv::engine::ksx_unicode {
#if ICV_HAVE_AVX512_KERNEL
// decode_pair_windows_avx2 with the decoder's 32-byte windows first.
template <bool Extension>
ICV_AVX512_TARGET inline size_t decode_pair_windows_avx512(const unsigned char *&p_ref,
                                                           const unsigned char *end,
                                                           unsigned char *values, size_t max) {
  using decoder = pair_value_decoder<Extension>;
  using wide = kernels::avx512_window<decoder>;
  const unsigned char *p = p_ref;
  size_t n = 0;
  uint32_t carry = 0;
  for (;;) {
    // Reads 64 bytes, writes at most 32 values.
    if (max - n >= 32 && end - p >= 64 && wide::decode(p, carry, values, n)) {
      p += 32;
      continue;
    }
    const bool window_fits = max - n >= window_chars;
    if (window_fits && end - p >= 32 && decoder::decode_window_avx2(p, carry, values, n)) {
      p += 16;
      continue;
    }
    p += carry;
    carry = 0;
    if (!window_fits && n != 0 && end - p >= 32) break;
    const size_t want = std::min<size_t>(max - n, 16);
    if (want == 0) break;
    const size_t got = decoder::decode_scalar(p, end, values + 2 * n, want);
    n += got;
    if (got != want) break;
  }
  p_ref = p;
  return n;
}
#endif
}  // namespace icv::engine::ksx_unicode

namespace icv::engine::ksx_unicode {

#if ICV_HAVE_AVX2_KERNEL
ICV_AVX2_TARGET inline size_t simd_bytes_widen_avx2(const unsigned char *&p,
                                                    const unsigned char *end,
                                                    unsigned char *units, size_t max) {
  size_t n = 0;
  while (max - n >= 32 && end - p >= 32) {
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p));
    if (_mm256_movemask_epi8(v) != 0) break;
    const __m256i lo = _mm256_cvtepu8_epi16(_mm256_castsi256_si128(v));
    const __m256i hi = _mm256_cvtepu8_epi16(_mm256_extracti128_si256(v, 1));
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(units + 2 * n), _mm256_slli_epi16(lo, 8));
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(units + 2 * n + 32),
                        _mm256_slli_epi16(hi, 8));
    p += 32;
    n += 32;
  }
  return n;
}
#endif

// Below this many bytes no vector window or widening step reads anything.
inline constexpr std::ptrdiff_t short_input = 32;

// ASCII bytes at p widened to UCS-2BE units, 16 or 32 at a time, while
// whole steps of them fit in `max`; returns how many. A target that keeps
// ASCII as bytes has had them copied before.
template <kernel_variant V>
inline size_t widen_ascii(const unsigned char *&p, const unsigned char *end, unsigned char *units,
                          size_t max) {
  size_t n = 0;
#if ICV_HAVE_AVX2_KERNEL
  if constexpr (runs_avx2(V)) return simd_bytes_widen_avx2(p, end, units, max);
#endif
#if ICV_HAVE_SSE2_KERNEL
  if constexpr (V != kernel_variant::generic) {
    const __m128i zero = _mm_setzero_si128();
    while (max - n >= 16 && end - p >= 16) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
      if (_mm_movemask_epi8(v) != 0) break;
      _mm_storeu_si128(reinterpret_cast<__m128i *>(units + 2 * n), _mm_unpacklo_epi8(zero, v));
      _mm_storeu_si128(reinterpret_cast<__m128i *>(units + 2 * n + 16),
                       _mm_unpackhi_epi8(zero, v));
      p += 16;
      n += 16;
    }
  }
#endif
  return n;
}

// A source's decoder with the ASCII that begins a block widened ahead of
// it (16 or 32 bytes a step), the rest of the block `Src::decode_plain`'s:
// capping that at less than a block would leave its vector windows too
// little room to run.
template <kernel_variant V, class Src>
inline size_t decode_with_ascii(const unsigned char *&p, const unsigned char *end,
                                unsigned char *units, size_t max) {
  // Input shorter than the narrowest window (small calls): neither the
  // widening nor the windows would take any of it, so the scalar decoder
  // alone, without their set-up.
  if (end - p < short_input) return Src::decode_short(p, end, units, max);
  const size_t n = widen_ascii<V>(p, end, units, max);
  if (n == max) return n;
  return n + Src::template decode_plain<V>(p, end, units + 2 * n, max - n);
}

#if ICV_HAVE_AVX2_KERNEL
// EUC-KR's or CP949's 16-byte windows while they decode whole, the scalar
// decoder for anything else, a few characters at a time, until that stops;
// writes the values pair_value_decoder writes. Windows follow each other at
// a fixed stride, a pair that ends past one carried into the next as a bit,
// so that where a window is read does not wait for the one before it.
// (Under AVX-512 the same with 32-byte windows first, below.)
template <bool Extension>
ICV_AVX2_TARGET inline size_t decode_pair_windows_avx2(const unsigned char *&p_ref,
                                                       const unsigned char *end,
                                                       unsigned char *values, size_t max) {
  using decoder = pair_value_decoder<Extension>;
  const unsigned char *p = p_ref;
  size_t n = 0;
  uint32_t carry = 0;
  for (;;) {
    // Reads 32 bytes, writes at most 16 values.
    const bool window_fits = max - n >= window_chars;
    if (window_fits && end - p >= 32 && decoder::decode_window_avx2(p, carry, values, n)) {
      p += 16;
      continue;
    }
    p += carry;
    carry = 0;
    // Too little room left for a window: the next block takes the rest
    // by windows, not one at a time here.
    if (!window_fits && n != 0 && end - p >= 32) break;
    const size_t want = std::min<size_t>(max - n, 16);
    if (want == 0) break;
    const size_t got = decoder::decode_scalar(p, end, values + 2 * n, want);
    n += got;
    if (got != want) break;
  }
  p_ref = p;
  return n;
}
#endif

// EUC-KR (CP949 with `Extension`): with AVX2 (EUC-KR's AVX-512 too),
// windows and values turned into units a block at a time; else a unit at
// a time.
template <bool Extension>
struct ksx1001_source {
  static constexpr size_t unit = 1;
  static constexpr bool ascii_as_is = true;
  template <kernel_variant V>
  static size_t decode(const unsigned char *&p, const unsigned char *end, unsigned char *units,
                       size_t max) {
    return decode_with_ascii<V, ksx1001_source>(p, end, units, max);
  }
  template <kernel_variant V>
  static size_t decode_plain(const unsigned char *&p, const unsigned char *end,
                             unsigned char *units, size_t max) {
#if ICV_HAVE_AVX512_KERNEL
    if constexpr (V == kernel_variant::avx512 &&
                  kernels::avx512_window<pair_value_decoder<Extension>>::present) {
      const size_t n = decode_pair_windows_avx512<Extension>(p, end, units, max);
      source_values_to_units(units, n);
      return n;
    }
#endif
#if ICV_HAVE_AVX2_KERNEL
    if constexpr (runs_avx2(V)) {
      const size_t n = decode_pair_windows_avx2<Extension>(p, end, units, max);
      source_values_to_units(units, n);
      return n;
    }
#endif
    return pair_unit_decoder<Extension>::decode_scalar(p, end, units, max);
  }
  // One pass into units, without the windows' values.
  static size_t decode_short(const unsigned char *&p, const unsigned char *end,
                             unsigned char *units, size_t max) {
    return pair_unit_decoder<Extension>::decode_scalar(p, end, units, max);
  }
  static size_t length_of(const unsigned char *p, size_t n) {
    return kernels::euckr_decoder::length_of(p, n);
  }
  // What a target may lack is a pair (CP949's extension in EUC-KR).
  static size_t bytes_of(uint32_t) {
    return 2;
  }
};

using euckr_source = ksx1001_source<false>;
using cp949_source = ksx1001_source<true>;

// A source whose ASCII characters are single bytes (UTF-8):
// `Decoder::decode_scalar` decodes, and with AVX2 its `decode_window_avx2`
// (with AVX-512 its 32-byte window) takes what windows it can first.
template <class Decoder>
struct byte_source {
  static constexpr size_t unit = 1;
  static constexpr bool ascii_as_is = true;
  template <kernel_variant V>
  static size_t decode(const unsigned char *&p, const unsigned char *end, unsigned char *units,
                       size_t max) {
    return decode_with_ascii<V, byte_source>(p, end, units, max);
  }
  template <kernel_variant V>
  static size_t decode_plain(const unsigned char *&p, const unsigned char *end,
                             unsigned char *units, size_t max) {
#if ICV_HAVE_AVX512_KERNEL
    if constexpr (V == kernel_variant::avx512 && kernels::avx512_window<Decoder>::present)
      return kernels::decode_windows_avx512<Decoder>(p, end, units, max);
#endif
#if ICV_HAVE_AVX2_KERNEL
    if constexpr (runs_avx2(V))
      return kernels::decode_windows_avx2<Decoder>(p, end, units, max);
#endif
    return Decoder::decode_scalar(p, end, units, max);
  }
  static size_t decode_short(const unsigned char *&p, const unsigned char *end,
                             unsigned char *units, size_t max) {
    return Decoder::decode_scalar(p, end, units, max);
  }
  static size_t length_of(const unsigned char *p, size_t n) {
    return Decoder::length_of(p, n);
  }
};

struct utf8_source : byte_source<kernels::utf8_decoder> {
  static size_t bytes_of(uint32_t u) { return u < 0x80 ? 1 : u < 0x800 ? 2 : 3; }
  // The bytes of the whole, well-formed character beyond the BMP at p (4),
  // else 0.
  static size_t beyond_bmp_at(const unsigned char *p, const unsigned char *end) {
    if (end - p < 4 || p[0] < 0xF0 || p[0] > 0xF4) return 0;
    const uint32_t b1 = p[1];
    if ((b1 & 0xC0) != 0x80 || (p[2] & 0xC0) != 0x80 || (p[3] & 0xC0) != 0x80) return 0;
    // No overlong form (F0 80-8F), nothing above U+10FFFF (F4 90-BF).
    if ((p[0] == 0xF0 && b1 < 0x90) || (p[0] == 0xF4 && b1 >= 0x90)) return 0;
    return 4;
  }
};

// 16-bit units (UTF-16 in either order, UCS-2BE with `Ucs2`): copied,
// swapped when little-endian, up to a surrogate or a mark, which cycles
// read (and, in UCS-2, U+FFFE and U+FFFF, which are illegal there).
template <bool Little, bool Ucs2 = false>
struct unit16_source {
  static constexpr size_t unit = 2;
  static constexpr bool ascii_as_is = false;
  static constexpr bool plain(uint32_t u) {
    return (u & 0xF800) != 0xD800 && u != utf16::byte_order_mark && (!Ucs2 || u < 0xFFFE);
  }
  // How many of the n units at p come before the first that is not plain.
  template <kernel_variant V>
  static size_t plain_units(const unsigned char *p, size_t n) {
    size_t i = 0;
#if ICV_HAVE_SSE2_KERNEL
    if constexpr (V != kernel_variant::generic) {
      const __m128i surrogate_bits = _mm_set1_epi16(static_cast<short>(0xF800));
      const __m128i surrogates = _mm_set1_epi16(static_cast<short>(0xD800));
      const __m128i mark = _mm_set1_epi16(static_cast<short>(0xFEFF));
      const __m128i ones = _mm_set1_epi16(-1);
      for (; i + 8 <= n; i += 8) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + 2 * i));
        if constexpr (!Little) v = _mm_or_si128(_mm_slli_epi16(v, 8), _mm_srli_epi16(v, 8));
        __m128i stop = _mm_or_si128(_mm_cmpeq_epi16(_mm_and_si128(v, surrogate_bits), surrogates),
                                    _mm_cmpeq_epi16(v, mark));
        if constexpr (Ucs2)
          stop = _mm_or_si128(stop, _mm_cmpeq_epi16(_mm_or_si128(v, _mm_set1_epi16(1)), ones));
        if (_mm_movemask_epi8(stop) != 0) break;
      }
    }
#endif
    for (; i < n; ++i)
      if (!plain(utf16::unit_at(p + 2 * i, Little))) return i;
    return n;
  }
  template <kernel_variant V>
  static size_t decode(const unsigned char *&p, const unsigned char *end, unsigned char *units,
                       size_t max) {
    const size_t n = plain_units<V>(p, std::min(static_cast<size_t>(end - p) / 2, max));
    if constexpr (Little) {
      kernels::copy_swapped_units(p, n, units);
    } else {
      std::memcpy(units, p, 2 * n);
    }
    p += 2 * n;
    return n;
  }
  static size_t length_of(const unsigned char *, size_t n) {
    return 2 * n;
  }
  static size_t bytes_of(uint32_t) {
    return 2;
  }
  // The bytes of the surrogate pair at p (4), else 0; UCS-2 has none.
  static size_t beyond_bmp_at(const unsigned char *p, const unsigned char *end) {
    if (Ucs2 || end - p < 4) return 0;
    const uint32_t hi = utf16::unit_at(p, Little), lo = utf16::unit_at(p + 2, Little);
    return (hi & 0xFC00) == 0xD800 && (lo & 0xFC00) == 0xDC00 ? 4 : 0;
  }
  // UCS-2's reader fixes its byte order at the first unit it reads.
  static void note_read(generic_iconv_state *st, const unsigned char *in) {
    if constexpr (Ucs2) ucs2::note_units_read(st, in);
  }
};

using utf16le_source = unit16_source<true>;
using utf16be_source = unit16_source<false>;
using ucs2be_source = unit16_source<false, true>;

// UTF-32 in either order: the BMP's scalar values but surrogates and the
// mark narrowed to units, 8 at a time with SSE2; a unit beyond the BMP,
// illegal or a mark stops the decoder.
template <bool Little>
struct utf32_source {
  static constexpr size_t unit = 4;
  static constexpr bool ascii_as_is = false;
  static constexpr bool plain(uint32_t u) {
    return u < 0x10000 && (u & 0xF800) != 0xD800 && u != utf32::byte_order_mark;
  }
#if ICV_HAVE_SSE2_KERNEL
  // Four units at p as native 32-bit lanes, and whether all are plain.
  static __m128i load_units(const unsigned char *p, int &plain_mask) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
    if constexpr (!Little) {
      v = _mm_or_si128(_mm_slli_epi16(v, 8), _mm_srli_epi16(v, 8));
      v = _mm_shufflehi_epi16(_mm_shufflelo_epi16(v, 0xB1), 0xB1);
    }
    const __m128i in_bmp = _mm_cmpeq_epi32(_mm_srli_epi32(v, 16), _mm_setzero_si128());
    const __m128i stop = _mm_or_si128(
        _mm_cmpeq_epi32(_mm_and_si128(v, _mm_set1_epi32(0xF800)), _mm_set1_epi32(0xD800)),
        _mm_cmpeq_epi32(v, _mm_set1_epi32(static_cast<int>(utf32::byte_order_mark))));
    plain_mask = _mm_movemask_epi8(_mm_andnot_si128(stop, in_bmp));
    return v;
  }
#endif
  template <kernel_variant V>
  static size_t decode(const unsigned char *&p, const unsigned char *end, unsigned char *units,
                       size_t max) {
    const size_t n = std::min(static_cast<size_t>(end - p) / 4, max);
    size_t i = 0;
#if ICV_HAVE_SSE2_KERNEL
    if constexpr (V != kernel_variant::generic) {
      const __m128i bias32 = _mm_set1_epi32(0x8000);
      const __m128i bias16 = _mm_set1_epi16(static_cast<short>(0x8000));
      for (; i + 8 <= n; i += 8) {
        int plain_a, plain_b;
        const __m128i a = load_units(p + 4 * i, plain_a);
        const __m128i b = load_units(p + 4 * i + 16, plain_b);
        if ((plain_a & plain_b) != 0xFFFF) break;
        // Narrowed by signed saturation around 0x8000, which keeps every
        // 16-bit value, then stored big-endian.
        __m128i w = _mm_xor_si128(
            _mm_packs_epi32(_mm_sub_epi32(a, bias32), _mm_sub_epi32(b, bias32)), bias16);
        w = _mm_or_si128(_mm_slli_epi16(w, 8), _mm_srli_epi16(w, 8));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(units + 2 * i), w);
      }
    }
#endif
    for (; i < n; ++i) {
      const uint32_t u = utf32::unit_at(p + 4 * i, Little);
      if (!plain(u)) break;
      kernels::put_unit(units, i, u);
    }
    p += 4 * i;
    return i;
  }
  static size_t length_of(const unsigned char *, size_t n) {
    return 4 * n;
  }
  static size_t bytes_of(uint32_t) {
    return 4;
  }
};

using utf32le_source = utf32_source<true>;
using utf32be_source = utf32_source<false>;

// ---------------------------------------------------------------------------
// Targets

struct utf8_target {
  static constexpr size_t max_bytes = 3;
  static constexpr bool exact = false;
  static constexpr bool ascii_as_is = true;
  template <kernel_variant V, class>
  static size_t write(const unsigned char *u, size_t n, unsigned char *&o, const run_rules &,
                      size_t &) {
    o = kernels::write_utf8<V>(u, u + 2 * n, o);
    return n;
  }
};

struct utf16le_target {
  static constexpr size_t max_bytes = 2;
  static constexpr bool exact = true;
  static constexpr bool ascii_as_is = false;
  template <kernel_variant V, class>
  static size_t write(const unsigned char *u, size_t n, unsigned char *&o, const run_rules &,
                      size_t &) {
    std::memcpy(o, u, 2 * n);
    kernels::swap_units<V>(o, o + 2 * n);
    o += 2 * n;
    return n;
  }
};

// UTF-16 (written big-endian without a mark) and UTF-16BE: the units as
// they stand.
struct utf16be_target {
  static constexpr size_t max_bytes = 2;
  static constexpr bool exact = true;
  static constexpr bool ascii_as_is = false;
  template <kernel_variant, class>
  static size_t write(const unsigned char *u, size_t n, unsigned char *&o, const run_rules &,
                      size_t &) {
    std::memcpy(o, u, 2 * n);
    o += 2 * n;
    return n;
  }
};

// UCS-2BE: the units as they stand up to U+FFFE or U+FFFF, which it
// lacks (a cycle's); its writer takes the byte order as assigned once it
// has written.
struct ucs2be_target {
  static constexpr size_t max_bytes = 2;
  static constexpr bool exact = true;
  static constexpr bool ascii_as_is = false;
  template <kernel_variant V, class>
  static size_t write(const unsigned char *u, size_t n, unsigned char *&o, const run_rules &,
                      size_t &) {
    const size_t k = unit16_source<false, true>::plain_units<V>(u, n);
    std::memcpy(o, u, 2 * k);
    o += 2 * k;
    return k;
  }
  static void note_written(generic_iconv_state *st) {
    auto &writer = static_cast<ucs2::unicode_udata *>(st->to_enc_udata)->curr_states;
    if (writer._endian_assigned == 0) ucs2::assign_endianness(writer);
  }
};

// UTF-32 in either order (UTF-32 written big-endian): each unit widened,
// 8 at a time with SSE2.
template <bool Little>
struct utf32_target {
  static constexpr size_t max_bytes = 4;
  static constexpr bool exact = true;
  static constexpr bool ascii_as_is = false;
  template <kernel_variant V, class>
  static size_t write(const unsigned char *u, size_t n, unsigned char *&o, const run_rules &,
                      size_t &) {
    size_t i = 0;
#if ICV_HAVE_SSE2_KERNEL
    if constexpr (V != kernel_variant::generic) {
      const __m128i zero = _mm_setzero_si128();
      for (; i + 8 <= n; i += 8) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(u + 2 * i));
        __m128i lo, hi;
        if constexpr (Little) {
          v = _mm_or_si128(_mm_slli_epi16(v, 8), _mm_srli_epi16(v, 8));
          lo = _mm_unpacklo_epi16(v, zero);
          hi = _mm_unpackhi_epi16(v, zero);
        } else {
          lo = _mm_unpacklo_epi16(zero, v);
          hi = _mm_unpackhi_epi16(zero, v);
        }
        _mm_storeu_si128(reinterpret_cast<__m128i *>(o + 4 * i), lo);
        _mm_storeu_si128(reinterpret_cast<__m128i *>(o + 4 * i + 16), hi);
      }
    }
#endif
    for (; i < n; ++i) {
      const uint32_t c = simd_bytes::load_be16(u + 2 * i);
      unsigned char *q = o + 4 * i;
      q[Little ? 0 : 3] = static_cast<unsigned char>(c);
      q[Little ? 1 : 2] = static_cast<unsigned char>(c >> 8);
      q[Little ? 2 : 1] = 0;
      q[Little ? 3 : 0] = 0;
    }
    o += 4 * n;
    return n;
  }
};

using utf32le_target = utf32_target<true>;
using utf32be_target = utf32_target<false>;

// A character the table has no bytes for: U+0000 as itself when it is
// plain, "?" for a character the target lacks when that is the rule;
// false for what the run leaves to a cycle (a leading conjoining jamo may
// begin a syllable a cycle composes).
template <class Src>
inline bool substitute(uint32_t u, const run_rules &r, uint32_t &word, size_t &non_id_bytes) {
  if (u == 0) return r.nul_is_plain;
  if (!r.non_id_is_question_mark || u - 0x1100 < 19) return false;
  word = '?';
  non_id_bytes += Src::bytes_of(u);
  return true;
}

// Every Hangul syllable's CP949 bytes, first byte lowest: its cell in the
// extension, else its KS X 1001 code with the high bits set (the five of
// row 0xC9 are written in the extension). One entry more, 0, for anything
// but a syllable.
struct cp949_syllable_index {
  uint16_t wire[ksx1001::makeup::syllable_count + 1];
};

constexpr cp949_syllable_index build_cp949_syllable_index() {
  cp949_syllable_index t{};
  for (uint32_t s = 0; s < ksx1001::makeup::syllable_count; ++s) {
    const uint32_t w = ksx1001::bmp_to_wire.wire[ksx1001::makeup::syllable_first + s];
    if (w > 0xFF) t.wire[s] = static_cast<uint16_t>(w | ksx1001::euc_bits);
  }
  for (uint32_t lead = 0x81; lead < uhc::leads_end; ++lead) {
    for (uint32_t trail = 0x41; trail <= 0xFE; ++trail) {
      if (!uhc::is_extension_cell(lead, trail)) continue;
      const uint32_t s = uhc::syllable_of((lead << 8) | trail);
      if (s != 0)
        t.wire[s - ksx1001::makeup::syllable_first] = static_cast<uint16_t>(lead | (trail << 8));
    }
  }
  return t;
}

inline constexpr cp949_syllable_index cp949_syllables = build_cp949_syllable_index();

// Every BMP value's bytes in EUC-KR (with `Extension` in CP949) as
// today's Unicode has it, first byte lowest, as one load: KS X 1001's code
// with the high bits set, the syllables of CP949's extension in their
// cells; 0 for none (the U+3400 twins are ideographs both lack) and for
// U+0000.
template <bool Extension>
struct ksx1001_target_index {
  uint16_t wire[0x10000];
};

template <bool Extension>
constexpr ksx1001_target_index<Extension> build_ksx1001_target_index() {
  ksx1001_target_index<Extension> t{};
  for (uint32_t u = 0; u < 0x10000; ++u) {
    uint32_t w = ksx1001::bmp_to_wire.wire[u];
    if (w > 0xFF) w |= ksx1001::euc_bits;
    if (ksx1001::is_twin(u)) w = 0;
    if (Extension && u - ksx1001::makeup::syllable_first < ksx1001::makeup::syllable_count)
      w = cp949_syllables.wire[u - ksx1001::makeup::syllable_first];
    t.wire[u] = static_cast<uint16_t>(w);
  }
  return t;
}

template <bool Extension>
inline constexpr ksx1001_target_index<Extension> ksx1001_target_table =
    build_ksx1001_target_index<Extension>();

// EUC-KR (and with `Extension` CP949) of today's Unicode, one 4-byte word
// each. With `Twins` (the descriptors UCS-2BE's modules bind) the U+3400
// twins are syllables, which the run leaves to a cycle.
template <bool Extension, bool Twins = false>
struct ksx1001_target {
  static constexpr size_t max_bytes = 2;
  static constexpr bool exact = false;
  static constexpr bool ascii_as_is = true;
  static constexpr bool lacks_beyond_bmp = true;
  // The AVX-512 writer stores under a mask, nothing past its bytes.
  template <kernel_variant V>
  static constexpr bool exact_with = ICV_HAVE_AVX512_KERNEL && V == kernel_variant::avx512;
  template <kernel_variant V, class Src>
  static size_t write(const unsigned char *u, size_t n, unsigned char *&o_ref, const run_rules &r,
                      size_t &non_id_bytes) {
    unsigned char *o = o_ref;
    size_t i = 0;
#if ICV_HAVE_AVX512_KERNEL
    if constexpr (V == kernel_variant::avx512) {
      // A unit without a code: U+0000, a twin, or a character the target
      // lacks, as below. (AVX2's 8-lane gathers were slower here than the
      // one-unit loop.)
      const auto settle = [&](uint32_t c, uint32_t &word) {
        if (Twins && ksx1001::is_twin(c)) return false;
        return substitute<Src>(c, r, word, non_id_bytes);
      };
      // What is left: the unit the writer stopped before, which stops the
      // loop below too.
      i = static_cast<size_t>(kernels::write_codes_avx512(u, u + 2 * n, o,
                                                          ksx1001_target_table<Extension>.wire,
                                                          settle) -
                              u) /
          2;
    }
#endif
    for (;;) {
#if ICV_HAVE_SSE2_KERNEL
      if constexpr (V != kernel_variant::generic) {
        // 8 units of ASCII (the units of 16- and 32-bit sources' markup
        // and Latin text) narrowed to their bytes at once. (U+0000 is
        // among them only where it is plain: the run stops before it
        // otherwise.)
        if (n - i >= 8) {
          const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(u + 2 * i));
          const __m128i zero = _mm_setzero_si128();
          // Big-endian units read as native lanes: the value's byte high.
          const __m128i ascii = _mm_cmpeq_epi16(
              _mm_and_si128(v, _mm_set1_epi16(static_cast<short>(0x80FF))), zero);
          if (_mm_movemask_epi8(ascii) == 0xFFFF) {
            _mm_storel_epi64(reinterpret_cast<__m128i *>(o),
                             _mm_packus_epi16(_mm_srli_epi16(v, 8), zero));
            o += 8;
            i += 8;
            continue;
          }
        }
      }
#endif
      // Else up to 8 units one at a time.
      const size_t stop = std::min(n, i + 8);
      for (; i != stop; ++i) {
        const uint32_t c = simd_bytes::load_be16(u + 2 * i);
        uint32_t word = ksx1001_target_table<Extension>.wire[c];
        if (word == 0) [[unlikely]] {
          if (Twins && ksx1001::is_twin(c)) break;
          if (!substitute<Src>(c, r, word, non_id_bytes)) break;
        }
        simd_bytes::store_le32(o, word);
        // 2 bytes for a word above 0xFF, without a branch (ASCII and Hangul
        // alternate).
        o += 1 + ((word + 0xFF00) >> 16);
      }
      if (i != stop || i == n) break;
    }
    o_ref = o;
    return i;
  }
};

using euckr_target = ksx1001_target<false>;
using cp949_target = ksx1001_target<true>;
using euckr_twins_target = ksx1001_target<false, true>;
using cp949_twins_target = ksx1001_target<true, true>;

// ---------------------------------------------------------------------------
// The run

// The most bytes a target writes for one unit (UTF-32).
inline constexpr size_t max_unit_bytes = 4;

// The source's characters in blocks: decoded, written, the input advanced
// by what the target took. Every character is written whole, exactly as a
// cycle would write it; the caller's buffer gets exactly the converted
// bytes and nothing past them. `src` and `dst` are a source and a target
// as above seen through one interface: fixed at compile time
// (static_source, static_target) or chosen at run time by the pair a
// converter holds (block_run.hpp).
template <kernel_variant V, class Sizes, class Source, class Target>
inline void run_blocks(generic_iconv_state *st, const unsigned char *&in, size_t &in_left,
                       unsigned char *&out, size_t &out_left, const Source &src,
                       const Target &dst) {
  using ascii =
      simd_bytes::ascii_copy<simd_bytes::byte_copy<simd_bytes::ascii_stops::high_and_nul>>;
  // A short input is one block for the scalar decoder, ASCII and all.
  const bool copies_ascii =
      src.ascii_as_is && dst.ascii_as_is && in_left >= static_cast<size_t>(short_input);
  const run_rules rules{st->via_iconvstr == 0, non_id_action_of(st) == non_id_action::replace};
  const unsigned char *p = in;
  // Units are 1, 2 or 4 bytes: a mask, not a division (the unit may be
  // known only at run time).
  const unsigned char *const end = in + (in_left & ~(src.unit - 1));
  unsigned char *o = out;
  unsigned char *const o_end = out + out_left;
  size_t non_id_bytes = 0;
  static_assert(Sizes::unicode_block_chars <= max_block);
  // A character beyond the BMP at p, which a KS X 1001 target lacks, as
  // "?" here rather than by a cycle; false for anything else.
  const auto lacking_beyond_bmp = [&] {
    if constexpr (requires { src.beyond_bmp_at(p, end) + dst.lacks_beyond_bmp; }) {
      if (!rules.non_id_is_question_mark || !dst.lacks_beyond_bmp || o == o_end) return false;
      const size_t len = src.beyond_bmp_at(p, end);
      if (len == 0) return false;
      *o++ = '?';
      non_id_bytes += len;
      p += len;
      return true;
    } else {
      return false;
    }
  };
  for (;;) {
    if (copies_ascii) p = ascii::copy_ascii<V>(p, end, o, o_end, rules.nul_is_plain);
    // A whole block's room without a division where the output is ample.
    const size_t out_room = static_cast<size_t>(o_end - o);
    const size_t room = out_room >= dst.max_bytes * Sizes::unicode_block_chars
                            ? Sizes::unicode_block_chars
                            : out_room / dst.max_bytes;
    if (room == 0 || p == end) break;
    alignas(32) unsigned char units[2 * max_block + 32];
    const unsigned char *decoded_end = p;
    size_t n = src.decode(decoded_end, end, units, room);
    if (!rules.nul_is_plain) {
      // One-shot mode: a cycle decides about U+0000.
      size_t k = 0;
      while (k != n && (units[2 * k] | units[2 * k + 1]) != 0) ++k;
      if (k != n) {
        n = k;
        decoded_end = p + src.length_of(p, k);
      }
    }
    if (n == 0) {
      if (lacking_beyond_bmp()) continue;
      break;
    }
    size_t taken;
    if (dst.exact) {
      taken = dst.write(units, n, o, rules, non_id_bytes);
    } else {
      // Through a buffer, since the writer stores past what it writes
      // and the output past the converted bytes stays as it was.
      alignas(32) unsigned char bytes[max_unit_bytes * max_block + 16];
      unsigned char *b = bytes;
      taken = dst.write(units, n, b, rules, non_id_bytes);
      const size_t written = static_cast<size_t>(b - bytes);
      std::memcpy(o, bytes, written);
      o += written;
    }
    p = taken == n ? decoded_end : p + src.length_of(p, taken);
    // A decoder that gave less than the room (by more than it may leave to
    // the next block) stopped at what it leaves to a cycle (or at the
    // end): another block would decode nothing, but after a character
    // beyond the BMP written here.
    if (taken != n || (room - n >= window_chars && !lacking_beyond_bmp())) break;
  }
  const size_t consumed = static_cast<size_t>(p - in);
  if (consumed == 0) return;
  src.note_read(st, in);
  dst.note_written(st);
  st->non_id_count += non_id_bytes;
  st->illegal_bytes_len = 0;
  in = p;
  in_left -= consumed;
  out_left -= static_cast<size_t>(o - out);
  out = o;
}

// A source and a target fixed at compile time, for run_blocks.
template <kernel_variant V, class Src>
struct static_source {
  static constexpr size_t unit = Src::unit;
  static_assert(std::has_single_bit(unit), "the run cuts its input to whole units by a mask");
  static constexpr bool ascii_as_is = Src::ascii_as_is;
  static size_t decode(const unsigned char *&p, const unsigned char *end, unsigned char *units,
                       size_t max) {
    return Src::template decode<V>(p, end, units, max);
  }
  static size_t length_of(const unsigned char *p, size_t n) { return Src::length_of(p, n); }
  static size_t beyond_bmp_at(const unsigned char *p, const unsigned char *end) {
    if constexpr (requires { Src::beyond_bmp_at(p, end); }) {
      return Src::beyond_bmp_at(p, end);
    } else {
      return 0;
    }
  }
  static void note_read(generic_iconv_state *st, const unsigned char *in) {
    if constexpr (requires { Src::note_read(st, in); }) Src::note_read(st, in);
  }
};

template <kernel_variant V, class Src, class Dst>
struct static_target {
  static constexpr size_t max_bytes = Dst::max_bytes;
  static constexpr bool exact = [] {
    if constexpr (requires { Dst::template exact_with<V>; }) {
      return Dst::exact || Dst::template exact_with<V>;
    } else {
      return Dst::exact;
    }
  }();
  static constexpr bool ascii_as_is = Dst::ascii_as_is;
  static constexpr bool lacks_beyond_bmp = requires { Dst::lacks_beyond_bmp; };  // KS X 1001's
  static_assert(max_bytes <= max_unit_bytes);
  static size_t write(const unsigned char *u, size_t n, unsigned char *&o, const run_rules &r,
                      size_t &non_id_bytes) {
    return Dst::template write<V, Src>(u, n, o, r, non_id_bytes);
  }
  static void note_written(generic_iconv_state *st) {
    if constexpr (requires { Dst::note_written(st); }) Dst::note_written(st);
  }
};

// The run of a pair compiled directly.
template <class Src, class Dst>
struct run_of {
  template <kernel_variant V, class Sizes>
  struct with {
    static void run(generic_iconv_state *st, const unsigned char *&in, size_t &in_left,
                    unsigned char *&out, size_t &out_left) {
      run_blocks<V, Sizes>(st, in, in_left, out, out_left, static_source<V, Src>{},
                           static_target<V, Src, Dst>{});
    }
  };
};

}  // namespace icv::engine::ksx_unicode
