// SPDX-License-Identifier: MIT
// The CP949 encoding descriptor. CP949 has no state: no private block.
#include "CP949.hpp"

#include "icv/icv_module.h"

using namespace icv::cp949;

extern "C" ICV_EXPORT constinit const encoding_desc cp949_desc = icv::with_shared_constants({
    .init_udata = nullptr,
    .save_udata = nullptr,
    .restore_udata = nullptr,
    .read_char = read_cp949_char,
    .read_wchar = nullptr,
    .output_char = output_cp949_char,
    .output_wchar = nullptr,
    .reset_shift_state = nullptr,
    .inc_to_ucs4 = cp949_inc_to_ucs4,
    .ucs4_to_inc = ucs4_to_cp949_inc,
});
