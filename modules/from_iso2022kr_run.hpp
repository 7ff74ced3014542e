// SPDX-License-Identifier: MIT
// The run loop of "ISO-2022-KR -> X" for any target: the ISO-2022-KR ->
// UCS-2BE kernels decode windows of the input to UCS-2BE units, and the
// target's writer `Dst` turns them into its own form.
//
// A target `Dst` provides:
//   in_place       the kernels write straight to the output, and
//                  finish(from, to) puts the units there into the target's
//                  form in place (the same length: UTF-16)
//   max_bytes      else: the most bytes one unit takes, and
//                  write(units, units_end, o) writes the units at o and
//                  returns the end (storing up to 16 bytes at a time: o
//                  needs 16 bytes of slack)
//   ascii_as_is    ASCII is one byte of its own (UTF-8, EUC-KR): in the
//                  ASCII state such bytes are copied without the kernels
// Every unit the kernels give is a KS X 1001 or ASCII character, which
// each target here holds.
#pragma once

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <utility>

#include "ISO2022-KR%UCS-2BE/direct_pair.hpp"
#include "ISO2022-KR.hpp"
#include "kernel_variant.hpp"
#include "ksx1001.hpp"
#include "simd_bytes.hpp"
#include "word_compaction.hpp"

namespace icv::engine::from_iso2022kr {

// Plain ASCII bytes in the ASCII state, as they stand; stops before ESC,
// SO, SI, a byte with the high bit, and NUL when a cycle decides about it.
using ascii_state_copy = simd_bytes::ascii_copy<simd_bytes::byte_copy<reverse::ascii_state_stops>>;

// The kernels' units are big-endian bytes.
inline uint32_t unit_of(const unsigned char *u) {
  return (uint32_t{u[0]} << 8) | u[1];
}

inline void store_le32(unsigned char *o, uint32_t word) {
  if constexpr (std::endian::native != std::endian::little) word = __builtin_bswap32(word);
  std::memcpy(o, &word, 4);
}

// UTF-8 of one unit: one to three bytes, the form chosen by masks (no
// branch to mispredict where ASCII words and Hangul alternate), stored as
// a 4-byte word.
inline unsigned char *write_utf8_units(const unsigned char *u, const unsigned char *u_end,
                                       unsigned char *o) {
  for (; u != u_end; u += 2) {
    const uint32_t c = unit_of(u);
    const uint32_t two = 0u - static_cast<uint32_t>(c >= 0x80);
    const uint32_t three = 0u - static_cast<uint32_t>(c >= 0x800);
    const uint32_t w2 = (0xC0 | c >> 6) | ((0x80 | (c & 0x3F)) << 8);
    const uint32_t w3 =
        (0xE0 | c >> 12) | ((0x80 | (c >> 6 & 0x3F)) << 8) | ((0x80 | (c & 0x3F)) << 16);
    store_le32(o, (c & ~two) | (w2 & two & ~three) | (w3 & three));
    o += 1 + (two & 1) + (three & 1);
  }
  return o;
}

#if ICV_HAVE_AVX2_KERNEL
// 8 units per step: each one's word built in a 32-bit lane, then each four
// words packed by the shuffle of their lengths (word_compaction.hpp).
// Stores 16 bytes at a time.
ICV_AVX2_TARGET inline unsigned char *write_utf8_avx2(const unsigned char *u,
                                                      const unsigned char *u_end,
                                                      unsigned char *o) {
  const __m128i swap_bytes = _mm_setr_epi8(1, 0, 3, 2, 5, 4, 7, 6, 9, 8, 11, 10, 13, 12, 15, 14);
  const __m256i x3f = _mm256_set1_epi32(0x3F);
  const __m256i x7f = _mm256_set1_epi32(0x7F);
  const __m256i x7ff = _mm256_set1_epi32(0x7FF);
  const __m256i lead2 = _mm256_set1_epi32(0x80C0);
  const __m256i lead3 = _mm256_set1_epi32(0x8080E0);
  const auto *const shuf = compaction_table.shuffle.data();
  const uint8_t *const len = compaction_table.length.data();
  while (u_end - u >= 16) {
    const __m256i c = _mm256_cvtepu16_epi32(
        _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i *>(u)), swap_bytes));
    const __m256i two = _mm256_cmpgt_epi32(c, x7f);
    const __m256i three = _mm256_cmpgt_epi32(c, x7ff);
    const __m256i low6 = _mm256_and_si256(c, x3f);
    const __m256i mid6 = _mm256_and_si256(_mm256_srli_epi32(c, 6), x3f);
    const __m256i w2 = _mm256_or_si256(
        lead2, _mm256_or_si256(_mm256_srli_epi32(c, 6), _mm256_slli_epi32(low6, 8)));
    const __m256i w3 = _mm256_or_si256(
        lead3,
        _mm256_or_si256(_mm256_srli_epi32(c, 12),
                        _mm256_or_si256(_mm256_slli_epi32(mid6, 8), _mm256_slli_epi32(low6, 16))));
    const __m256i w = _mm256_blendv_epi8(_mm256_blendv_epi8(c, w2, two), w3, three);
    const auto m2 = static_cast<unsigned>(_mm256_movemask_ps(_mm256_castsi256_ps(two)));
    const auto m3 = static_cast<unsigned>(_mm256_movemask_ps(_mm256_castsi256_ps(three)));
    const unsigned i0 = (m2 & 0xF) | ((m3 & 0xF) << 4);
    const unsigned i1 = (m2 >> 4) | (m3 & 0xF0);
    _mm_storeu_si128(
        reinterpret_cast<__m128i *>(o),
        _mm_shuffle_epi8(_mm256_castsi256_si128(w),
                         _mm_loadu_si128(reinterpret_cast<const __m128i *>(shuf + i0))));
    o += len[i0];
    _mm_storeu_si128(
        reinterpret_cast<__m128i *>(o),
        _mm_shuffle_epi8(_mm256_extracti128_si256(w, 1),
                         _mm_loadu_si128(reinterpret_cast<const __m128i *>(shuf + i1))));
    o += len[i1];
    u += 16;
  }
  return write_utf8_units(u, u_end, o);
}
#endif

