// The conversion engine: open and close of a state record, the conversion
// call and the reset.
#include "icv/generic_iconv.h"

#include <dlfcn.h>

#include <cerrno>
#include <cstdlib>

#include "conversion_loop.hpp"
#include "engine.hpp"
#include "icv_assert.hpp"

namespace icv {

int generic_iconv_open_with(generic_iconv_state *st, const char *translit_path) {
  // clang-format off
  ICV_ASSERT(st != NULL && st->from_enc_udata == NULL && st->to_enc_udata == NULL, open_fresh_record);
  ICV_ASSERT(!st->from_wchar || !st->to_wchar, open_not_both_wide);
  ICV_ASSERT(st->from_wchar? (NULL != st->from_enc->read_wchar): 1, open_wide_reader);
  ICV_ASSERT(st->to_wchar? (NULL != st->to_enc->output_wchar): 1, open_wide_writer);
  // clang-format on
  bool ok = true;
  if (st->from_enc->init_udata != nullptr) ok = st->from_enc->init_udata(&st->from_enc_udata) > 0;
  if (st->to_enc->init_udata != nullptr && ok) ok = st->to_enc->init_udata(&st->to_enc_udata) > 0;

  // The library is optional: a failed load must not disturb the errno of a
  // failed open.
  const int saved_errno = errno;
  st->translit_lib = translit_path != nullptr ? dlopen(translit_path, RTLD_LAZY) : nullptr;
  if (st->translit_lib != nullptr) {
    st->transliterate_fn =
        reinterpret_cast<generic_transliterate_fn>(dlsym(st->translit_lib, "transliterate"));
  }
  errno = saved_errno;
  return ok ? 1 : 0;
}

}  // namespace icv

extern "C" {

ICV_EXPORT int _generic_iconv_open(generic_iconv_state *st) {
  return icv::generic_iconv_open_with(st, GENERIC_TRANSLIT_LIB_PATH);
}

ICV_EXPORT void _generic_iconv_close(generic_iconv_state *st) {
  if (st->from_enc_udata != nullptr) {
    std::free(st->from_enc_udata);
    st->from_enc_udata = nullptr;
  }
  if (st->to_enc_udata != nullptr) {
    std::free(st->to_enc_udata);
    st->to_enc_udata = nullptr;
  }
  if (st->translit_lib != nullptr) dlclose(st->translit_lib);
}

ICV_EXPORT size_t _generic_iconv(generic_iconv_state *st, const char **inbuf, size_t *inbytesleft,
                                 char **outbuf, size_t *outbytesleft) {
  return icv::engine::conversion<icv::engine::descriptor_codecs>::call(st, inbuf, inbytesleft,
                                                                       outbuf, outbytesleft);
}

}  // extern "C"
