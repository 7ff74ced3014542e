/* SPDX-License-Identifier: MIT */
/*
 * Interface of the transliteration library cjkv_translit.so.1.
 *
 * The conversion engine loads the library at run time and calls its one entry
 * point, transliterate, for a character that the target encoding lacks. The
 * call carries no capacity: the engine's result buffer holds
 * ICV_TRANSLIT_MAX_UCS4 UCS-4 values, the library never stores more, and the
 * engine treats a returned length above ICV_TRANSLIT_MAX_UCS4 * 4 bytes, or
 * one that is not a multiple of 4, as a failed transliteration.
 *
 * The header compiles as C99 and as C++.
 */
#ifndef ICV_TRANSLIT_H
#define ICV_TRANSLIT_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(__GNUC__)
#define ICV_TRANSLIT_EXPORT __attribute__((visibility("default")))
#else
#define ICV_TRANSLIT_EXPORT
#endif

/* File name of the library and name of its entry point. */
#define ICV_TRANSLIT_LIB_NAME "cjkv_translit.so.1"
/*
 * Where the library is installed, relative to the modules' directory: a
 * module uses the library at the fixed path (GENERIC_TRANSLIT_LIB_PATH),
 * else the one in this directory beside its own file, so an installation
 * under another prefix, an unpacked package and the build tree each use
 * their own.
 */
#define ICV_TRANSLIT_MODULE_SUBDIR "64"
#define ICV_TRANSLIT_SYMBOL "transliterate"

/* Capacity of the result buffer, in UCS-4 values. */
#define ICV_TRANSLIT_MAX_UCS4 16

/*
 * translit_buf: receives the replacement as UCS-4 values.
 * translit_len: receives the replacement's length in bytes (4 per value); it
 *               is written on success only and may then be 0 (the character
 *               vanishes).
 * ucs4, ucs4_len: the character's UCS-4 value(s) and their length in bytes
 *               (4 for one value).
 * Returns 0 when there is no transliteration, any other value when one was
 * stored.
 */
typedef int (*icv_transliterate_fn)(uint32_t *translit_buf, size_t *translit_len,
                                    const uint32_t *ucs4, size_t ucs4_len);

ICV_TRANSLIT_EXPORT int transliterate(uint32_t *translit_buf, size_t *translit_len,
                                      const uint32_t *ucs4, size_t ucs4_len);

#ifdef __cplusplus
}
#endif

#endif /* ICV_TRANSLIT_H */
