// SPDX-License-Identifier: MIT
// The run loop of "X -> ISO-2022-KR" for any source: the source's plain
// characters are decoded a block at a time into UCS-2BE units (EUC-KR's
// into KS X 1001 table entries; UCS-2BE-shaped input is taken as it
// stands), then encoded by the UCS-2BE -> ISO-2022-KR kernels (shift
// bytes, KS X 1001 bytes), and ASCII in the ASCII state is copied by the
// source's own wide step. The AVX2 kernels decode UTF-8 and EUC-KR 16
// bytes at a time where the bytes are ASCII and Korean text (three-byte
// forms, pairs); the SSE2 and portable ones, which have no byte shuffle,
// decode with the scalar decoder, which the vector one falls back to.
//
// A source `Src` provides:
//   in_place            its input may be read as UCS-2BE units (no stage)
//   copy_ascii<V>(p, end, o, o_end, nul_is_plain)
//                       copies the ASCII characters at p, one byte each
//   encode_block<V>     one block of the run (forward::run_blocks); a
//                       source that decodes into a stage gets it from
//                       decoding_source, out of:
//   yields_entries      decode makes KS X 1001 table entries (the bytes on
//                       the wire, first byte lowest), not UCS-2BE units
//   decode<V>(p, end, units, max)
//                       decodes up to `max` characters at p (advanced past
//                       them) into 2 bytes each; stops before anything but
//                       a plain BMP character (illegal or cut input, a
//                       signature, beyond U+FFFF)
//   length_of(p, n)     the bytes of the first n characters decoded at p
// Characters the target lacks are left to cycles (the engine counts them).
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>

#include "EUC-KR.hpp"
#include "ISO2022-KR.hpp"
#include "UCS-2BE%ISO2022-KR/direct_pair.hpp"
#include "UTF-16.hpp"
#include "UTF-8.hpp"
#include "kernel_variant.hpp"
#include "ksx1001_decode_index.hpp"
#include "simd_bytes.hpp"

namespace icv::engine::to_iso2022kr {

inline void put_unit(unsigned char *units, size_t i, uint32_t u) {
  units[2 * i] = static_cast<unsigned char>(u >> 8);
  units[2 * i + 1] = static_cast<unsigned char>(u);
}

// The block of a source that decodes into a stage: decoded, encoded, and
// the input advanced by what the encoder took.
template <class Src>
struct decoding_source {
  template <kernel_variant V>
  static forward::block_end encode_block(const unsigned char *&p, const unsigned char *end,
                                         size_t room, unsigned char *&w, uint32_t &shift,
                                         size_t &non_id_bytes, const forward::run_rules &r) {
    using k = forward::kernel<V>;
    alignas(32) unsigned char units[2 * forward::max_block];
    const unsigned char *decoded_end = p;
    const size_t n = Src::template decode<V>(decoded_end, end, units, room);
    if (n == 0) return forward::block_end::empty;
    const unsigned char *u = units;
    bool done;
    if constexpr (Src::yields_entries) {
      done = k::encode_entries(u, units + 2 * n, w, shift, non_id_bytes, r);
    } else {
      done = k::encode(u, units + 2 * n, w, shift, non_id_bytes, r);
    }
    const size_t taken = static_cast<size_t>(u - units) / 2;
    p = taken == n ? decoded_end : p + Src::length_of(p, taken);
    return done ? forward::block_end::whole : forward::block_end::stopped;
  }
};

// Byte shuffles that move the 16-bit lanes an 8-bit mask picks to the
// front, in order, each with its two bytes swapped (a lane's value becomes
// big-endian in memory); lanes not picked are dropped.
inline constexpr simd_bytes::lane_shuffles lane_compaction_table =
    simd_bytes::build_lane_shuffles(true);

#if ICV_HAVE_AVX2_KERNEL
// Stores the lanes of `lanes` that `starts` (16 bits) picks at `units`,
// swapped as lane_compaction_table does; returns how many.
ICV_AVX2_TARGET inline size_t store_picked_lanes(__m256i lanes, uint32_t starts,
                                                 unsigned char *units) {
  const auto *const shuf = lane_compaction_table.shuffle.data();
  const uint32_t lo = starts & 0xFF;
  const uint32_t hi = (starts >> 8) & 0xFF;
  const __m256i mask = _mm256_inserti128_si256(
      _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i *>(shuf + lo))),
      _mm_loadu_si128(reinterpret_cast<const __m128i *>(shuf + hi)), 1);
  const __m256i packed = _mm256_shuffle_epi8(lanes, mask);
  const size_t first = static_cast<size_t>(_mm_popcnt_u32(lo));
  _mm_storeu_si128(reinterpret_cast<__m128i *>(units), _mm256_castsi256_si128(packed));
  _mm_storeu_si128(reinterpret_cast<__m128i *>(units + 2 * first),
                   _mm256_extracti128_si256(packed, 1));
  return first + static_cast<size_t>(_mm_popcnt_u32(hi));
}
#endif

