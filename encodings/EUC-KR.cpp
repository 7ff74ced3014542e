// SPDX-License-Identifier: MIT
// The EUC-KR encoding descriptor. EUC-KR has no state: no private block.
#include "EUC-KR.hpp"

#include "icv/icv_module.h"

using namespace icv::euckr;

extern "C" ICV_EXPORT constinit const encoding_desc euckr_desc = icv::with_shared_constants({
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
});
