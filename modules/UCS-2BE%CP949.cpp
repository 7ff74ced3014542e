// SPDX-License-Identifier: MIT
// The UCS-2BE@CP949.so module's own source: UCS-2 text keeps the U+3400
// twins of the Hangul syllables, so the module binds cp949_desc, which has
// them, rather than the registry's cp949_unicode_desc; the entry points are
// every module's (module.cpp).
#define ICV_MODULE_FROM ucs2be_desc
#define ICV_MODULE_TO cp949_desc
#include "module.cpp"
