// SPDX-License-Identifier: MIT
// The ISO-2022-KR encoding descriptors: iso2022kr_desc maps U+3400-U+3D2D to
// the syllables they stood for in Unicode 1.1, the rule of UCS-2 text, and
// is what the UCS-2BE modules bind; iso2022kr_unicode_desc, the one the
// registry names for every other module, maps Unicode as it is today.
#include "ISO2022-KR.hpp"

#include "icv/icv_module.h"

using namespace icv::iso2022kr;

namespace {

constexpr encoding_desc iso2022kr_desc_with(decltype(encoding_desc::ucs4_to_inc) ucs4_to_inc) {
  return icv::with_shared_constants({
      .init_udata = init_iso2022kr_udata,
      .save_udata = save_iso2022kr_udata,
      .restore_udata = restore_iso2022kr_udata,
      .read_char = read_iso2022kr_char,
      .read_wchar = nullptr,
      .output_char = output_iso2022kr_char,
      .output_wchar = nullptr,
      .reset_shift_state = reset_iso2022kr_shift_state,
      .inc_to_ucs4 = iso2022kr_inc_to_ucs4,
      .ucs4_to_inc = ucs4_to_inc,
  });
}

}  // namespace

extern "C" ICV_EXPORT constinit const encoding_desc iso2022kr_desc =
    iso2022kr_desc_with(ucs4_to_iso2022kr_inc);
extern "C" ICV_EXPORT constinit const encoding_desc iso2022kr_unicode_desc =
    iso2022kr_desc_with(ucs4_to_iso2022kr_unicode_inc);
