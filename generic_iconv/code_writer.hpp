// SPDX-License-Identifier: MIT
// Writing a cycle's target codes all or nothing, and writing source codes
// that waited in the record as ordinary characters.
#pragma once

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>

#include "cycle_io.hpp"
#include "icv_assert.hpp"
#include "icv/generic_iconv.h"

namespace icv::engine {

template <class Codecs>
struct code_writer {
  // Writes one cycle's codes all or nothing; failure only through _errno.
  // A list of several codes is built in a stage first, so that a list that
  // does not fit leaves the caller's bytes past the output as they were.
  static void write_incs(generic_iconv_state *st, io &io, const uint32_t *codes, size_t count) {
    const bool expand = st->compose_tbl != nullptr && st->compose_kind == 1;
    if (count <= 1 && !expand) {
      write_list(st, io, codes, count, expand);
      return;
    }
    unsigned char stage[stage_bytes];
    const size_t room = std::min(io.out_left, sizeof stage);
    struct io staged {
      io.in, io.in_left, stage, room
    };
    if (write_list(st, staged, codes, count, expand)) {
      const size_t written = room - staged.out_left;
      std::memcpy(io.out, stage, written);
      io.advance_out(written);
    } else if (st->_errno == E2BIG && io.out_left > sizeof stage) {
      // Longer than any list of the encodings here: written in place.
      write_list(st, io, codes, count, expand);
    }
  }

  // Enough for the longest list of codes at eight bytes a code.
  static constexpr size_t stage_bytes = 8 * max_cycle_codes;

  // The codes one by one into `io`; on a failure the target state and
  // `io` are as before and the result is false.
  static bool write_list(generic_iconv_state *st, io &io, const uint32_t *codes, size_t count,
                         bool expand) {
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
    for (size_t k = 0; k < count; ++k) {
      const uint32_t code = codes[k];
      if (expand && code >= GENERIC_COMPOSED_INC_BASE) {
        const compose_entry *e = find_composed(st, code);
        if (e == nullptr) continue;  // an expansion code no entry has: nothing
        const size_t len = std::min<size_t>(e->seq_len, GENERIC_COMPOSE_MAX);
        for (size_t j = 0; j < len; ++j)
          if (!put(e->seq[j])) return false;
      } else if (!put(code)) {
        return false;
      }
    }
    return true;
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
        ICV_ASSERT(ret_len > 0, ::icv::engine_asserts::incs_to_incs_map);
        ++p;
      } else {
        uint32_t ucs4[max_ucs4_values] = {};
        size_t ucs4_len = 0;
        size_t ret_len = static_cast<size_t>(Codecs::inc_to_ucs4(st, ucs4, &ucs4_len, src[k]));
        ICV_ASSERT(ret_len > 0, ::icv::engine_asserts::incs_to_incs_ucs4);
        ret_len = static_cast<size_t>(Codecs::ucs4_to_inc(st, p, ucs4, ucs4_len));
        ICV_ASSERT(ret_len > 0, ::icv::engine_asserts::incs_to_incs_code);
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
