// SPDX-License-Identifier: MIT
// The ISO2022-KR@UTF-8.so module: converters from ISO2022-KR to UTF-8. Its
// conversion calls take the pair compiled directly (direct_call.cpp).
#include "engine.hpp"
#include "icv/icv_module.h"

extern "C" const encoding_desc utf8_desc;

extern "C" ICV_EXPORT void *_icv_open(const void *) {
  return icv::open_converter(&iso2022kr_desc, &utf8_desc);
}
