// SPDX-License-Identifier: MIT
// The conversion call of a module built from direct_module.cpp with the
// kernel named, for tests that run every kernel the machine has (the
// module's static twin gives it to them; the module file does not export
// it). ICV_PAIR_CALL names it, <from>_to_<to>_call after the registry's
// keys of the two encodings, so that the calls of several twins do not
// clash in one program.
#pragma once

#include <cstddef>

#include "icv/generic_iconv.h"
#include "kernel_variant.hpp"

#ifndef ICV_PAIR_CALL
#error "ICV_PAIR_CALL must name the module's conversion call"
#endif

namespace icv::engine {

// _icv_iconv with the run loop's kernel `k`, whose variant must be
// available (kernel_available); with tiny stages in a static twin built
// with them (ICV_TINY_STAGE_KERNELS). A converter of another pair takes the
// descriptors.
size_t ICV_PAIR_CALL(kernel_choice k, generic_iconv_state *st, const char **inbuf,
                     size_t *inbytesleft, char **outbuf, size_t *outbytesleft);

}  // namespace icv::engine
