// SPDX-License-Identifier: MIT
// The run loop of "X -> ISO-2022-KR" for any source: the source's plain
// characters are decoded a block at a time into UCS-2BE units (EUC-KR's
// into KS X 1001 table entries; UCS-2BE-shaped input is taken as it
// stands), then written by the ISO-2022-KR encoder's kernels
// (kernels/iso2022kr_encode.hpp: shift bytes, KS X 1001 bytes), and ASCII
// in the ASCII state is copied by the source's own wide step. The AVX2
// kernels decode UTF-8 and EUC-KR 16 bytes at a time where the bytes are
// ASCII and Korean text (two- and three-byte forms, pairs); the SSE2 and portable
// ones, which have no byte shuffle, decode with the scalar decoder, which
// the vector one falls back to.
//
// A source `Src` provides:
//   in_place            its input may be read as UCS-2BE units (no stage)
//   copy_ascii<V>(p, end, o, o_end, nul_is_plain)
//                       copies the ASCII characters at p, one byte each
//   encode_block<V>     one block of the run (run_blocks); a source that
//                       decodes into a stage gets it from decoding_source,
//                       out of:
//   yields_entries      decode makes KS X 1001 table entries (the bytes on
//                       the wire, first byte lowest), not UCS-2BE units
//   decode<V>(p, end, units, max)
//                       decodes up to `max` characters at p (advanced past
//                       them) into 2 bytes each; stops before anything but
//                       a plain BMP character (illegal or cut input, a
//                       signature, beyond U+FFFF)
//   length_of(p, n)     the bytes of the first n characters decoded at p
//   utf8_lengths        a character the target lacks counts 2 or 3 bytes
//                       by its UTF-8 form (else 2)
//   bytes_of(u, b)      the source's bytes of the BMP character u (its hex
//                       text)
//   unit_hex            (optional, default true) the hex text is that of
//                       u's UTF-8 form or 16-bit unit, which the kernels
//                       make themselves; false: bytes_of's, made by the
//                       run's text writer
//   count_scale         (optional, default 1) what the kernels count for a
//                       character the target lacks (2 bytes, or its UTF-8
//                       length) times this is its bytes in the source
//   lacking_char(p, end, u, n)
//                       whether the whole character at p (u, n bytes) is
//                       one the target lacks, for the characters the
//                       kernels stop before (beyond U+FFFF, U+3400 twins,
//                       a text longer than the block's room)
// Characters the target lacks become "?" in the kernels when that is the
// rule; the flags' other texts (hex, transliteration, nothing) are written
// by the run's text writer, called from the kernels, and the characters
// the kernels stop before by the run between blocks. Only failing at such
// a character, illegal input and what needs a decision of the loop are
// left to cycles.
#pragma once

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "ISO2022-KR.hpp"
#include "UCS-2.hpp"
#include "UTF-16.hpp"
#include "UTF-32.hpp"
#include "code_writer.hpp"
#include "direct_pair_template.hpp"
#include "euckr_decode.hpp"
#include "euckr_decode_avx512.hpp"
#include "iso2022kr_encode.hpp"
#include "kernel_variant.hpp"
#include "ksx_unicode_run.hpp"
#include "simd_bytes.hpp"
#include "substitution.hpp"
#include "utf16_swap.hpp"
#include "utf8_decode.hpp"
#include "utf8_decode_avx512.hpp"
#include "window_decode.hpp"

