// SPDX-License-Identifier: MIT
// What the Unicode encodings of 16- and 32-bit units share: three forms of
// each (the order chosen by a leading byte-order mark, big-endian without
// one; big-endian; little-endian), and the reader's state of the first,
// the order of the stream once its first unit is read.
#pragma once

#include <cstdint>

#include "encoding_common.hpp"
#include "icv/generic_iconv.h"

namespace icv::byte_order {

enum class form {
  detected,       // a leading mark decides, big-endian without one
  big_endian,     // the ...BE name
  little_endian,  // the ...LE name
};

inline constexpr uint32_t byte_order_mark = 0xFEFF;

// The live state word of a reader of the detected form.
struct mark_states {
  uint32_t _order_known : 4;    // 1 once the first unit of the stream is read
  uint32_t _little_endian : 4;  // 1: little-endian
  uint32_t _unused : 24;
};

// The order is fixed by the first character of a stream, which a failed
// cycle may take back, so the block keeps a snapshot.
struct mark_udata {
  mark_states curr_states;   // live
  mark_states saved_states;  // snapshot
};
static_assert(sizeof(mark_states) == 4);
static_assert(sizeof(mark_udata) == 8);

inline int32_t init_mark_udata(void **udata) {
  mark_udata *u = obtain_udata<mark_udata>(udata);
  if (u == nullptr) return -1;
  u->curr_states._order_known = 0;
  u->curr_states._little_endian = 0;
  u->curr_states._unused = 0;
  u->saved_states = u->curr_states;
  return 1;
}

inline void save_mark_udata(void *udata) {
  auto *u = static_cast<mark_udata *>(udata);
  u->saved_states = u->curr_states;
}

inline void restore_mark_udata(void *udata) {
  auto *u = static_cast<mark_udata *>(udata);
  u->curr_states = u->saved_states;
}

// Whether the unit at hand is little-endian. For the detected form the
// first unit of a stream decides: `little_mark` says whether it is a mark
// in little-endian order; any other unit leaves the stream big-endian.
template <form Form>
bool little_endian(generic_iconv_state *st, bool little_mark) {
  if constexpr (Form == form::detected) {
    mark_states &word = static_cast<mark_udata *>(st->from_enc_udata)->curr_states;
    if (word._order_known == 0) {
      word._order_known = 1;
      word._little_endian = little_mark;
    }
    return word._little_endian != 0;
  } else {
    return Form == form::little_endian;
  }
}

// The state functions of a form: only the detected one keeps state.
template <form Form>
struct form_state : stateless_codec {
  static constexpr bool stateful = Form == form::detected;
  static constexpr int32_t (*init)(void **) = stateful ? init_mark_udata : nullptr;
  static constexpr void (*save)(void *) = stateful ? save_mark_udata : nullptr;
  static constexpr void (*restore)(void *) = stateful ? restore_mark_udata : nullptr;
  static constexpr bool has_init = stateful;
  static constexpr bool has_snapshot = stateful;
};

}  // namespace icv::byte_order
