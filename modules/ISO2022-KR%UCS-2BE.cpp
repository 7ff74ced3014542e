// SPDX-License-Identifier: MIT
// The ISO2022-KR@UCS-2BE.so module's own source: its pair, ISO-2022-KR to
// UCS-2 big-endian, which _icv_open binds with the descriptors of the
// UCS-2BE@ISO2022-KR.so module (iso2022kr_desc, the one with UCS-2 text's
// U+3400 twins, reads as the registry's does); the entry points are every
// module's (module.cpp), and ISO2022-KR%UCS-2BE.map is what its file exports.
#define ICV_MODULE_FROM iso2022kr_desc
#define ICV_MODULE_TO ucs2be_desc
#include "module.cpp"