namespace icv::engine::to_iso2022kr {

// The most characters a block holds (stage_sizes::forward_block_chars, or
// fewer in a build with tiny stages): short, so that a run of ASCII soon
// gets the wide copy.
inline constexpr size_t max_block = stage_sizes::forward_block_chars;

// How a source's block ended: nothing to encode (no input, no room, or a
// character the source leaves to a cycle first), all of it encoded, or
// stopped before a character left to a cycle.
enum class block_end { empty, whole, stopped };

// The block loop of every run into ISO-2022-KR. `Src` gives the ASCII copy
// while SI is in effect (copy_ascii<V>) and the encoding of one block of at
// most `room` characters (Sizes::forward_block_chars at most) into a stage
// (encode_block<V>), advancing its
// input by what it encoded. Every character is written whole, exactly as a
// cycle would write it; the stage's used bytes are copied out, so the
// caller's buffer gets exactly the converted bytes and nothing past them.
// Before the designator is out (`blocks` false) only ASCII is copied: the
// first two-byte character is left to an ordinary cycle. Where a block
// stops, `step(p, o, shift, blocks)` may take one character the target
// lacks (writing straight to the output) and the run goes on.
template <kernel_variant V, class Src, class Sizes, class Step>
inline void run_blocks(const unsigned char *&p, const unsigned char *end, unsigned char *&o,
                       unsigned char *const o_end, uint32_t &shift, size_t &non_id_bytes,
                       const iso2022kr_encode::run_rules &rules, bool blocks, Step &&step) {
  static_assert(Sizes::forward_block_chars <= max_block);
  // Room for the texts of the flags beyond 3 bytes a character.
  constexpr size_t text_room = 2 * Sizes::forward_block_chars;
  constexpr size_t stage_room = 3 * Sizes::forward_block_chars + text_room;
  for (;;) {
    if (shift == 0) p = Src::template copy_ascii<V>(p, end, o, o_end, rules.nul_is_plain);
    while (blocks) {
      alignas(32) unsigned char stage[stage_room + 16];
      const size_t out_room = static_cast<size_t>(o_end - o);
      const size_t room = std::min(out_room / 3, Sizes::forward_block_chars);
      if (rules.lacking != nullptr) {
        rules.lacking->limit = stage + std::min(stage_room, out_room);
        // Past the stage's writes (limit) when the output has more room
        // than the stage, without pointing past the stage itself.
        rules.lacking->out_end = stage + std::min(out_room, stage_room + 1);
      }
      unsigned char *w = stage;
      const block_end e =
          Src::template encode_block<V>(p, end, room, w, shift, non_id_bytes, rules);
      if (e == block_end::empty) break;
      const size_t written = static_cast<size_t>(w - stage);
      std::memcpy(o, stage, written);
      o += written;
      if (e == block_end::stopped) break;
      if (shift == 0) p = Src::template copy_ascii<V>(p, end, o, o_end, rules.nul_is_plain);
    }
    if (p == end || !step(p, o, shift, blocks)) break;
  }
}

// Whether the character u of a source is one ISO-2022-KR lacks (a
// character of the table's, but the U+3400 twins when `twins_lack`); not
// U+0000, the mark and the leading jamo, which cycles decide about.
inline bool lacks(uint32_t u, bool twins_lack) {
  if (u > 0xFFFF) return true;
  if (u == 0 || u == ucs2::byte_order_mark || iso2022kr_encode::is_leading_jamo(u)) return false;
  return (twins_lack && ksx1001::is_twin(u)) || ksx1001::bmp_to_wire.wire[u] == 0;
}

// A UTF-16 character at p the target lacks: a BMP unit (with U+FFFE and
// U+FFFF, characters of UTF-16) or a whole surrogate pair.
inline bool utf16_lacking_char(const unsigned char *p, const unsigned char *end, bool little,
                               uint32_t &u, size_t &n) {
  if (end - p < 2) return false;
  u = utf16::unit_at(p, little);
  n = 2;
  if (u >= 0xDC00 && u <= 0xDFFF) return false;
  if (u >= 0xD800 && u <= 0xDBFF) {
    if (end - p < 4) return false;
    const uint32_t low = utf16::unit_at(p + 2, little);
    if (low < 0xDC00 || low > 0xDFFF) return false;
    u = 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00);
    n = 4;
    return true;
  }
  return lacks(u, true);
}

// UCS-2BE units encoded where they stand (an even `end`).
struct ucs2be_blocks
    : simd_bytes::ascii_copy<simd_bytes::unit_narrowing<simd_bytes::unit_order::big_endian>> {
  template <kernel_variant V>
  static block_end encode_block(const unsigned char *&p, const unsigned char *end, size_t room,
                                unsigned char *&w, uint32_t &shift, size_t &non_id_bytes,
                                const iso2022kr_encode::run_rules &r) {
    const size_t block = std::min(static_cast<size_t>(end - p) / 2, room);
    if (block == 0) return block_end::empty;
    return iso2022kr_encode::kernel<V>::encode(p, p + 2 * block, w, shift, non_id_bytes, r)
               ? block_end::whole
               : block_end::stopped;
  }
  static constexpr bool utf8_lengths = false;
  static size_t bytes_of(uint32_t u, unsigned char *b) {
    b[0] = static_cast<unsigned char>(u >> 8);
    b[1] = static_cast<unsigned char>(u);
    return 2;
  }
  // UCS-2 text: the U+3400 twins are syllables; surrogates, U+FFFE and
  // U+FFFF illegal.
  static bool lacking_char(const unsigned char *p, const unsigned char *end, uint32_t &u,
                           size_t &n) {
    if (end - p < 2) return false;
    u = simd_bytes::load_be16(p);
    n = 2;
    return !ucs2::is_illegal_unit(u) && lacks(u, false);
  }
};

// How many of the n 16-bit units at p (big- or little-endian) come before
// the first U+3400 twin: a source of today's Unicode (UTF-16) leaves those
// ideographs to a cycle, since the encoder's table gives them the syllables
// of UCS-2 text. Four units at a time: a word whose high bytes are none of
// 0x34-0x3D has none.
inline size_t units_before_twin(const unsigned char *p, size_t n, bool little) {
  constexpr uint64_t ones = 0x0101010101010101ull;
  // The high byte of each unit as it lies in memory, in a word loaded in
  // the machine's order.
  const uint64_t high_bytes = little == (std::endian::native == std::endian::little)
                                  ? 0xFF00FF00FF00FF00ull
                                  : 0x00FF00FF00FF00FFull;
  size_t i = 0;
  for (; i + 4 <= n; i += 4) {
    uint64_t x;
    std::memcpy(&x, p + 2 * i, 8);
    x &= high_bytes;
    // A byte b with 0x33 < b < 0x3E, by the bit trick for bytes between two
    // values (the low bytes, 0, are outside the range).
    const uint64_t low7 = x & (ones * 127);
    const uint64_t between =
        ((ones * (127 + 0x3E)) - low7) & ~x & (low7 + ones * (127 - 0x33)) & (ones * 128);
    if (between != 0) break;
  }
  for (; i < n; ++i)
    if (ksx1001::is_twin(utf16::unit_at(p + 2 * i, little))) return i;
  return n;
}

