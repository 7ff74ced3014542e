// SPDX-License-Identifier: MIT
// Writing a cycle's target codes all or nothing, and writing source codes
// that waited in the record as ordinary characters.
#pragma once

#include <algorithm>
#include <cerrno>
#include <cstdint>

#include "cycle_io.hpp"
#include "icv_assert.hpp"
#include "icv/generic_iconv.h"

namespace icv::engine {

template <class Codecs>
struct code_writer {
  // Writes one cycle's codes all or nothing; failure only through _errno.
  static void write_incs(generic_iconv_state *st, io &io, const uint32_t *codes, size_t count) {
    Codecs::save_target(st);
    unsigned char *const out0 = io.out;
    const size_t left0 = io.out_left;
    auto put = [&](uint32_t code) {
      const int32_t w = Codecs::write(st, code, io.out, io.out_left);
      if (w > 0) {
        io.advance_out(static_cast<size_t>(w));
        return true;
      }
      io.out = out0;
      io.out_left = left0;
      Codecs::restore_target(st);
      return false;
    };
    const bool expand = st->compose_tbl != nullptr && st->compose_kind == 1;
    for (size_t k = 0; k < count; ++k) {
      const uint32_t code = codes[k];
      if (expand && code >= GENERIC_COMPOSED_INC_BASE) {
        const compose_entry *e = find_composed(st, code);
        if (e == nullptr) continue;  // an expansion code no entry has: nothing
        const size_t len = std::min<size_t>(e->seq_len, GENERIC_COMPOSE_MAX);
        for (size_t j = 0; j < len; ++j)
          if (!put(e->seq[j])) return;
      } else if (!put(code)) {
        return;
      }
    }
  }

  static const compose_entry *find_composed(const generic_iconv_state *st, uint32_t code) {
    for (size_t k = 0; k < st->compose_tbl_len; ++k)
      if (st->compose_tbl[k].composed_inc == code) return &st->compose_tbl[k];
    return nullptr;
  }

  // Maps source codes that waited in the record to target codes.
  static size_t incs_to_incs(generic_iconv_state *st, uint32_t *dst, const uint32_t *src,
                             size_t count) {
    uint32_t *p = dst;
    for (size_t k = 0; k < count; ++k) {
      if (st->inc_map_fn != nullptr) {
        const size_t ret_len = static_cast<size_t>(st->inc_map_fn(p, src[k]));
        ICV_ASSERT(ret_len > 0, incs_to_incs_map);
        ++p;
      } else {
        uint32_t ucs4[max_ucs4_values] = {};
        size_t ucs4_len = 0;
        size_t ret_len = static_cast<size_t>(Codecs::inc_to_ucs4(st, ucs4, &ucs4_len, src[k]));
        ICV_ASSERT(ret_len > 0, incs_to_incs_ucs4);
        ret_len = static_cast<size_t>(Codecs::ucs4_to_inc(st, p, ucs4, ucs4_len));
        ICV_ASSERT(ret_len > 0, incs_to_incs_code);
        p += ret_len / sizeof(uint32_t);
      }
    }
    return static_cast<size_t>(p - dst);
  }

  // Writes codes that waited from earlier calls as ordinary characters.
  static void write_waiting(generic_iconv_state *st, io &io, const uint32_t *waiting,
                            size_t count) {
    if (st->from_enc == st->to_enc) {
      write_incs(st, io, waiting, count);
      return;
    }
    code_list list;
    list.count = incs_to_incs(st, list.codes, waiting, count);
    write_incs(st, io, list.codes, list.count);
  }
};

}  // namespace icv::engine
