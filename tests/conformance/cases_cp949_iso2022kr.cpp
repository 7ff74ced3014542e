// SPDX-License-Identifier: MIT
// CP949 and ISO-2022-KR, both ways: KS X 1001 as in EUC-KR, the 8822
// syllables of the extension (characters ISO-2022-KR lacks), the cells and
// bytes that are none, and make-up sequences read as their syllables.
#include "conformance.hpp"

namespace icv::conformance {
namespace {

constexpr uint32_t chars = GENERIC_ILLEGAL_TO_CHARS;
constexpr uint32_t hex = GENERIC_ILLEGAL_TO_HEX;
constexpr uint32_t ni_hex = GENERIC_NON_ID_TO_HEX;
constexpr const char *C = "CP949@ISO2022-KR";
constexpr const char *B = "ISO2022-KR@CP949";

// 똠 (U+B620): 8C 63 in the extension; KS X 1001's make-up sequence (the
// filler, then ㄸ, ㅗ and ㅁ) in EUC form and in ISO-2022-KR.
#define DDOM_MAKEUP "A4 D4 A4 A8 A4 C7 A4 B1"
#define DDOM_MAKEUP_ISO "1B 24 29 43 0E 24 54 24 28 24 47 24 31 0F"

const conformance_case cases[] = {
    // KS X 1001 in EUC form, as EUC-KR has it.
    {"ascii_and_syllables", C, 0, "'Hi' 0A B0 A1 B3 AA 41", "'Hi' 0A 1B 24 29 43 0E 30 21 33 2A 0F 41"},
    {"symbols_hanja_user_defined", C, 0, "A1 A1 A2 E6 CA A1 FD FE C9 A1 FE FE",
     "1B 24 29 43 0E 21 21 22 66 4A 21 7D 7E 49 21 7E 7E 0F"},
    {"five_row_c9_syllables_read", C, 0, "C9 FA C9 FE", "1B 24 29 43 0E 49 7A 49 7E 0F"},

    // The extension: syllables ISO-2022-KR lacks, first cell to last.
    {"extension_syllable_is_lacking", C, 0, "41 8C 63 42", "41 3F 42", 0, 2},
    {"first_and_last_cells", C, 0, "81 41 A0 FE A1 41 C6 52", "3F 3F 3F 3F", 0, 8},
    {"trail_bytes_of_ascii_letters", C, ni_hex, "81 5A 81 61",
     "'NI--81NI--5ANI--81NI--61'", 0, 4},
    {"empty_cells_after_the_last", C, chars, "C6 53 C6 A0 41", "3F 3F 41"},
    {"empty_cell_fails_with_both_bytes", C, 0, "41 C6 53", "41", EILSEQ, 0, 2},
    {"a2e8_is_empty_as_in_euckr", C, hex, "A2 E8", "'IL--A2IL--E8'"},

    // A lead byte whose next byte is no cell of it: the lead alone.
    {"lead_then_no_trail", C, chars, "C7 41 81 20 A1 7B 81 FF",
     "3F 41 3F 20 3F 7B 3F 3F"},
    {"lead_then_no_trail_fails", C, 0, "C7 41", "", EILSEQ, 0, 2},
    {"bytes_80_and_ff", C, hex, "80 FF", "'IL--80IL--FF'"},
    {"cut_lead_at_the_end", C, chars, "41 8C", "41", EINVAL, 0, 1},

    // Make-up sequences: eight bytes for the syllable they spell.
    {"makeup_of_a_lacking_syllable", C, 0, DDOM_MAKEUP, "3F", 0, 8},
    {"makeup_of_a_ksx1001_syllable", C, 0, "A4 D4 A4 A1 A4 BF A4 D4 'x'",
     "1B 24 29 43 0E 30 21 0F 78"},
    {"makeup_as_hex_of_its_bytes", C, ni_hex, DDOM_MAKEUP,
     "'NI--A4NI--D4NI--A4NI--A8NI--A4NI--C7NI--A4NI--B1'", 0, 8},
    {"makeup_spelling_nothing_is_jamo", C, 0, "A4 D4 A4 D4 A4 BF A4 D4 41",
     "1B 24 29 43 0E 24 54 24 54 24 3F 24 54 0F 41"},
    {"filler_before_a_syllable", C, 0, "A4 D4 B0 A1", "1B 24 29 43 0E 24 54 30 21 0F"},
    {"makeup_cut_at_the_end", C, 0, "41 A4 D4 A4 A8 A4", "41", EINVAL, 0, 5},

    // The reverse module: the extension for the syllables KS X 1001 lacks.
    {"back_syllables", B, 0, "1B 24 29 43 0E 30 21 0F 41", "B0 A1 41"},
    {"back_row_c9_syllable_in_the_extension", B, 0, "1B 24 29 43 0E 49 7A 0F", "8F 4F"},
    {"back_makeup_is_one_syllable", B, 0, DDOM_MAKEUP_ISO, "8C 63"},
    {"back_makeup_of_a_ksx1001_syllable", B, 0, "0E 24 54 24 21 24 3F 24 54 0F", "B0 A1"},
    {"back_makeup_cut_by_si", B, 0, "0E 24 54 24 28 0F 41", "A4 D4 A4 A8 41"},
    {"back_user_defined", B, 0, "0E 49 21 7E 7E 0F", "C9 A1 FE FE"},
};
ICV_CONFORMANCE_CASES(cp949_iso2022kr, cases);

// The same make-up sequences read from EUC-KR and from ISO-2022-KR into
// Unicode.
const conformance_case makeup_cases[] = {
    {"euckr_makeup_of_a_lacking_syllable", "EUC-KR@ISO2022-KR", 0, DDOM_MAKEUP, "3F", 0, 8},
    {"euckr_makeup_of_a_ksx1001_syllable", "EUC-KR@ISO2022-KR", 0, "A4 D4 A4 B1 A4 BF A4 A1",
     "1B 24 29 43 0E 38 37 0F"},
    {"euckr_makeup_with_a_vowel_for_initial", "EUC-KR@ISO2022-KR", 0,
     "A4 D4 A4 BF A4 BF A4 D4 0A", "1B 24 29 43 0E 24 54 24 3F 24 3F 24 54 0F 0A"},
    {"euckr_makeup_cut", "EUC-KR@ISO2022-KR", chars, "A4 D4 A4 A8 A4 C7", "", EINVAL, 0, 6},
    {"euckr_filler_at_the_end", "EUC-KR@ISO2022-KR", 0, "41 A4 D4", "41", EINVAL, 0, 2},
    // (the designator and SO are read with the syllable: thirteen bytes)
    {"euckr_back_makeup_is_lacking", "ISO2022-KR@EUC-KR", 0, DDOM_MAKEUP_ISO, "3F", 0, 13},
    {"iso_makeup_to_utf8", "ISO2022-KR@UTF-8", 0, DDOM_MAKEUP_ISO, "EB 98 A0"},
    {"iso_makeup_to_utf16", "ISO2022-KR@UTF-16BE", 0, "0E 24 54 24 28 24 47 24 31 24 54 0F",
     "B6 20 31 64"},
    {"iso_makeup_then_ascii", "ISO2022-KR@UTF-8", 0, "0E 30 21 24 54 24 21 24 3F 24 22 0F 'a'",
     "EA B0 80 EA B0 82 61"},
    {"iso_makeup_cut_at_the_end", "ISO2022-KR@UTF-8", 0, "0E 24 54 24 28 24", "", EINVAL, 0, 6},
    {"iso_filler_before_ascii", "ISO2022-KR@UTF-8", 0, "0E 24 54 0F 41", "E3 85 A4 41"},
    // A make-up sequence that a byte breaks is what it spells up to there
    // (the filler and its jamo); the first byte of the broken pair is
    // illegal alone and the byte that broke it is read again.
    {"iso_makeup_broken_by_an_illegal_pair", "ISO2022-KR@UTF-8", GENERIC_ILLEGAL_TO_CHARS,
     "0E 24 54 24 28 24 47 24 80", "E3 85 A4 E3 84 B8 E3 85 97 3F 3F"},
    {"iso_makeup_broken_as_hex", "ISO2022-KR@UTF-8", hex, "0E 24 54 24 28 24 47 24 80",
     "E3 85 A4 E3 84 B8 E3 85 97 'IL--24IL--80'"},
    {"euckr_makeup_broken_by_ascii", "EUC-KR@UTF-8", hex, "A4 D4 A4 A8 A4 C7 A4 41",
     "E3 85 A4 E3 84 B8 E3 85 97 'IL--A4' 'A'"},
    {"cp949_makeup_broken_by_a_line_feed", "CP949@UTF-8", hex, "A4 D4 A4 A8 A4 C7 A4 0A",
     "E3 85 A4 E3 84 B8 E3 85 97 'IL--A4' 0A"},
    // In CP949 A4 41 is a syllable of its own (짞), which ends the sequence.
    {"cp949_makeup_ended_by_an_extension_syllable", "CP949@UTF-8", 0, "A4 D4 A4 A8 A4 C7 A4 41",
     "E3 85 A4 E3 84 B8 E3 85 97 EC A7 9E"},
    // Other pairs: CP949 and EUC-KR read make-up sequences into any
    // target; the extension's syllables are what EUC-KR lacks.
    {"cp949_makeup_to_utf8", "CP949@UTF-8", 0, DDOM_MAKEUP " 8C 63", "EB 98 A0 EB 98 A0"},
    {"euckr_makeup_to_cp949", "EUC-KR@CP949", 0, DDOM_MAKEUP " A4 D4 41", "8C 63 A4 D4 41"},
    {"cp949_extension_to_euckr", "CP949@EUC-KR", 0, "B0 A1 8C 63", "B0 A1 3F", 0, 2},
    {"utf8_to_cp949", "UTF-8@CP949", 0, "EA B0 80 EB 98 A0 'a'", "B0 A1 8C 63 61"},
    {"cp949_to_utf16le", "CP949@UTF-16LE", 0, "81 41 C6 52", "02 AC A3 D7"},
    // U+3400-U+3D2D: CJK Extension A, which CP949 lacks, from today's
    // Unicode; Unicode 1.1's Hangul syllables from UCS-2 text only.
    {"cp949_lacks_extension_a", "UTF-8@CP949", 0, "EA B0 80 E3 9C 92", "B0 A1 3F", 0, 3},
    {"cp949_lacks_extension_a_from_utf32", "UTF-32BE@CP949", 0, "00 00 34 00", "3F", 0, 4},
    {"cp949_twins_from_ucs2", "UCS-2BE@CP949", 0, "34 00 37 12 3D 2D", "B0 A1 B8 C3 C8 FE"},
};
ICV_CONFORMANCE_CASES(makeup, makeup_cases);

}  // namespace
}  // namespace icv::conformance