// The block of a source that decodes into a stage: decoded, encoded, and
// the input advanced by what the encoder took.
template <class Src>
struct decoding_source {
  template <kernel_variant V>
  static block_end encode_block(const unsigned char *&p, const unsigned char *end, size_t room,
                                unsigned char *&w, uint32_t &shift, size_t &non_id_bytes,
                                const iso2022kr_encode::run_rules &r) {
    using k = iso2022kr_encode::kernel<V>;
    alignas(32) unsigned char units[2 * max_block];
    const unsigned char *decoded_end = p;
    const size_t n = Src::template decode<V>(decoded_end, end, units, room);
    if (n == 0) return block_end::empty;
    const unsigned char *u = units;
    bool done;
    if constexpr (Src::yields_entries) {
      done = k::encode_entries(u, units + 2 * n, w, shift, non_id_bytes, r);
    } else {
      done = k::encode(u, units + 2 * n, w, shift, non_id_bytes, r);
    }
    const size_t taken = static_cast<size_t>(u - units) / 2;
    p = taken == n ? decoded_end : p + Src::length_of(p, taken);
    return done ? block_end::whole : block_end::stopped;
  }
};

// A source whose ASCII characters are single bytes as they stand (UTF-8,
// EUC-KR): `Decoder::decode_scalar` decodes, and with AVX2 its
// `decode_window_avx2` takes what windows it can first.
template <class Decoder, bool Entries>
struct byte_source
    : decoding_source<byte_source<Decoder, Entries>>,
      simd_bytes::ascii_copy<simd_bytes::byte_copy<simd_bytes::ascii_stops::high_and_nul>> {
  static constexpr bool in_place = false;
  static constexpr bool yields_entries = Entries;
  template <kernel_variant V>
  static size_t decode(const unsigned char *&p, const unsigned char *end, unsigned char *units,
                       size_t max) {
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
  static size_t length_of(const unsigned char *p, size_t n) {
    return Decoder::length_of(p, n);
  }
};

// UTF-8: one- to three-byte forms of BMP characters but the signature.
struct utf8_source : byte_source<kernels::utf8_decoder, false> {
  static constexpr bool utf8_lengths = true;
  // The shortest form, as the decoder took it.
  static size_t bytes_of(uint32_t u, unsigned char *b) {
    if (u < 0x800) {
      b[0] = static_cast<unsigned char>(0xC0 | u >> 6);
      b[1] = static_cast<unsigned char>(0x80 | (u & 0x3F));
      return 2;
    }
    b[0] = static_cast<unsigned char>(0xE0 | u >> 12);
    b[1] = static_cast<unsigned char>(0x80 | (u >> 6 & 0x3F));
    b[2] = static_cast<unsigned char>(0x80 | (u & 0x3F));
    return 3;
  }
  // A well-formed character of two to four bytes.
  static bool lacking_char(const unsigned char *p, const unsigned char *end, uint32_t &u,
                           size_t &n) {
    const unsigned char b0 = p[0];
    uint32_t least;
    if (b0 >= 0xC2 && b0 < 0xE0) {
      n = 2, u = b0 & 0x1Fu, least = 0x80;
    } else if ((b0 & 0xF0) == 0xE0) {
      n = 3, u = b0 & 0x0Fu, least = 0x800;
    } else if (b0 >= 0xF0 && b0 < 0xF5) {
      n = 4, u = b0 & 0x07u, least = 0x10000;
    } else {
      return false;
    }
    if (static_cast<size_t>(end - p) < n) return false;
    for (size_t i = 1; i < n; ++i) {
      if ((p[i] & 0xC0) != 0x80) return false;
      u = (u << 6) | (p[i] & 0x3Fu);
    }
    if (u < least || u > 0x10FFFF || (u >= 0xD800 && u <= 0xDFFF)) return false;
    return lacks(u, true);
  }
};

// EUC-KR: ASCII, and pairs of A1-FE bytes that are KS X 1001 characters,
// as table entries; the target has every character it reads.
struct euckr_source : byte_source<kernels::euckr_decoder, true> {
  static constexpr bool utf8_lengths = false;
  static size_t bytes_of(uint32_t, unsigned char *) { return 0; }
  static bool lacking_char(const unsigned char *, const unsigned char *, uint32_t &, size_t &) {
    return false;
  }
};

// CP949: ASCII, KS X 1001 pairs and the syllables of its extension, read
// by ksx_unicode_run.hpp's block decoder as the values it stands for (a
// byte, or a pair's two bytes). A block without extension syllables goes
// to the encoder as KS X 1001 table entries (the pairs' bytes without
// their high bits), as EUC-KR's does; one with them as UCS-2BE units. The
// extension's syllables are the characters the target lacks; a hex text of
// one is its pair's bytes (each such syllable has one cell), which the
// text writer makes, since the kernels' own hex texts are of a unit's
// bytes.
struct cp949_source
    : simd_bytes::ascii_copy<simd_bytes::byte_copy<simd_bytes::ascii_stops::high_and_nul>> {
  static constexpr bool in_place = false;
  static constexpr bool utf8_lengths = false;
  static constexpr bool unit_hex = false;
  using values = ksx_unicode::pair_value_decoder<true>;

  template <kernel_variant V>
  static size_t decode_values(const unsigned char *&p, const unsigned char *end,
                              unsigned char *v, size_t max) {
#if ICV_HAVE_AVX512_KERNEL
    if constexpr (V == kernel_variant::avx512)
      return ksx_unicode::decode_pair_windows_avx512<true>(p, end, v, max);
#endif
#if ICV_HAVE_AVX2_KERNEL
    if constexpr (runs_avx2(V)) return ksx_unicode::decode_pair_windows_avx2<true>(p, end, v, max);
#endif
    return values::decode_scalar(p, end, v, max);
  }

  // Whether the value x is a syllable of the extension (a pair with a
  // byte below A1).
  static bool is_extension(uint16_t x) {
    return (x & 0x80) && ((x & 0xFF) < 0xA1 || (x >> 8) < 0xA1);
  }

  // The table entry of the extension syllable x (five of them are in KS X
  // 1001 too, at the end of row C9), or "?" for one the target lacks;
  // whether it lacks it.
  static bool extension_entry(uint16_t x, uint16_t &entry) {
    unsigned char be[2];
    std::memcpy(be, &ksx_unicode::source_units.ucs2be[x], 2);
    const uint16_t wire = ksx1001::bmp_to_wire.wire[simd_bytes::load_be16(be)];
    entry = wire != 0 ? wire : uint16_t{'?'};
    return wire == 0;
  }

  // The n values at v as table entries at e; with `Question` a syllable of
  // the extension the target lacks as "?" (counted in `lacking`), else
  // false at the first syllable of the extension.
  template <kernel_variant V, bool Question>
  static bool values_to_entries(const unsigned char *v, size_t n, unsigned char *e,
                                size_t &lacking) {
    size_t i = 0;
#if ICV_HAVE_SSE2_KERNEL
    if constexpr (V != kernel_variant::generic) {
      // Lanes loaded natively: the first byte lowest.
      const __m128i lead_bit = _mm_set1_epi16(0x80);
      const __m128i low_byte = _mm_set1_epi16(0xFF);
      const __m128i a1 = _mm_set1_epi16(0xA1);
      const __m128i high_bits = _mm_set1_epi16(static_cast<short>(0x8080));
      for (; i + 8 <= n; i += 8) {
        __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i *>(v + 2 * i));
        const __m128i pair = _mm_cmpeq_epi16(_mm_and_si128(x, lead_bit), lead_bit);
        const __m128i below = _mm_or_si128(_mm_cmplt_epi16(_mm_and_si128(x, low_byte), a1),
                                           _mm_cmplt_epi16(_mm_srli_epi16(x, 8), a1));
        const __m128i ext = _mm_and_si128(pair, below);
        const int ext_bytes = _mm_movemask_epi8(ext);
        if (!Question && ext_bytes != 0) return false;
        x = _mm_andnot_si128(_mm_and_si128(pair, high_bits), x);
        _mm_storeu_si128(reinterpret_cast<__m128i *>(e + 2 * i), x);
        if constexpr (Question) {
          for (unsigned m = static_cast<unsigned>(ext_bytes) & 0x5555u; m != 0; m &= m - 1) {
            const size_t j = i + static_cast<size_t>(std::countr_zero(m)) / 2;
            uint16_t value, entry;
            std::memcpy(&value, v + 2 * j, 2);
            lacking += extension_entry(value, entry);
            std::memcpy(e + 2 * j, &entry, 2);
          }
        }
      }
    }
#endif
    for (; i < n; ++i) {
      uint16_t x;
      std::memcpy(&x, v + 2 * i, 2);
      if (is_extension(x)) {
        if (!Question) return false;
        lacking += extension_entry(x, x);
      } else if (x & 0x80) {
        x &= 0x7F7F;
      }
      std::memcpy(e + 2 * i, &x, 2);
    }
    return true;
  }

  template <kernel_variant V>
  static block_end encode_block(const unsigned char *&p, const unsigned char *end, size_t room,
                                unsigned char *&w, uint32_t &shift, size_t &non_id_bytes,
                                const iso2022kr_encode::run_rules &r) {
    using k = iso2022kr_encode::kernel<V>;
    alignas(32) unsigned char v[2 * max_block];
    const unsigned char *decoded_end = p;
    const size_t n = decode_values<V>(decoded_end, end, v, room);
    if (n == 0) return block_end::empty;
    alignas(32) unsigned char e[2 * max_block];
    const unsigned char *u;
    size_t taken;
    bool done;
    size_t lacking = 0;
    // "?" for an extension syllable the target lacks, which the units'
    // kernels would write and count for it too.
    if (r.non_id_is_question_mark ? values_to_entries<V, true>(v, n, e, lacking)
                                  : values_to_entries<V, false>(v, n, e, lacking)) {
      u = e;
      done = k::encode_entries(u, e + 2 * n, w, shift, non_id_bytes, r);
      taken = static_cast<size_t>(u - e) / 2;
      if (taken != n && lacking != 0) {
        // Only the syllables before where the encoder stopped count.
        lacking = 0;
        for (size_t i = 0; i != taken; ++i) {
          uint16_t x, entry;
          std::memcpy(&x, v + 2 * i, 2);
          lacking += is_extension(x) && extension_entry(x, entry);
        }
      }
      non_id_bytes += 2 * lacking;
    } else {
      ksx_unicode::source_values_to_units(v, n);
      u = v;
      done = k::encode(u, v + 2 * n, w, shift, non_id_bytes, r);
      taken = static_cast<size_t>(u - v) / 2;
    }
    p = taken == n ? decoded_end : p + length_of(p, taken);
    return done ? block_end::whole : block_end::stopped;
  }
  static size_t length_of(const unsigned char *p, size_t n) {
    return ksx_unicode::cp949_source::length_of(p, n);
  }
  static size_t bytes_of(uint32_t u, unsigned char *b) {
    const uint32_t w = ksx_unicode::ksx1001_target_table<true>.wire[u];  // first byte lowest
    b[0] = static_cast<unsigned char>(w);
    b[1] = static_cast<unsigned char>(w >> 8);
    return 2;
  }
  static bool lacking_char(const unsigned char *p, const unsigned char *end, uint32_t &u,
                           size_t &n) {
    if (end - p < 2 || p[0] < 0x81) return false;
    // The unit as the decoder stores it: big-endian in memory.
    const auto unit = static_cast<uint16_t>(ksx_unicode::pair_unit<true>(p[0], p[1]));
    unsigned char be[2];
    std::memcpy(be, &unit, 2);
    u = simd_bytes::load_be16(be);
    n = 2;
    return u != 0 && lacks(u, true);
  }
};

