// SPDX-License-Identifier: MIT
// The module's conversion call with the kernel named, for tests that run
// every kernel the machine has (the module's static twin exports it to
// them; the module file does not).
#pragma once

#include <cstddef>

#include "icv/generic_iconv.h"
#include "kernel_variant.hpp"

namespace icv::engine {

// _icv_iconv with the run loop's kernel `k`, whose variant must be
// available (kernel_available); with tiny stages in a static twin built
// with them (ICV_TINY_STAGE_KERNELS). A converter of another pair takes the
// descriptors.
size_t ucs2be_to_iso2022kr_call(kernel_choice k, generic_iconv_state *st, const char **inbuf,
                                size_t *inbytesleft, char **outbuf, size_t *outbytesleft);

}  // namespace icv::engine
