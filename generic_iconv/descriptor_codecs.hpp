// SPDX-License-Identifier: MIT
// How the conversion loop reaches the encodings of a converter through the
// descriptors in its state record: any pair, bound at open.
//
// A pair compiled directly provides the same static functions with the
// codecs known at compile time (see the modules that have one).
#pragma once

#include <cstdint>

#include "icv/generic_iconv.h"

namespace icv::engine {

struct descriptor_codecs {
  static int32_t read(generic_iconv_state *st, const unsigned char *in, size_t left,
                      uint32_t *inc) {
    return st->from_wchar ? st->from_enc->read_wchar(st, in, left, inc)
                          : st->from_enc->read_char(st, in, left, inc);
  }
  static int32_t write(generic_iconv_state *st, uint32_t code, unsigned char *out, size_t left) {
    return st->to_wchar ? st->to_enc->output_wchar(st, code, out, left)
                        : st->to_enc->output_char(st, code, out, left);
  }
  static int32_t inc_to_ucs4(generic_iconv_state *st, uint32_t *ucs4, size_t *len, uint32_t inc) {
    return st->from_enc->inc_to_ucs4(ucs4, len, inc);
  }
  static int32_t ucs4_to_inc(generic_iconv_state *st, uint32_t *inc, const uint32_t *ucs4,
                             size_t len) {
    return st->to_enc->ucs4_to_inc(inc, ucs4, len);
  }
  static int32_t hex_to_int(generic_iconv_state *st, uint32_t code) {
    return st->from_enc->hex_to_int(code);
  }
  static void save_source(generic_iconv_state *st) {
    if (st->from_enc->save_udata != nullptr) st->from_enc->save_udata(st->from_enc_udata);
  }
  static void restore_source(generic_iconv_state *st) {
    if (st->from_enc->restore_udata != nullptr) st->from_enc->restore_udata(st->from_enc_udata);
  }
  static void save_target(generic_iconv_state *st) {
    if (st->to_enc->save_udata != nullptr) st->to_enc->save_udata(st->to_enc_udata);
  }
  static void restore_target(generic_iconv_state *st) {
    if (st->to_enc->restore_udata != nullptr) st->to_enc->restore_udata(st->to_enc_udata);
  }
  static bool has_shift_reset(generic_iconv_state *st) {
    return st->to_enc->reset_shift_state != nullptr;
  }
  static int32_t reset_shift(generic_iconv_state *st, unsigned char *out, size_t left) {
    return st->to_enc->reset_shift_state(st, out, left);
  }
  static void init_both(generic_iconv_state *st) {
    if (st->from_enc->init_udata != nullptr) st->from_enc->init_udata(&st->from_enc_udata);
    if (st->to_enc->init_udata != nullptr) st->to_enc->init_udata(&st->to_enc_udata);
  }
};

}  // namespace icv::engine