#if ICV_HAVE_AVX2_KERNEL
// The loop of a vector decoder: windows of 16 bytes that the source's
// decode_window_avx2 decodes whole (false for any other), and its scalar
// decoder for anything else and for the last characters, a few at a time,
// until that stops.
template <class Src>
ICV_AVX2_TARGET inline size_t decode_windows_avx2(const unsigned char *&p, const unsigned char *end,
                                                  unsigned char *units, size_t max) {
  size_t n = 0;
  for (;;) {
    // A window reads 32 bytes and writes at most 16 characters.
    if (max - n >= 16 && end - p >= 32 && Src::decode_window_avx2(p, units, n)) continue;
    const size_t want = std::min<size_t>(max - n, 16);
    if (want == 0) break;
    const size_t got = Src::decode_scalar(p, end, units + 2 * n, want);
    n += got;
    if (got != want) break;
  }
  return n;
}
#endif

// A source whose ASCII characters are single bytes as they stand (UTF-8,
// EUC-KR): `Src::decode_scalar` decodes, and with AVX2 its
// `decode_window_avx2` takes what windows it can first.
template <class Src>
struct byte_source
    : decoding_source<Src>,
      simd_bytes::ascii_copy<simd_bytes::byte_copy<simd_bytes::ascii_stops::high_and_nul>> {
  template <kernel_variant V>
  static size_t decode(const unsigned char *&p, const unsigned char *end, unsigned char *units,
                       size_t max) {
#if ICV_HAVE_AVX2_KERNEL
    if constexpr (V == kernel_variant::avx2) return decode_windows_avx2<Src>(p, end, units, max);
#endif
    return Src::decode_scalar(p, end, units, max);
  }
};

// UTF-8: one- to three-byte forms of BMP characters but the signature.
struct utf8_source : byte_source<utf8_source> {
  static constexpr bool in_place = false;
  static constexpr bool yields_entries = false;

