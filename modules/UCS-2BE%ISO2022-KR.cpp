// SPDX-License-Identifier: MIT
// The UCS-2BE@ISO2022-KR.so module's own source: its pair, UCS-2 big-endian
// to ISO-2022-KR, which _icv_open binds (iso2022kr_desc, which keeps the
// U+3400 twins of UCS-2 text, not the registry's iso2022kr_unicode_desc);
// the entry points are every module's (module.cpp), and UCS-2BE%ISO2022-KR.map
// is what its file exports.
#define ICV_MODULE_FROM ucs2be_desc
#define ICV_MODULE_TO iso2022kr_desc
#include "module.cpp"
