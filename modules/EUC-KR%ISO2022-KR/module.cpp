// SPDX-License-Identifier: MIT
// The EUC-KR@ISO2022-KR.so module: converters from EUC-KR to ISO2022-KR. Its
// conversion calls take the pair compiled directly (direct_call.cpp).
#include "engine.hpp"
#include "icv/icv_module.h"

extern "C" const encoding_desc euckr_desc;

extern "C" ICV_EXPORT void *_icv_open(const void *) {
  return icv::open_converter(&euckr_desc, &iso2022kr_desc);
}