  static size_t decode_scalar(const unsigned char *&p_ref, const unsigned char *end,
                              unsigned char *units, size_t max) {
    const unsigned char *p = p_ref;
    size_t n = 0;
    while (n != max && p != end) {
      const unsigned char b0 = p[0];
      uint32_t u;
      if (b0 < 0x80) {
        u = b0;
        p += 1;
      } else if (b0 >= 0xC2 && b0 < 0xE0) {
        if (end - p < 2 || (p[1] & 0xC0) != 0x80) break;
        u = (uint32_t{b0 & 0x1Fu} << 6) | (p[1] & 0x3Fu);
        p += 2;
      } else if ((b0 & 0xF0) == 0xE0) {
        if (end - p < 3 || (p[1] & 0xC0) != 0x80 || (p[2] & 0xC0) != 0x80) break;
        u = (uint32_t{b0 & 0x0Fu} << 12) | (uint32_t{p[1] & 0x3Fu} << 6) | (p[2] & 0x3Fu);
        // Overlong forms and surrogates are illegal; the signature stands
        // for nothing: all three to a cycle.
        if (u < 0x800 || (u >= 0xD800 && u <= 0xDFFF) || u == utf8::signature) break;
        p += 3;
      } else {
        break;
      }
      put_unit(units, n++, u);
    }
    p_ref = p;
    return n;
  }

#if ICV_HAVE_AVX2_KERNEL
  // A window of 16 bytes at p made only of ASCII and three-byte forms (the
  // last one may end 2 bytes past it): every byte's value as if a
  // character began there, the lanes where one does picked out. Two-byte
  // and four-byte forms, stray bytes, overlong forms, surrogates and the
  // signature leave the window to the scalar decoder.
  ICV_AVX2_TARGET static bool decode_window_avx2(const unsigned char *&p, unsigned char *units,
                                                 size_t &n) {
    const __m256i raw = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p));
    const uint32_t ascii = ~static_cast<uint32_t>(_mm256_movemask_epi8(raw));
    const uint32_t lead = static_cast<uint32_t>(_mm256_movemask_epi8(
        _mm256_cmpeq_epi8(_mm256_and_si256(raw, _mm256_set1_epi8(static_cast<char>(0xF0))),
                          _mm256_set1_epi8(static_cast<char>(0xE0)))));
    const uint32_t cont = static_cast<uint32_t>(_mm256_movemask_epi8(
        _mm256_cmpeq_epi8(_mm256_and_si256(raw, _mm256_set1_epi8(static_cast<char>(0xC0))),
                          _mm256_set1_epi8(static_cast<char>(0x80)))));
    const uint32_t starts = (ascii | lead) & 0xFFFF;
    const uint32_t expected = ((lead & 0xFFFF) << 1) | ((lead & 0xFFFF) << 2);
    // Every byte a start or an expected continuation, and the other way round.
    if (((starts | cont) & 0xFFFF) != 0xFFFF || (expected & ~cont) != 0 ||
        (cont & 0xFFFF & ~expected) != 0)
      return false;
    const __m256i b0 = _mm256_cvtepu8_epi16(_mm256_castsi256_si128(raw));
    const __m256i b1 =
        _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i *>(p + 1)));
    const __m256i b2 =
        _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i *>(p + 2)));
    const __m256i low6 = _mm256_set1_epi16(0x3F);
    const __m256i is_lead =
        _mm256_cmpeq_epi16(_mm256_and_si256(b0, _mm256_set1_epi16(0xF0)), _mm256_set1_epi16(0xE0));
    const __m256i three = _mm256_or_si256(
        _mm256_slli_epi16(b0, 12), _mm256_or_si256(_mm256_slli_epi16(_mm256_and_si256(b1, low6), 6),
                                                   _mm256_and_si256(b2, low6)));
    const __m256i u = _mm256_blendv_epi8(b0, three, is_lead);
    const __m256i below_800 = _mm256_set1_epi16(0x07FF);
    const __m256i rel = _mm256_sub_epi16(u, _mm256_set1_epi16(static_cast<short>(0xD800)));
    const __m256i bad = _mm256_and_si256(
        is_lead,
        _mm256_or_si256(
            _mm256_or_si256(_mm256_cmpeq_epi16(_mm256_max_epu16(u, below_800), below_800),
                            _mm256_cmpeq_epi16(_mm256_min_epu16(rel, below_800), rel)),
            _mm256_cmpeq_epi16(u, _mm256_set1_epi16(static_cast<short>(utf8::signature)))));
    if (!_mm256_testz_si256(bad, bad)) return false;
    n += store_picked_lanes(u, starts, units + 2 * n);
    p += 16 + static_cast<size_t>(_mm_popcnt_u32(expected >> 16));
    return true;
  }
#endif

  // Only forms decode takes: one to three bytes, first bytes below 0xF0.
  static size_t length_of(const unsigned char *p, size_t n) {
    const unsigned char *q = p;
    for (; n != 0; --n) q += *q < 0x80 ? 1 : *q < 0xE0 ? 2 : 3;
    return static_cast<size_t>(q - p);
  }
};

#if ICV_HAVE_AVX2_KERNEL
// Where pairs begin in 8 bytes of which `high` marks the high ones, when
// the first is (carry 1) or is not (0) the second of a pair: leads, and
// the carry into the next 8.
struct euckr_pair_starts {
  uint8_t leads[2][256];
  uint8_t carry[2][256];
  // Rows all of whose 94 cells are characters: bit (first >> 4) - 8 of
  // full_by_low[first & 15].
  uint8_t full_by_low[16];
};

constexpr euckr_pair_starts build_euckr_pair_starts() {
  euckr_pair_starts t{};
  for (unsigned carry = 0; carry < 2; ++carry) {
    for (unsigned high = 0; high < 256; ++high) {
      unsigned i = carry;
      unsigned leads = 0;
      while (i < 8) {
        if ((high >> i) & 1) {
          leads |= 1u << i;
          i += 2;
        } else {
          i += 1;
        }
      }
      t.leads[carry][high] = static_cast<uint8_t>(leads);
      t.carry[carry][high] = static_cast<uint8_t>(i == 9);
    }
  }
  for (unsigned first = 0xA1; first <= 0xFE; ++first) {
    bool full = true;
    for (unsigned second = 0xA1; second <= 0xFE; ++second)
      full = full && ksx1001::wire_pair_to_ucs2be
                             .ucs2be[ksx1001::native_of_bytes(first & 0x7F, second & 0x7F)] != 0;
    if (full) t.full_by_low[first & 15] |= static_cast<uint8_t>(1u << ((first >> 4) - 8));
  }
  return t;
}

