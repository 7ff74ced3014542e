// SPDX-License-Identifier: MIT
// What the engine writes for a character it cannot convert one to one:
// nothing, the target's replacement characters ("?"), a hex text ("IL--" or
// "NI--" and two digits per byte) or the transliteration library's text.
//
// The choice for a character is made by illegal_action_of and
// non_id_action_of only, so that the cycle and any run loop of a pair
// compiled directly decide alike.
#pragma once

#include <algorithm>
#include <cerrno>
#include <cstdint>

#include "cycle_io.hpp"
#include "engine.hpp"
#include "icv_assert.hpp"
#include "icv/generic_iconv.h"
#include "icv/translit.h"

namespace icv::engine {

enum class illegal_action { fail, drop, replace, hex };
enum class non_id_action { drop, hex, translit, fail, replace };

// Illegal input: drop wins over "?", "?" over hex; with none of them the
// call fails.
constexpr illegal_action illegal_action_of(uint32_t flags) {
  if (flags & GENERIC_ILLEGAL_DROP) return illegal_action::drop;
  if (flags & GENERIC_ILLEGAL_TO_CHARS) return illegal_action::replace;
  if (flags & GENERIC_ILLEGAL_TO_HEX) return illegal_action::hex;
  return illegal_action::fail;
}

// A character without an identical target: drop, then hex, then
// transliteration (when the library is there, or has not been looked for
// yet: the cycle looks for it before it decides), then failure (as
// iconv(3) fails), else "?".
inline non_id_action non_id_action_of(const generic_iconv_state *st) {
  if (st->flags & GENERIC_NON_ID_DROP) return non_id_action::drop;
  if (st->flags & GENERIC_NON_ID_TO_HEX) return non_id_action::hex;
  if ((st->flags & GENERIC_NON_ID_TRANSLIT) &&
      (st->transliterate_fn != nullptr || translit_pending(st)))
    return non_id_action::translit;
  if (st->flags & GENERIC_NON_ID_FAIL) return non_id_action::fail;
  return non_id_action::replace;
}


inline constexpr uint32_t illegal_prefix[4] = {0x49, 0x4C, 0x2D, 0x2D};  // "IL--"
inline constexpr uint32_t non_id_prefix[4] = {0x4E, 0x49, 0x2D, 0x2D};   // "NI--"
inline constexpr char hex_digits[] = "0123456789ABCDEF";

// A caller that counts substitutions by character (iconv(3)'s irreversible
// count; the engine's own count is in bytes) gives its Codecs this hook.
template <class Codecs>
concept notes_substitutions = requires(generic_iconv_state *st) {
  Codecs::note_substitution(st, true);
};

template <class Codecs>
struct substitutions {
  static void note(generic_iconv_state *st, bool illegal) {
    if constexpr (notes_substitutions<Codecs>) Codecs::note_substitution(st, illegal);
  }

  // The target's replacement characters, mapped (for illegal input) or
  // copied as codes (for a character without an identical target).
  static void replacement_chars(generic_iconv_state *st, code_list &list, bool mapped) {
    const size_t n = st->to_enc->non_id_chars_len / sizeof(uint32_t);
    for (size_t k = 0; k < n; ++k) {
      list.codes[k] = st->to_enc->non_id_chars[k];
      if (mapped) Codecs::ucs4_to_inc(st, &list.codes[k], &st->to_enc->non_id_chars[k], 4);
    }
    list.count = n;
  }

