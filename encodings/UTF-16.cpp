// SPDX-License-Identifier: MIT
// The UTF-16, UTF-16BE and UTF-16LE encoding descriptors: one codec, three
// forms. Only UTF-16 keeps state (the byte order its leading mark chose).
#include "UTF-16.hpp"

#include "icv/icv_module.h"

namespace {

using namespace icv::utf16;

template <form Form>
constexpr encoding_desc utf16_form_desc() {
  using state = icv::byte_order::form_state<Form>;
  return icv::with_shared_constants({
      .init_udata = state::init,
      .save_udata = state::save,
      .restore_udata = state::restore,
      .read_char = read_utf16_char<Form>,
      .read_wchar = nullptr,
      .output_char = output_utf16_char<Form>,
      .output_wchar = nullptr,
      .reset_shift_state = nullptr,
      .inc_to_ucs4 = utf16_inc_to_ucs4,
      .ucs4_to_inc = ucs4_to_utf16_inc,
  });
}

}  // namespace

extern "C" ICV_EXPORT constinit const encoding_desc utf16_desc = utf16_form_desc<form::detected>();
extern "C" ICV_EXPORT constinit const encoding_desc utf16be_desc =
    utf16_form_desc<form::big_endian>();
extern "C" ICV_EXPORT constinit const encoding_desc utf16le_desc =
    utf16_form_desc<form::little_endian>();
