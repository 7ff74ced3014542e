/* SPDX-License-Identifier: MIT */
/*
 * A program of its own that uses libicvhost through icv/icv_host.h alone.
 * It declares names that the module headers also use (encoding_desc, the
 * engine's state record, GENERIC_* and ICVCTL_* macros) with meanings of
 * its own: the host header must leave them all to it.
 *
 * Reads UCS-2BE on standard input and writes ISO-2022-KR on standard
 * output; exits 3 when the host library accepts a contradictory flag word.
 */
#include <errno.h>
#include <stdio.h>
#include <string.h>

typedef struct encoding_desc {
  const char *name;
  int bytes_per_char;
} encoding_desc;
typedef struct generic_iconv_state {
  int lines;
} generic_iconv_state;
typedef struct compose_entry {
  int unused;
} compose_entry;
#define GENERIC_ILLEGAL_DROP "this program's own"
#define GENERIC_TRANSLIT_LIB_PATH "this program's own"
#define ICVCTL_GET_FLAGS "this program's own"
#define ICV_EXPORT "this program's own"
#define ICV_LIB_VERSION "this program's own"

#include <icv/icv_host.h>

static const encoding_desc source = {"UCS-2BE", 2};

int main(void) {
  static char in[1 << 16];
  static char out[1 << 18];
  const size_t got = fread(in, 1, sizeof in, stdin);
  size_t inleft = got;
  const char *ip = in;
  char *op = out;
  size_t outleft = sizeof out;
  generic_iconv_state counted = {0};
  icv_host_t *h;

  if (icv_host_check_flags(ICV_ILLEGAL_DROP | ICV_ILLEGAL_TO_HEX) != -1 || errno != EINVAL) {
    fprintf(stderr, "two policies for illegal input were accepted\n");
    return 3;
  }
  h = icv_host_open("ISO-2022-KR", source.name, ICV_ILLEGAL_DROP | ICV_NON_ID_TO_HEX, NULL);
  if (h == NULL) {
    fprintf(stderr, "%s\n", icv_host_last_error());
    return 1;
  }
  if (icv_host_convert(h, &ip, &inleft, &op, &outleft) == (size_t)-1 ||
      icv_host_convert(h, NULL, NULL, &op, &outleft) == (size_t)-1) {
    perror("convert");
    return 1;
  }
  icv_host_close(h);
  fwrite(out, 1, sizeof out - outleft, stdout);
  for (ip = in; ip < in + got && (ip = memchr(ip, '\n', (size_t)(in + got - ip))) != NULL; ++ip) {
    ++counted.lines;
  }
  return counted.lines >= 0 && source.bytes_per_char == 2 ? 0 : 1;
}
