// SPDX-License-Identifier: MIT
// The ISO2022-KR@UCS-2BE.so module: converters from ISO-2022-KR to UCS-2
// big-endian. Its conversion calls take the pair compiled directly
// (direct_call.cpp).
#include "engine.hpp"
#include "icv/icv_module.h"

extern "C" ICV_EXPORT void *_icv_open(const void *) {
  return icv::open_converter(&iso2022kr_desc, &ucs2be_desc);
}
