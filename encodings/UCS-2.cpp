// SPDX-License-Identifier: MIT
// The UCS-2BE encoding descriptor.
#include "UCS-2.hpp"

#include "icv/icv_module.h"

using namespace icv::ucs2;

// Exposes the inline UCS-2 codec as a constant-initialized function table; init_udata must succeed
// first because reading and writing both dereference its block, whose byte order, once set, needs
// no snapshot or reset.
extern "C" ICV_EXPORT constinit const encoding_desc ucs2be_desc = icv::with_shared_constants({
    .init_udata = init_unicode_udata,
    .save_udata = nullptr,
    .restore_udata = nullptr,
    .read_char = read_ucs2_char,
    .read_wchar = nullptr,
    .output_char = output_ucs2_char,
    .output_wchar = nullptr,
    .reset_shift_state = nullptr,
    .inc_to_ucs4 = ucs2_inc_to_ucs4,
    .ucs4_to_inc = ucs4_to_ucs2_inc,
});