struct utf8_target {
  static constexpr bool in_place = false;
  static constexpr bool ascii_as_is = true;
  static constexpr size_t max_bytes = 3;
  template <kernel_variant V>
  static unsigned char *write(const unsigned char *u, const unsigned char *u_end,
                              unsigned char *o) {
#if ICV_HAVE_AVX2_KERNEL
    if constexpr (V == kernel_variant::avx2) return write_utf8_avx2(u, u_end, o);
#endif
    return write_utf8_units(u, u_end, o);
  }
};

// Whether every unit the kernels may give has a KS X 1001 code.
constexpr bool every_decoded_unit_has_a_code() {
  for (uint32_t k = 0; k < 0x10000; ++k) {
    const uint32_t native = ksx1001::wire_pair_to_ucs2be.ucs2be[k];
    if (native == 0) continue;
    const uint32_t u = std::endian::native == std::endian::little
                           ? (native >> 8) | ((native & 0xFF) << 8)
                           : native;
    if (ksx1001::bmp_to_wire.wire[u] == 0) return false;
  }
  return true;
}

// EUC-KR: the character's KS X 1001 code with the high bits set, looked
// up from its value as the writer's mapping does (a few codes decode to a
// character whose code is another).
struct euckr_target {
  static constexpr bool in_place = false;
  static constexpr bool ascii_as_is = true;
  static constexpr size_t max_bytes = 2;
  static_assert(every_decoded_unit_has_a_code());
  template <kernel_variant>
  static unsigned char *write(const unsigned char *u, const unsigned char *u_end,
                              unsigned char *o) {
    for (; u != u_end; u += 2) {
      const uint32_t wire = ksx1001::bmp_to_wire.wire[unit_of(u)];  // first byte lowest
      const uint32_t two = 0u - static_cast<uint32_t>(wire > 0xFF);
      store_le32(o, wire | (0x8080 & two));
      o += 1 + (two & 1);
    }
    return o;
  }
};

// UTF-16 (big-endian without a mark, as its writer does) and UTF-16BE:
// the units as they stand.
struct utf16be_target {
  static constexpr bool in_place = true;
  static constexpr bool ascii_as_is = false;
  template <kernel_variant>
  static void finish(unsigned char *, unsigned char *) {}
};

#if ICV_HAVE_SSE2_KERNEL
inline unsigned char *swap_units_sse2(unsigned char *o, unsigned char *o_end) {
  for (; o_end - o >= 16; o += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(o));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(o),
                     _mm_or_si128(_mm_slli_epi16(v, 8), _mm_srli_epi16(v, 8)));
  }
  return o;
}
#endif

#if ICV_HAVE_AVX2_KERNEL
ICV_AVX2_TARGET inline unsigned char *swap_units_avx2(unsigned char *o, unsigned char *o_end) {
  for (; o_end - o >= 32; o += 32) {
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(o));
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(o),
                        _mm256_or_si256(_mm256_slli_epi16(v, 8), _mm256_srli_epi16(v, 8)));
  }
  return o;
}
#endif

