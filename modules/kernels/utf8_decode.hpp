// SPDX-License-Identifier: MIT
// UTF-8 read into UCS-2BE units: one character at a time, or 16 bytes per
// AVX2 window where they hold only ASCII, two- and three-byte forms.
#pragma once

#include <cstdint>
#include <cstring>

#include "UTF-8.hpp"
#include "kernel_variant.hpp"
#include "ksx1001.hpp"
#include "window_decode.hpp"

namespace icv::engine::kernels {

inline void put_unit(unsigned char *units, size_t i, uint32_t u) {
  units[2 * i] = static_cast<unsigned char>(u >> 8);
  units[2 * i + 1] = static_cast<unsigned char>(u);
}

// UTF-8: one- to three-byte forms of BMP characters but the signature,
// decoded into UCS-2BE units; anything else stops the decoder.
struct utf8_decoder {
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
        // for nothing; the U+3400 twins are ideographs in UTF-8, not the
        // syllables the encoder's table gives them: all to a cycle.
        if (u < 0x800 || (u >= 0xD800 && u <= 0xDFFF) || u == utf8::signature ||
            ksx1001::is_twin(u))
          break;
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
  // A window of 16 bytes at p made only of ASCII, two- and three-byte
  // forms (the last one may end 2 bytes past it): every byte's value as if
  // a character began there, the lanes where one does picked out.
  // Four-byte forms, stray bytes, overlong forms, surrogates, the
  // signature and the U+3400 twins leave the window to the scalar decoder.
  ICV_AVX2_TARGET static bool decode_window_avx2(const unsigned char *&p, unsigned char *units,
                                                 size_t &n) {
    const __m256i raw = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p));
    const uint32_t ascii = ~static_cast<uint32_t>(_mm256_movemask_epi8(raw));
    const uint32_t lead2 = static_cast<uint32_t>(_mm256_movemask_epi8(
        _mm256_cmpeq_epi8(_mm256_and_si256(raw, _mm256_set1_epi8(static_cast<char>(0xE0))),
                          _mm256_set1_epi8(static_cast<char>(0xC0))))) &
                           0xFFFF;
    const uint32_t lead = static_cast<uint32_t>(_mm256_movemask_epi8(
                              _mm256_cmpeq_epi8(
                                  _mm256_and_si256(raw, _mm256_set1_epi8(static_cast<char>(0xF0))),
                                  _mm256_set1_epi8(static_cast<char>(0xE0))))) &
                          0xFFFF;
    const uint32_t cont = static_cast<uint32_t>(_mm256_movemask_epi8(
        _mm256_cmpeq_epi8(_mm256_and_si256(raw, _mm256_set1_epi8(static_cast<char>(0xC0))),
                          _mm256_set1_epi8(static_cast<char>(0x80)))));
    const uint32_t starts = (ascii | lead2 | lead) & 0xFFFF;
    const uint32_t expected = (lead2 << 1) | (lead << 1) | (lead << 2);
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
    const __m256i is_lead2 =
        _mm256_cmpeq_epi16(_mm256_and_si256(b0, _mm256_set1_epi16(0xE0)), _mm256_set1_epi16(0xC0));
    const __m256i two = _mm256_or_si256(
        _mm256_slli_epi16(_mm256_and_si256(b0, _mm256_set1_epi16(0x1F)), 6),
        _mm256_and_si256(b1, low6));
    const __m256i three = _mm256_or_si256(
        _mm256_slli_epi16(b0, 12), _mm256_or_si256(_mm256_slli_epi16(_mm256_and_si256(b1, low6), 6),
                                                   _mm256_and_si256(b2, low6)));
    const __m256i u =
        _mm256_blendv_epi8(_mm256_blendv_epi8(b0, two, is_lead2), three, is_lead);
    const __m256i below_800 = _mm256_set1_epi16(0x07FF);
    const __m256i below_80 = _mm256_set1_epi16(0x007F);
    const __m256i rel = _mm256_sub_epi16(u, _mm256_set1_epi16(static_cast<short>(0xD800)));
    const __m256i twin_rel = _mm256_sub_epi16(u, _mm256_set1_epi16(ksx1001::twin_first));
    const __m256i twin_span = _mm256_set1_epi16(ksx1001::twin_last - ksx1001::twin_first);
    const __m256i bad = _mm256_or_si256(
        _mm256_and_si256(is_lead2, _mm256_cmpeq_epi16(_mm256_max_epu16(u, below_80), below_80)),
        _mm256_and_si256(
            is_lead,
            _mm256_or_si256(
                _mm256_or_si256(_mm256_cmpeq_epi16(_mm256_max_epu16(u, below_800), below_800),
                                _mm256_cmpeq_epi16(_mm256_min_epu16(rel, below_800), rel)),
                _mm256_or_si256(
                    _mm256_cmpeq_epi16(u, _mm256_set1_epi16(static_cast<short>(utf8::signature))),
                    _mm256_cmpeq_epi16(_mm256_min_epu16(twin_rel, twin_span), twin_rel)))));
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

}  // namespace icv::engine::kernels