// UTF-32 in either order: units of the BMP but surrogates and the mark
// narrowed to UCS-2BE units (ksx_unicode_run.hpp's decoder, 8 at a time),
// up to a U+3400 twin, which is no syllable in UTF-32; anything beyond the
// BMP stops the block. A character the target lacks counts its 4 bytes.
template <bool Little>
struct utf32_source : decoding_source<utf32_source<Little>>,
                      simd_bytes::ascii_copy<simd_bytes::unit32_narrowing<
                          Little ? simd_bytes::unit_order::little_endian
                                 : simd_bytes::unit_order::big_endian>> {
  static constexpr bool in_place = false;
  static constexpr bool yields_entries = false;
  static constexpr bool utf8_lengths = false;
  static constexpr bool unit_hex = false;
  static constexpr size_t count_scale = 2;
  template <kernel_variant V>
  static size_t decode(const unsigned char *&p, const unsigned char *end, unsigned char *units,
                       size_t max) {
    const unsigned char *q = p;
    const size_t n = ksx_unicode::utf32_source<Little>::template decode<V>(q, end, units, max);
    const size_t plain = units_before_twin(units, n, false);
    p += 4 * plain;
    return plain;
  }
  static size_t length_of(const unsigned char *, size_t n) { return 4 * n; }
  static size_t bytes_of(uint32_t u, unsigned char *b) {
    for (int k = 0; k < 4; ++k)
      b[k] = static_cast<unsigned char>(u >> (Little ? 8 * k : 24 - 8 * k));
    return 4;
  }
  // A scalar value (BMP or beyond, U+FFFE and U+FFFF too) the target lacks.
  static bool lacking_char(const unsigned char *p, const unsigned char *end, uint32_t &u,
                           size_t &n) {
    if (end - p < 4) return false;
    u = utf32::unit_at(p, Little);
    n = 4;
    if (u > 0x10FFFF || (u >= 0xD800 && u <= 0xDFFF)) return false;
    return lacks(u, true);
  }
};

