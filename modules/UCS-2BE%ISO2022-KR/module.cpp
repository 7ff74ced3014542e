// SPDX-License-Identifier: MIT
// The UCS-2BE@ISO2022-KR.so module: converters from UCS-2 big-endian to
// ISO-2022-KR. Its conversion calls take the pair compiled directly
// (direct_call.cpp).
#include "engine.hpp"
#include "icv/icv_module.h"

extern "C" ICV_EXPORT void *_icv_open(const void *) {
  return icv::open_converter(&ucs2be_desc, &iso2022kr_desc);
}
