// SPDX-License-Identifier: MIT
// The UCS-2BE@ISO2022-KR.so module's own source: its pair, UCS-2 big-endian
// to ISO-2022-KR, which _icv_open binds; the entry points are every
// module's (module.cpp).
#define ICV_MODULE_FROM ucs2be_desc
#define ICV_MODULE_TO iso2022kr_desc
#include "module.cpp"
