// SPDX-License-Identifier: MIT
// Stand-ins for the transliteration library, one behaviour per build
// (FAKE_KIND), to show what the engine does with each kind of answer.
#include <cstddef>
#include <cstdint>

#include "icv/translit.h"

extern "C" ICV_TRANSLIT_EXPORT int transliterate(uint32_t *buf, size_t *len, const uint32_t *ucs4,
                                                 size_t ucs4_len) {
  if (ucs4_len != 4) return 0;
#if FAKE_KIND == 1  // knows nothing
  (void)buf, (void)len, (void)ucs4;
  return 0;
#elif FAKE_KIND == 2  // everything vanishes
  (void)buf, (void)ucs4;
  *len = 0;
  return 1;
#elif FAKE_KIND == 3  // answers with a character KS X 1001 lacks
  (void)ucs4;
  buf[0] = 0x00E9;
  *len = 4;
  return 1;
#elif FAKE_KIND == 4  // claims more than the buffer holds
  (void)ucs4;
  buf[0] = 0x41;
  *len = 4 * (ICV_TRANSLIT_MAX_UCS4 + 1);
  return 1;
#elif FAKE_KIND == 5  // a length that is not a whole number of values
  (void)ucs4;
  buf[0] = 0x41;
  buf[1] = 0x42;
  *len = 6;
  return 1;
#elif FAKE_KIND == 6  // é -> e, and a full buffer of "x" for anything else
  if (ucs4[0] == 0x00E9) {
    buf[0] = 0x65;
    *len = 4;
    return 1;
  }
  for (size_t i = 0; i < ICV_TRANSLIT_MAX_UCS4; ++i) buf[i] = 'x';
  *len = 4 * ICV_TRANSLIT_MAX_UCS4;
  return 1;
#endif
}