  // "IL--" / "NI--" and two hex digits for every byte of the byte source.
  static void replace_with_hex_string(generic_iconv_state *st, code_list &list,
                                      const uint32_t (&prefix)[4], const unsigned char *bytes,
                                      size_t k) {
    ICV_ASSERT(k <= GENERIC_ILLEGAL_BYTES_MAX, ::icv::engine_asserts::hex_byte_count);
    uint32_t prefix_codes[4];
    for (size_t j = 0; j < 4; ++j) {
      const size_t len =
          static_cast<size_t>(Codecs::ucs4_to_inc(st, &prefix_codes[j], &prefix[j], 4));
      ICV_ASSERT(len == sizeof(unsigned), ::icv::engine_asserts::hex_prefix_code);
    }
    size_t c = 0;
    for (size_t b = 0; b < k; ++b) {
      for (uint32_t p : prefix_codes) list.codes[c++] = p;
      const uint32_t hi = static_cast<unsigned char>(hex_digits[bytes[b] >> 4]);
      const uint32_t lo = static_cast<unsigned char>(hex_digits[bytes[b] & 0xF]);
      size_t len = static_cast<size_t>(Codecs::ucs4_to_inc(st, &list.codes[c++], &hi, 4));
      ICV_ASSERT(len == sizeof(unsigned), ::icv::engine_asserts::hex_high_digit_code);
      len = static_cast<size_t>(Codecs::ucs4_to_inc(st, &list.codes[c++], &lo, 4));
      ICV_ASSERT(len == sizeof(unsigned), ::icv::engine_asserts::hex_low_digit_code);
    }
    list.count = c;
  }

  // Byte source of a hex replacement: what the reader kept, else the input.
  static void hex_for_character(generic_iconv_state *st, code_list &list,
                                const uint32_t (&prefix)[4], const unsigned char *start, size_t n) {
    if (st->illegal_bytes_len != 0) {
      replace_with_hex_string(st, list, prefix, st->illegal_bytes, st->illegal_bytes_len);
    } else {
      replace_with_hex_string(st, list, prefix, start, n);
    }
  }

  // The list for illegal input; false when no flag applies (the call fails).
  static bool illegal_list(generic_iconv_state *st, code_list &list, const unsigned char *start,
                           size_t n) {
    switch (illegal_action_of(st->flags)) {
      case illegal_action::drop:
        note(st, true);
        list.count = 0;
        return true;
      case illegal_action::replace:
        note(st, true);
        replacement_chars(st, list, true);
        return true;
      case illegal_action::hex:
        note(st, true);
        hex_for_character(st, list, illegal_prefix, start, n);
        return true;
      case illegal_action::fail:
        break;
    }
    return false;
  }

  // The list for a character without an identical target; false when the
  // call is to fail at it (nothing counted).
  static bool non_id_list(generic_iconv_state *st, code_list &list, const unsigned char *start,
                          size_t n, const uint32_t *ucs4, size_t ucs4_len) {
    if (non_id_action_of(st) == non_id_action::translit) load_pending_translit(st);
    const non_id_action action = non_id_action_of(st);
    if (action == non_id_action::fail) return false;
    st->non_id_count += n;
    note(st, false);
    switch (action) {
      case non_id_action::drop:
        list.count = 0;
        break;
      case non_id_action::hex:
        hex_for_character(st, list, non_id_prefix, start, n);
        break;
      case non_id_action::translit:
        if (ucs4_len == 0 || !transliterate(st, list, ucs4, ucs4_len))
          replacement_chars(st, list, false);
        break;
      case non_id_action::fail:
      case non_id_action::replace:
        replacement_chars(st, list, false);
        break;
    }
    return true;
  }

  // The library's replacement mapped to target codes; false when there is
  // none, when it is longer than the buffer the library was given, or when
  // the target lacks one of its characters.
  static bool transliterate(generic_iconv_state *st, code_list &list, const uint32_t *ucs4,
                            size_t ucs4_len) {
    uint32_t buf[ICV_TRANSLIT_MAX_UCS4];
    size_t len = 0;
    if (st->transliterate_fn(buf, &len, ucs4, ucs4_len) == 0) return false;
    if (len > sizeof buf || len % sizeof(uint32_t) != 0) return false;
    const uint32_t *pos = buf;
    size_t remaining = len;
    size_t c = 0;
    // One value per step: an encoding maps one value per call, and UCS-2
    // asserts that it is given exactly one.
    while (remaining != 0) {
      const int32_t r = Codecs::ucs4_to_inc(st, &list.codes[c], pos, sizeof(uint32_t));
      if (r <= 0 || static_cast<size_t>(r) > remaining) return false;
      pos += static_cast<size_t>(r) / sizeof(uint32_t);
      remaining -= static_cast<size_t>(r);
      ++c;
    }
    list.count = c;
    return true;
  }
};

}  // namespace icv::engine
