// SPDX-License-Identifier: MIT
// The run loop of "X -> ISO-2022-KR" for any source: the source's plain
// characters are decoded a block at a time into UCS-2BE units (or taken
// as they stand when the source already is UCS-2BE-shaped), then encoded
// by the UCS-2BE -> ISO-2022-KR kernels (shift bytes, KS X 1001 bytes),
// and ASCII in the ASCII state is copied by the source's own wide step.
//
// A source `Src` provides:
//   in_place            its input may be read as UCS-2BE units (no stage)
//   decode(p, end, units, ends, max)
//                       decodes up to `max` characters of [p, end) into
//                       UCS-2BE units, ends[i] the offset behind the i-th;
//                       stops before anything but a plain BMP character
//                       (illegal or cut input, a signature, beyond U+FFFF)
//   copy_ascii<V>(p, end, o, o_end, nul_is_plain)
//                       copies the ASCII characters at p, one byte each
// Characters the target lacks are left to cycles (the engine counts them).
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "EUC-KR.hpp"
#include "ISO2022-KR.hpp"
#include "UCS-2BE%ISO2022-KR/direct_pair.hpp"
#include "UTF-16.hpp"
#include "UTF-8.hpp"
#include "kernel_variant.hpp"
#include "ksx1001_decode_index.hpp"

namespace icv::engine::to_iso2022kr {

// ASCII bytes as they stand (UTF-8, EUC-KR), up to the first other byte
// (and a NUL when a cycle decides about it).
inline const unsigned char *copy_ascii_bytes_units(const unsigned char *p, const unsigned char *end,
                                                   unsigned char *&o, const unsigned char *o_end,
                                                   bool nul_is_plain) {
  while (p != end && o != o_end && *p < 0x80 && (*p != 0 || nul_is_plain)) *o++ = *p++;
  return p;
}

#if ICV_HAVE_SSE2_KERNEL
inline const unsigned char *copy_ascii_bytes_sse2(const unsigned char *p, const unsigned char *end,
                                                  unsigned char *&o, const unsigned char *o_end,
                                                  bool nul_is_plain) {
  const __m128i zero = _mm_setzero_si128();
  while (end - p >= 16 && o_end - o >= 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
    int stop = _mm_movemask_epi8(v);
    if (!nul_is_plain) stop |= _mm_movemask_epi8(_mm_cmpeq_epi8(v, zero));
    if (stop != 0) break;
    _mm_storeu_si128(reinterpret_cast<__m128i *>(o), v);
    p += 16;
    o += 16;
  }
  return copy_ascii_bytes_units(p, end, o, o_end, nul_is_plain);
}
#endif

#if ICV_HAVE_AVX2_KERNEL
ICV_AVX2_TARGET inline const unsigned char *copy_ascii_bytes_avx2(const unsigned char *p,
                                                                  const unsigned char *end,
                                                                  unsigned char *&o,
                                                                  const unsigned char *o_end,
                                                                  bool nul_is_plain) {
  const __m256i zero = _mm256_setzero_si256();
  while (end - p >= 32 && o_end - o >= 32) {
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p));
    int stop = _mm256_movemask_epi8(v);
    if (!nul_is_plain) stop |= _mm256_movemask_epi8(_mm256_cmpeq_epi8(v, zero));
    if (stop != 0) break;
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(o), v);
    p += 32;
    o += 32;
  }
  return copy_ascii_bytes_sse2(p, end, o, o_end, nul_is_plain);
}
#endif

template <kernel_variant V>
inline const unsigned char *copy_ascii_bytes(const unsigned char *p, const unsigned char *end,
                                             unsigned char *&o, const unsigned char *o_end,
                                             bool nul_is_plain) {
#if ICV_HAVE_AVX2_KERNEL
  if constexpr (V == kernel_variant::avx2)
    return copy_ascii_bytes_avx2(p, end, o, o_end, nul_is_plain);
#endif
#if ICV_HAVE_SSE2_KERNEL
  if constexpr (V != kernel_variant::generic)
    return copy_ascii_bytes_sse2(p, end, o, o_end, nul_is_plain);
#endif
  return copy_ascii_bytes_units(p, end, o, o_end, nul_is_plain);
}

inline void put_unit(unsigned char *units, size_t i, uint32_t u) {
  units[2 * i] = static_cast<unsigned char>(u >> 8);
  units[2 * i + 1] = static_cast<unsigned char>(u);
}

