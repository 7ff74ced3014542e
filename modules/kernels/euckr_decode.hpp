// SPDX-License-Identifier: MIT
// EUC-KR read into KS X 1001 table entries: one character at a time, or
// 16 bytes per AVX2 window where they hold only ASCII and pairs of rows
// without empty cells.
#pragma once

#include <cstdint>
#include <cstring>

#include "EUC-KR.hpp"
#include "kernel_variant.hpp"
#include "ksx1001.hpp"
#include "ksx1001_decode_index.hpp"
#include "window_decode.hpp"

namespace icv::engine::kernels {

#if ICV_HAVE_AVX2_KERNEL
// Where pairs begin among the first `Bytes` bytes of which `high` marks
// the high ones, when the first is (carry 1) or is not (0) the second of a
// pair; carry becomes whether the last pair ends past them. A run of high
// bytes pairs up from its start, so its bytes at even distances from the
// start begin pairs. Adding each run's start bit, where the start is at an
// even position, clears that run and only that one: the runs left are
// those that start at odd positions. No table and no chain of loads from
// one 8 bytes to the next.
template <unsigned Bytes>
inline uint64_t pair_leads(uint64_t high, uint32_t &carry) {
  static_assert(Bytes < 64);
  constexpr uint64_t even = 0x5555555555555555u;
  const uint64_t starts = high & ~((high << 1) | carry);
  const uint64_t from_even = high & ~(high + (starts & even));
  const uint64_t leads =
      ((from_even & even) | (high & ~from_even & ~even)) & ((uint64_t{1} << Bytes) - 1);
  carry = static_cast<uint32_t>(leads >> (Bytes - 1));
  return leads;
}

// Rows all of whose 94 cells are characters: bit (first >> 4) - 8 of
// full_by_low[first & 15].
struct euckr_full_rows {
  uint8_t full_by_low[16];
};

constexpr euckr_full_rows build_euckr_full_rows() {
  euckr_full_rows t{};
  for (unsigned first = 0xA1; first <= 0xFE; ++first) {
    bool full = true;
    for (unsigned second = 0xA1; second <= 0xFE; ++second)
      full = full && ksx1001::wire_pair_to_ucs2be
                             .ucs2be[ksx1001::native_of_bytes(first & 0x7F, second & 0x7F)] != 0;
    if (full) t.full_by_low[first & 15] |= static_cast<uint8_t>(1u << ((first >> 4) - 8));
  }
  return t;
}

inline constexpr euckr_full_rows euckr_pair_table = build_euckr_full_rows();

#endif

// EUC-KR: ASCII, and pairs of A1-FE bytes that are KS X 1001 characters.
// Every such pair is one of the table's codes with the high bits set, and
// the table gives every code's character back that code, so the bytes go
// to ISO-2022-KR as table entries without Unicode in between: the decoder
// writes those entries.
struct euckr_decoder {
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
  // in full rows (the last pair may end a byte past it), its first byte
  // the second of a pair when carry is 1: each byte's entry as if a
  // character began there, the lanes where one does picked out; carry
  // becomes whether the last pair ends past the window. Anything else (a
  // row with empty cells, a stray or cut byte) leaves the window to the
  // scalar decoder, carry as it was.
  ICV_AVX2_TARGET static bool decode_window_avx2(const unsigned char *p, uint32_t &carry,
                                                 unsigned char *entries, size_t &n) {
    const __m256i raw = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p));
    const uint32_t high = static_cast<uint32_t>(_mm256_movemask_epi8(raw));
    uint32_t carry_out = carry;
    const auto leads = static_cast<uint32_t>(pair_leads<16>(high, carry_out));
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
    // A second byte carried in is high: not an ASCII lane.
    n += store_picked_lanes(lanes, (~high & 0xFFFF) | leads, entries + 2 * n);
    carry = carry_out;
    return true;
  }

  // The same window at p, none carried in; p advanced past it.
  ICV_AVX2_TARGET static bool decode_window_avx2(const unsigned char *&p, unsigned char *entries,
                                                 size_t &n) {
    uint32_t carry = 0;
    if (!decode_window_avx2(static_cast<const unsigned char *>(p), carry, entries, n))
      return false;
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

}  // namespace icv::engine::kernels
