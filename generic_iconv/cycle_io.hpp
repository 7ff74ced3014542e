// SPDX-License-Identifier: MIT
// What the parts of the conversion loop share: the call's buffers, the list
// of target codes one cycle produces, and the snapshot of the raw-byte
// record.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "icv/generic_iconv.h"
#include "icv/translit.h"

namespace icv::engine {

// The longest list of target codes a cycle can produce: a hex replacement
// writes six codes ("IL--" and two digits) for each of up to 24 bytes.
inline constexpr size_t max_cycle_codes = 6 * GENERIC_ILLEGAL_BYTES_MAX;
static_assert(max_cycle_codes >= ICV_TRANSLIT_MAX_UCS4);

// Working space for the UCS-4 value(s) of one source character.
inline constexpr size_t max_ucs4_values = 16;

// The input and output positions of one call.
struct io {
  const unsigned char *in;
  size_t in_left;
  unsigned char *out;
  size_t out_left;

  void consume(size_t n) {
    in += n;
    in_left -= n;
  }
  void advance_out(size_t n) {
    out += n;
    out_left -= n;
  }
  void store(const char **inbuf, size_t *inbytesleft, char **outbuf, size_t *outbytesleft) const {
    *inbuf = reinterpret_cast<const char *>(in);
    *inbytesleft = in_left;
    *outbuf = reinterpret_cast<char *>(out);
    *outbytesleft = out_left;
  }
};

struct code_list {
  uint32_t codes[max_cycle_codes];
  size_t count = 0;
};

// The raw-byte record lives outside the encodings' private state, so a
// cycle snapshots it itself and rolls it back with the source state:
// otherwise a retried character would rebuild the record on top of the
// failed attempt and its hex text would depend on the buffer sizes.
struct record_snapshot {
  unsigned char bytes[GENERIC_ILLEGAL_BYTES_MAX];
  size_t len = 0;

  // The record is mostly empty: no copy then (a call per cycle otherwise).
  void take(const generic_iconv_state *st) {
    len = st->illegal_bytes_len;
    if (len != 0) std::memcpy(bytes, st->illegal_bytes, std::min(len, sizeof bytes));
  }
  void put_back(generic_iconv_state *st) const {
    if (len != 0) std::memcpy(st->illegal_bytes, bytes, std::min(len, sizeof bytes));
    st->illegal_bytes_len = len;
  }
};

// Whether a character cut off by the end of the call's input is illegal
// input: in a one-shot conversion, and when the caller says each call's
// input ends the text. Otherwise the rest may come with the next call.
inline bool cut_is_illegal(const generic_iconv_state *st) {
  return st->via_iconvstr != 0 || (st->flags & GENERIC_CUT_ILLEGAL) != 0;
}

// Puts the source encoding and the record back as they were before the cycle.
template <class Codecs>
void rollback_source(generic_iconv_state *st, const record_snapshot &snap) {
  Codecs::restore_source(st);
  snap.put_back(st);
}

}  // namespace icv::engine
