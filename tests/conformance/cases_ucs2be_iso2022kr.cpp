// SPDX-License-Identifier: MIT
// UCS-2BE and ISO-2022-KR, both ways.
#include "conformance.hpp"

namespace icv::conformance {
namespace {

const conformance_case cases[] = {
    {"ascii", "UCS-2BE@ISO2022-KR", 0, "00 41 00 0A", "41 0A"},
    {"designator_once_then_shifts", "UCS-2BE@ISO2022-KR", 0, "AC 00 00 41 B0 98",
     "1B 24 29 43 0E 30 21 0F 41 0E 33 2A 0F"},
    {"byte_order_mark_anywhere", "UCS-2BE@ISO2022-KR", 0, "FE FF 00 41 FE FF", "41"},
    {"lacking_is_question_mark", "UCS-2BE@ISO2022-KR", 0, "00 E9", "3F", 0, 2},
    {"unpaired_surrogate", "UCS-2BE@ISO2022-KR", 0, "00 41 D8 00", "41", EILSEQ, 0, 2},
    {"odd_final_byte", "UCS-2BE@ISO2022-KR", 0, "00 41 00", "41", EINVAL, 0, 1},
    {"back_from_iso2022kr", "ISO2022-KR@UCS-2BE", 0, "1B 24 29 43 0E 30 21 0F 41", "AC 00 00 41"},
    {"iso2022kr_bad_code", "ISO2022-KR@UCS-2BE", GENERIC_ILLEGAL_TO_HEX, "0E 80",
     "00 49 00 4C 00 2D 00 2D 00 30 00 45 00 49 00 4C 00 2D 00 2D 00 38 00 30"},

    // UCS-2 text keeps Unicode 1.1's places of the syllables: U+3712 is 맡.
    {"twins_are_syllables", "UCS-2BE@ISO2022-KR", 0, "34 00 37 12 3D 2D",
     "1B 24 29 43 0E 30 21 38 43 48 7E 0F"},
    {"twins_in_a_run_of_syllables", "UCS-2BE@ISO2022-KR", 0, "AC 00 34 00 AC 01 34 01 00 41",
     "1B 24 29 43 0E 30 21 30 21 30 22 30 22 0F 41"},
    // U+FFFE and U+FFFF stay illegal in UCS-2.
    {"fffe_is_illegal", "UCS-2BE@ISO2022-KR", 0, "00 41 FF FE", "41", EILSEQ, 0, 2},

    // GENERIC_NON_ID_FAIL: the call fails at the first character the
    // target lacks, as iconv(3) does.
    {"lacking_fails_strictly", "UCS-2BE@ISO2022-KR", GENERIC_NON_ID_FAIL, "00 41 00 E9 00 42",
     "41", EILSEQ, 0, 4},
    {"strict_after_korean_text_host", "UCS-2BE@ISO2022-KR", GENERIC_NON_ID_FAIL, "AC 00 00 E9",
     "1B 24 29 43 0E 30 21 0F", EILSEQ, 0, 2, route::host},
    // Through libicvhost the flush after a failed call writes the SI.
    {"flush_after_illegal_input_module", "UCS-2BE@ISO2022-KR", 0, "AC 00 D8 00",
     "1B 24 29 43 0E 30 21", EILSEQ, 0, 2},
    {"flush_after_illegal_input_host", "UCS-2BE@ISO2022-KR", 0, "AC 00 D8 00",
     "1B 24 29 43 0E 30 21 0F", EILSEQ, 0, 2, route::host},
    // An odd final byte at the end of the text follows the illegal-input policy.
    {"odd_final_byte_at_the_end_of_the_text", "UCS-2BE@ISO2022-KR",
     GENERIC_ILLEGAL_TO_CHARS | GENERIC_CUT_ILLEGAL, "AC 00 00", "1B 24 29 43 0E 30 21 0F 3F"},

    // The reverse module reads a byte that breaks a sequence again.
    {"back_stray_escape_keeps_what_follows", "ISO2022-KR@UCS-2BE", GENERIC_ILLEGAL_TO_CHARS,
     "'ab' 1B 'def'", "00 61 00 62 00 3F 00 64 00 65 00 66"},
    {"back_si_breaks_a_pair", "ISO2022-KR@UCS-2BE", GENERIC_ILLEGAL_TO_CHARS,
     "1B 24 29 43 0E 30 21 42 0F 43 0A", "AC 00 00 3F 00 43 00 0A"},
    {"back_stray_escape_before_a_designator", "ISO2022-KR@UCS-2BE", GENERIC_ILLEGAL_TO_CHARS,
     "'a' 1B 1B 24 29 43 0E 30 21 0F", "00 61 00 3F AC 00"},
    {"back_broken_designator_as_hex", "ISO2022-KR@UCS-2BE", GENERIC_ILLEGAL_TO_HEX, "1B 24 'A'",
     "00 49 00 4C 00 2D 00 2D 00 31 00 42 00 49 00 4C 00 2D 00 2D 00 32 00 34 00 41"},
    {"back_cut_pair_at_the_end_of_the_text", "ISO2022-KR@UCS-2BE",
     GENERIC_ILLEGAL_DROP | GENERIC_CUT_ILLEGAL, "1B 24 29 43 0E 30 21 30", "AC 00"},
};
ICV_CONFORMANCE_CASES(ucs2be_iso2022kr, cases);

}  // namespace
}  // namespace icv::conformance