// UTF-8: one- to three-byte forms of BMP characters but the signature.
struct utf8_source {
  static constexpr bool in_place = false;
  static size_t decode(const unsigned char *p, const unsigned char *end, unsigned char *units,
                       uint16_t *ends, size_t max) {
    const unsigned char *const start = p;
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
      put_unit(units, n, u);
      ends[n++] = static_cast<uint16_t>(p - start);
    }
    return n;
  }
  template <kernel_variant V>
  static const unsigned char *copy_ascii(const unsigned char *p, const unsigned char *end,
                                         unsigned char *&o, const unsigned char *o_end,
                                         bool nul_is_plain) {
    return copy_ascii_bytes<V>(p, end, o, o_end, nul_is_plain);
  }
};

// EUC-KR: ASCII, and pairs of A1-FE bytes that are KS X 1001 characters.
struct euckr_source {
  static constexpr bool in_place = false;
  static size_t decode(const unsigned char *p, const unsigned char *end, unsigned char *units,
                       uint16_t *ends, size_t max) {
    const unsigned char *const start = p;
    size_t n = 0;
    while (n != max && p != end) {
      const unsigned char b0 = p[0];
      uint32_t u;
      if (b0 < 0x80) {
        u = b0;
        p += 1;
      } else {
        if (end - p < 2 || !euckr::is_euc_byte(b0) || !euckr::is_euc_byte(p[1])) break;
        uint16_t be;
        const uint16_t key = ksx1001::native_of_bytes(b0 & 0x7Fu, p[1] & 0x7Fu);
        std::memcpy(&be, &ksx1001::wire_pair_to_ucs2be.ucs2be[key], 2);
        if (be == 0) break;  // an empty cell: illegal, to a cycle
        std::memcpy(units + 2 * n, &be, 2);
        p += 2;
        ends[n++] = static_cast<uint16_t>(p - start);
        continue;
      }
      put_unit(units, n, u);
      ends[n++] = static_cast<uint16_t>(p - start);
    }
    return n;
  }
  template <kernel_variant V>
  static const unsigned char *copy_ascii(const unsigned char *p, const unsigned char *end,
                                         unsigned char *&o, const unsigned char *o_end,
                                         bool nul_is_plain) {
    return copy_ascii_bytes<V>(p, end, o, o_end, nul_is_plain);
  }
};

// UTF-16BE: its BMP units are UCS-2BE units; the UCS-2BE kernels stop
// before surrogates and marks, which cycles read.
struct utf16be_source {
  static constexpr bool in_place = true;
  template <kernel_variant V>
  static const unsigned char *copy_ascii(const unsigned char *p, const unsigned char *end,
                                         unsigned char *&o, const unsigned char *o_end,
                                         bool nul_is_plain) {
    return forward::kernel<V>::copy_ascii(p, end, o, o_end, nul_is_plain);
  }
};

// UTF-16LE: its units with their bytes swapped; ASCII is a unit whose
// second byte is 0.
inline const unsigned char *copy_ascii_le_units(const unsigned char *p, const unsigned char *end,
                                                unsigned char *&o, const unsigned char *o_end,
                                                bool nul_is_plain) {
  while (end - p >= 2 && o != o_end && p[1] == 0 && p[0] < 0x80 && (p[0] != 0 || nul_is_plain)) {
    *o++ = p[0];
    p += 2;
  }
  return p;
}

#if ICV_HAVE_SSE2_KERNEL
inline const unsigned char *copy_ascii_le_sse2(const unsigned char *p, const unsigned char *end,
                                               unsigned char *&o, const unsigned char *o_end,
                                               bool nul_is_plain) {
  const __m128i non_ascii = _mm_set1_epi16(static_cast<short>(0xFF80));
  const __m128i zero = _mm_setzero_si128();
  while (end - p >= 16 && o_end - o >= 8) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
    __m128i ascii = _mm_cmpeq_epi16(_mm_and_si128(v, non_ascii), zero);
    if (!nul_is_plain) ascii = _mm_andnot_si128(_mm_cmpeq_epi16(v, zero), ascii);
    if (_mm_movemask_epi8(ascii) != 0xFFFF) break;
    _mm_storel_epi64(reinterpret_cast<__m128i *>(o), _mm_packus_epi16(v, v));
    p += 16;
    o += 8;
  }
  return copy_ascii_le_units(p, end, o, o_end, nul_is_plain);
}
#endif

#if ICV_HAVE_AVX2_KERNEL
ICV_AVX2_TARGET inline const unsigned char *copy_ascii_le_avx2(const unsigned char *p,
                                                               const unsigned char *end,
                                                               unsigned char *&o,
                                                               const unsigned char *o_end,
                                                               bool nul_is_plain) {
  const __m256i non_ascii = _mm256_set1_epi16(static_cast<short>(0xFF80));
  const __m256i zero = _mm256_setzero_si256();
  while (end - p >= 64 && o_end - o >= 32) {
    const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p));
    const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p + 32));
    if (!_mm256_testz_si256(_mm256_or_si256(a, b), non_ascii)) break;
    if (!nul_is_plain && !_mm256_testz_si256(_mm256_or_si256(_mm256_cmpeq_epi16(a, zero),
                                                             _mm256_cmpeq_epi16(b, zero)),
                                             _mm256_cmpeq_epi16(zero, zero)))
      break;
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(o),
                        _mm256_permute4x64_epi64(_mm256_packus_epi16(a, b), 0xD8));
    p += 64;
    o += 32;
  }
  return copy_ascii_le_sse2(p, end, o, o_end, nul_is_plain);
}
#endif

