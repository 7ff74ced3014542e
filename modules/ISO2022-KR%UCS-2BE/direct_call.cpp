// SPDX-License-Identifier: MIT
// The module's conversion call: a converter of this module's pair takes the
// direct path, with the widest kernel the machine runs; one bound to other
// descriptors (a caller's own state record) the descriptors'.
#include "direct_call.hpp"

#include "direct_pair.hpp"
#include "icv/icv_module.h"

namespace icv::engine {

size_t iso2022kr_to_ucs2be_call(kernel_choice k, generic_iconv_state *st, const char **inbuf,
                                size_t *inbytesleft, char **outbuf, size_t *outbytesleft) {
  return direct_pair_call<iso2022kr_to_ucs2be_codecs>(&iso2022kr_desc, &ucs2be_desc, k, st, inbuf,
                                                      inbytesleft, outbuf, outbytesleft);
}

}  // namespace icv::engine

extern "C" ICV_EXPORT size_t _icv_iconv(void *cd, const char **inbuf, size_t *inbytesleft,
                                        char **outbuf, size_t *outbytesleft) {
  return icv::engine::iso2022kr_to_ucs2be_call(icv::engine::best_kernel(),
                                               static_cast<generic_iconv_state *>(cd), inbuf,
                                               inbytesleft, outbuf, outbytesleft);
}
