// SPDX-License-Identifier: MIT
// The UTF-8@ISO2022-KR.so module: converters from UTF-8 to ISO2022-KR. Its
// conversion calls take the pair compiled directly (direct_call.cpp).
#include "engine.hpp"
#include "icv/icv_module.h"

extern "C" const encoding_desc utf8_desc;

extern "C" ICV_EXPORT void *_icv_open(const void *) {
  return icv::open_converter(&utf8_desc, &iso2022kr_desc);
}
