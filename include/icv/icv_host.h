/* SPDX-License-Identifier: MIT */
/*
 * The host library: finds, loads and drives conversion modules
 * ("<source>@<target>.so") through an iconv(3)-like interface.
 *
 * Where modules are looked for, in order:
 *   1. the directory the caller names (module_dir argument), and nothing else;
 *   2. otherwise each absolute directory of the colon-separated environment
 *      setting ICV_MODULE_PATH (read with secure_getenv, so set-user-ID and
 *      set-group-ID programs ignore it; empty entries are skipped, relative
 *      entries are refused), then the installed module directory: the one
 *      next to this library ("<libdir>/../lib/iconv" of the installation it
 *      was loaded from, which also makes a relocated installation or the
 *      build tree work) and the one compiled in, when they differ.
 *
 * Encoding names are matched without regard to case. The names and aliases
 * of the project's encodings are mapped to the spelling the module files
 * use, for example:
 *   ISO-2022-KR, ISO2022-KR, ISO2022KR, csISO2022KR  -> "ISO2022-KR"
 *   UCS-2BE, UCS2BE, UCS-2-BE                       -> "UCS-2BE"
 * Any other name is kept as given; a module file whose name differs from it
 * only in case is found too. Of files in one directory whose names differ
 * only in case, the first in byte order is the one used, by icv_host_open
 * and icv_host_list alike, whatever spelling was asked for. A name may
 * hold only ASCII letters, digits, '-', '_' and '.', must not contain "..",
 * and is 1 to ICV_HOST_NAME_MAX bytes long; anything else is refused with
 * EINVAL.
 *
 * Errors are reported through errno. Conversion calls pass the module's
 * errno through unchanged (E2BIG, EILSEQ, EINVAL, ...). Opening, listing
 * and a refused flag word also leave a message for icv_host_last_error().
 *
 * This header declares only names that begin with icv_ or ICV_; the
 * engine's types and the module entry points are in icv/generic_iconv.h
 * and icv/icv_module.h, for those who write modules.
 *
 * Every function is safe to call from several threads; one handle is used
 * by one thread at a time.
 */
#ifndef ICV_ICV_HOST_H
#define ICV_ICV_HOST_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(__GNUC__)
#define ICV_HOST_API __attribute__((visibility("default")))
#else
#define ICV_HOST_API
#endif

/* Longest accepted encoding name, in bytes. */
#define ICV_HOST_NAME_MAX 64

/*
 * The flag word: what a converter does with input it cannot convert one to
 * one. The values are those the modules store (their GENERIC_* bits).
 */
#define ICV_NUL_SKIP 0x1u           /* icv_host_convert_string: skip NULs, else stop at one */
#define ICV_ILLEGAL_TO_CHARS 0x2u   /* illegal input -> the target's "?" */
#define ICV_ILLEGAL_DROP 0x100u     /* illegal input -> nothing */
#define ICV_ILLEGAL_TO_HEX 0x200u   /* illegal input -> "IL--" and two hex digits per byte */
#define ICV_ILLEGAL_FROM_HEX 0x400u /* "IL--xx" texts in the input -> the byte xx */
#define ICV_NON_ID_DROP 0x800u      /* a character the target lacks -> nothing */
#define ICV_NON_ID_TO_HEX 0x1000u   /* ... -> "NI--" and two hex digits per input byte */
#define ICV_NON_ID_FROM_HEX 0x2000u /* "NI--xx" texts in the input -> the byte xx */
#define ICV_NON_ID_TRANSLIT 0x4000u /* ... -> its transliteration ("?" without one) */

