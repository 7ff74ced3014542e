// SPDX-License-Identifier: MIT
// Conjoining jamo (as macOS writes Hangul) into ISO-2022-KR: a leading
// consonant, a vowel and an optional trailing consonant are the syllable
// they spell; anything else goes as it would without composition.
#include "conformance.hpp"

namespace icv::conformance {
namespace {

constexpr const char *U = "UTF-8@ISO2022-KR";
constexpr uint32_t ni_hex = GENERIC_NON_ID_TO_HEX;

// ᄀ ᅡ ᆨ (U+1100 U+1161 U+11A8) and ᄄ ᅩ ᆷ (똠, which KS X 1001 lacks) in UTF-8.
#define L_G "E1 84 80"
#define V_A "E1 85 A1"
#define T_G "E1 86 A8"
#define DDOM_JAMO "E1 84 84 E1 85 A9 E1 86 B7"

const conformance_case cases[] = {
    {"consonant_and_vowel", U, 0, L_G " " V_A, "1B 24 29 43 0E 30 21 0F"},
    {"with_a_trailing_consonant", U, 0, L_G " " V_A " " T_G " 'x'", "1B 24 29 43 0E 30 22 0F 78"},
    {"two_syllables_and_a_word", U, 0, L_G " " V_A " " L_G " " V_A " " T_G " ' ok'",
     "1B 24 29 43 0E 30 21 30 22 0F 20 6F 6B"},
    {"syllable_the_target_lacks", U, 0, "'a' " DDOM_JAMO " 'b'", "61 3F 62", 0, 9},
    {"lacking_syllable_as_hex_of_its_run", U, ni_hex, DDOM_JAMO,
     "'NI--E1NI--84NI--84NI--E1NI--85NI--A9NI--E1NI--86NI--B7'", 0, 9},
    {"lacking_syllable_dropped", U, GENERIC_NON_ID_DROP, "'a' " DDOM_JAMO, "61", 0, 9},
    // What spells no syllable: each jamo as today.
    {"consonant_alone", U, 0, L_G " 'A'", "3F 41", 0, 3},
    {"consonant_at_the_end", U, 0, "'A' " L_G, "41 3F", 0, 3},
    {"two_consonants_then_a_vowel", U, 0, L_G " " L_G " " V_A, "3F 1B 24 29 43 0E 30 21 0F", 0, 3},
    {"vowel_alone", U, 0, V_A " " T_G, "3F 3F", 0, 6},
    {"old_trailing_consonant_is_not_taken", U, 0, L_G " " V_A " E1 87 83",
     "1B 24 29 43 0E 30 21 0F 3F", 0, 3},
    {"precomposed_syllable_and_a_trailing_consonant", U, 0, "EA B0 80 " T_G,
     "1B 24 29 43 0E 30 21 0F 3F", 0, 3},
    {"illegal_byte_ends_a_run", U, GENERIC_ILLEGAL_TO_CHARS, L_G " FF " V_A, "3F 3F 3F", 0, 6},
    // A run cut by the end of the input waits for the rest: the call ends at
    // a cut character, the flush writes what the run spells (and, after a
    // failed call, no SI).
    {"vowel_cut_at_the_end", U, 0, L_G " E1 85", "3F", EINVAL, 0, 2},
    {"cut_after_a_vowel", U, 0, L_G " " V_A " E1 86", "1B 24 29 43 0E 30 21", EINVAL, 0, 2},
    // The other Unicode sources.
    {"utf16be_jamo", "UTF-16BE@ISO2022-KR", 0, "11 00 11 61 11 A8", "1B 24 29 43 0E 30 22 0F"},
    {"utf16le_jamo", "UTF-16LE@ISO2022-KR", 0, "00 11 61 11", "1B 24 29 43 0E 30 21 0F"},
    {"utf16_mark_breaks_a_run", "UTF-16BE@ISO2022-KR", 0, "11 00 FE FF 11 61", "3F 3F", 0, 4},
    {"ucs2be_jamo", "UCS-2BE@ISO2022-KR", 0, "11 00 11 61 00 41", "1B 24 29 43 0E 30 21 0F 41"},
    // Where "?" is the rule, the UCS-2BE run writes it for what ISO-2022-KR
    // lacks itself, but for a leading jamo (in a run of 16 units and more too).
    {"ucs2be_jamo_in_a_long_run", "UCS-2BE@ISO2022-KR", 0,
     "00 41 00 41 00 41 00 41 00 41 00 41 00 41 00 41 00 41 00 41 00 41 00 41 00 41 00 41 "
     "00 E9 11 00 11 61 00 41 00 41 00 41 00 41 00 41 00 41 00 41 00 41 00 41 00 41 00 41",
     "'AAAAAAAAAAAAAA?' 1B 24 29 43 0E 30 21 0F 'AAAAAAAAAAA'", 0, 2},
    {"utf32_jamo", "UTF-32@ISO2022-KR", 0, "00 00 11 04 00 00 11 69 00 00 11 B7", "3F", 0, 12},
    {"euckr_lacks_them_too", "UTF-8@ISO2022-KR", 0, L_G " " V_A " " L_G, "1B 24 29 43 0E 30 21 0F 3F",
     0, 3},
};
ICV_CONFORMANCE_CASES(jamo_iso2022kr, cases);

// Between other pairs: every KS X 1001 target composes (CP949 has every
// syllable), a Unicode target keeps the jamo.
const conformance_case other_pairs[] = {
    {"to_cp949_every_syllable", "UTF-8@CP949", 0, L_G " " V_A " " DDOM_JAMO, "B0 A1 8C 63"},
    {"to_euckr", "UTF-16BE@EUC-KR", 0, "11 00 11 61 11 A8 11 04 11 69 11 B7", "B0 A2 3F", 0, 6},
    {"utf16_keeps_them", "UTF-8@UTF-16BE", 0, L_G " " V_A " " T_G, "11 00 11 61 11 A8"},
    {"utf32_keeps_them", "UTF-16LE@UTF-32BE", 0, "00 11 61 11",
     "00 00 11 00 00 00 11 61"},
    {"utf8_keeps_them", "UTF-32@UTF-8", 0, "00 00 11 04 00 00 11 69 00 00 11 B7", DDOM_JAMO},
};
ICV_CONFORMANCE_CASES(jamo_other_pairs, other_pairs);

}  // namespace
}  // namespace icv::conformance
