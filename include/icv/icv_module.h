/* SPDX-License-Identifier: MIT */
/*
 * The entry points every conversion module exports, as the host's iconv
 * framework calls them. A module file is named after its pair, source first:
 * "UCS-2BE@ISO2022-KR.so" converts UCS-2BE to ISO-2022-KR.
 *
 * A converter handle is the address of a generic_iconv_state, or
 * (void *)-1 when an open failed (errno says why).
 */
#ifndef ICV_ICV_MODULE_H
#define ICV_ICV_MODULE_H

#include "icv/generic_iconv.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Control requests of _icv_iconvctl; arg is the address of an int. */
#define ICVCTL_GET_FLAGS 1
#define ICVCTL_GET_DROP 2
#define ICVCTL_GET_TRANSLIT 3
#define ICVCTL_SET_FLAGS 4
#define ICVCTL_SET_DROP 5
#define ICVCTL_SET_TRANSLIT 6
#define ICVCTL_GET_QUERY_FLAG 7

/* The version of this entry-point interface; a host refuses any other. */
#define ICV_LIB_VERSION 1

ICV_EXPORT extern const int32_t _lib_version;

/* Opens a converter of the module's pair. The argument is not looked at. */
ICV_EXPORT void *_icv_open(const void *unused);
/* As _icv_open, then stores flags (all 32 bits) as the converter's flag word. */
ICV_EXPORT void *_icv_open_attr(int flags, const void *unused);
/* Converts; a null inbuf or *inbuf resets (and, with an output buffer, flushes). */
ICV_EXPORT size_t _icv_iconv(void *cd, const char **inbuf, size_t *inbytesleft, char **outbuf,
                             size_t *outbytesleft);
ICV_EXPORT void _icv_close(void *cd);
/* Reads or changes the flag word; 0 on success, -1 with ENOTSUP otherwise. */
ICV_EXPORT int _icv_iconvctl(void *cd, int request, void *arg);
/* Converts one counted string with a converter of its own, then flushes.
 * Only GENERIC_NUL_SKIP and GENERIC_ILLEGAL_TO_CHARS of flags count. */
ICV_EXPORT size_t _icv_iconvstr(const char *inarray, size_t *inlen, char *outarray, size_t *outlen,
                                int flags);

/* The two encodings, exported whole (both directions). */
ICV_EXPORT extern const encoding_desc ucs2be_desc;
ICV_EXPORT extern const encoding_desc iso2022kr_desc;

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* ICV_ICV_MODULE_H */
