// SPDX-License-Identifier: MIT
// The EUC-KR encoding descriptors. EUC-KR has no state: no private block.
// euckr_desc maps U+3400-U+3D2D to the syllables they stood for in Unicode
// 1.1, the rule of UCS-2 text, and is what a UCS-2BE source binds;
// euckr_unicode_desc, the one the registry names, maps Unicode as it is
// today.
#include "EUC-KR.hpp"

#include "icv/icv_module.h"

using namespace icv::euckr;

namespace {

constexpr encoding_desc euckr_desc_with(decltype(encoding_desc::ucs4_to_inc) ucs4_to_inc) {
  return icv::with_shared_constants({
      .init_udata = nullptr,
      .save_udata = nullptr,
      .restore_udata = nullptr,
      .read_char = read_euckr_char,
      .read_wchar = nullptr,
      .output_char = output_euckr_char,
      .output_wchar = nullptr,
      .reset_shift_state = nullptr,
      .inc_to_ucs4 = euckr_inc_to_ucs4,
      .ucs4_to_inc = ucs4_to_inc,
  });
}

}  // namespace

extern "C" ICV_EXPORT constinit const encoding_desc euckr_desc = euckr_desc_with(ucs4_to_euckr_inc);
extern "C" ICV_EXPORT constinit const encoding_desc euckr_unicode_desc =
    euckr_desc_with(ucs4_to_euckr_unicode_inc);