#define ICV_DROP_MASK (ICV_ILLEGAL_DROP | ICV_NON_ID_DROP)
#define ICV_TO_HEX_MASK (ICV_ILLEGAL_TO_HEX | ICV_NON_ID_TO_HEX)
#define ICV_FROM_HEX_MASK (ICV_ILLEGAL_FROM_HEX | ICV_NON_ID_FROM_HEX)
/* Every bit with a meaning; icv_host_open and icv_host_ctl refuse others. */
#define ICV_FLAGS_MASK                                                                \
  (ICV_NUL_SKIP | ICV_ILLEGAL_TO_CHARS | ICV_ILLEGAL_DROP | ICV_ILLEGAL_TO_HEX |      \
   ICV_ILLEGAL_FROM_HEX | ICV_NON_ID_DROP | ICV_NON_ID_TO_HEX | ICV_NON_ID_FROM_HEX | \
   ICV_NON_ID_TRANSLIT)
/* The bits icv_host_convert_string looks at. */
#define ICV_STRING_FLAGS_MASK (ICV_NUL_SKIP | ICV_ILLEGAL_TO_CHARS)

/*
 * A flag word is refused (EINVAL, with a message) when it has a bit
 * outside ICV_FLAGS_MASK, or two policies for one kind of input, of which
 * a module would silently follow only the first:
 *   illegal input:               ICV_ILLEGAL_DROP, ICV_ILLEGAL_TO_CHARS,
 *                                ICV_ILLEGAL_TO_HEX (at most one);
 *   characters the target lacks: ICV_NON_ID_DROP, ICV_NON_ID_TO_HEX,
 *                                ICV_NON_ID_TRANSLIT (at most one).
 * The restoring bits (ICV_*_FROM_HEX) act on the input before it is read
 * and go with any policy; ICV_NUL_SKIP counts only in one-shot
 * conversions and is accepted everywhere.
 */

/* Where the modules look first for the optional transliteration library;
 * when it holds none, a module uses "64/cjkv_translit.so.1" of its own
 * directory (that of icv_host_module_path), if there is one. */
#define ICV_HOST_TRANSLIT_LIB_PATH "/usr/lib/iconv/64/cjkv_translit.so.1"

/* Requests of icv_host_ctl; arg is the address of an int. */
#define ICV_HOST_CTL_GET_FLAGS 1      /* *arg := the flag word */
#define ICV_HOST_CTL_GET_DROP 2       /* *arg := 1 when a drop bit is set */
#define ICV_HOST_CTL_GET_TRANSLIT 3   /* *arg := 1 when transliteration is on */
#define ICV_HOST_CTL_SET_FLAGS 4      /* flag word := *arg */
#define ICV_HOST_CTL_SET_DROP 5       /* both drop bits on (*arg != 0) or off */
#define ICV_HOST_CTL_SET_TRANSLIT 6   /* transliteration on (*arg != 0) or off */
#define ICV_HOST_CTL_GET_QUERY_FLAG 7 /* *arg := the query flag */

/* An open conversion: its own loaded module and converter. */
typedef struct icv_host icv_host_t;

/*
 * Opens a conversion from fromcode to tocode (the order of iconv_open).
 * flags is the flag word (ICV_* bits above); 0 opens the module's converter
 * with _icv_open, anything else with _icv_open_attr. module_dir, when not
 * null, is the only directory searched.
 * Returns null with errno set on failure:
 *   EINVAL  a name is not acceptable, flags is refused (see above),
 *           module_dir is empty, or the module
 *           file is malformed (checked before loading: not a regular ELF
 *           shared object of this machine's class, byte order and machine,
 *           or shorter than the segments it declares; then: not loadable,
 *           a missing _icv_ entry point, _lib_version not 1);
 *   ENOENT  no module for the pair in any directory searched;
 *   others  as the module's open reported them (ENOMEM, ...).
 */
ICV_HOST_API icv_host_t *icv_host_open(const char *tocode, const char *fromcode, unsigned flags,
                                       const char *module_dir);

