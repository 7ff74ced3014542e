// SPDX-License-Identifier: MIT
// Input composition: sequences of source codes that a composition table
// names are read as one code.
#pragma once

#include <algorithm>
#include <cerrno>
#include <cstdint>

#include "cycle_io.hpp"
#include "icv_assert.hpp"
#include "icv/generic_iconv.h"

namespace icv::engine {

template <class Codecs>
struct composition {
  enum class match { none, exact, prefix };

  static match compose_match(const uint32_t *buf, size_t buf_len, const compose_entry *tbl,
                             size_t comp_len, uint32_t *inc) {
    ICV_ASSERT(buf_len && comp_len && inc, ::icv::engine_asserts::compose_match_arguments);
    for (size_t k = 0; k < comp_len; ++k) {
      const compose_entry &e = tbl[k];
      if (e.seq_len < buf_len || !std::equal(buf, buf + buf_len, e.seq)) continue;
      if (e.seq_len == buf_len) {
        *inc = e.composed_inc;
        return match::exact;
      }
      return match::prefix;
    }
    return match::none;
  }

  // Input composition: reads characters while they form the start of a
  // table entry. Yields n, inc and _errno like an ordinary read. Codes of an
  // unfinished composition wait in compose_buf when the input ends; when a
  // composition that waited from an earlier call breaks off, its codes are
  // left in compose_buf for the cycle to write (*flush_waiting).
  static int32_t compose_read(generic_iconv_state *st, const unsigned char *cur, size_t left,
                              uint32_t *inc, bool *flush_waiting) {
    const size_t start_count = left;
    const size_t c0 = st->compose_len;
    uint32_t fallback_inc = GENERIC_NO_CHAR;
    int32_t fallback_n = 0;
    int32_t fallback_errno = 0;
    bool first = true;
    bool no_entry = false;
    int32_t total = 0;
    for (;;) {
      uint32_t code = GENERIC_NO_CHAR;
      const int32_t n = Codecs::read(st, cur, left, &code);
      if (first) {
        fallback_inc = code;
        fallback_n = n;
        fallback_errno = st->_errno;
        first = false;
      }
      if (n > 0) {
        cur += n;
        left -= static_cast<size_t>(n);
        total += n;
      }
      if (st->_errno != 0 || code == GENERIC_NO_CHAR) break;
      ICV_ASSERT(st->compose_len < GENERIC_COMPOSE_MAX, ::icv::engine_asserts::compose_room);
      st->compose_buf[st->compose_len++] = code;
      uint32_t composed = 0;
      const match m = compose_match(st->compose_buf, st->compose_len, st->compose_tbl,
                                    st->compose_tbl_len, &composed);
      if (m == match::none) {
        no_entry = true;
        break;
      }
      if (m == match::exact) {
        st->compose_len = 0;
        *inc = composed;
        st->_errno = 0;
        return total;
      }
      if (left == 0) break;
    }
    if (!no_entry && left == 0) {
      // The input ended inside a composition: everything is consumed and
      // the codes read so far wait for the next call.
      Codecs::save_source(st);
      return static_cast<int32_t>(start_count);
    }
    // Only the first character is consumed; the ones read after it are read
    // again by the following cycles.
    *flush_waiting = c0 != 0;
    st->compose_len = c0;
    *inc = fallback_inc;
    st->_errno = fallback_errno;
    return fallback_n;
  }
};

}  // namespace icv::engine
