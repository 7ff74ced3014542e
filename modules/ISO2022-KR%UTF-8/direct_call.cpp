// SPDX-License-Identifier: MIT
// The module's conversion call: the pair ISO2022-KR -> UTF-8 compiled
// directly (direct_pair_template.hpp) with its run loop, with the widest kernel the machine
// runs; a converter bound to other descriptors takes the descriptors' path.
#include "direct_call.hpp"

#include "ISO2022-KR.hpp"
#include "UTF-8.hpp"
#include "direct_pair_template.hpp"
#include "from_iso2022kr_run.hpp"
#include "icv/icv_module.h"

extern "C" const encoding_desc utf8_desc;

namespace icv::engine {
namespace {

template <kernel_variant V>
using codecs =
    direct_codecs_with_run<iso2022kr::codec, utf8::codec,
                           from_iso2022kr::run_of<from_iso2022kr::utf8_target>::template with, V>;

}  // namespace

size_t iso2022kr_to_utf8_call(kernel_variant v, generic_iconv_state *st, const char **inbuf,
                              size_t *inbytesleft, char **outbuf, size_t *outbytesleft) {
  return direct_pair_call<codecs>(&iso2022kr_desc, &utf8_desc, v, st, inbuf, inbytesleft, outbuf,
                                  outbytesleft);
}

}  // namespace icv::engine

extern "C" ICV_EXPORT size_t _icv_iconv(void *cd, const char **inbuf, size_t *inbytesleft,
                                        char **outbuf, size_t *outbytesleft) {
  return icv::engine::iso2022kr_to_utf8_call(icv::engine::best_kernel(),
                                             static_cast<generic_iconv_state *>(cd), inbuf,
                                             inbytesleft, outbuf, outbytesleft);
}
