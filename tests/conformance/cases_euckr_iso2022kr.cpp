// SPDX-License-Identifier: MIT
// EUC-KR and ISO-2022-KR, both ways.
#include "conformance.hpp"

namespace icv::conformance {
namespace {

constexpr uint32_t chars = GENERIC_ILLEGAL_TO_CHARS;
constexpr uint32_t hex = GENERIC_ILLEGAL_TO_HEX;

const conformance_case cases[] = {
    // Characters
    {"ascii_and_controls", "EUC-KR@ISO2022-KR", 0, "'Hi' 00 09 7F 0A", "'Hi' 00 09 7F 0A"},
    {"syllables_then_ascii", "EUC-KR@ISO2022-KR", 0, "B0 A1 B3 AA 41 C8 FE",
     "1B 24 29 43 0E 30 21 33 2A 0F 41 0E 48 7E 0F"},
    {"symbols_and_hanja", "EUC-KR@ISO2022-KR", 0, "A1 A1 A2 E6 A2 E7 A4 D4 CA A1 FD FE",
     "1B 24 29 43 0E 21 21 22 66 22 67 24 54 4A 21 7D 7E 0F"},
    {"user_defined_rows", "EUC-KR@ISO2022-KR", 0, "C9 A1 C9 F9 FE A1 FE FE",
     "1B 24 29 43 0E 49 21 49 79 7E 21 7E 7E 0F"},
    {"five_row_c9_syllables", "EUC-KR@ISO2022-KR", 0, "C9 FA C9 FB C9 FC C9 FD C9 FE",
     "1B 24 29 43 0E 49 7A 49 7B 49 7C 49 7D 49 7E 0F"},

    // An empty cell of a well-formed pair: one illegal character of two bytes.
    {"a2e8_fails", "EUC-KR@ISO2022-KR", 0, "41 A2 E8 42", "41", EILSEQ, 0, 3},
    {"a2e8_one_question_mark", "EUC-KR@ISO2022-KR", chars, "41 A2 E8 42", "41 3F 42"},
    {"a2e8_hex_of_both_bytes", "EUC-KR@ISO2022-KR", hex, "A2 E8", "'IL--A2IL--E8'"},
    {"empty_cell_in_hangul_rows", "EUC-KR@ISO2022-KR", hex, "A4 FF A5 AB",
     "'IL--A4IL--FF' 'IL--A5IL--AB'"},
    {"empty_cell_dropped", "EUC-KR@ISO2022-KR", GENERIC_ILLEGAL_DROP, "A2 E8 B0 A1",
     "1B 24 29 43 0E 30 21 0F"},

    // Bytes that begin no character: each is illegal alone.
    {"stray_bytes_fail", "EUC-KR@ISO2022-KR", 0, "41 80 42", "41", EILSEQ, 0, 2},
    {"stray_bytes_one_each", "EUC-KR@ISO2022-KR", chars, "80 41 A0 41 FF 41 80 A0 FF",
     "3F 41 3F 41 3F 41 3F 3F 3F"},
    {"stray_bytes_hex", "EUC-KR@ISO2022-KR", hex, "80 A0 FF", "'IL--80IL--A0IL--FF'"},

    // A first byte without a second: the first alone is illegal, and what
    // follows is read again.
    {"first_byte_then_ascii_fails", "EUC-KR@ISO2022-KR", 0, "A1 41", "", EILSEQ, 0, 2},
    {"first_byte_then_ascii", "EUC-KR@ISO2022-KR", hex, "A1 41", "'IL--A1' 'A'"},
    {"first_byte_then_stray", "EUC-KR@ISO2022-KR", chars, "A1 80 A1 A0 A1 FF", "3F 3F 3F 3F 3F 3F"},
    {"first_byte_then_character", "EUC-KR@ISO2022-KR", chars, "B0 FF B0 A1 C9 0A",
     "3F 3F 1B 24 29 43 0E 30 21 0F 3F 0A"},
    // One illegal unit per byte (ICU and the web's decoders give one U+FFFD
    // for B0 FF).
    {"first_byte_then_ff_is_two_units", "EUC-KR@ISO2022-KR", hex, "B0 FF",
     "'IL--B0IL--FF'"},
    {"trail_byte_that_cannot_continue_keeps_the_line_break", "EUC-KR@ISO2022-KR", chars,
     "B0 A1 B0 0A B0 A1", "1B 24 29 43 0E 30 21 0F 3F 0A 0E 30 21 0F"},

    // A first byte at the end of the input is a character cut off.
    {"cut_at_the_end", "EUC-KR@ISO2022-KR", 0, "41 B0", "41", EINVAL, 0, 1},
    {"cut_at_the_end_is_not_illegal", "EUC-KR@ISO2022-KR", chars | hex, "B0 A1 FE",
     "1B 24 29 43 0E 30 21", EINVAL, 0, 1},
    // ... unless the caller says the input ends the text.
    {"cut_at_the_end_of_the_text", "EUC-KR@ISO2022-KR", chars | GENERIC_CUT_ILLEGAL, "B0 A1 FE",
     "1B 24 29 43 0E 30 21 0F 3F"},
    {"cut_at_the_end_of_the_text_as_hex", "EUC-KR@ISO2022-KR", hex | GENERIC_CUT_ILLEGAL,
     "41 B0", "'AIL--B0'"},
    {"flush_after_a_cut_end_host", "EUC-KR@ISO2022-KR", 0, "B0 A1 FE", "1B 24 29 43 0E 30 21 0F",
     EINVAL, 0, 1, route::host},

    // The reverse module
    {"back_ascii_and_syllables", "ISO2022-KR@EUC-KR", 0, "1B 24 29 43 0E 30 21 33 2A 0F 41 0A",
     "B0 A1 B3 AA 41 0A"},
    {"back_user_defined_and_five", "ISO2022-KR@EUC-KR", 0, "1B 24 29 43 0E 49 21 7E 7E 49 7A 0F",
     "C9 A1 FE FE C9 FA"},
    {"back_a2e8_is_illegal", "ISO2022-KR@EUC-KR", chars, "1B 24 29 43 0E 22 68 30 21 0F",
     "3F B0 A1"},
    {"back_illegal_hex_is_ascii", "ISO2022-KR@EUC-KR", hex, "0E 80", "'IL--0EIL--80'"},
    // A byte that breaks a sequence is read again.
    {"back_stray_escape_keeps_what_follows", "ISO2022-KR@EUC-KR", chars, "'ab' 1B 'def'",
     "'ab?def'"},
    {"back_si_breaks_a_pair", "ISO2022-KR@EUC-KR", chars, "1B 24 29 43 0E 30 21 42 0F 43 0A",
     "B0 A1 3F 43 0A"},
    {"back_flush_after_illegal_input_host", "ISO2022-KR@EUC-KR", 0, "1B 24 29 43 0E 30 21 80",
     "B0 A1", EILSEQ, 0, 1, route::host},
    // Hex text that EUC-KR@ISO2022-KR wrote for an empty cell comes back as its bytes.
    {"back_hex_restored", "ISO2022-KR@EUC-KR", GENERIC_ILLEGAL_FROM_HEX, "'IL--A2IL--E8' 41",
     "A2 E8 41"},
};
ICV_CONFORMANCE_CASES(euckr_iso2022kr, cases);

}  // namespace
}  // namespace icv::conformance
