// The EUC-KR encoding descriptor. EUC-KR has no state: no private block.
#include "EUC-KR.hpp"

#include "icv/icv_module.h"

using namespace icv::euckr;

extern "C" ICV_EXPORT const encoding_desc euckr_desc = {
    .non_id_chars = icv::GENERIC_UCS4_NON_ID_CHARS,
    .non_id_chars_len = sizeof icv::GENERIC_UCS4_NON_ID_CHARS,
    .non_id_replace_prefix = icv::GENERIC_NON_ID_UCS4_REPLACE_PREFIX,
    .non_id_replace_prefix_len = sizeof icv::GENERIC_NON_ID_UCS4_REPLACE_PREFIX,
    .illegal_replace_prefix = icv::GENERIC_ILLEGAL_UCS4_REPLACE_PREFIX,
    .illegal_replace_prefix_len = sizeof icv::GENERIC_ILLEGAL_UCS4_REPLACE_PREFIX,
    .hex_to_int = icv::ascii_hex_to_int,
    .init_udata = nullptr,
    .save_udata = nullptr,
    .restore_udata = nullptr,
    .read_char = read_euckr_char,
    .read_wchar = nullptr,
    .output_char = output_euckr_char,
    .output_wchar = nullptr,
    .reset_shift_state = nullptr,
    .inc_to_ucs4 = euckr_inc_to_ucs4,
    .ucs4_to_inc = ucs4_to_euckr_inc,
};
