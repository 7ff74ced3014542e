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
};
ICV_CONFORMANCE_CASES(ucs2be_iso2022kr, cases);

}  // namespace
}  // namespace icv::conformance
