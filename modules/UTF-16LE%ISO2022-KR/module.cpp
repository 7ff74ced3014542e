// SPDX-License-Identifier: MIT
// The UTF-16LE@ISO2022-KR.so module: converters from UTF-16LE to ISO2022-KR. Its
// conversion calls take the pair compiled directly (direct_call.cpp).
#include "engine.hpp"
#include "icv/icv_module.h"

extern "C" const encoding_desc utf16le_desc;

extern "C" ICV_EXPORT void *_icv_open(const void *) {
  return icv::open_converter(&utf16le_desc, &iso2022kr_desc);
}
