// SPDX-License-Identifier: MIT
// A module whose pair runs through the encoding descriptors: its _icv_open
// binds the two descriptors the build names (ICV_MODULE_FROM, ICV_MODULE_TO),
// and every conversion call goes to the engine.
#include "engine.hpp"
#include "icv/icv_module.h"

#if !defined(ICV_MODULE_FROM) || !defined(ICV_MODULE_TO)
#error "ICV_MODULE_FROM and ICV_MODULE_TO must name the module's two encoding descriptors"
#endif

extern "C" const encoding_desc ICV_MODULE_FROM;
extern "C" const encoding_desc ICV_MODULE_TO;

extern "C" ICV_EXPORT void *_icv_open(const void *) {
  return icv::open_converter(&ICV_MODULE_FROM, &ICV_MODULE_TO);
}

extern "C" ICV_EXPORT size_t _icv_iconv(void *cd, const char **inbuf, size_t *inbytesleft,
                                        char **outbuf, size_t *outbytesleft) {
  return _generic_iconv(static_cast<generic_iconv_state *>(cd), inbuf, inbytesleft, outbuf,
                        outbytesleft);
}
