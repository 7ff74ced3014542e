// SPDX-License-Identifier: MIT
// UTF-8 and ISO-2022-KR, both ways.
#include "conformance.hpp"

namespace icv::conformance {
namespace {

constexpr char U[] = "UTF-8@ISO2022-KR";
constexpr char R[] = "ISO2022-KR@UTF-8";
constexpr uint32_t to_chars = GENERIC_ILLEGAL_TO_CHARS;

const conformance_case cases[] = {
    // Well-formed text of every length of form.
    {"ascii_and_nul", U, 0, "'Az' 0A 00 7F", "41 7A 0A 00 7F"},
    {"forms_of_two_and_three_bytes", U, 0, "C2 A1 D1 91 E2 82 AC EA B0 80 'A'",
     "1B 24 29 43 0E 22 2E 2C 57 22 66 30 21 0F 41"},
    {"lacking_bmp_character_counts_its_bytes", U, 0, "E1 84 80 C3 A9", "3F 3F", 0, 5},

    // Illegal input: one "?" per maximal subpart.
    {"stray_continuation_bytes", U, to_chars, "'A' 80 BF 'B'", "41 3F 3F 42"},
    {"c0_c1_are_never_lead_bytes", U, to_chars, "C0 AF C1 BF", "3F 3F 3F 3F"},
    {"overlong_three_bytes", U, to_chars, "E0 80 80 E0 9F BF", "3F 3F 3F 3F 3F 3F"},
    {"overlong_four_bytes", U, to_chars, "F0 80 80 80 F0 8F BF BF", "3F 3F 3F 3F 3F 3F 3F 3F"},
    {"surrogates", U, to_chars, "ED A0 80 ED BF BF", "3F 3F 3F 3F 3F 3F"},
    {"above_10ffff", U, to_chars, "F4 90 80 80 F5 80 80 80", "3F 3F 3F 3F 3F 3F 3F 3F"},
    {"bytes_f5_to_ff", U, to_chars, "F5 F7 F8 FB FC FD FE FF", "3F 3F 3F 3F 3F 3F 3F 3F"},
    {"five_byte_form", U, to_chars, "F8 88 80 80 80", "3F 3F 3F 3F 3F"},
    {"valid_prefix_cut_by_a_letter_is_one_subpart", U, to_chars, "C2 'A' E2 82 'B' F0 90 80 'C'",
     "3F 41 3F 42 3F 43"},
    {"valid_prefix_cut_by_a_lead_byte", U, to_chars, "E0 A0 C2 A1", "3F 1B 24 29 43 0E 22 2E 0F"},
    {"edges_of_the_narrow_second_byte_ranges", U, 0, "E0 A0 80 ED 9F BF F0 90 80 80 F4 8F BF BF",
     "3F 3F 3F 3F", 0, 14},
    {"illegal_among_korean_text", U, to_chars, "EA B0 80 80 EA B0 80",
     "1B 24 29 43 0E 30 21 0F 3F 0E 30 21 0F"},

    // The engine's illegal handling, applied to each subpart.
    {"illegal_fails_at_the_first_byte", U, 0, "'AB' E0 80 'C'", "41 42", EILSEQ, 0, 3},
    {"surrogate_fails_at_its_first_byte", U, 0, "'A' ED A0 80", "41", EILSEQ, 0, 3},
    {"illegal_dropped", U, GENERIC_ILLEGAL_DROP, "'A' E0 80 'B' F0 90 80 'C'", "41 42 43"},
    {"illegal_to_chars", U, to_chars, "'A' E0 80 'B' F0 90 80 'C'", "41 3F 3F 42 3F 43"},
    {"illegal_to_hex_of_exactly_its_bytes", U, GENERIC_ILLEGAL_TO_HEX, "'A' E0 80 'B' F0 90 80 'C'",
     "'AIL--E0IL--80BIL--F0IL--90IL--80C'"},
    {"illegal_is_not_counted", U, GENERIC_ILLEGAL_TO_HEX | GENERIC_NON_ID_TO_HEX, "FF C3 A9",
     "'IL--FFNI--C3NI--A9'", 0, 2},

    // Cut at the end of the input: incomplete, never illegal, whatever the flags.
    {"cut_two_byte_form_after_1", U, 0, "'A' C3", "41", EINVAL, 0, 1},
    {"cut_three_byte_form_after_1", U, 0, "'A' E2", "41", EINVAL, 0, 1},
    {"cut_three_byte_form_after_2", U, 0, "'A' E2 82", "41", EINVAL, 0, 2},
    {"cut_four_byte_form_after_1", U, 0, "'A' F0", "41", EINVAL, 0, 1},
    {"cut_four_byte_form_after_2", U, 0, "'A' F0 9F", "41", EINVAL, 0, 2},
    {"cut_four_byte_form_after_3", U, 0, "'A' F0 9F 98", "41", EINVAL, 0, 3},
    {"cut_after_narrow_second_bytes", U, 0, "E0 A0", "", EINVAL, 0, 2},
    {"cut_top_of_the_range", U, 0, "F4 8F BF", "", EINVAL, 0, 3},
    {"cut_is_not_illegal_with_substitution_flags", U,
     to_chars | GENERIC_ILLEGAL_DROP | GENERIC_ILLEGAL_TO_HEX, "'A' E2 82", "41", EINVAL, 0, 2},
    {"cut_after_an_invalid_second_byte_is_illegal", U, to_chars, "E0 80", "3F 3F"},
    {"cut_after_f4_90_is_illegal", U, to_chars, "F4 90", "3F 3F"},
    {"cut_signature", U, 0, "'A' EF BB", "41", EINVAL, 0, 2},

    // At the end of the text (GENERIC_CUT_ILLEGAL: the caller knows) a cut
    // sequence is one maximal ill-formed subpart, illegal like any other.
    {"cut_at_the_end_of_the_text_to_chars", U, to_chars | GENERIC_CUT_ILLEGAL, "'A' E2 82",
     "41 3F"},
    {"cut_four_byte_form_is_one_question_mark", U, to_chars | GENERIC_CUT_ILLEGAL,
     "EA B0 80 F0 9F 98", "1B 24 29 43 0E 30 21 0F 3F"},
    {"cut_at_the_end_of_the_text_dropped", U, GENERIC_ILLEGAL_DROP | GENERIC_CUT_ILLEGAL,
     "'A' F0 9F", "41"},
    {"cut_at_the_end_of_the_text_as_hex", U, GENERIC_ILLEGAL_TO_HEX | GENERIC_CUT_ILLEGAL,
     "'A' E2 82", "'AIL--E2IL--82'"},
    {"cut_at_the_end_of_the_text_fails", U, GENERIC_CUT_ILLEGAL, "'A' E2 82", "41", EINVAL, 0, 2},
    {"cut_at_the_end_of_the_text_through_the_host", U, to_chars | GENERIC_CUT_ILLEGAL,
     "EA B0 80 E2 82", "1B 24 29 43 0E 30 21 0F 3F", 0, 0, 0, route::host},

    // U+FEFF stands for nothing wherever it is.
    {"signature_anywhere", U, 0, "EF BB BF 'A' EF BB BF 'B' EF BB BF", "41 42"},
    {"signature_alone", U, GENERIC_TO_HEX_MASK, "EF BB BF", ""},
    {"signature_inside_korean_text", U, 0, "EA B0 80 EF BB BF EA B0 81",
     "1B 24 29 43 0E 30 21 30 22 0F"},

    // The noncharacters and the last scalar value are characters ISO-2022-KR lacks.
    {"noncharacter_ffff", U, 0, "EF BF BF", "3F", 0, 3},
    {"noncharacter_fffe_to_hex", U, GENERIC_NON_ID_TO_HEX, "EF BF BE", "'NI--EFNI--BFNI--BE'", 0,
     3},
    {"last_scalar_value", U, 0, "F4 8F BF BF", "3F", 0, 4},

    // U+3400-U+3D2D are CJK Extension A ideographs, which ISO-2022-KR
    // lacks, not Unicode 1.1's Hangul (E3 9C 92 is no 맡).
    {"extension_a_is_lacking", U, 0, "E3 9C 92", "3F", 0, 3},
    {"extension_a_edges", U, 0, "E3 8F BF E3 90 80 E3 B4 AD E3 B4 AE", "3F 3F 3F 3F", 0, 12},
    {"extension_a_as_hex", U, GENERIC_NON_ID_TO_HEX, "EA B0 80 E3 9C 92",
     "1B 24 29 43 0E 30 21 0F 'NI--E3NI--9CNI--92'", 0, 3},

    // GENERIC_NON_ID_FAIL: the call fails at the first character the
    // target lacks, as iconv(3) does, with the input on it.
    {"lacking_fails_strictly", U, GENERIC_NON_ID_FAIL, "'caf' C3 A9 'x'", "'caf'", EILSEQ, 0, 3},
    {"lacking_fails_strictly_beyond_the_bmp", U, GENERIC_NON_ID_FAIL, "EA B0 80 F0 9F 98 80",
     "1B 24 29 43 0E 30 21", EILSEQ, 0, 4},
    {"strict_with_illegal_replaced", U, GENERIC_NON_ID_FAIL | to_chars, "FF C3 A9", "3F", EILSEQ,
     0, 2},
    {"extension_a_fails_strictly", U, GENERIC_NON_ID_FAIL, "'A' E3 9C 92", "41", EILSEQ, 0, 3},

    // Through libicvhost a flush ends the output in the initial shift state
    // also after a failed call, as iconv(3)'s does; the module's own flush
    // then writes no SI.
    {"flush_after_illegal_input_module", U, 0, "EA B0 80 FF", "1B 24 29 43 0E 30 21", EILSEQ, 0,
     1},
    {"flush_after_illegal_input_host", U, 0, "EA B0 80 FF", "1B 24 29 43 0E 30 21 0F", EILSEQ, 0,
     1, route::host},
    {"flush_after_a_cut_end_host", U, 0, "EA B0 80 E2 82", "1B 24 29 43 0E 30 21 0F", EINVAL, 0,
     2, route::host},
    {"strict_through_the_host", U, GENERIC_NON_ID_FAIL, "EA B0 80 C3 A9 'x'",
     "1B 24 29 43 0E 30 21 0F", EILSEQ, 0, 3, route::host},

    // SO, SI and ESC are written raw (as glibc and Python do; read back,
    // they are shifts), after SI when SO is in effect.
    {"shift_and_escape_characters_written_raw", U, 0, "EA B0 80 0E 0F 1B",
     "1B 24 29 43 0E 30 21 0F 0E 0F 1B"},

    // Outside the BMP: one non-identical character of four source bytes.
    {"outside_bmp_flags_0", U, 0, "EA B0 80 F0 9F 98 80 EA B0 80",
     "1B 24 29 43 0E 30 21 0F 3F 0E 30 21 0F", 0, 4},
    {"outside_bmp_non_id_drop", U, GENERIC_NON_ID_DROP, "'A' F0 9F 98 80 'B'", "41 42", 0, 4},
    {"outside_bmp_non_id_to_hex", U, GENERIC_NON_ID_TO_HEX, "F0 9F 98 80",
     "'NI--F0NI--9FNI--98NI--80'", 0, 4},
    {"outside_bmp_illegal_to_chars", U, to_chars, "F0 9F 98 80", "3F", 0, 4},
    {"outside_bmp_illegal_to_hex", U, GENERIC_ILLEGAL_TO_HEX, "F0 9F 98 80", "3F", 0, 4},
    {"outside_bmp_illegal_drop", U, GENERIC_ILLEGAL_DROP, "F0 9F 98 80", "3F", 0, 4},
    {"outside_bmp_twice", U, 0, "F0 90 80 80 F3 A0 80 81", "3F 3F", 0, 8},

    // Hex text in UTF-8 is restored: its codes are the scalar values.
    {"hex_restored", U, GENERIC_ILLEGAL_FROM_HEX, "'IL--C8x'", "C8 78"},

    // Back to UTF-8: the shortest form of every character.
    {"back_shortest_forms", R, 0, "00 7F 1B 24 29 43 0E 22 2E 2C 57 21 21 23 5C 30 21 49 21 0F 41",
     "00 7F C2 A1 D1 91 E3 80 80 EF BF A6 EA B0 80 EF 9C 80 41"},
    {"back_row_c9_syllable", R, 0, "1B 24 29 43 0E 49 7A 0F", "EB A2 94"},
    {"back_no_signature", R, 0, "'A'", "41"},
    {"back_unmapped_code", R, to_chars, "1B 24 29 43 0E 2F 21 0F 41", "3F 41"},
    {"back_unmapped_code_to_hex", R, GENERIC_ILLEGAL_TO_HEX, "1B 24 29 43 0E 2F 21 0F",
     "'IL--1BIL--24IL--29IL--43IL--0EIL--2FIL--21'"},
    {"back_cut_pair", R, 0, "1B 24 29 43 0E 30", "", EINVAL, 0, 6},

    // A byte that breaks a sequence is read again: the illegal sequence is
    // the ESC with what matched of "$)C", or the first byte of a pair.
    {"back_stray_escape_keeps_what_follows", R, to_chars, "'ab' 1B 'def'", "'ab?def'"},
    {"back_stray_escape_keeps_the_line_break", R, to_chars, "'a' 1B 0A 'b'", "61 3F 0A 62"},
    {"back_stray_escape_before_a_designator", R, to_chars, "'a' 1B 1B 24 29 43 0E 30 21 0F",
     "61 3F EA B0 80"},
    {"back_si_breaks_a_pair", R, to_chars, "1B 24 29 43 0E 30 21 42 0F 43 0A",
     "EA B0 80 3F 43 0A"},
    {"back_stray_escape_fails_at_it", R, 0, "'ab' 1B 'def'", "61 62", EILSEQ, 0, 4},
    {"back_broken_designator_as_hex", R, GENERIC_ILLEGAL_TO_HEX, "1B 24 29 'A'",
     "'IL--1BIL--24IL--29A'"},
    {"back_pair_broken_as_hex", R, GENERIC_ILLEGAL_TO_HEX, "1B 24 29 43 0E 30 21 42 0F 43",
     "EA B0 80 'IL--42C'"},
    {"back_broken_escape_dropped", R, GENERIC_ILLEGAL_DROP, "'x' 1B 24 'y'", "'xy'"},
    // One illegal unit per byte in the two-byte state (ICU and the web's
    // decoders give one U+FFFD for the pair).
    {"back_one_question_mark_per_byte", R, to_chars, "1B 24 29 43 0E AF FE 0F 'A'", "3F 3F 41"},
    // A designator while SO is in effect returns the reader to ASCII (glibc,
    // Python and uconv keep SO).
    {"back_designator_returns_to_ascii", R, 0, "1B 24 29 43 0E 30 21 1B 24 29 43 41",
     "EA B0 80 41"},
    // At the end of the text a cut character is illegal input; its hex text
    // holds the designator and SO read with it.
    {"back_cut_pair_at_the_end_of_the_text", R, to_chars | GENERIC_CUT_ILLEGAL,
     "1B 24 29 43 0E 30 21 30", "EA B0 80 3F"},
    {"back_cut_designator_at_the_end_of_the_text", R, to_chars | GENERIC_CUT_ILLEGAL,
     "'A' 1B 24", "41 3F"},
    {"back_cut_pair_at_the_end_as_hex", R, GENERIC_ILLEGAL_TO_HEX | GENERIC_CUT_ILLEGAL,
     "1B 24 29 43 0E 30", "'IL--1BIL--24IL--29IL--43IL--0EIL--30'"},
};
ICV_CONFORMANCE_CASES(utf8_iso2022kr, cases);

}  // namespace
}  // namespace icv::conformance