using utf32le_source = utf32_source<true>;
using utf32be_source = utf32_source<false>;

// UTF-16BE: its BMP units are UCS-2BE units; the UCS-2BE kernels stop
// before surrogates and marks, which cycles read. A block ends before a
// U+3400 twin, which is no syllable in UTF-16.
struct utf16be_source : ucs2be_blocks {
  static constexpr bool in_place = true;

  template <kernel_variant V>
  static block_end encode_block(const unsigned char *&p, const unsigned char *end, size_t room,
                                unsigned char *&w, uint32_t &shift, size_t &non_id_bytes,
                                const iso2022kr_encode::run_rules &r) {
    const size_t units = std::min(static_cast<size_t>(end - p) / 2, room);
    const size_t plain = units_before_twin(p, units, false);
    if (plain == 0) return block_end::empty;
    const block_end e =
        ucs2be_blocks::encode_block<V>(p, p + 2 * plain, room, w, shift, non_id_bytes, r);
    return e == block_end::whole && plain != units ? block_end::stopped : e;
  }
  static bool lacking_char(const unsigned char *p, const unsigned char *end, uint32_t &u,
                           size_t &n) {
    return utf16_lacking_char(p, end, false, u, n);
  }
};

// UTF-16LE: its units with their bytes swapped; ASCII is a unit whose
// second byte is 0.
struct utf16le_source
    : decoding_source<utf16le_source>,
      simd_bytes::ascii_copy<simd_bytes::unit_narrowing<simd_bytes::unit_order::little_endian>> {
  static constexpr bool in_place = false;
  static constexpr bool yields_entries = false;
  // Every unit as it stands, swapped, up to a U+3400 twin (no syllable in
  // UTF-16); the UCS-2BE kernels stop before surrogates and marks.
  template <kernel_variant>
  static size_t decode(const unsigned char *&p, const unsigned char *end, unsigned char *units,
                       size_t max) {
    const size_t n = units_before_twin(p, std::min(static_cast<size_t>(end - p) / 2, max), true);
    kernels::copy_swapped_units(p, n, units);
    p += 2 * n;
    return n;
  }
  static size_t length_of(const unsigned char *, size_t n) { return 2 * n; }
  static constexpr bool utf8_lengths = false;
  static size_t bytes_of(uint32_t u, unsigned char *b) {
    b[0] = static_cast<unsigned char>(u);
    b[1] = static_cast<unsigned char>(u >> 8);
    return 2;
  }
  static bool lacking_char(const unsigned char *p, const unsigned char *end, uint32_t &u,
                           size_t &n) {
    return utf16_lacking_char(p, end, true, u, n);
  }
};

