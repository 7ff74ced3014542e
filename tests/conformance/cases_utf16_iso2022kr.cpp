// SPDX-License-Identifier: MIT
// UTF-16, UTF-16BE and UTF-16LE with ISO-2022-KR, both ways: byte-order
// marks, surrogate pairs and unpaired surrogates, the ends of the code space,
// noncharacters, the U+3400 range, the end of the text.
#include "conformance.hpp"

namespace icv::conformance {
namespace {

constexpr uint32_t to_chars = GENERIC_ILLEGAL_TO_CHARS;
constexpr uint32_t il_hex = GENERIC_ILLEGAL_TO_HEX;
constexpr uint32_t ni_drop = GENERIC_NON_ID_DROP;
constexpr uint32_t ni_hex = GENERIC_NON_ID_TO_HEX;

// 가 (U+AC00), then "A"; and 가 각 as ISO-2022-KR.
#define GA_A_ISO "1B 24 29 43 0E 30 21 0F 41"
#define GA_GAK_ISO "1B 24 29 43 0E 30 21 30 22 0F"

const conformance_case utf16_cases[] = {
    // The byte order: from a leading mark, which is consumed, else big-endian.
    {"no_mark_is_big_endian", "UTF-16@ISO2022-KR", 0, "AC 00 00 41", GA_A_ISO},
    {"leading_big_endian_mark", "UTF-16@ISO2022-KR", 0, "FE FF AC 00 00 41", GA_A_ISO},
    {"leading_little_endian_mark", "UTF-16@ISO2022-KR", 0, "FF FE 00 AC 41 00", GA_A_ISO},
    {"mark_alone", "UTF-16@ISO2022-KR", 0, "FF FE", ""},
    // After the leading mark, U+FEFF stands for nothing; the swapped mark is
    // U+FFFE, a noncharacter: a scalar value, which ISO-2022-KR lacks.
    {"mark_again_in_big_endian", "UTF-16@ISO2022-KR", 0, "FE FF 00 41 FE FF 00 41", "41 41"},
    {"mark_again_in_little_endian", "UTF-16@ISO2022-KR", 0, "FF FE 41 00 FF FE 41 00", "41 41"},
    {"swapped_mark_in_big_endian", "UTF-16@ISO2022-KR", 0, "FE FF 00 41 FF FE", "41 3F", 0, 2},
    {"swapped_mark_in_little_endian", "UTF-16@ISO2022-KR", ni_hex, "FF FE 41 00 FE FF",
     "41 'NI--FENI--FF'", 0, 2},
    {"mark_after_a_first_character", "UTF-16@ISO2022-KR", 0, "00 41 FF FE", "41 3F", 0, 2},
    {"fffe_fails_where_lacking_characters_do", "UTF-16@ISO2022-KR", GENERIC_NON_ID_FAIL,
     "00 41 FF FE", "41", EILSEQ, 0, 2},
    // Outside the BMP: one character of four source bytes, never two.
    {"pair_is_one_lacking_character", "UTF-16@ISO2022-KR", 0, "D8 3D DE 00", "3F", 0, 4},
    {"pair_little_endian", "UTF-16@ISO2022-KR", 0, "FF FE 3D D8 00 DE 41 00", "3F 41", 0, 4},
    {"pair_between_syllables", "UTF-16@ISO2022-KR", 0, "AC 00 D8 00 DC 00 AC 01",
     "1B 24 29 43 0E 30 21 0F 3F 0E 30 22 0F", 0, 4},
    {"last_code_point", "UTF-16@ISO2022-KR", to_chars, "DB FF DF FF", "3F", 0, 4},
    {"pair_dropped", "UTF-16@ISO2022-KR", ni_drop, "00 41 D8 3D DE 00 00 42", "41 42", 0, 4},
    {"pair_as_hex_of_its_four_bytes", "UTF-16@ISO2022-KR", ni_hex, "D8 3D DE 00",
     "'NI--D8NI--3DNI--DENI--00'", 0, 4},
    {"pair_as_hex_in_source_order", "UTF-16@ISO2022-KR", ni_hex, "FF FE 3D D8 00 DE",
     "'NI--3DNI--D8NI--00NI--DE'", 0, 4},
    // Unpaired surrogates: two bytes each; the unit after a lone high one is read anew.
    {"lone_high_fails_at_it", "UTF-16@ISO2022-KR", 0, "00 41 D8 00 00 42", "41", EILSEQ, 0, 4},
    {"lone_high_then_character", "UTF-16@ISO2022-KR", to_chars, "D8 00 00 42", "3F 42"},
    {"lone_high_as_hex", "UTF-16@ISO2022-KR", il_hex, "D8 00 00 42", "'IL--D8IL--00B'"},
    {"lone_high_dropped", "UTF-16@ISO2022-KR", GENERIC_ILLEGAL_DROP, "D8 00 00 42", "42"},
    {"lone_high_then_pair", "UTF-16@ISO2022-KR", to_chars, "D8 00 D8 3D DE 00", "3F 3F", 0, 4},
    {"lone_high_then_mark", "UTF-16@ISO2022-KR", to_chars, "D8 00 FE FF 00 42", "3F 42"},
    {"lone_low", "UTF-16@ISO2022-KR", il_hex, "DC 00 00 42", "'IL--DCIL--00B'"},
    {"two_lows", "UTF-16@ISO2022-KR", to_chars, "DF FF DC 00", "3F 3F"},
    // Cut at the end: incomplete, not illegal.
    {"high_at_the_end", "UTF-16@ISO2022-KR", to_chars, "00 41 D8 3D", "41", EINVAL, 0, 2},
    {"high_and_a_byte_at_the_end", "UTF-16@ISO2022-KR", 0, "00 41 D8 3D DE", "41", EINVAL, 0, 3},
    {"odd_final_byte", "UTF-16@ISO2022-KR", to_chars, "00 41 00", "41", EINVAL, 0, 1},
    {"one_byte_of_a_mark", "UTF-16@ISO2022-KR", 0, "FF", "", EINVAL, 0, 1},
    // The edge of the BMP.
    {"ffff_is_lacking", "UTF-16@ISO2022-KR", ni_hex, "FF FF", "'NI--FFNI--FF'", 0, 2},
    {"fffd_is_lacking", "UTF-16@ISO2022-KR", 0, "FF FD", "3F", 0, 2},
    // At the end of the text (the caller says so) a cut character is illegal input.
    {"cut_pair_at_the_end_of_the_text", "UTF-16@ISO2022-KR", to_chars | GENERIC_CUT_ILLEGAL,
     "00 41 D8 3D DE", "41 3F"},
    {"cut_pair_at_the_end_as_hex", "UTF-16@ISO2022-KR", il_hex | GENERIC_CUT_ILLEGAL,
     "FF FE 41 00 3D D8", "'AIL--3DIL--D8'"},
    {"odd_byte_at_the_end_dropped", "UTF-16@ISO2022-KR",
     GENERIC_ILLEGAL_DROP | GENERIC_CUT_ILLEGAL, "00 41 00", "41"},
    {"cut_at_the_end_fails_without_a_policy", "UTF-16@ISO2022-KR", GENERIC_CUT_ILLEGAL,
     "00 41 D8 3D", "41", EINVAL, 0, 2},
    // U+3400-U+3D2D are CJK Extension A ideographs in UTF-16, not the
    // Hangul that UCS-2 text from before Unicode 2.0 put there.
    {"extension_a_is_lacking", "UTF-16@ISO2022-KR", 0, "AC 00 37 12 34 00 3D 2D",
     "1B 24 29 43 0E 30 21 0F 3F 3F 3F", 0, 6},
    {"extension_a_fails_strictly", "UTF-16@ISO2022-KR", GENERIC_NON_ID_FAIL, "FF FE 41 00 12 37",
     "41", EILSEQ, 0, 2},
    // Hex text in a little-endian stream: the mark is read before it.
    {"restores_hex_text_after_a_mark", "UTF-16@ISO2022-KR", GENERIC_ILLEGAL_FROM_HEX,
     "FF FE 49 00 4C 00 2D 00 2D 00 38 00 30 00 41 00", "80 41"},
    // Back from ISO-2022-KR: big-endian, no mark.
    {"writes_big_endian_without_mark", "ISO2022-KR@UTF-16", 0, GA_A_ISO, "AC 00 00 41"},
};
ICV_CONFORMANCE_CASES(utf16_iso2022kr, utf16_cases);

const conformance_case utf16be_cases[] = {
    {"characters", "UTF-16BE@ISO2022-KR", 0, "AC 00 AC 01", GA_GAK_ISO},
    // A leading FE FF is U+FEFF, which stands for nothing; FF FE is U+FFFE,
    // which ISO-2022-KR lacks.
    {"leading_mark_is_nothing", "UTF-16BE@ISO2022-KR", 0, "FE FF 00 41 FE FF", "41"},
    {"leading_swapped_mark_is_lacking", "UTF-16BE@ISO2022-KR", 0, "FF FE 00 41", "3F 41", 0, 2},
    {"leading_swapped_mark_dropped", "UTF-16BE@ISO2022-KR", ni_drop, "FF FE 00 41", "41", 0, 2},
    {"pair", "UTF-16BE@ISO2022-KR", 0, "00 41 D8 3D DE 00", "41 3F", 0, 4},
    {"last_code_point", "UTF-16BE@ISO2022-KR", ni_hex, "DB FF DF FF", "'NI--DBNI--FFNI--DFNI--FF'",
     0, 4},
    {"first_pair", "UTF-16BE@ISO2022-KR", ni_drop, "D8 00 DC 00", "", 0, 4},
    {"lone_high", "UTF-16BE@ISO2022-KR", il_hex, "DB FF 00 41", "'IL--DBIL--FFA'"},
    {"lone_low", "UTF-16BE@ISO2022-KR", 0, "DC 00", "", EILSEQ, 0, 2},
    {"high_at_the_end", "UTF-16BE@ISO2022-KR", 0, "DB FF", "", EINVAL, 0, 2},
    {"odd_final_byte", "UTF-16BE@ISO2022-KR", 0, "00 41 D8", "41", EINVAL, 0, 1},
    {"ffff_is_lacking", "UTF-16BE@ISO2022-KR", 0, "00 41 FF FF", "41 3F", 0, 2},
    {"ffff_fails_strictly", "UTF-16BE@ISO2022-KR", GENERIC_NON_ID_FAIL, "00 41 FF FF", "41",
     EILSEQ, 0, 2},
    {"extension_a_is_lacking", "UTF-16BE@ISO2022-KR", 0, "37 12 00 41", "3F 41", 0, 2},
    {"extension_a_as_hex", "UTF-16BE@ISO2022-KR", ni_hex, "AC 00 34 00",
     "1B 24 29 43 0E 30 21 0F 'NI--34NI--00'", 0, 2},
    {"high_at_the_end_of_the_text", "UTF-16BE@ISO2022-KR", to_chars | GENERIC_CUT_ILLEGAL,
     "AC 00 DB FF", "1B 24 29 43 0E 30 21 0F 3F"},
    {"restores_hex_text", "UTF-16BE@ISO2022-KR", GENERIC_ILLEGAL_FROM_HEX,
     "00 49 00 4C 00 2D 00 2D 00 38 00 30 00 41", "80 41"},
    {"writes_big_endian", "ISO2022-KR@UTF-16BE", 0, GA_A_ISO, "AC 00 00 41"},
};
ICV_CONFORMANCE_CASES(utf16be_iso2022kr, utf16be_cases);

const conformance_case utf16le_cases[] = {
    {"characters", "UTF-16LE@ISO2022-KR", 0, "00 AC 01 AC", GA_GAK_ISO},
    // A leading FF FE is U+FEFF, which stands for nothing; FE FF is U+FFFE,
    // which ISO-2022-KR lacks.
    {"leading_mark_is_nothing", "UTF-16LE@ISO2022-KR", 0, "FF FE 41 00 FF FE", "41"},
    {"leading_swapped_mark_is_lacking", "UTF-16LE@ISO2022-KR", 0, "FE FF 41 00", "3F 41", 0, 2},
    {"leading_swapped_mark_as_hex", "UTF-16LE@ISO2022-KR", ni_hex, "FE FF 41 00",
     "'NI--FENI--FFA'", 0, 2},
    {"pair", "UTF-16LE@ISO2022-KR", 0, "41 00 3D D8 00 DE", "41 3F", 0, 4},
    {"last_code_point", "UTF-16LE@ISO2022-KR", ni_hex, "FF DB FF DF", "'NI--FFNI--DBNI--FFNI--DF'",
     0, 4},
    {"big_endian_pair_is_two_lows", "UTF-16LE@ISO2022-KR", to_chars, "D8 DC 00 DC", "3F 3F"},
    {"lone_high", "UTF-16LE@ISO2022-KR", to_chars, "00 D8 41 00", "3F 41"},
    {"lone_low", "UTF-16LE@ISO2022-KR", il_hex, "00 DC", "'IL--00IL--DC'"},
    {"high_at_the_end", "UTF-16LE@ISO2022-KR", 0, "41 00 3D D8", "41", EINVAL, 0, 2},
    {"odd_final_byte", "UTF-16LE@ISO2022-KR", 0, "41 00 00", "41", EINVAL, 0, 1},
    {"ffff_is_lacking", "UTF-16LE@ISO2022-KR", 0, "FF FF", "3F", 0, 2},
    {"extension_a_is_lacking", "UTF-16LE@ISO2022-KR", 0, "00 AC 12 37 2D 3D",
     "1B 24 29 43 0E 30 21 0F 3F 3F", 0, 4},
    {"restores_hex_text", "UTF-16LE@ISO2022-KR", GENERIC_ILLEGAL_FROM_HEX,
     "49 00 4C 00 2D 00 2D 00 38 00 30 00 41 00", "80 41"},
    {"writes_little_endian", "ISO2022-KR@UTF-16LE", 0, GA_A_ISO, "00 AC 41 00"},
    {"hex_text_little_endian", "ISO2022-KR@UTF-16LE", il_hex, "0E 80",
     "49 00 4C 00 2D 00 2D 00 30 00 45 00 49 00 4C 00 2D 00 2D 00 38 00 30 00"},
};
ICV_CONFORMANCE_CASES(utf16le_iso2022kr, utf16le_cases);

}  // namespace
}  // namespace icv::conformance
