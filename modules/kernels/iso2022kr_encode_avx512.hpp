// SPDX-License-Identifier: MIT
// The ISO-2022-KR encoder's AVX-512 kernel: 16 characters per step, their
// table entries fetched by one gather (a source of entries has them
// already), each turned into its 4-byte word (shift byte, character
// bytes) in a 32-bit lane and the used bytes packed by one byte compress.
// A group with a unit the step does not decide alone goes to encode_chars
// one character at a time, as in the AVX2 kernel.
#pragma once

#include <cstdint>

#include "ISO2022-KR.hpp"
#include "UCS-2.hpp"
#include "iso2022kr_encode.hpp"
#include "kernel_variant.hpp"
#include "ksx1001.hpp"
#include "simd_avx512.hpp"

namespace icv::engine::iso2022kr_encode {

#if ICV_HAVE_AVX512_KERNEL
// The used bytes (`used`) of the words of lanes [from, to), packed at w.
ICV_AVX512_TARGET inline void put_lanes_avx512(__m512i words, uint64_t used, unsigned from,
                                               unsigned to, unsigned char *&w) {
  const uint64_t lanes = (to == 16 ? ~uint64_t{0} : (uint64_t{1} << (4 * to)) - 1) &
                         ~((uint64_t{1} << (4 * from)) - 1);
  const uint64_t bytes = used & lanes;
  const auto n = static_cast<unsigned>(_mm_popcnt_u64(bytes));
  _mm512_mask_storeu_epi8(w, (uint64_t{1} << n) - 1, _mm512_maskz_compress_epi8(bytes, words));
  w += n;
}

// A group of 16 with texts of the flags for the characters of `texts`
// (entries 0 in v), at once, as encode_text_group_avx2 does it: the words
// packed by their lengths by one byte compress.
ICV_AVX512_TARGET inline bool encode_text_group_avx512(const unsigned char *p, __m512i v,
                                                       uint32_t texts, uint32_t long_forms,
                                                       unsigned char *&w,
                                                       uint32_t &shift, size_t &non_id,
                                                       lacking_writer &lw, size_t units_after) {
  const auto two_byte = static_cast<uint32_t>(_mm512_cmpgt_epu32_mask(v, _mm512_set1_epi32(0xFF)));
  text_group g;
  if (!plan_text_group(lw, p, texts, two_byte, long_forms, shift, w, units_after, g)) return false;
  const __m512i shift_byte = _mm512_mask_mov_epi32(
      _mm512_set1_epi32(iso2022kr::SI), static_cast<__mmask16>(g.in_so), _mm512_set1_epi32(iso2022kr::SO));
  const __m512i words =
      _mm512_mask_mov_epi32(v, static_cast<__mmask16>(g.change),
                            _mm512_or_si512(avx512::shift_dwords_left<8>(v), shift_byte));
  const uint32_t lo = g.len_low, hi = g.len_high;
  const uint64_t used = _pdep_u64(lo | hi, 0x1111111111111111) |
                        _pdep_u64(hi, 0x2222222222222222) | _pdep_u64(lo & hi, 0x4444444444444444);
  // Each stretch of lanes up to a text's shift byte packed and stored
  // alone, exactly (a masked store), then the text.
  if (g.text_bytes == 0) {
    put_lanes_avx512(words, used, 0, 16, w);
    shift = g.shift_out;
    non_id += g.count;
    return true;
  }
  unsigned from = 0;
  for (uint32_t m = g.texts | 0x10000; m != 0; m &= m - 1) {
    const auto j = static_cast<unsigned>(std::countr_zero(m));  // 16: the end
    const unsigned to = j == 16 ? 16 : j + 1;
    if (to > from) put_lanes_avx512(words, used, from, to, w);
    if (j == 16) break;
    put_body(g, j, w);
    from = to;
  }
  shift = g.shift_out;
  non_id += g.count;
  return true;
}

// `w` needs 16 bytes of slack past 3 bytes per unit (a step stores 64
// bytes, of which it uses 48 at most).
template <input_kind K>
ICV_AVX512_TARGET inline bool encode_chars_avx512(const unsigned char *&p_ref,
                                                  const unsigned char *end, unsigned char *&w_ref,
                                                  uint32_t &shift_ref, size_t &non_id_bytes,
                                                  const run_rules &r) {
  const unsigned char *p = p_ref;
  unsigned char *w = w_ref;
  uint32_t shift = shift_ref;
  size_t non_id = 0;
  const __m256i swap_bytes = _mm256_setr_epi8(1, 0, 3, 2, 5, 4, 7, 6, 9, 8, 11, 10, 13, 12, 15, 14,
                                              1, 0, 3, 2, 5, 4, 7, 6, 9, 8, 11, 10, 13, 12, 15, 14);
  const __m512i low16 = _mm512_set1_epi32(0xFFFF);
  const __m512i si = _mm512_set1_epi32(iso2022kr::SI);
  const __m512i so = _mm512_set1_epi32(iso2022kr::SO);
  const __m512i question_mark = _mm512_set1_epi32('?');
  // Bytes used of each 4-byte word: the first always, the second for a
  // two-byte character or a shift change, the third for both.
  constexpr uint64_t first_bytes = 0x1111111111111111;
  constexpr uint64_t second_bytes = 0x2222222222222222;
  constexpr uint64_t third_bytes = 0x4444444444444444;
  const unsigned char *const vector_end = p + 32 * (static_cast<size_t>(end - p) / 32);
  while (p != vector_end) {
    __m512i v;
    if constexpr (K == input_kind::units) {
      const __m512i u = avx512::widen_words(
          _mm256_shuffle_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(p)), swap_bytes));
      // (U+FFFF has no entry; its lane is not fetched, so that no read
      // goes past the table.)
      const __mmask16 fetch = _mm512_cmpneq_epi32_mask(u, low16);
      v = _mm512_and_si512(_mm512_mask_i32gather_epi32(_mm512_setzero_si512(), fetch, u,
                                                       ksx1001::bmp_to_wire.wire, 2),
                           low16);
      const __mmask16 none = _mm512_testn_epi32_mask(v, v);
      if (none != 0) {
        // Units without bytes in the table: "?" where that is the rule,
        // U+0000 where it is plain; any other one ends the vector steps.
        const __mmask16 nul = _mm512_testn_epi32_mask(u, u);
        const __mmask16 illegal =
            _mm512_cmplt_epu32_mask(_mm512_sub_epi32(u, _mm512_set1_epi32(0xD800)),
                                    _mm512_set1_epi32(0x800)) |
            _mm512_cmpge_epu32_mask(u, _mm512_set1_epi32(0xFFFE)) |
            _mm512_cmpeq_epi32_mask(u, _mm512_set1_epi32(ucs2::byte_order_mark)) |
            _mm512_cmplt_epu32_mask(_mm512_sub_epi32(u, _mm512_set1_epi32(0x1100)),
                                    _mm512_set1_epi32(19));
        const __mmask16 non_id_lanes = none & ~nul;
        const bool stops = (non_id_lanes & (illegal | (r.non_id_is_question_mark ? 0 : 0xFFFF))) ||
                           (!r.nul_is_plain && nul != 0);
        if (stops && r.lacking != nullptr && (non_id_lanes & illegal) == 0 &&
            (r.nul_is_plain || nul == 0) &&
            encode_text_group_avx512(
                p, v, non_id_lanes,
                r.utf8_lengths ? _mm512_cmpge_epu32_mask(u, _mm512_set1_epi32(0x800)) : 0u, w,
                shift, non_id, *r.lacking,
                                     static_cast<size_t>(end - p) / 2 - 16)) {
          p += 32;
          continue;
        }
        if (stops) {
          // The group one character at a time (a text of the flags, or a
          // stop exactly where a cycle must take over), then on.
          if (!encode_chars<K>(p, p + 32, w, shift, non_id, r, end)) {
            p_ref = p;
            w_ref = w;
            shift_ref = shift;
            non_id_bytes += non_id;
            return false;
          }
          continue;
        }
        v = _mm512_mask_mov_epi32(v, non_id_lanes, question_mark);
        // Two bytes each, a third for a three-byte UTF-8 form.
        const __mmask16 long_form =
            r.utf8_lengths ? _mm512_mask_cmpge_epu32_mask(non_id_lanes, u, _mm512_set1_epi32(0x800))
                           : 0;
        non_id += 2 * static_cast<size_t>(_mm_popcnt_u32(non_id_lanes)) +
                  static_cast<size_t>(_mm_popcnt_u32(long_form));
      }
    } else {
      v = avx512::widen_words(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(p)));
      // Entries of 0 are U+0000, which stops the run unless it is plain
      // (and is then the byte 0, as the words below make it).
      if (!r.nul_is_plain && _mm512_testn_epi32_mask(v, v) != 0) break;
    }
    const auto two_byte =
        static_cast<uint32_t>(_mm512_cmpgt_epu32_mask(v, _mm512_set1_epi32(0xFF)));
    const uint32_t change = (two_byte ^ ((two_byte << 1) | shift)) & 0xFFFF;
    shift = two_byte >> 15;
    const __m512i shift_byte = _mm512_mask_mov_epi32(si, static_cast<__mmask16>(two_byte), so);
    const __m512i words = _mm512_mask_mov_epi32(
        v, static_cast<__mmask16>(change), _mm512_or_si512(avx512::shift_dwords_left<8>(v), shift_byte));
    const uint64_t used = first_bytes | _pdep_u64(two_byte | change, second_bytes) |
                          _pdep_u64(two_byte & change, third_bytes);
    _mm512_storeu_si512(w, _mm512_maskz_compress_epi8(used, words));
    w += _mm_popcnt_u64(used);
    p += 32;
  }
  const bool done = encode_chars<K>(p, end, w, shift, non_id, r);
  p_ref = p;
  w_ref = w;
  shift_ref = shift;
  non_id_bytes += non_id;
  return done;
}

template <>
struct kernel<kernel_variant::avx512> {
  ICV_AVX512_TARGET static bool encode(const unsigned char *&p, const unsigned char *end,
                                       unsigned char *&w, uint32_t &shift, size_t &non_id_bytes,
                                       const run_rules &r) {
    return encode_chars_avx512<input_kind::units>(p, end, w, shift, non_id_bytes, r);
  }
  ICV_AVX512_TARGET static bool encode_entries(const unsigned char *&p, const unsigned char *end,
                                               unsigned char *&w, uint32_t &shift,
                                               size_t &non_id_bytes, const run_rules &r) {
    return encode_chars_avx512<input_kind::entries>(p, end, w, shift, non_id_bytes, r);
  }
};
#else
template <>
struct kernel<kernel_variant::avx512> : kernel<kernel_variant::avx2> {};
#endif

}  // namespace icv::engine::iso2022kr_encode
