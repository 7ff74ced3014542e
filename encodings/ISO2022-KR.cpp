// SPDX-License-Identifier: MIT
// The ISO-2022-KR encoding descriptor.
#include "ISO2022-KR.hpp"

#include "icv/icv_module.h"

using namespace icv::iso2022kr;

extern "C" ICV_EXPORT constinit const encoding_desc iso2022kr_desc = icv::with_shared_constants({
    .init_udata = init_iso2022kr_udata,
    .save_udata = save_iso2022kr_udata,
    .restore_udata = restore_iso2022kr_udata,
    .read_char = read_iso2022kr_char,
    .read_wchar = nullptr,
    .output_char = output_iso2022kr_char,
    .output_wchar = nullptr,
    .reset_shift_state = reset_iso2022kr_shift_state,
    .inc_to_ucs4 = iso2022kr_inc_to_ucs4,
    .ucs4_to_inc = ucs4_to_iso2022kr_inc,
});
