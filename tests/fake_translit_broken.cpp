// SPDX-License-Identifier: MIT
// Transliteration libraries that must not be used, one per build
// (BROKEN_KIND): the engine has to behave as if none were installed.
// icv/translit.h is not included: these declare "transliterate" otherwise.
#define EXPORT __attribute__((visibility("default")))

#if BROKEN_KIND == 1  // a constant table under the entry's name
extern "C" {
EXPORT extern const unsigned char transliterate[16];
const unsigned char transliterate[16] = {0xc3};
}
#elif BROKEN_KIND == 2  // a writable table under the entry's name
extern "C" {
EXPORT unsigned char transliterate[16] = {0xc3};
}
#elif BROKEN_KIND == 3  // a function that needs a symbol nothing defines
extern "C" int icv_test_symbol_nobody_defines(void);
extern "C" EXPORT int transliterate(void *, void *, const void *, unsigned long) {
  return icv_test_symbol_nobody_defines();
}
#elif BROKEN_KIND == 4  // marked a function, but placed among the data
asm(".pushsection .data\n"
    ".globl transliterate\n"
    ".type transliterate, @function\n"
    "transliterate:\n"
    ".byte 0xc3\n"
    ".size transliterate, 1\n"
    ".popsection\n");
#elif BROKEN_KIND == 5  // no entry at all: loads, but nothing to call
extern "C" EXPORT int icv_test_something_else(void) {
  return 0;
}
#endif