// A source's optional traits (see the list at the top).
template <class Src>
constexpr bool unit_hex() {
  if constexpr (requires { Src::unit_hex; }) return Src::unit_hex;
  return true;
}
template <class Src>
constexpr size_t count_scale() {
  if constexpr (requires { Src::count_scale; }) return Src::count_scale;
  return 1;
}

// What a run writes for a character the target lacks, as a cycle writes
// it: the flags' choice (substitution.hpp), counted by the source bytes
// it stands for. `To` is the target's codec.
template <class To, class Src>
struct lacking_texts {
  using subst = substitutions<direct_codecs<To, To>>;

  // The action for such a character; looks for the transliteration
  // library first where a cycle would.
  static non_id_action action_of(generic_iconv_state *st) {
    if (non_id_action_of(st) == non_id_action::translit) load_pending_translit(st);
    return non_id_action_of(st);
  }

  // The codes of `list` as the ISO-2022-KR text t (output_iso2022kr_char's
  // bytes, once the designator is out); false when they are too many.
  static bool codes_text(const code_list &list, iso2022kr_encode::lacking_text &t) {
    constexpr size_t pairs = ksx1001::makeup::sequence_pairs;
    static_assert(ICV_TRANSLIT_MAX_UCS4 * (1 + 2 * pairs) <= iso2022kr_encode::lacking_text::max_len);
    if (list.count > ICV_TRANSLIT_MAX_UCS4) return false;
    t.empty = list.count == 0;
    size_t len = 0;
    uint32_t s = 0;
    for (size_t k = 0; k < list.count; ++k) {
      const uint32_t code = list.codes[k];
      uint32_t seq[pairs] = {code};
      size_t n = 1;
      if (ksx1001::makeup::is_syllable_code(code)) {
        ksx1001::makeup::sequence_of(code & 0xFFFF, seq);
        n = pairs;
      }
      // The first character's shift is the text's own; the shift byte
      // before it is written only where the shift before differs.
      const uint32_t need = (code & 0xFF00) == 0 && n == 1 ? 0 : 1;
      if (k == 0) {
        s = need;
        t.in_shift = static_cast<uint8_t>(need);
      }
      if (need != s) t.body[len++] = need != 0 ? iso2022kr::SO : iso2022kr::SI;
      s = need;
      if (need == 0) {
        t.body[len++] = static_cast<unsigned char>(code);
      } else {
        for (size_t j = 0; j < n; ++j) {
          t.body[len++] = static_cast<unsigned char>(seq[j] >> 8);
          t.body[len++] = static_cast<unsigned char>(seq[j]);
        }
      }
    }
    t.out_shift = static_cast<uint8_t>(s);
    t.len = static_cast<uint8_t>(len);
    return true;
  }

