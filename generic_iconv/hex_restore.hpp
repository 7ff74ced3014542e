// Hex restoration: "IL--xx" and "NI--xx" texts in the source, as hex
// replacement writes them, become the byte they name again.
#pragma once

#include <algorithm>
#include <cerrno>
#include <cstdint>

#include "cycle_io.hpp"
#include "icv_assert.hpp"
#include "icv/generic_iconv.h"
#include "code_writer.hpp"

namespace icv::engine {

enum class restore_outcome { restored, waiting, no_sequence, out_of_room };

inline unsigned char toDecml(int32_t i0, int32_t i1) {
  ICV_ASSERT(i0 != -1 && i1 != -1, to_decml);
  return static_cast<unsigned char>(i0 * 16 + i1);
}

template <class Codecs>
struct hex_restoration {
  // Which prefix a candidate is compared with, by its first code; "IL--" wins.
  static const uint32_t *candidate_prefix(generic_iconv_state *st, uint32_t first) {
    const encoding_desc *src = st->from_enc;
    if ((st->flags & GENERIC_ILLEGAL_FROM_HEX) && first == src->illegal_replace_prefix[0])
      return src->illegal_replace_prefix;
    if ((st->flags & GENERIC_NON_ID_FROM_HEX) && first == src->non_id_replace_prefix[0])
      return src->non_id_replace_prefix;
    return nullptr;
  }

  // Looks for "IL--xx" / "NI--xx" at the cycle's position, continuing a
  // candidate that waited from earlier calls.
  static restore_outcome hex_restore(generic_iconv_state *st, io &io, const record_snapshot &snap) {
    const size_t c0 = st->hex_restore_len;
    ICV_ASSERT(c0 < GENERIC_HEX_RESTORE_MAX, hex_restore_room);
    size_t i = c0;
    const unsigned char *cur = io.in;
    size_t left = io.in_left;
    for (;;) {
      uint32_t code = GENERIC_NO_CHAR;
      const int32_t n = Codecs::read(st, cur, left, &code);
      st->hex_restore_buf[i] = code;
      if (st->_errno != 0 || n <= 0) break;
      const uint32_t *prefix = candidate_prefix(st, st->hex_restore_buf[0]);
      if (prefix == nullptr) break;
      if (i < 4 ? code != prefix[i] : Codecs::hex_to_int(st, code) == -1) break;
      cur += n;
      left -= static_cast<size_t>(n);
      ++i;
      ++st->hex_restore_len;
      if (i == GENERIC_HEX_RESTORE_MAX) {
        *io.out = toDecml(Codecs::hex_to_int(st, st->hex_restore_buf[4]),
                          Codecs::hex_to_int(st, st->hex_restore_buf[5]));
        io.advance_out(1);
        st->hex_restored = 1;
        io.in = cur;
        io.in_left = left;
        st->hex_restore_len = 0;
        return restore_outcome::restored;
      }
      if (left == 0) {
        const size_t src_len = left;
        ICV_ASSERT(src_len == 0, hex_restore_input_used);
        io.in = cur;
        io.in_left = 0;
        return restore_outcome::waiting;
      }
    }
    // Not a sequence: what waited from earlier calls goes out as text; what
    // this call read is read again as ordinary characters.
    if (c0 != 0) {
      st->hex_restore_len = c0;
      code_writer<Codecs>::write_waiting(st, io, st->hex_restore_buf, c0);
      if (st->_errno == E2BIG) return restore_outcome::out_of_room;
    }
    rollback_source<Codecs>(st, snap);
    st->_errno = 0;
    st->hex_restore_len = 0;
    return restore_outcome::no_sequence;
  }
};

}  // namespace icv::engine