/*
 * Converts as iconv(3) does, with one difference in the result.
 *
 * On success it returns the number of bytes of input, among those this
 * call consumed, that were not converted one to one: the bytes of every
 * character the target encoding has no identical character for, whether
 * it was replaced by "?", dropped, written as hex or transliterated (a
 * UCS-2BE character counts 2, a UTF-8 character 1 to 4). Illegal input
 * is not counted, whatever was done with it, nor are bytes restored from
 * hex texts. iconv(3) instead returns the number of characters converted
 * in a nonreversible way; for a source of variable width (UTF-8, EUC-KR)
 * this byte count cannot be turned into characters by division.
 *
 * On failure it returns (size_t)-1 with errno E2BIG (output full), EILSEQ
 * (illegal input, *in at its first byte) or EINVAL (a character cut off at
 * the end of the input), and the count of what the call converted before
 * is lost; a character given again after E2BIG is counted by the call
 * that converts it.
 *
 * A null in or *in resets the converter; with an output buffer it also
 * writes the bytes that return the output to its initial shift state.
 * A null handle fails with EBADF.
 */
ICV_HOST_API size_t icv_host_convert(icv_host_t *h, const char **in, size_t *inleft, char **out,
                                     size_t *outleft);

/* Reads or changes the flag word (ICV_HOST_CTL_*). Returns 0, or -1 with
 * errno: ENOTSUP for an unknown request, EBADF for a null handle, EINVAL for
 * a null arg or for a change whose resulting word is refused (see above;
 * the word is then left as it was, and icv_host_last_error says why). */
ICV_HOST_API int icv_host_ctl(icv_host_t *h, int request, int *arg);

/*
 * Converts one counted string with a fresh converter of h's module (h's own
 * converter is not touched), then flushes. *inlen and *outlen are updated
 * to the bytes left unconverted and the output space left. flags may hold
 * only ICV_NUL_SKIP and ICV_ILLEGAL_TO_CHARS; any other bit is refused with
 * EINVAL (and a message) rather than ignored. Returns as icv_host_convert.
 */
ICV_HOST_API size_t icv_host_convert_string(icv_host_t *h, const char *in, size_t *inlen, char *out,
                                            size_t *outlen, int flags);

/* Checks a flag word as icv_host_open would: 0 when it is accepted, else
 * -1 with errno EINVAL and the reason for icv_host_last_error(). */
ICV_HOST_API int icv_host_check_flags(unsigned flags);

/* The path of the module file the handle loaded; valid until the close. */
ICV_HOST_API const char *icv_host_module_path(const icv_host_t *h);

/* Closes the converter and unloads the module. A null handle is ignored. */
ICV_HOST_API void icv_host_close(icv_host_t *h);

/*
 * Writes the module spelling of an encoding name (the alias mapping above)
 * into buf. Returns 0, or -1 with errno EINVAL (name not acceptable) or
 * ERANGE (buf too small).
 */
ICV_HOST_API int icv_host_canonical_name(const char *name, char *buf, size_t size);

/* Called once for each conversion found; a nonzero result stops the listing. */
typedef int (*icv_host_list_fn)(const char *fromcode, const char *tocode, const char *path,
                                void *ctx);

/*
 * Calls fn for each conversion the module directories hold (module_dir, or
 * the search path when null), in order of source then target name (case
 * aside); a pair found in several directories, or under several spellings
 * in one, is reported once, for the file that icv_host_open would use.
 * Directories that cannot be read are skipped, except an explicit
 * module_dir. Returns the number of conversions reported, or -1 with
 * errno set.
 */
ICV_HOST_API int icv_host_list(const char *module_dir, icv_host_list_fn fn, void *ctx);

/*
 * Describes the last failure of icv_host_open, icv_host_list,
 * icv_host_canonical_name, or of icv_host_ctl and icv_host_convert_string
 * refusing a flag word, in the calling thread ("" when the last of these
 * calls succeeded). The text stays valid until that thread's next such
 * call.
 */
ICV_HOST_API const char *icv_host_last_error(void);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* ICV_ICV_HOST_H */
