// SPDX-License-Identifier: MIT
// The UTF-16, UTF-16BE and UTF-16LE encoding descriptors: one codec, three
// forms. Only UTF-16 keeps state (the byte order its leading mark chose).
#include "UTF-16.hpp"

#include "icv/icv_module.h"

namespace {

using namespace icv::utf16;

template <form Form>
constexpr encoding_desc utf16_form_desc() {
  constexpr bool stateful = Form == form::detected;
  return icv::with_shared_constants({
      .init_udata = stateful ? init_utf16_udata : nullptr,
      .save_udata = stateful ? save_utf16_udata : nullptr,
      .restore_udata = stateful ? restore_utf16_udata : nullptr,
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
