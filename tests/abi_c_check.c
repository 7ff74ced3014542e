/* SPDX-License-Identifier: MIT */
/* The public headers compile as C, and their layouts are what C sees. */
#include <stddef.h>

#include "icv/generic_iconv.h"
#include "icv/icv_module.h"

_Static_assert(offsetof(generic_iconv_state, _errno) == 0, "_errno first");
_Static_assert(sizeof(((generic_iconv_state *)0)->illegal_bytes) == 24, "24 raw bytes");
_Static_assert(sizeof(((generic_iconv_state *)0)->hex_restore_buf) == 6 * 4, "6 codes");
_Static_assert(sizeof(((generic_iconv_state *)0)->compose_buf) == 4 * 4, "4 codes");
_Static_assert(GENERIC_DROP_MASK == 0x900 && GENERIC_TO_HEX_MASK == 0x1200 &&
                   GENERIC_FROM_HEX_MASK == 0x2400,
               "masks");

/* Offsets as C computes them, compared with the C++ view by the test. */
size_t icv_c_state_offsets[] = {
#include "abi_layout.inc"
};
size_t icv_c_state_offsets_count = sizeof icv_c_state_offsets / sizeof icv_c_state_offsets[0];