// UTF-16LE: each unit's two bytes swapped.
struct utf16le_target {
  static constexpr bool in_place = true;
  static constexpr bool ascii_as_is = false;
  template <kernel_variant V>
  static void finish(unsigned char *o, unsigned char *o_end) {
#if ICV_HAVE_AVX2_KERNEL
    if constexpr (V == kernel_variant::avx2) o = swap_units_avx2(o, o_end);
#endif
#if ICV_HAVE_SSE2_KERNEL
    if constexpr (V != kernel_variant::generic) o = swap_units_sse2(o, o_end);
#endif
    constexpr uint64_t low_bytes = 0x00FF00FF00FF00FFull;
    for (; o_end - o >= 8; o += 8) {
      uint64_t x;
      std::memcpy(&x, o, 8);
      x = ((x & low_bytes) << 8) | ((x >> 8) & low_bytes);
      std::memcpy(o, &x, 8);
    }
    for (; o != o_end; o += 2) std::swap(o[0], o[1]);
  }
};

// The run: what the kernels convert, then the target's form of it; the
// caller's buffer gets only whole characters, and nothing past them.
template <class Dst>
struct run_of {
  template <kernel_variant V, class Sizes>
  struct with {
    static void run(generic_iconv_state *st, const unsigned char *&in, size_t &in_left,
                    unsigned char *&out, size_t &out_left) {
      auto &reader = static_cast<iso2022kr::iso2022kr_udata *>(st->from_enc_udata)->curr_states;
      reverse::run_state rs{in, out, reader._gstate, reader._shift};
      if (rs.gstate != iso2022kr::G0 && rs.gstate != iso2022kr::G2) return;
      const bool nul_is_plain = st->via_iconvstr == 0;
      const unsigned char *const end = in + in_left;
      unsigned char *const o_end = out + out_left;
      if constexpr (Dst::in_place) {
        reverse::kernel<V, Sizes>::run(rs, end, o_end, nul_is_plain);
        Dst::template finish<V>(out, rs.out);
      } else {
        unsigned char *o = out;
        for (;;) {
          if constexpr (Dst::ascii_as_is) {
            if (rs.gstate == iso2022kr::G0)
              rs.in = ascii_state_copy::copy_ascii<V>(rs.in, end, o, o_end, nul_is_plain);
          }
          constexpr size_t stage_units = Sizes::reverse_stage_units;
          alignas(32) unsigned char stage[2 * stage_units + reverse::window_write_slack];
          const size_t units =
              std::min(stage_units, static_cast<size_t>(o_end - o) / Dst::max_bytes);
          if (units == 0) break;
          const unsigned char *const before = rs.in;
          rs.out = stage;
          // The windows write straight to the stage; the character loop
          // only where they take nothing (near the input's end, at what
          // they leave to a cycle), not at the end of every stage.
          reverse::kernel<V, Sizes>::windows(rs, end, stage + 2 * units, nul_is_plain);
          if (rs.in == before) reverse::run_units(rs, end, stage + 2 * units, nul_is_plain);
          // The writer stores whole words, up to 16 bytes past the last
          // character's: straight to the output when it has room for
          // that, but for the last 16 units, which go through a stage of
          // their own and then over whatever the words left behind.
          constexpr size_t tail_units = 16;
          const size_t produced = static_cast<size_t>(rs.out - stage) / 2;
          const unsigned char *tail = stage;
          if (produced > tail_units &&
              static_cast<size_t>(o_end - o) >= Dst::max_bytes * produced + 16) {
            tail = rs.out - 2 * tail_units;
            o = Dst::template write<V>(stage, tail, o);
          }
          unsigned char bytes[Dst::max_bytes * stage_units + 16];
          const size_t n = static_cast<size_t>(Dst::template write<V>(tail, rs.out, bytes) - bytes);
          std::memcpy(o, bytes, n);
          o += n;
          if (rs.in == before) break;
        }
        rs.out = o;
      }
      const size_t consumed = static_cast<size_t>(rs.in - in);
      if (consumed == 0) return;
      reader._gstate = rs.gstate & 0xF;
      reader._saved_gstate = rs.gstate & 0xF;
      reader._shift = rs.shift & 0xF;
      st->illegal_bytes_len = 0;
      in = rs.in;
      in_left -= consumed;
      out_left -= static_cast<size_t>(rs.out - out);
      out = rs.out;
    }
  };
};

}  // namespace icv::engine::from_iso2022kr
