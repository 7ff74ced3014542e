// SPDX-License-Identifier: MIT
// The conversion call of a module without a run loop of its own: the
// engine's path through the descriptors with the core's block run
// (block_run.hpp), defined once in libicvcore.
#pragma once

#include <cstddef>

#include "icv/generic_iconv.h"
#include "kernel_variant.hpp"

namespace icv::engine::block_run {

// _generic_iconv with the block run of kernel `v` (one this machine runs)
// where both ends of the converter's pair have one.
size_t core_call(kernel_variant v, generic_iconv_state *st, const char **inbuf,
                 size_t *inbytesleft, char **outbuf, size_t *outbytesleft);

}  // namespace icv::engine::block_run
