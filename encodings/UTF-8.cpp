// SPDX-License-Identifier: MIT
// The UTF-8 encoding descriptor. UTF-8 keeps no private state.
#include "UTF-8.hpp"

#include "icv/icv_module.h"

using namespace icv::utf8;

extern "C" ICV_EXPORT constinit const encoding_desc utf8_desc = icv::with_shared_constants({
    .init_udata = nullptr,
    .save_udata = nullptr,
    .restore_udata = nullptr,
    .read_char = read_utf8_char,
    .read_wchar = nullptr,
    .output_char = output_utf8_char,
    .output_wchar = nullptr,
    .reset_shift_state = nullptr,
    .inc_to_ucs4 = utf8_inc_to_ucs4,
    .ucs4_to_inc = ucs4_to_utf8_inc,
});
