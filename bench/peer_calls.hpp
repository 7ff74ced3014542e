// SPDX-License-Identifier: MIT
// One whole conversion and its flush through each peer the benchmarks time:
// a module's entry point, glibc's iconv(3) and ICU's ucnv_convertEx. Each
// returns the bytes written, or -1 when the conversion failed.
#pragma once

#include <iconv.h>
#include <unicode/ucnv.h>

#include <cstddef>
#include <string_view>

namespace icv::bench {

using iconv_fn = size_t (*)(void *, const char **, size_t *, char **, size_t *);

inline long module_run(iconv_fn fn, void *cd, std::string_view in, char *out, std::size_t cap) {
  const char *ip = in.data();
  std::size_t il = in.size();
  char *op = out;
  std::size_t ol = cap;
  if (fn(cd, &ip, &il, &op, &ol) == static_cast<std::size_t>(-1) || il != 0) return -1;
  if (fn(cd, nullptr, nullptr, &op, &ol) == static_cast<std::size_t>(-1)) return -1;
  return static_cast<long>(cap - ol);
}

inline long glibc_run(iconv_t cd, std::string_view in, char *out, std::size_t cap) {
  char *ip = const_cast<char *>(in.data());
  std::size_t il = in.size();
  char *op = out;
  std::size_t ol = cap;
  if (iconv(cd, &ip, &il, &op, &ol) == static_cast<std::size_t>(-1) || il != 0) return -1;
  if (iconv(cd, nullptr, nullptr, &op, &ol) == static_cast<std::size_t>(-1)) return -1;
  return static_cast<long>(cap - ol);
}

inline long icu_run(UConverter *target, UConverter *source, std::string_view in, char *out,
                    std::size_t cap) {
  UChar pivot[1024];
  UChar *ps = pivot, *pt = pivot;
  const char *ip = in.data();
  char *op = out;
  UErrorCode status = U_ZERO_ERROR;
  ucnv_convertEx(target, source, &op, out + cap, &ip, in.data() + in.size(), pivot, &ps, &pt,
                 pivot + 1024, true, true, &status);
  return U_FAILURE(status) ? -1 : static_cast<long>(op - out);
}

}  // namespace icv::bench
