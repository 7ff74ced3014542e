// UCS-2BE to ISO-2022-KR compiled directly: the engine's conversion loop
// with the codec functions known at compile time, plus a run loop for the
// common characters.
#pragma once

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "ISO2022-KR.hpp"
#include "UCS-2.hpp"
#include "conversion_loop.hpp"
#include "icv/icv_module.h"
#include "substitution.hpp"

namespace icv::engine {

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

  // Converts the characters that need no decision of the loop: ASCII, KS X
  // 1001 characters once the designator is out, and (with no flag that says
  // otherwise) characters ISO-2022-KR lacks, as "?". Each is written whole,
  // exactly as a cycle would write it; anything else (a byte-order mark,
  // illegal input, a first designator, a character that does not fit) is
  // left to an ordinary cycle.
  static void run(generic_iconv_state *st, const unsigned char *&in, size_t &in_left,
                  unsigned char *&out, size_t &out_left) {
    const bool nul_is_plain = st->via_iconvstr == 0;
    const bool non_id_is_question_mark = non_id_action_of(st) == non_id_action::replace;
    const unsigned char *p = in;
    const unsigned char *const end = in + (in_left & ~size_t{1});
    unsigned char *o = out;
    unsigned char *const o_end = out + out_left;
    uint32_t shift = iso2022kr::shift_in_effect(st);
    size_t non_id_bytes = 0;

    if (shift == 0) p = copy_ascii_block(p, end, o, o_end, nul_is_plain);
    // Before the designator is out, the first two-byte character is left to
    // an ordinary cycle; from then on the run writes both kinds.
    bool stopped = !iso2022kr::designator_written(st);
    while (!stopped) {
      // A block of characters is assembled in a local buffer, each as one
      // 4-byte word of which it uses 1 to 3 bytes, so that a change of shift
      // costs no branch; then the used bytes are copied out. The caller's
      // buffer gets exactly the converted bytes and nothing past them.
      // Blocks stay short so that a run of ASCII soon gets the wide copy.
      constexpr size_t max_block = 256;
      unsigned char stage[3 * max_block + 1];
      const size_t block = std::min(
          {static_cast<size_t>(end - p) / 2, static_cast<size_t>(o_end - o) / 3, max_block});
      if (block == 0) break;
      const unsigned char *const block_end = p + 2 * block;
      unsigned char *w = stage;
      while (p != block_end) {
        uint16_t unit;
        std::memcpy(&unit, p, 2);
        const uint32_t u =
            std::endian::native == std::endian::little ? __builtin_bswap16(unit) : unit;
        uint32_t wire = ksx1001::bmp_to_wire.wire[u];
        if (wire == 0) [[unlikely]] {
          if (u == 0 ? !nul_is_plain
                     : !non_id_is_question_mark || ucs2::is_illegal_unit(u) ||
                           u == ucs2::byte_order_mark) {
            stopped = true;
            break;
          }
          if (u != 0) {
            wire = '?';
            non_id_bytes += 2;
          }
        }
        const uint32_t two_byte = wire > 0xFF;
        const uint32_t change = two_byte ^ shift;
        const uint32_t shift_byte = iso2022kr::SI - two_byte;  // SO is 0x0E, SI 0x0F
        const uint32_t prefixed = shift_byte | (wire << 8);
        store_le32(w, change ? prefixed : wire);
        w += 1 + two_byte + change;
        shift = two_byte;
        p += 2;
      }
      const size_t written = static_cast<size_t>(w - stage);
      std::memcpy(o, stage, written);
      o += written;
      if (!stopped && shift == 0) p = copy_ascii_block(p, end, o, o_end, nul_is_plain);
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

 private:
  static void store_le32(unsigned char *o, uint32_t word) {
    if constexpr (std::endian::native != std::endian::little) word = __builtin_bswap32(word);
    std::memcpy(o, &word, 4);
  }

  // Copies UCS-2BE ASCII to single bytes while SI is in effect, 8 units
  // at a time where it can; stops before the first other unit.
  static const unsigned char *copy_ascii_block(const unsigned char *p, const unsigned char *end,
                                               unsigned char *&o, unsigned char *o_end,
                                               bool nul_is_plain) {
#if defined(__SSE2__)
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
#endif
    while (p != end && o != o_end && p[0] == 0 && p[1] < 0x80 && (p[1] != 0 || nul_is_plain)) {
      *o++ = p[1];
      p += 2;
    }
    return p;
  }
};

// Whether a converter's pair is the one compiled directly above.
inline bool is_ucs2be_to_iso2022kr(const generic_iconv_state *st) {
  return st->from_enc == &ucs2be_desc && st->to_enc == &iso2022kr_desc && !st->from_wchar &&
         !st->to_wchar;
}

}  // namespace icv::engine
