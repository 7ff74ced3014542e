/* SPDX-License-Identifier: MIT */
/*
 * The conversion engine's C interface: the per-converter state record, the
 * encoding descriptor through which the engine drives an encoding, the
 * behaviour flags and the engine's exported functions.
 *
 * Every layout here is ABI: a module, its host and its encodings agree on it
 * field by field. The header compiles as C (C99 and later) and as C++.
 */
#ifndef ICV_GENERIC_ICONV_H
#define ICV_GENERIC_ICONV_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(__GNUC__)
#define ICV_EXPORT __attribute__((visibility("default")))
#else
#define ICV_EXPORT
#endif

/* Behaviour flag bits of generic_iconv_state.flags. */
#define GENERIC_NUL_SKIP 0x1u           /* one-shot: consume NUL, write nothing */
#define GENERIC_ILLEGAL_TO_CHARS 0x2u   /* illegal input -> replacement characters */
#define GENERIC_ILLEGAL_DROP 0x100u     /* illegal input -> nothing */
#define GENERIC_ILLEGAL_TO_HEX 0x200u   /* illegal input -> "IL--" and two digits per byte */
#define GENERIC_ILLEGAL_FROM_HEX 0x400u /* restore "IL--xx" texts to bytes */
#define GENERIC_NON_ID_DROP 0x800u      /* no identical target -> nothing */
#define GENERIC_NON_ID_TO_HEX 0x1000u   /* no identical target -> "NI--" and two digits per byte */
#define GENERIC_NON_ID_FROM_HEX 0x2000u /* restore "NI--xx" texts to bytes */
#define GENERIC_NON_ID_TRANSLIT 0x4000u /* no identical target -> transliteration library */

#define GENERIC_DROP_MASK (GENERIC_ILLEGAL_DROP | GENERIC_NON_ID_DROP)             /* 0x900 */
#define GENERIC_TO_HEX_MASK (GENERIC_ILLEGAL_TO_HEX | GENERIC_NON_ID_TO_HEX)       /* 0x1200 */
#define GENERIC_FROM_HEX_MASK (GENERIC_ILLEGAL_FROM_HEX | GENERIC_NON_ID_FROM_HEX) /* 0x2400 */

/* Source code meaning "no character" (a byte-order mark, a lone designator). */
#define GENERIC_NO_CHAR 0xFFFFFFFFu
/* Target codes from here up are expanded through a composition table. */
#define GENERIC_COMPOSED_INC_BASE 0xFFFF0000u

#define GENERIC_ILLEGAL_BYTES_MAX 24
#define GENERIC_HEX_RESTORE_MAX 6
#define GENERIC_COMPOSE_MAX 4

struct generic_iconv_state;

/* One entry of a composition table: seq[0..seq_len) stands for composed_inc. */
typedef struct compose_entry {
  uint32_t seq[GENERIC_COMPOSE_MAX];
  size_t seq_len;
  uint32_t composed_inc;
} compose_entry;

/* The transliteration library's entry point "transliterate". */
typedef int (*generic_transliterate_fn)(uint32_t *translit_buf, size_t *translit_len,
                                        const uint32_t *ucs4, size_t ucs4_len);
/* Optional direct map from a source code to one target code:
 * -1 illegal, 0 no identical target, anything else one code stored. */
typedef int (*generic_inc_map_fn)(uint32_t *codes, uint32_t inc);

/* An encoding: three replacement constants, their lengths, eleven operations. */
typedef struct encoding_desc {
  const uint32_t *non_id_chars;
  size_t non_id_chars_len;
  const uint32_t *non_id_replace_prefix;
  size_t non_id_replace_prefix_len;
  const uint32_t *illegal_replace_prefix;
  size_t illegal_replace_prefix_len;
  int32_t (*hex_to_int)(uint32_t code);
  int32_t (*init_udata)(void **udata);
  void (*save_udata)(void *udata);
  void (*restore_udata)(void *udata);
  int32_t (*read_char)(struct generic_iconv_state *st, const unsigned char *inbuf,
                       size_t inbytesleft, uint32_t *inc);
  int32_t (*read_wchar)(struct generic_iconv_state *st, const unsigned char *inbuf,
                        size_t inbytesleft, uint32_t *inc);
  int32_t (*output_char)(struct generic_iconv_state *st, uint32_t inc, unsigned char *outbuf,
                         size_t outbytesleft);
  int32_t (*output_wchar)(struct generic_iconv_state *st, uint32_t inc, unsigned char *outbuf,
                          size_t outbytesleft);
  int32_t (*reset_shift_state)(struct generic_iconv_state *st, unsigned char *outbuf,
                               size_t outbytesleft);
  int32_t (*inc_to_ucs4)(uint32_t *ucs4, size_t *ucs4_len, uint32_t inc);
  int32_t (*ucs4_to_inc)(uint32_t *inc, const uint32_t *ucs4, size_t ucs4_len);
} encoding_desc;

/* Everything one open converter remembers; also the descriptor the host holds. */
typedef struct generic_iconv_state {
  int32_t _errno;
  uint32_t flags;
  size_t non_id_count;
  int32_t from_wchar;
  int32_t to_wchar;
  int32_t query_flag;
  const encoding_desc *from_enc;
  const encoding_desc *to_enc;
  int32_t hex_restored;
  generic_transliterate_fn transliterate_fn;
  generic_inc_map_fn inc_map_fn;
  void *from_enc_udata;
  void *to_enc_udata;
  void *translit_lib;
  int32_t via_iconvstr;
  int32_t compose_kind;
  const compose_entry *compose_tbl;
  size_t compose_tbl_len;
  uint32_t compose_buf[GENERIC_COMPOSE_MAX];
  size_t compose_len;
  uint32_t hex_restore_buf[GENERIC_HEX_RESTORE_MAX];
  size_t hex_restore_len;
  unsigned char illegal_bytes[GENERIC_ILLEGAL_BYTES_MAX];
  size_t illegal_bytes_len;
} generic_iconv_state;

/* The fixed place of the optional transliteration library (a build may
 * name another). When it holds no usable library, a module uses the one
 * beside its own file instead (ICV_TRANSLIT_MODULE_SUBDIR, icv/translit.h). */
#define GENERIC_TRANSLIT_LIB_PATH "/usr/lib/iconv/64/cjkv_translit.so.1"

ICV_EXPORT int _generic_iconv_open(generic_iconv_state *st);
ICV_EXPORT void _generic_iconv_close(generic_iconv_state *st);
ICV_EXPORT size_t _generic_iconv(generic_iconv_state *st, const char **inbuf, size_t *inbytesleft,
                                 char **outbuf, size_t *outbytesleft);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* ICV_GENERIC_ICONV_H */
