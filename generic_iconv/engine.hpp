// SPDX-License-Identifier: MIT
// Engine functions shared by the entry points and the modules, not exported.
#pragma once

#include "icv/generic_iconv.h"

namespace icv {

// _generic_iconv_open with the transliteration library looked for at
// `translit_path` (null: none) instead of the fixed path. The library at
// the fixed path is loaded when the converter first needs it (see
// load_pending_translit); any other path at once.
int generic_iconv_open_with(generic_iconv_state *st, const char *translit_path);

// What translit_lib holds while the library at the fixed path has not been
// looked for yet: the address of a constant, never a handle.
inline constexpr char translit_not_yet_loaded = 0;
inline void *pending_translit() {
  return const_cast<char *>(&translit_not_yet_loaded);
}
inline bool translit_pending(const generic_iconv_state *st) {
  return st->translit_lib == pending_translit();
}

// Gives a converter that has not looked for the library yet the one its
// engine shares: the one at the fixed path, else the one beside the module
// the engine is part of (ICV_TRANSLIT_MODULE_SUBDIR of the module's
// directory), looked for by the first converter that needs it and kept
// for the process, as is its absence; afterwards translit_lib and
// transliterate_fn say what was found (both null: no usable library), and
// the close leaves it loaded. errno is kept.
void load_pending_translit(generic_iconv_state *st);

// Allocates a zero-filled record bound to the two encodings and opens it;
// (void *)-1 with errno set when that fails. Every module's _icv_open is
// this with its own pair.
void *open_converter(const encoding_desc *from, const encoding_desc *to,
                     const char *translit_path = GENERIC_TRANSLIT_LIB_PATH);

inline void *const failed_open = reinterpret_cast<void *>(-1);

}  // namespace icv
