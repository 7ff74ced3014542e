// SPDX-License-Identifier: MIT
// A pair of encodings compiled directly: the engine's conversion loop with
// the two codecs' functions known at compile time (each encoding header's
// `codec` struct names them), so that no call goes through a descriptor.
// direct_pairs.hpp instantiates it for each pair; `Run`, when given, adds
// a run loop for the common characters (see the conversion loop's `run`).
#pragma once

#include <cstdint>

#include "conversion_loop.hpp"
#include "encoding_common.hpp"
#include "icv/icv_module.h"
#include "kernel_variant.hpp"

namespace icv::engine {

template <class From, class To>
struct direct_codecs {
  static int32_t read(generic_iconv_state *st, const unsigned char *in, size_t left,
                      uint32_t *inc) {
    return From::read(st, in, left, inc);
  }
  static int32_t write(generic_iconv_state *st, uint32_t code, unsigned char *out, size_t left) {
    return To::write(st, code, out, left);
  }
  static int32_t inc_to_ucs4(generic_iconv_state *, uint32_t *ucs4, size_t *len, uint32_t inc) {
    return From::inc_to_ucs4(ucs4, len, inc);
  }
  static int32_t ucs4_to_inc(generic_iconv_state *, uint32_t *inc, const uint32_t *ucs4,
                             size_t len) {
    return To::ucs4_to_inc(inc, ucs4, len);
  }
  static int32_t hex_to_int(generic_iconv_state *, uint32_t code) { return ascii_hex_to_int(code); }
  static void save_source(generic_iconv_state *st) {
    if constexpr (From::has_snapshot) From::save(st->from_enc_udata);
  }
  static void restore_source(generic_iconv_state *st) {
    if constexpr (From::has_snapshot) From::restore(st->from_enc_udata);
  }
  static void save_target(generic_iconv_state *st) {
    if constexpr (To::has_snapshot) To::save(st->to_enc_udata);
  }
  static void restore_target(generic_iconv_state *st) {
    if constexpr (To::has_snapshot) To::restore(st->to_enc_udata);
  }
  static bool has_shift_reset(generic_iconv_state *) { return To::has_shift_reset; }
  static int32_t reset_shift(generic_iconv_state *st, unsigned char *out, size_t left) {
    if constexpr (To::has_shift_reset) return To::reset_shift(st, out, left);
    return 0;
  }
  static void init_both(generic_iconv_state *st) {
    if constexpr (From::has_init) From::init(&st->from_enc_udata);
    if constexpr (To::has_init) To::init(&st->to_enc_udata);
  }
};

// The same with a run loop: Run<V, Sizes>::run(st, in, in_left, out, out_left).
template <class From, class To, template <kernel_variant, class> class Run, kernel_variant V,
          class Sizes>
struct direct_codecs_with_run : direct_codecs<From, To> {
  static void run(generic_iconv_state *st, const unsigned char *&in, size_t &in_left,
                  unsigned char *&out, size_t &out_left) {
    Run<V, Sizes>::run(st, in, in_left, out, out_left);
  }
};

// One call of a pair's conversion with Codecs<V, Sizes>.
template <template <kernel_variant, class> class Codecs, class Sizes>
size_t call_with_kernel(kernel_variant v, generic_iconv_state *st, const char **inbuf,
                        size_t *inbytesleft, char **outbuf, size_t *outbytesleft) {
  switch (v) {
    case kernel_variant::avx512:
      return conversion<Codecs<kernel_variant::avx512, Sizes>>::call(st, inbuf, inbytesleft,
                                                                     outbuf, outbytesleft);
    case kernel_variant::avx2:
      return conversion<Codecs<kernel_variant::avx2, Sizes>>::call(st, inbuf, inbytesleft, outbuf,
                                                                   outbytesleft);
    case kernel_variant::sse2:
      return conversion<Codecs<kernel_variant::sse2, Sizes>>::call(st, inbuf, inbytesleft, outbuf,
                                                                   outbytesleft);
    case kernel_variant::generic:
      break;
  }
  return conversion<Codecs<kernel_variant::generic, Sizes>>::call(st, inbuf, inbytesleft, outbuf,
                                                                  outbytesleft);
}

// The conversion call of a module compiled directly: a converter bound to
// the module's own two descriptors takes `Codecs<V, Sizes>`, any other (a
// caller's own state record, copies of the descriptors) the descriptors'
// path.
template <template <kernel_variant, class> class Codecs>
size_t direct_pair_call(const encoding_desc *from, const encoding_desc *to, kernel_choice k,
                        generic_iconv_state *st, const char **inbuf, size_t *inbytesleft,
                        char **outbuf, size_t *outbytesleft) {
  if (st == nullptr || st->from_enc != from || st->to_enc != to || st->from_wchar || st->to_wchar)
    return _generic_iconv(st, inbuf, inbytesleft, outbuf, outbytesleft);
#if ICV_TINY_STAGE_KERNELS
  if (k.tiny_stages)
    return call_with_kernel<Codecs, tiny_stage_sizes>(k.variant, st, inbuf, inbytesleft, outbuf,
                                                      outbytesleft);
#endif
  return call_with_kernel<Codecs, stage_sizes>(k.variant, st, inbuf, inbytesleft, outbuf,
                                               outbytesleft);
}

}  // namespace icv::engine
