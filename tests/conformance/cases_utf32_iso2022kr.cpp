// SPDX-License-Identifier: MIT
// UTF-32, UTF-32BE and UTF-32LE with ISO-2022-KR, both ways: byte-order
// marks, the ends of the code space, surrogates, cut units.
#include "conformance.hpp"

namespace icv::conformance {
namespace {

constexpr uint32_t to_chars = GENERIC_ILLEGAL_TO_CHARS;
constexpr uint32_t il_hex = GENERIC_ILLEGAL_TO_HEX;

#define GA_A_ISO "1B 24 29 43 0E 30 21 0F 41"

const conformance_case cases[] = {
    // The byte order: from a leading mark, which is consumed, else big-endian.
    {"no_mark_is_big_endian", "UTF-32@ISO2022-KR", 0, "00 00 AC 00 00 00 00 41", GA_A_ISO},
    {"leading_big_endian_mark", "UTF-32@ISO2022-KR", 0, "00 00 FE FF 00 00 AC 00 00 00 00 41",
     GA_A_ISO},
    {"leading_little_endian_mark", "UTF-32@ISO2022-KR", 0, "FF FE 00 00 00 AC 00 00 41 00 00 00",
     GA_A_ISO},
    {"mark_again_stands_for_nothing", "UTF-32@ISO2022-KR", 0,
     "FF FE 00 00 41 00 00 00 FF FE 00 00 42 00 00 00", "41 42"},
    {"swapped_mark_after_the_first_is_illegal", "UTF-32@ISO2022-KR", il_hex,
     "00 00 00 41 FF FE 00 00", "41 'IL--FFIL--FEIL--00IL--00'"},
    {"fixed_orders", "UTF-32BE@ISO2022-KR", 0, "00 00 FE FF 00 00 AC 00 00 00 00 41", GA_A_ISO},
    {"little_endian", "UTF-32LE@ISO2022-KR", 0, "00 AC 00 00 41 00 00 00", GA_A_ISO},
    {"little_endian_mark_is_nothing", "UTF-32LE@ISO2022-KR", 0, "FF FE 00 00 41 00 00 00", "41"},

    // Scalar values only: surrogates and values above U+10FFFF are illegal, a unit each.
    {"surrogate_fails", "UTF-32BE@ISO2022-KR", 0, "00 00 00 41 00 00 D8 00", "41", EILSEQ, 0, 4},
    {"surrogates_and_beyond", "UTF-32BE@ISO2022-KR", to_chars,
     "00 00 DF FF 00 11 00 00 FF FF FF FF 00 00 00 42", "3F 3F 3F 42"},
    {"beyond_as_hex", "UTF-32LE@ISO2022-KR", il_hex, "00 00 11 00", "'IL--00IL--00IL--11IL--00'"},
    {"last_code_point_is_lacking", "UTF-32BE@ISO2022-KR", 0, "00 10 FF FF", "3F", 0, 4},
    {"fffe_is_a_character", "UTF-32BE@ISO2022-KR", 0, "00 00 FF FE 00 00 FF FF", "3F 3F", 0, 8},

    // A unit cut at the end: incomplete.
    {"cut_unit", "UTF-32@ISO2022-KR", to_chars, "00 00 00 41 00 00 AC", "41", EINVAL, 0, 3},
    {"one_byte_of_a_mark", "UTF-32@ISO2022-KR", 0, "FF", "", EINVAL, 0, 1},

    // Written without a mark, big-endian for UTF-32.
    {"back_big_endian_without_mark", "ISO2022-KR@UTF-32", 0, GA_A_ISO, "00 00 AC 00 00 00 00 41"},
    {"back_big_endian", "ISO2022-KR@UTF-32BE", 0, GA_A_ISO, "00 00 AC 00 00 00 00 41"},
    {"back_little_endian", "ISO2022-KR@UTF-32LE", 0, GA_A_ISO, "00 AC 00 00 41 00 00 00"},
    {"back_illegal_as_replacement", "ISO2022-KR@UTF-32LE", to_chars, "41 80 42",
     "41 00 00 00 3F 00 00 00 42 00 00 00"},
};
ICV_CONFORMANCE_CASES(utf32_iso2022kr, cases);

}  // namespace
}  // namespace icv::conformance
