// SPDX-License-Identifier: MIT
// The CP949 encoding descriptors. CP949 has no state: no private block.
// cp949_desc maps U+3400-U+3D2D to the syllables they stood for in Unicode
// 1.1, the rule of UCS-2 text, and is what a UCS-2BE source binds;
// cp949_unicode_desc, the one the registry names, maps Unicode as it is
// today.
#include "CP949.hpp"

#include "icv/icv_module.h"

using namespace icv::cp949;

namespace {

constexpr encoding_desc cp949_desc_with(decltype(encoding_desc::ucs4_to_inc) ucs4_to_inc) {
  return icv::with_shared_constants({
      .init_udata = nullptr,
      .save_udata = nullptr,
      .restore_udata = nullptr,
      .read_char = read_cp949_char,
      .read_wchar = nullptr,
      .output_char = output_cp949_char,
      .output_wchar = nullptr,
      .reset_shift_state = nullptr,
      .inc_to_ucs4 = cp949_inc_to_ucs4,
      .ucs4_to_inc = ucs4_to_inc,
  });
}

}  // namespace

extern "C" ICV_EXPORT constinit const encoding_desc cp949_desc = cp949_desc_with(ucs4_to_cp949_inc);
extern "C" ICV_EXPORT constinit const encoding_desc cp949_unicode_desc =
    cp949_desc_with(ucs4_to_cp949_unicode_inc);