struct utf16le_source {
  static constexpr bool in_place = false;
  // Every unit as it stands, swapped; the UCS-2BE kernels stop before
  // surrogates and marks.
  static size_t decode(const unsigned char *p, const unsigned char *end, unsigned char *units,
                       uint16_t *ends, size_t max) {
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
    for (i = 0; i < n; ++i) ends[i] = static_cast<uint16_t>(2 * i + 2);
    return n;
  }
  template <kernel_variant V>
  static const unsigned char *copy_ascii(const unsigned char *p, const unsigned char *end,
                                         unsigned char *&o, const unsigned char *o_end,
                                         bool nul_is_plain) {
#if ICV_HAVE_AVX2_KERNEL
    if constexpr (V == kernel_variant::avx2)
      return copy_ascii_le_avx2(p, end, o, o_end, nul_is_plain);
#endif
#if ICV_HAVE_SSE2_KERNEL
    if constexpr (V != kernel_variant::generic)
      return copy_ascii_le_sse2(p, end, o, o_end, nul_is_plain);
#endif
    return copy_ascii_le_units(p, end, o, o_end, nul_is_plain);
  }
};

// The run, written whole character by character exactly as cycles would
// write them, into a stage whose used bytes are copied out: the caller's
// buffer gets the converted bytes and nothing past them.
template <class Src>
struct run_of {
  template <kernel_variant V>
  struct with {
    static void run(generic_iconv_state *st, const unsigned char *&in, size_t &in_left,
                    unsigned char *&out, size_t &out_left) {
      using k = forward::kernel<V>;
      const forward::run_rules rules{st->via_iconvstr == 0, false};
      const unsigned char *p = in;
      const unsigned char *const end = in + (Src::in_place ? in_left & ~size_t{1} : in_left);
      unsigned char *o = out;
      unsigned char *const o_end = out + out_left;
      uint32_t shift = iso2022kr::shift_in_effect(st);
      size_t non_id_bytes = 0;  // stays 0: such characters stop the run

      if (shift == 0) p = Src::template copy_ascii<V>(p, end, o, o_end, rules.nul_is_plain);
      // The first two-byte character (with the designator) is a cycle's.
      bool stopped = !iso2022kr::designator_written(st);
      while (!stopped) {
        constexpr size_t max_block = 256;
        alignas(32) unsigned char stage[3 * max_block + 16];
        const size_t room = std::min(static_cast<size_t>(o_end - o) / 3, max_block);
        unsigned char *w = stage;
        if constexpr (Src::in_place) {
          const size_t block = std::min(static_cast<size_t>(end - p) / 2, room);
          if (block == 0) break;
          stopped = !k::encode(p, p + 2 * block, w, shift, non_id_bytes, rules);
        } else {
          alignas(32) unsigned char units[2 * max_block];
          uint16_t ends[max_block];
          const size_t n = Src::decode(p, end, units, ends, room);
          if (n == 0) break;
          const unsigned char *u = units;
          stopped = !k::encode(u, units + 2 * n, w, shift, non_id_bytes, rules);
          const size_t taken = static_cast<size_t>(u - units) / 2;
          if (taken != 0) p += ends[taken - 1];
          stopped = stopped || taken != n;
        }
        const size_t written = static_cast<size_t>(w - stage);
        std::memcpy(o, stage, written);
        o += written;
        if (!stopped && shift == 0)
          p = Src::template copy_ascii<V>(p, end, o, o_end, rules.nul_is_plain);
      }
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
template <kernel_variant V>
struct utf16_detected_run {
  static void run(generic_iconv_state *st, const unsigned char *&in, size_t &in_left,
                  unsigned char *&out, size_t &out_left) {
    const auto &word = static_cast<const utf16::utf16_udata *>(st->from_enc_udata)->curr_states;
    if (word._order_known == 0) return;
    if (word._little_endian != 0) {
      run_of<utf16le_source>::template with<V>::run(st, in, in_left, out, out_left);
    } else {
      run_of<utf16be_source>::template with<V>::run(st, in, in_left, out, out_left);
    }
  }
};

}  // namespace icv::engine::to_iso2022kr
