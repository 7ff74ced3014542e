// SPDX-License-Identifier: MIT
// The module's conversion call: the pair UTF-16 -> ISO2022-KR compiled
// directly (direct_pair_template.hpp) with its run loop, with the widest kernel the machine
// runs; a converter bound to other descriptors takes the descriptors' path.
#include "direct_call.hpp"

#include "ISO2022-KR.hpp"
#include "UTF-16.hpp"
#include "direct_pair_template.hpp"
#include "to_iso2022kr_run.hpp"
#include "icv/icv_module.h"

extern "C" const encoding_desc utf16_desc;

namespace icv::engine {
namespace {

template <kernel_variant V>
using codecs = direct_codecs_with_run<utf16::codec<utf16::form::detected>, iso2022kr::codec,
                                      to_iso2022kr::utf16_detected_run, V>;

}  // namespace

size_t utf16_to_iso2022kr_call(kernel_variant v, generic_iconv_state *st, const char **inbuf,
                               size_t *inbytesleft, char **outbuf, size_t *outbytesleft) {
  return direct_pair_call<codecs>(&utf16_desc, &iso2022kr_desc, v, st, inbuf, inbytesleft, outbuf,
                                  outbytesleft);
}

}  // namespace icv::engine

extern "C" ICV_EXPORT size_t _icv_iconv(void *cd, const char **inbuf, size_t *inbytesleft,
                                        char **outbuf, size_t *outbytesleft) {
  return icv::engine::utf16_to_iso2022kr_call(icv::engine::best_kernel(),
                                              static_cast<generic_iconv_state *>(cd), inbuf,
                                              inbytesleft, outbuf, outbytesleft);
}