inline constexpr euckr_pair_starts euckr_pair_table = build_euckr_pair_starts();

#endif

// EUC-KR: ASCII, and pairs of A1-FE bytes that are KS X 1001 characters.
// Every such pair is one of the table's codes with the high bits set, and
// the table gives every code's character back that code, so the bytes go
// to ISO-2022-KR as table entries without Unicode in between.
struct euckr_source : byte_source<euckr_source> {
  static constexpr bool in_place = false;
  static constexpr bool yields_entries = true;

  static size_t decode_scalar(const unsigned char *&p_ref, const unsigned char *end,
                              unsigned char *entries, size_t max) {
    const unsigned char *p = p_ref;
    size_t n = 0;
    while (n != max && p != end) {
      const unsigned char b0 = p[0];
      uint16_t entry = b0;
      if (b0 < 0x80) {
        p += 1;
      } else {
        if (end - p < 2 || !euckr::is_euc_byte(b0) || !euckr::is_euc_byte(p[1])) break;
        entry = ksx1001::native_of_bytes(b0 & 0x7Fu, p[1] & 0x7Fu);
        if (ksx1001::wire_pair_to_ucs2be.ucs2be[entry] == 0) break;  // an empty cell
        p += 2;
      }
      std::memcpy(entries + 2 * n++, &entry, 2);
    }
    p_ref = p;
    return n;
  }

#if ICV_HAVE_AVX2_KERNEL
  // A window of 16 bytes at p made only of ASCII and pairs of A1-FE bytes
  // in full rows (the last pair may end a byte past it): each byte's entry
  // as if a character began there, the lanes where one does picked out.
  // Anything else (a row with empty cells, a stray or cut byte) leaves the
  // window to the scalar decoder.
  ICV_AVX2_TARGET static bool decode_window_avx2(const unsigned char *&p, unsigned char *entries,
                                                 size_t &n) {
    const __m256i raw = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p));
    const uint32_t high = static_cast<uint32_t>(_mm256_movemask_epi8(raw));
    const uint32_t c0 = euckr_pair_table.carry[0][high & 0xFF];
    const uint32_t leads = euckr_pair_table.leads[0][high & 0xFF] |
                           (uint32_t{euckr_pair_table.leads[c0][(high >> 8) & 0xFF]} << 8);
    const uint32_t carry = euckr_pair_table.carry[c0][(high >> 8) & 0xFF];
    // Signed bytes: A1-FE are -95 to -2.
    const __m256i in_range = _mm256_and_si256(_mm256_cmpgt_epi8(raw, _mm256_set1_epi8(-96)),
                                              _mm256_cmpgt_epi8(_mm256_set1_epi8(-1), raw));
    const __m256i low_nibble = _mm256_set1_epi8(0x0F);
    const __m256i full_by_low = _mm256_broadcastsi128_si256(
        _mm_loadu_si128(reinterpret_cast<const __m128i *>(euckr_pair_table.full_by_low)));
    const __m256i bit_of_high =
        _mm256_setr_epi8(0, 0, 0, 0, 0, 0, 0, 0, 1, 2, 4, 8, 16, 32, 64, -128, 0, 0, 0, 0, 0, 0, 0,
                         0, 1, 2, 4, 8, 16, 32, 64, -128);
    const __m256i full = _mm256_and_si256(
        _mm256_shuffle_epi8(full_by_low, _mm256_and_si256(raw, low_nibble)),
        _mm256_shuffle_epi8(bit_of_high, _mm256_and_si256(_mm256_srli_epi16(raw, 4), low_nibble)));
    const uint32_t good_byte = static_cast<uint32_t>(_mm256_movemask_epi8(in_range));
    const uint32_t full_row = ~static_cast<uint32_t>(
        _mm256_movemask_epi8(_mm256_cmpeq_epi8(full, _mm256_setzero_si256())));
    if (((leads | (leads << 1)) & ~good_byte) != 0 || (leads & ~full_row) != 0) return false;
    const __m256i b0 = _mm256_cvtepu8_epi16(_mm256_castsi256_si128(raw));
    const __m256i b1 =
        _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i *>(p + 1)));
    // Lanes swapped by the compaction: first byte high, second low.
    const __m256i ascii_lane = _mm256_slli_epi16(b0, 8);
    const __m256i pair_lane =
        _mm256_and_si256(_mm256_or_si256(ascii_lane, b1), _mm256_set1_epi16(0x7F7F));
    const __m256i lanes =
        _mm256_blendv_epi8(ascii_lane, pair_lane, _mm256_cmpgt_epi16(b0, _mm256_set1_epi16(0x7F)));
    n += store_picked_lanes(lanes, (~high & 0xFFFF) | leads, entries + 2 * n);
    p += 16 + carry;
    return true;
  }
