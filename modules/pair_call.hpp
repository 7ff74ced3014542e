// SPDX-License-Identifier: MIT
// The conversion call of a module with the kernel named, for tests and
// benchmarks that run every kernel the machine has (the module's static
// twin gives it to them; the module file does not export it).
#pragma once

#include <cstddef>

#include "icv/generic_iconv.h"
#include "kernel_variant.hpp"

namespace icv::engine {

// _icv_iconv of the module From@To with the run loop's kernel `k`, whose
// variant must be available (kernel_available); with tiny stages in a
// static twin built with them (ICV_TINY_STAGE_KERNELS). A converter of
// another pair takes the descriptors. Each module instantiates it for its
// own pair.
template <const encoding_desc *From, const encoding_desc *To>
size_t pair_call(kernel_choice k, generic_iconv_state *st, const char **inbuf, size_t *inbytesleft,
                 char **outbuf, size_t *outbytesleft);

}  // namespace icv::engine
