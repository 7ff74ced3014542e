// SPDX-License-Identifier: MIT
// A small stand-in conversion module for the host library's tests, built in
// several variants to give the host good and malformed module files:
//   (default)                  a working module
//   HOST_TEST_LIB_VERSION=N    _lib_version is N instead of 1
//   HOST_TEST_NO_ICVSTR        _icv_iconvstr is missing
//   HOST_TEST_NO_SYMBOLS       none of the module's symbols at all
//
// The working module is a stateful byte converter, enough to show whether
// the host passes calls, errno and the shift state through untouched:
//   0x00-0x7F       copied; a '>' (shift in) first when shifted
//   0xFE x          two-byte character: '<' (shift out) first when not
//                   shifted, then x; EINVAL when x is missing
//   0x80-0xFD       no identical target: '?' (nothing with
//                   GENERIC_NON_ID_DROP), counted in the result
//   0xFF            illegal: EILSEQ (dropped with GENERIC_ILLEGAL_DROP)
// A reset with output writes '>' when shifted.
#include <cerrno>
#include <cstdint>
#include <cstdlib>

#include "icv/icv_module.h"

#ifdef HOST_TEST_NO_SYMBOLS

extern "C" ICV_EXPORT int host_test_nothing_to_see(void) {
  return 0;
}

#else

#ifndef HOST_TEST_LIB_VERSION
#define HOST_TEST_LIB_VERSION 1
#endif

namespace {

struct fake_cd {
  uint32_t flags;
  bool shifted;
};

// Puts bytes at *out if they all fit.
bool put(char **out, size_t *outleft, const char *bytes, size_t n) {
  if (*outleft < n) return false;
  for (size_t i = 0; i < n; ++i) (*out)[i] = bytes[i];
  *out += n;
  *outleft -= n;
  return true;
}

size_t fail(int err) {
  errno = err;
  return static_cast<size_t>(-1);
}

}  // namespace

extern "C" {

// Number of converters open in this module, for the tests to look at.
ICV_EXPORT int host_test_live_converters = 0;

const int32_t _lib_version = HOST_TEST_LIB_VERSION;  // exported by its declaration

ICV_EXPORT void *_icv_open(const void *) {
  auto *cd = static_cast<fake_cd *>(std::calloc(1, sizeof(fake_cd)));
  if (cd == nullptr) {
    errno = ENOMEM;
    return reinterpret_cast<void *>(-1);
  }
  __atomic_add_fetch(&host_test_live_converters, 1, __ATOMIC_RELAXED);  // opens on many threads
  return cd;
}

ICV_EXPORT void *_icv_open_attr(int flags, const void *arg) {
  void *cd = _icv_open(arg);
  if (cd != reinterpret_cast<void *>(-1))
    static_cast<fake_cd *>(cd)->flags = static_cast<uint32_t>(flags);
  return cd;
}

ICV_EXPORT void _icv_close(void *cd) {
  if (cd == nullptr) {
    errno = EBADF;
    return;
  }
  __atomic_sub_fetch(&host_test_live_converters, 1, __ATOMIC_RELAXED);
  std::free(cd);
}

ICV_EXPORT size_t _icv_iconv(void *handle, const char **inbuf, size_t *inleft, char **outbuf,
                             size_t *outleft) {
  auto *cd = static_cast<fake_cd *>(handle);
  if (cd == nullptr) return fail(EBADF);
  if (inbuf == nullptr || *inbuf == nullptr) {
    if (outbuf != nullptr && *outbuf != nullptr && cd->shifted) {
      if (!put(outbuf, outleft, ">", 1)) return fail(E2BIG);
    }
    cd->shifted = false;
    return 0;
  }
  size_t non_identical = 0;
  while (*inleft > 0) {
    const auto b = static_cast<unsigned char>(**inbuf);
    size_t used = 1;
    char bytes[2];
    size_t n = 0;
    bool shifted = cd->shifted;
    if (b == 0xFF) {
      if ((cd->flags & GENERIC_ILLEGAL_DROP) == 0) return fail(EILSEQ);
    } else if (b == 0xFE) {
      if (*inleft < 2) return fail(EINVAL);
      used = 2;
      if (!shifted) bytes[n++] = '<';
      bytes[n++] = (*inbuf)[1];
      shifted = true;
    } else if (b >= 0x80) {
      ++non_identical;
      if ((cd->flags & GENERIC_NON_ID_DROP) == 0) {
        if (shifted) bytes[n++] = '>';
        bytes[n++] = '?';
        shifted = false;
      }
    } else {
      if (shifted) bytes[n++] = '>';
      bytes[n++] = static_cast<char>(b);
      shifted = false;
    }
    if (!put(outbuf, outleft, bytes, n)) return fail(E2BIG);
    cd->shifted = shifted;
    *inbuf += used;
    *inleft -= used;
  }
  return non_identical;
}

ICV_EXPORT int _icv_iconvctl(void *handle, int request, void *arg) {
  auto *cd = static_cast<fake_cd *>(handle);
  int *value = static_cast<int *>(arg);
  switch (request) {
    case ICVCTL_GET_FLAGS:
      *value = static_cast<int>(cd->flags);
      return 0;
    case ICVCTL_SET_FLAGS:
      cd->flags = static_cast<uint32_t>(*value);
      return 0;
    default:
      errno = ENOTSUP;
      return -1;
  }
}

#ifndef HOST_TEST_NO_ICVSTR
ICV_EXPORT size_t _icv_iconvstr(const char *in, size_t *inlen, char *out, size_t *outlen,
                                int flags) {
  void *cd = _icv_open_attr(flags & 0x3, nullptr);
  if (cd == reinterpret_cast<void *>(-1)) return static_cast<size_t>(-1);
  const char *ip = in;
  char *op = out;
  size_t r = _icv_iconv(cd, &ip, inlen, &op, outlen);
  if (r != static_cast<size_t>(-1) && _icv_iconv(cd, nullptr, nullptr, &op, outlen) != 0) {
    r = static_cast<size_t>(-1);
  }
  const int err = errno;
  _icv_close(cd);
  errno = err;
  return r;
}
#endif

}  // extern "C"

#endif  // HOST_TEST_NO_SYMBOLS
