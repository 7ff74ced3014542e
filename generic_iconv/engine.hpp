// Engine functions shared by the entry points and the modules, not exported.
#pragma once

#include "icv/generic_iconv.h"

namespace icv {

// _generic_iconv_open with the transliteration library looked for at
// `translit_path` (null: none) instead of the fixed path.
int generic_iconv_open_with(generic_iconv_state *st, const char *translit_path);

// Allocates a zero-filled record bound to the two encodings and opens it;
// (void *)-1 with errno set when that fails. Every module's _icv_open is
// this with its own pair.
void *open_converter(const encoding_desc *from, const encoding_desc *to,
                     const char *translit_path = GENERIC_TRANSLIT_LIB_PATH);

inline void *const failed_open = reinterpret_cast<void *>(-1);

}  // namespace icv