  // The kernels' texts (iso2022kr_encode::lacking_writer): a BMP
  // character inside a block, made as a cycle would write it.
  struct in_blocks : iso2022kr_encode::lacking_writer {
    generic_iconv_state *st;
    explicit in_blocks(generic_iconv_state *s) : lacking_writer(&make_text), st(s) {
      // Nothing, or a hex text of the source's bytes, the kernels make
      // themselves (but for a byte record of the reader's, which a hex
      // text would be written from instead).
      const non_id_action a = non_id_action_of(s);
      if (a == non_id_action::replace || a == non_id_action::fail) return;  // no texts
      clear();
      unsigned char b[4];
      if (a == non_id_action::drop) {
        kind = iso2022kr_encode::text_kind::none;
      } else if (a == non_id_action::hex && unit_hex<Src>() && s->illegal_bytes_len == 0 &&
                 Src::bytes_of(0x0102, b) == 2) {
        kind = Src::utf8_lengths ? iso2022kr_encode::text_kind::hex_utf8
               : b[0] == 1       ? iso2022kr_encode::text_kind::hex_be16
                                 : iso2022kr_encode::text_kind::hex_le16;
      }
    }

    static void make_text(iso2022kr_encode::lacking_writer &self, uint32_t u,
                          iso2022kr_encode::lacking_text &t) {
      generic_iconv_state *const st = static_cast<in_blocks &>(self).st;
      unsigned char src[4];
      const size_t n = Src::bytes_of(u, src);
      t.u = u;
      t.ok = false;
      t.empty = true;
      t.in_shift = t.out_shift = 0;
      t.len = 0;
      // (in the kernels' measure: the run scales their count)
      t.count = static_cast<uint8_t>(n / count_scale<Src>());
      code_list list;
      switch (action_of(st)) {
        case non_id_action::fail:
          return;
        case non_id_action::drop:
          break;
        case non_id_action::hex:
          // "NI--" and two digits a byte, all ASCII; a byte record of the
          // reader's would be written instead, which a cycle does.
          if (st->illegal_bytes_len != 0) return;
          t.empty = false;
          for (size_t b = 0; b < n; ++b) {
            unsigned char *const x = t.body + 6 * b;
            for (size_t j = 0; j < 4; ++j) x[j] = static_cast<unsigned char>(non_id_prefix[j]);
            x[4] = static_cast<unsigned char>(hex_digits[src[b] >> 4]);
            x[5] = static_cast<unsigned char>(hex_digits[src[b] & 0xF]);
          }
          t.len = static_cast<uint8_t>(6 * n);
          break;
        case non_id_action::translit: {
          const uint32_t ucs4[1] = {u};
          if (!subst::transliterate(st, list, ucs4, sizeof ucs4))
            subst::replacement_chars(st, list, false);
          if (!codes_text(list, t)) return;
          break;
        }
        case non_id_action::replace:
          subst::replacement_chars(st, list, false);
          if (!codes_text(list, t)) return;
          break;
      }
      t.ok = true;
    }
  };

  // Between blocks: the character at p, if it is one the target lacks,
  // written straight to the output as a cycle writes it (with the
  // designator when it is not out yet). False (nothing changed) for
  // anything else, or when its text does not fit.
  static bool take_one(generic_iconv_state *st, const unsigned char *&p, const unsigned char *end,
                       unsigned char *&o, unsigned char *o_end, uint32_t &shift) {
    uint32_t u;
    size_t n;
    if (o == o_end || st->_errno != 0 || !Src::lacking_char(p, end, u, n)) return false;
    if (action_of(st) == non_id_action::hex && st->illegal_bytes_len != 0) return false;
    const size_t count = st->non_id_count;
    iso2022kr::continue_in_shift(st, shift);
    const uint32_t ucs4[1] = {u};
    code_list list;
    if (!subst::non_id_list(st, list, p, n, ucs4, sizeof ucs4)) return false;
    io out{p, static_cast<size_t>(end - p), o, static_cast<size_t>(o_end - o)};
    code_writer<direct_codecs<To, To>>::write_incs(st, out, list.codes, list.count);
    if (st->_errno != 0) {
      st->_errno = 0;
      st->non_id_count = count;
      return false;
    }
    o = out.out;
    p += n;
    shift = iso2022kr::shift_in_effect(st);
    return true;
  }
};

// The rules of a run of Src on st, with `texts` as the writer of the
// flags' texts where they ask for one.
template <class Src>
iso2022kr_encode::run_rules rules_of(const generic_iconv_state *st,
                                     iso2022kr_encode::lacking_writer &texts) {
  const non_id_action a = non_id_action_of(st);
  return {st->via_iconvstr == 0, a == non_id_action::replace, Src::utf8_lengths,
          a == non_id_action::replace || a == non_id_action::fail ? nullptr : &texts};
}

// A source that decodes its characters to UCS-2BE units (not entries).
template <class Src, kernel_variant V>
concept decodes_units =
    requires(const unsigned char *&p, const unsigned char *end, unsigned char *u) {
      Src::template decode<V>(p, end, u, size_t{1});
      requires !Src::yields_entries;
    };

