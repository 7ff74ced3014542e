// The module's conversion call: a converter of this module's pair takes the
// direct path; one bound to other descriptors (a caller's own state record)
// the descriptors'.
#include "direct_pair.hpp"
#include "icv/icv_module.h"

extern "C" ICV_EXPORT size_t _icv_iconv(void *cd, const char **inbuf, size_t *inbytesleft,
                                        char **outbuf, size_t *outbytesleft) {
  auto *st = static_cast<generic_iconv_state *>(cd);
  if (st != nullptr && icv::engine::is_ucs2be_to_iso2022kr(st))
    return icv::engine::conversion<icv::engine::ucs2be_to_iso2022kr_codecs>::call(
        st, inbuf, inbytesleft, outbuf, outbytesleft);
  return _generic_iconv(st, inbuf, inbytesleft, outbuf, outbytesleft);
}
