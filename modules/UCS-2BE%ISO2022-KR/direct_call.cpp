// SPDX-License-Identifier: MIT
// The module's conversion call: a converter of this module's pair takes the
// direct path, with the widest kernel the machine runs; one bound to other
// descriptors (a caller's own state record) the descriptors'.
#include "direct_call.hpp"

#include "direct_pair.hpp"
#include "icv/icv_module.h"

namespace icv::engine {

size_t ucs2be_to_iso2022kr_call(kernel_choice k, generic_iconv_state *st, const char **inbuf,
                                size_t *inbytesleft, char **outbuf, size_t *outbytesleft) {
  return direct_pair_call<ucs2be_to_iso2022kr_codecs>(&ucs2be_desc, &iso2022kr_desc, k, st, inbuf,
                                                      inbytesleft, outbuf, outbytesleft);
}

}  // namespace icv::engine

extern "C" ICV_EXPORT size_t _icv_iconv(void *cd, const char **inbuf, size_t *inbytesleft,
                                        char **outbuf, size_t *outbytesleft) {
  return icv::engine::ucs2be_to_iso2022kr_call(icv::engine::best_kernel(),
                                               static_cast<generic_iconv_state *>(cd), inbuf,
                                               inbytesleft, outbuf, outbytesleft);
}
