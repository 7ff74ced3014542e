// SPDX-License-Identifier: MIT
// The entry points every module shares; _icv_open, which fixes the pair of
// encodings, and _icv_iconv, which may take a path compiled for that pair,
// live in the module's own source.
#include <cerrno>
#include <cstdlib>

#include "engine.hpp"
#include "icv/icv_module.h"
#include "icv_assert.hpp"

namespace icv {

// Creates, configures and destroys the conversion record behind the opaque handle, and can run a
// whole string through one in a single call. Opening allocates a zeroed record, sets both
// encodings before the engine's open step, and yields either a finished record or failed_open.
// _icv_open_attr and _icv_iconvctl work on the same flags word, and _icv_iconvstr chains open,
// convert, flush and close.
void *open_converter(const encoding_desc *from, const encoding_desc *to,
                     const char *translit_path) {
  auto *st = static_cast<generic_iconv_state *>(std::calloc(1, sizeof(generic_iconv_state)));
  if (st == nullptr) {
    errno = ENOMEM;
    return failed_open;
  }
  st->from_enc = from;
  st->to_enc = to;
  if (generic_iconv_open_with(st, translit_path) == 0) {
    // Closing may overwrite errno, so the reason for the failed open is kept across it.
    const int open_errno = errno;
    _icv_close(st);
    errno = open_errno;
    return failed_open;
  }
  return st;
}

}  // namespace icv

namespace {

generic_iconv_state *state_of(void *cd) {
  return static_cast<generic_iconv_state *>(cd);
}

}  // namespace

extern "C" {

ICV_EXPORT extern const int32_t _lib_version = ICV_LIB_VERSION;

ICV_EXPORT void *_icv_open_attr(int flags, const void *unused) {
  void *cd = _icv_open(unused);
  // The given flags replace whatever opening left in the word; they are not merged with it.
  if (cd != icv::failed_open) state_of(cd)->flags = static_cast<uint32_t>(flags);
  return cd;
}

ICV_EXPORT void _icv_close(void *cd) {
  if (cd == nullptr) {
    errno = EBADF;
    return;
  }
  _generic_iconv_close(state_of(cd));
  std::free(cd);
}

ICV_EXPORT int _icv_iconvctl(void *cd, int request, void *arg) {
  ICV_ASSERT(cd != NULL && arg != NULL, ::icv::engine_asserts::iconvctl_arguments);
  generic_iconv_state *st = state_of(cd);
  int *value = static_cast<int *>(arg);
  switch (static_cast<unsigned>(request)) {
    case ICVCTL_GET_FLAGS:
      *value = static_cast<int>(st->flags);
      return 0;
    // One set bit of the mask is enough to read as 1, while ICVCTL_SET_DROP sets or clears the
    // whole mask.
    case ICVCTL_GET_DROP:
      *value = (st->flags & GENERIC_DROP_MASK) != 0;
      return 0;
    case ICVCTL_GET_TRANSLIT:
      *value = (st->flags & GENERIC_NON_ID_TRANSLIT) != 0;
      return 0;
    case ICVCTL_SET_FLAGS:
      st->flags = static_cast<uint32_t>(*value);
      return 0;
    case ICVCTL_SET_DROP:
      st->flags = *value != 0 ? st->flags | GENERIC_DROP_MASK : st->flags & ~GENERIC_DROP_MASK;
      return 0;
    case ICVCTL_SET_TRANSLIT:
      st->flags =
          *value != 0 ? st->flags | GENERIC_NON_ID_TRANSLIT : st->flags & ~GENERIC_NON_ID_TRANSLIT;
      return 0;
    case ICVCTL_GET_QUERY_FLAG:
      *value = st->query_flag;
      return 0;
    default:
      errno = ENOTSUP;
      return -1;
  }
}

ICV_EXPORT size_t _icv_iconvstr(const char *inarray, size_t *inlen, char *outarray, size_t *outlen,
                                int flags) {
  // Other flag bits are masked off without an error.
  void *cd = _icv_open_attr(flags & static_cast<int>(GENERIC_NUL_SKIP | GENERIC_ILLEGAL_TO_CHARS),
                            nullptr);
  if (cd == icv::failed_open) return static_cast<size_t>(-1);
  generic_iconv_state *st = state_of(cd);
  st->via_iconvstr = 1;
  const char *in = inarray;
  char *out = outarray;
  size_t r = _icv_iconv(cd, &in, inlen, &out, outlen);
  // Read before the flush below, which works on the same record and may change it.
  const int32_t conversion_errno = st->_errno;
  if (conversion_errno == 0) {
    if (_icv_iconv(cd, nullptr, inlen, &out, outlen) == static_cast<size_t>(-1))
      r = static_cast<size_t>(-1);
  } else if (conversion_errno == EILSEQ || conversion_errno == EINVAL) {
    // The flush runs here too, but its result is ignored and the conversion's error is put back.
    // Other errors, such as E2BIG, skip the flush.
    _icv_iconv(cd, nullptr, inlen, &out, outlen);
    errno = conversion_errno;
  }
  const int result_errno = errno;
  _icv_close(cd);
  errno = result_errno;
  return r;
}

}  // extern "C"
