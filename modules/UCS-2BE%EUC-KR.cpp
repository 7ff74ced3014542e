// SPDX-License-Identifier: MIT
// The UCS-2BE@EUC-KR.so module's own source: UCS-2 text keeps the U+3400
// twins of the Hangul syllables, so the module binds euckr_desc, which has
// them, rather than the registry's euckr_unicode_desc; the entry points are
// every module's (module.cpp).
#define ICV_MODULE_FROM ucs2be_desc
#define ICV_MODULE_TO euckr_desc
#include "module.cpp"