#endif

  static size_t length_of(const unsigned char *p, size_t n) {
    const unsigned char *q = p;
    for (; n != 0; --n) q += *q < 0x80 ? 1 : 2;
    return static_cast<size_t>(q - p);
  }
};

// UTF-16BE: its BMP units are UCS-2BE units; the UCS-2BE kernels stop
// before surrogates and marks, which cycles read.
struct utf16be_source : forward::ucs2be_blocks {
  static constexpr bool in_place = true;
};

// UTF-16LE: its units with their bytes swapped; ASCII is a unit whose
// second byte is 0.
struct utf16le_source
    : decoding_source<utf16le_source>,
      simd_bytes::ascii_copy<simd_bytes::unit_narrowing<simd_bytes::unit_order::little_endian>> {
  static constexpr bool in_place = false;
  static constexpr bool yields_entries = false;
  // Every unit as it stands, swapped; the UCS-2BE kernels stop before
  // surrogates and marks.
  template <kernel_variant>
  static size_t decode(const unsigned char *&p, const unsigned char *end, unsigned char *units,
                       size_t max) {
    const size_t n = std::min(static_cast<size_t>(end - p) / 2, max);
    constexpr uint64_t low_bytes = 0x00FF00FF00FF00FFull;
    size_t i = 0;
    for (; i + 4 <= n; i += 4) {
      uint64_t x;
      std::memcpy(&x, p + 2 * i, 8);
      x = ((x & low_bytes) << 8) | ((x >> 8) & low_bytes);
      std::memcpy(units + 2 * i, &x, 8);
    }
    for (; i < n; ++i) {
      units[2 * i] = p[2 * i + 1];
      units[2 * i + 1] = p[2 * i];
    }
    p += 2 * n;
    return n;
  }
  static size_t length_of(const unsigned char *, size_t n) { return 2 * n; }
};

// The run of a source: its characters written whole, exactly as cycles
// would write them (forward::run_blocks).
template <class Src>
struct run_of {
  template <kernel_variant V, class Sizes>
  struct with {
    static void run(generic_iconv_state *st, const unsigned char *&in, size_t &in_left,
                    unsigned char *&out, size_t &out_left) {
      const forward::run_rules rules{st->via_iconvstr == 0, false};
      const unsigned char *p = in;
      unsigned char *o = out;
      uint32_t shift = iso2022kr::shift_in_effect(st);
      size_t non_id_bytes = 0;  // stays 0: such characters stop the run
      forward::run_blocks<V, Src, Sizes>(p, in + (Src::in_place ? in_left & ~size_t{1} : in_left),
                                         o, out + out_left, shift, non_id_bytes, rules,
                                         iso2022kr::designator_written(st));
      const size_t consumed = static_cast<size_t>(p - in);
      if (consumed != 0) {
        iso2022kr::continue_in_shift(st, shift);
        st->illegal_bytes_len = 0;
        in = p;
        in_left -= consumed;
        out_left -= static_cast<size_t>(o - out);
        out = o;
      }
    }
  };
};

// UTF-16 with its order found by the first unit: once a cycle has read
// that, the run of the order found; before, none.
template <kernel_variant V, class Sizes>
struct utf16_detected_run {
  static void run(generic_iconv_state *st, const unsigned char *&in, size_t &in_left,
                  unsigned char *&out, size_t &out_left) {
    const auto &word = static_cast<const utf16::utf16_udata *>(st->from_enc_udata)->curr_states;
    if (word._order_known == 0) return;
    if (word._little_endian != 0) {
      run_of<utf16le_source>::template with<V, Sizes>::run(st, in, in_left, out, out_left);
    } else {
      run_of<utf16be_source>::template with<V, Sizes>::run(st, in, in_left, out, out_left);
    }
  }
};

}  // namespace icv::engine::to_iso2022kr
