// SPDX-License-Identifier: MIT
// The block run of the pairs without a run loop of their own, compiled
// once into the shared core for every kernel.
#include "block_run.hpp"

namespace icv::engine::block_run {

size_t core_call(kernel_variant v, generic_iconv_state *st, const char **inbuf,
                 size_t *inbytesleft, char **outbuf, size_t *outbytesleft) {
  return call<stage_sizes>(v, st, inbuf, inbytesleft, outbuf, outbytesleft);
}

}  // namespace icv::engine::block_run