// The run of a source into To: its characters written whole, exactly as
// cycles would write them (run_blocks).
template <class Src, class To>
struct run_into {
  // Before the designator is out: the character at q, if it is a KS X 1001
  // pair of today's Unicode, written with the designator by the writer, as
  // a cycle writes it (all of it or nothing), so that the blocks take what
  // follows in the same run. Sources that decode to UCS-2BE units only;
  // false (nothing changed) for anything else.
  template <kernel_variant V>
  static bool first_pair(generic_iconv_state *st, const unsigned char *&q, const unsigned char *end,
                         unsigned char *&w, unsigned char *o_end, uint32_t &s) {
    if constexpr (std::is_same_v<To, iso2022kr::unicode_codec> && decodes_units<Src, V>) {
      if (w == o_end || st->_errno != 0) return false;
      const unsigned char *after = q;
      unsigned char unit[2];
      if (Src::template decode<V>(after, end, unit, 1) != 1) return false;
      const uint32_t code = ksx1001::code_without_twins(uint32_t{unit[0]} << 8 | unit[1]);
      if ((code & 0xFF00) == 0) return false;
      iso2022kr::continue_in_shift(st, s);
      const int32_t n = To::write(st, code, w, static_cast<size_t>(o_end - w));
      if (n <= 0) {
        st->_errno = 0;
        return false;
      }
      w += n;
      q = after;
      s = iso2022kr::shift_in_effect(st);
      return true;
    } else {
      return false;
    }
  }

  template <kernel_variant V, class Sizes>
  static void run(generic_iconv_state *st, const unsigned char *&in, size_t &in_left,
                  unsigned char *&out, size_t &out_left) {
    using texts = lacking_texts<To, Src>;
    typename texts::in_blocks writer(st);
    const iso2022kr_encode::run_rules rules = rules_of<Src>(st, writer);
    const unsigned char *p = in;
    const unsigned char *const end = in + (Src::in_place ? in_left & ~size_t{1} : in_left);
    unsigned char *o = out;
    unsigned char *const o_end = out + out_left;
    uint32_t shift = iso2022kr::shift_in_effect(st);
    size_t non_id_bytes = 0;
    run_blocks<V, Src, Sizes>(
        p, end, o, o_end, shift, non_id_bytes, rules, iso2022kr::designator_written(st),
        [&](const unsigned char *&q, unsigned char *&w, uint32_t &s, bool &blocks) {
          if (!blocks && first_pair<V>(st, q, end, w, o_end, s)) {
            blocks = true;
            return true;
          }
          if (!texts::take_one(st, q, end, w, o_end, s)) return false;
          blocks = iso2022kr::designator_written(st);
          return true;
        });
    const size_t consumed = static_cast<size_t>(p - in);
    if (consumed != 0) {
      if constexpr (requires { Src::note_units_read(st, in); }) Src::note_units_read(st, in);
      iso2022kr::continue_in_shift(st, shift);
      st->non_id_count += non_id_bytes * count_scale<Src>();
      st->illegal_bytes_len = 0;
      in = p;
      in_left -= consumed;
      out_left -= static_cast<size_t>(o - out);
      out = o;
    }
  }
};

// The run of a source of today's Unicode (ISO-2022-KR without the U+3400
// twins).
template <class Src>
struct run_of {
  template <kernel_variant V, class Sizes>
  struct with {
    static void run(generic_iconv_state *st, const unsigned char *&in, size_t &in_left,
                    unsigned char *&out, size_t &out_left) {
      run_into<Src, iso2022kr::unicode_codec>::template run<V, Sizes>(st, in, in_left, out,
                                                                      out_left);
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

// UTF-32 with its order found by the first unit, as UTF-16's.
template <kernel_variant V, class Sizes>
struct utf32_detected_run {
  static void run(generic_iconv_state *st, const unsigned char *&in, size_t &in_left,
                  unsigned char *&out, size_t &out_left) {
    const auto &word = static_cast<const utf32::utf32_udata *>(st->from_enc_udata)->curr_states;
    if (word._order_known == 0) return;
    if (word._little_endian != 0) {
      run_of<utf32le_source>::template with<V, Sizes>::run(st, in, in_left, out, out_left);
    } else {
      run_of<utf32be_source>::template with<V, Sizes>::run(st, in, in_left, out, out_left);
    }
  }
};

// UCS-2BE, whose characters the table looks up where they stand, U+3400
// twins as syllables; its reader notes the units read.
struct ucs2be_source : ucs2be_blocks {
  static constexpr bool in_place = true;
  static void note_units_read(generic_iconv_state *st, const unsigned char *in) {
    ucs2::note_units_read(st, in);
  }
};

// Converts the characters that need no decision of the loop: ASCII, KS X
// 1001 characters once the designator is out, and characters ISO-2022-KR
// lacks as the flags say. Anything else (a byte-order mark, illegal input,
// a first designator, a character that does not fit, failing at a
// character the target lacks) is left to an ordinary cycle.
template <kernel_variant V, class Sizes>
struct ucs2be_run {
  static void run(generic_iconv_state *st, const unsigned char *&in, size_t &in_left,
                  unsigned char *&out, size_t &out_left) {
    run_into<ucs2be_source, iso2022kr::codec>::template run<V, Sizes>(st, in, in_left, out,
                                                                     out_left);
  }
};

}  // namespace icv::engine::to_iso2022kr
