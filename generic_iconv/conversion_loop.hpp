// The conversion loop, written once for every pair of encodings.
//
// `Codecs` says how the loop reaches the two encodings: through the
// descriptors in the state record (descriptor_codecs, any pair), or by
// direct, inlinable calls for a pair fixed at compile time. Everything else
// (cycles, substitutions, hex restoration, composition, reset) is shared.
//
// A cycle converts one character all or nothing: either its codes are all
// written and its input consumed, or the call ends with the input, the
// output and both encodings' state as before the character.
#pragma once

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>

#include "icv/generic_iconv.h"
#include "icv/translit.h"
#include "icv_assert.hpp"

namespace icv::engine {

// Reaches the encodings through the state record's descriptors.
struct descriptor_codecs {
  static int32_t read(generic_iconv_state *st, const unsigned char *in, size_t left,
                      uint32_t *inc) {
    return st->from_wchar ? st->from_enc->read_wchar(st, in, left, inc)
                          : st->from_enc->read_char(st, in, left, inc);
  }
  static int32_t write(generic_iconv_state *st, uint32_t code, unsigned char *out, size_t left) {
    return st->to_wchar ? st->to_enc->output_wchar(st, code, out, left)
                        : st->to_enc->output_char(st, code, out, left);
  }
  static int32_t inc_to_ucs4(generic_iconv_state *st, uint32_t *ucs4, size_t *len, uint32_t inc) {
    return st->from_enc->inc_to_ucs4(ucs4, len, inc);
  }
  static int32_t ucs4_to_inc(generic_iconv_state *st, uint32_t *inc, const uint32_t *ucs4,
                             size_t len) {
    return st->to_enc->ucs4_to_inc(inc, ucs4, len);
  }
  static int32_t hex_to_int(generic_iconv_state *st, uint32_t code) {
    return st->from_enc->hex_to_int(code);
  }
  static void save_source(generic_iconv_state *st) {
    if (st->from_enc->save_udata != nullptr) st->from_enc->save_udata(st->from_enc_udata);
  }
  static void restore_source(generic_iconv_state *st) {
    if (st->from_enc->restore_udata != nullptr) st->from_enc->restore_udata(st->from_enc_udata);
  }
  static void save_target(generic_iconv_state *st) {
    if (st->to_enc->save_udata != nullptr) st->to_enc->save_udata(st->to_enc_udata);
  }
  static void restore_target(generic_iconv_state *st) {
    if (st->to_enc->restore_udata != nullptr) st->to_enc->restore_udata(st->to_enc_udata);
  }
  static bool has_shift_reset(generic_iconv_state *st) {
    return st->to_enc->reset_shift_state != nullptr;
  }
  static int32_t reset_shift(generic_iconv_state *st, unsigned char *out, size_t left) {
    return st->to_enc->reset_shift_state(st, out, left);
  }
  static void init_both(generic_iconv_state *st) {
    if (st->from_enc->init_udata != nullptr) st->from_enc->init_udata(&st->from_enc_udata);
    if (st->to_enc->init_udata != nullptr) st->to_enc->init_udata(&st->to_enc_udata);
  }
};

// The longest list of target codes a cycle can produce: a hex replacement
// writes six codes ("IL--" and two digits) for each of up to 24 bytes.
inline constexpr size_t max_cycle_codes = 6 * GENERIC_ILLEGAL_BYTES_MAX;
static_assert(max_cycle_codes >= ICV_TRANSLIT_MAX_UCS4);

// Working space for the UCS-4 value(s) of one source character.
inline constexpr size_t max_ucs4_values = 16;

inline constexpr uint32_t illegal_prefix[4] = {0x49, 0x4C, 0x2D, 0x2D};  // "IL--"
inline constexpr uint32_t non_id_prefix[4] = {0x4E, 0x49, 0x2D, 0x2D};   // "NI--"
inline constexpr char hex_digits[] = "0123456789ABCDEF";

inline unsigned char toDecml(int32_t i0, int32_t i1) {
  ICV_ASSERT(i0 != -1 && i1 != -1, source_name::generic_iconv, 33, "toDecml");
  return static_cast<unsigned char>(i0 * 16 + i1);
}

// A pair compiled directly may convert runs of common characters itself,
// as the cycles would, before each ordinary cycle.
template <class Codecs>
concept has_run = requires(generic_iconv_state *st, const unsigned char *&in, size_t &in_left,
                           unsigned char *&out, size_t &out_left) {
  Codecs::run(st, in, in_left, out, out_left);
};

template <class Codecs>
class conversion {
 public:
  // _generic_iconv with a non-null input buffer.
  static size_t convert(generic_iconv_state *st, const char **inbuf, size_t *inbytesleft,
                        char **outbuf, size_t *outbytesleft) {
    io io{reinterpret_cast<const unsigned char *>(*inbuf), *inbytesleft,
          reinterpret_cast<unsigned char *>(*outbuf), *outbytesleft};
    st->non_id_count = 0;
    st->_errno = 0;
    errno = 0;
    record_snapshot snap;
    const bool may_run = (st->flags & GENERIC_FROM_HEX_MASK) == 0 && st->compose_tbl == nullptr &&
                         st->inc_map_fn == nullptr;
    while (io.in_left != 0 && io.out_left != 0) {
      if constexpr (has_run<Codecs>) {
        if (may_run) {
          Codecs::run(st, io.in, io.in_left, io.out, io.out_left);
          if (io.in_left == 0 || io.out_left == 0) break;
        }
      }
      const step s = cycle(st, io, snap);
      if (s == step::fail_now) {
        io.store(inbuf, inbytesleft, outbuf, outbytesleft);
        errno = st->_errno;
        return static_cast<size_t>(-1);
      }
      if (s == step::end_call) break;
    }
    io.store(inbuf, inbytesleft, outbuf, outbytesleft);
    if (st->_errno != 0) {
      rollback_source(st, snap);
      errno = st->_errno;
      return static_cast<size_t>(-1);
    }
    if (io.in_left != 0 && io.out_left == 0) {
      st->_errno = E2BIG;
      errno = E2BIG;
      return static_cast<size_t>(-1);
    }
    return st->non_id_count;
  }

  // _generic_iconv with a null input buffer: write what waits, return the
  // target to its initial shift state, re-initialise both encodings.
  static size_t reset(generic_iconv_state *st, char **outbuf, size_t *outbytesleft) {
    if (outbuf != nullptr && *outbuf != nullptr) {
      io io{nullptr, 0, reinterpret_cast<unsigned char *>(*outbuf), *outbytesleft};
      // An E2BIG left by an earlier call is no failure of this flush; kept,
      // it would fail every retry and the closing shift would be lost.
      if (st->_errno == E2BIG) st->_errno = 0;
      Codecs::restore_source(st);
      if (st->hex_restore_len != 0) write_waiting(st, io, st->hex_restore_buf, st->hex_restore_len);
      if (st->_errno == E2BIG) return fail_flush(io, outbuf, outbytesleft);
      st->hex_restore_len = 0;
      if (st->compose_len != 0) {
        ICV_ASSERT(st->from_enc != st->to_enc, source_name::generic_iconv, 170,
                   "generic_iconv_reset");
        write_waiting(st, io, st->compose_buf, st->compose_len);
        if (st->_errno == E2BIG) return fail_flush(io, outbuf, outbytesleft);
        st->compose_len = 0;
      }
      if (Codecs::has_shift_reset(st)) {
        const int32_t r = Codecs::reset_shift(st, io.out, io.out_left);
        if (st->_errno == E2BIG) return fail_flush(io, outbuf, outbytesleft);
        io.advance_out(static_cast<size_t>(r));
      }
      *outbuf = reinterpret_cast<char *>(io.out);
      *outbytesleft = io.out_left;
    }
    st->_errno = 0;
    // The raw-byte record describes what the source read before the reset;
    // kept, it would put that stream's shift bytes into a later hex text.
    st->illegal_bytes_len = 0;
    Codecs::init_both(st);
    return 0;
  }

 private:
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

  // The raw-byte record lives outside the encodings' private state, so a
  // cycle snapshots it itself and rolls it back with the source state:
  // otherwise a retried character would rebuild the record on top of the
  // failed attempt and its hex text would depend on the buffer sizes.
  struct record_snapshot {
    unsigned char bytes[GENERIC_ILLEGAL_BYTES_MAX];
    size_t len = 0;

    void take(const generic_iconv_state *st) {
      len = st->illegal_bytes_len;
      std::memcpy(bytes, st->illegal_bytes, std::min(len, sizeof bytes));
    }
    void put_back(generic_iconv_state *st) const {
      std::memcpy(st->illegal_bytes, bytes, std::min(len, sizeof bytes));
      st->illegal_bytes_len = len;
    }
  };

  enum class step { next, end_call, fail_now };
  enum class restore_outcome { restored, waiting, no_sequence, out_of_room };

  struct code_list {
    uint32_t codes[max_cycle_codes];
    size_t count = 0;
  };

  static void rollback_source(generic_iconv_state *st, const record_snapshot &snap) {
    Codecs::restore_source(st);
    snap.put_back(st);
  }

  static size_t fail_flush(const io &io, char **outbuf, size_t *outbytesleft) {
    *outbuf = reinterpret_cast<char *>(io.out);
    *outbytesleft = io.out_left;
    errno = E2BIG;
    return static_cast<size_t>(-1);
  }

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
        ICV_ASSERT(ret_len > 0, source_name::generic_iconv, 130, "incs_to_incs");
        ++p;
      } else {
        uint32_t ucs4[max_ucs4_values] = {};
        size_t ucs4_len = 0;
        size_t ret_len = static_cast<size_t>(Codecs::inc_to_ucs4(st, ucs4, &ucs4_len, src[k]));
        ICV_ASSERT(ret_len > 0, source_name::generic_iconv, 124, "incs_to_incs");
        ret_len = static_cast<size_t>(Codecs::ucs4_to_inc(st, p, ucs4, ucs4_len));
        ICV_ASSERT(ret_len > 0, source_name::generic_iconv, 127, "incs_to_incs");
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

  // The target's replacement characters, mapped (for illegal input) or
  // copied as codes (for a character without an identical target).
  static void replacement_chars(generic_iconv_state *st, code_list &list, bool mapped) {
    const size_t n = st->to_enc->non_id_chars_len / sizeof(uint32_t);
    for (size_t k = 0; k < n; ++k) {
      list.codes[k] = st->to_enc->non_id_chars[k];
      if (mapped) Codecs::ucs4_to_inc(st, &list.codes[k], &st->to_enc->non_id_chars[k], 4);
    }
    list.count = n;
  }

  // "IL--" / "NI--" and two hex digits for every byte of the byte source.
  static void replace_with_hex_string(generic_iconv_state *st, code_list &list,
                                      const uint32_t (&prefix)[4], const unsigned char *bytes,
                                      size_t k) {
    ICV_ASSERT(k <= GENERIC_ILLEGAL_BYTES_MAX, source_name::generic_iconv, __LINE__,
               "replace_with_hex_string");
    uint32_t prefix_codes[4];
    for (size_t j = 0; j < 4; ++j) {
      const size_t len =
          static_cast<size_t>(Codecs::ucs4_to_inc(st, &prefix_codes[j], &prefix[j], 4));
      ICV_ASSERT(len == sizeof(unsigned), source_name::generic_iconv, 648,
                 "replace_with_hex_string");
    }
    size_t c = 0;
    for (size_t b = 0; b < k; ++b) {
      for (uint32_t p : prefix_codes) list.codes[c++] = p;
      const uint32_t hi = static_cast<unsigned char>(hex_digits[bytes[b] >> 4]);
      const uint32_t lo = static_cast<unsigned char>(hex_digits[bytes[b] & 0xF]);
      size_t len = static_cast<size_t>(Codecs::ucs4_to_inc(st, &list.codes[c++], &hi, 4));
      ICV_ASSERT(len == sizeof(unsigned), source_name::generic_iconv, 660,
                 "replace_with_hex_string");
      len = static_cast<size_t>(Codecs::ucs4_to_inc(st, &list.codes[c++], &lo, 4));
      ICV_ASSERT(len == sizeof(unsigned), source_name::generic_iconv, 664,
                 "replace_with_hex_string");
    }
    list.count = c;
  }

  // Byte source of a hex replacement: what the reader kept, else the input.
  static void hex_for_character(generic_iconv_state *st, code_list &list,
                                const uint32_t (&prefix)[4], const unsigned char *start, size_t n) {
    if (st->illegal_bytes_len != 0) {
      replace_with_hex_string(st, list, prefix, st->illegal_bytes, st->illegal_bytes_len);
    } else {
      replace_with_hex_string(st, list, prefix, start, n);
    }
  }

  // The list for illegal input; false when no flag applies (the call fails).
  static bool illegal_list(generic_iconv_state *st, code_list &list, const unsigned char *start,
                           size_t n) {
    if (st->flags & GENERIC_ILLEGAL_DROP) {
      list.count = 0;
    } else if (st->flags & GENERIC_ILLEGAL_TO_CHARS) {
      replacement_chars(st, list, true);
    } else if (st->flags & GENERIC_ILLEGAL_TO_HEX) {
      hex_for_character(st, list, illegal_prefix, start, n);
    } else {
      return false;
    }
    return true;
  }

  static void non_id_list(generic_iconv_state *st, code_list &list, const unsigned char *start,
                          size_t n, const uint32_t *ucs4, size_t ucs4_len) {
    st->non_id_count += n;
    if (st->flags & GENERIC_NON_ID_DROP) {
      list.count = 0;
    } else if (st->flags & GENERIC_NON_ID_TO_HEX) {
      hex_for_character(st, list, non_id_prefix, start, n);
    } else if ((st->flags & GENERIC_NON_ID_TRANSLIT) && st->transliterate_fn != nullptr &&
               ucs4_len != 0) {
      if (!transliterate(st, list, ucs4, ucs4_len)) replacement_chars(st, list, false);
    } else {
      replacement_chars(st, list, false);
    }
  }

  // The library's replacement mapped to target codes; false when there is
  // none, when it is longer than the buffer the library was given, or when
  // the target lacks one of its characters.
  static bool transliterate(generic_iconv_state *st, code_list &list, const uint32_t *ucs4,
                            size_t ucs4_len) {
    uint32_t buf[ICV_TRANSLIT_MAX_UCS4];
    size_t len = 0;
    if (st->transliterate_fn(buf, &len, ucs4, ucs4_len) == 0) return false;
    if (len > sizeof buf || len % sizeof(uint32_t) != 0) return false;
    const uint32_t *pos = buf;
    size_t remaining = len;
    size_t c = 0;
    while (remaining != 0) {
      const int32_t r = Codecs::ucs4_to_inc(st, &list.codes[c], pos, remaining);
      if (r <= 0 || static_cast<size_t>(r) > remaining) return false;
      pos += static_cast<size_t>(r) / sizeof(uint32_t);
      remaining -= static_cast<size_t>(r);
      ++c;
    }
    list.count = c;
    return true;
  }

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
    ICV_ASSERT(c0 < GENERIC_HEX_RESTORE_MAX, source_name::generic_iconv, __LINE__,
               "_generic_iconv");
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
        ICV_ASSERT(src_len == 0, source_name::generic_iconv, 390, "_generic_iconv");
        io.in = cur;
        io.in_left = 0;
        return restore_outcome::waiting;
      }
    }
    // Not a sequence: what waited from earlier calls goes out as text; what
    // this call read is read again as ordinary characters.
    if (c0 != 0) {
      st->hex_restore_len = c0;
      write_waiting(st, io, st->hex_restore_buf, c0);
      if (st->_errno == E2BIG) return restore_outcome::out_of_room;
    }
    rollback_source(st, snap);
    st->_errno = 0;
    st->hex_restore_len = 0;
    return restore_outcome::no_sequence;
  }

  enum class match { none, exact, prefix };

  static match compose_match(const uint32_t *buf, size_t buf_len, const compose_entry *tbl,
                             size_t comp_len, uint32_t *inc) {
    ICV_ASSERT(buf_len && comp_len && inc, source_name::generic_iconv, 222, "compose_match");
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
      ICV_ASSERT(st->compose_len < GENERIC_COMPOSE_MAX, source_name::generic_iconv, __LINE__,
                 "compose_match");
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

  static step cycle(generic_iconv_state *st, io &io, record_snapshot &snap) {
    const unsigned char *const start = io.in;
    uint32_t inc = GENERIC_NO_CHAR;
    Codecs::save_source(st);
    snap.take(st);
    if (st->flags & GENERIC_FROM_HEX_MASK) {
      switch (hex_restore(st, io, snap)) {
        case restore_outcome::restored:
          return step::next;
        case restore_outcome::waiting:
          return step::end_call;
        case restore_outcome::out_of_room:
          return step::fail_now;
        case restore_outcome::no_sequence:
          break;
      }
    }

    int32_t read_n;
    if (st->compose_tbl != nullptr && st->compose_kind == 0) {
      bool flush_waiting = false;
      read_n = compose_read(st, start, io.in_left, &inc, &flush_waiting);
      if (flush_waiting) {
        const int32_t read_errno = st->_errno;
        st->_errno = 0;
        write_waiting(st, io, st->compose_buf, st->compose_len);
        if (st->_errno == E2BIG) return step::end_call;
        st->compose_len = 0;
        st->_errno = read_errno;
      }
    } else {
      read_n = Codecs::read(st, start, io.in_left, &inc);
    }
    size_t n = read_n > 0 ? static_cast<size_t>(read_n) : 0;
    code_list list;

    if (st->_errno != 0) {
      const int32_t err = st->_errno;
      if (err != EILSEQ && !(err == EINVAL && st->via_iconvstr)) return step::end_call;
      if (err == EINVAL)
        ICV_ASSERT(st->via_iconvstr, source_name::generic_iconv, 503, "_generic_iconv");
      if (!illegal_list(st, list, start, n)) return step::end_call;
      st->_errno = 0;
      write_incs(st, io, list.codes, list.count);
      if (st->_errno == E2BIG) return step::end_call;
      if (err == EINVAL) n = io.in_left;
      finish(st, io, n);
      return step::next;
    }

    if (inc == 0) {
      if (st->via_iconvstr) {
        if (!(st->flags & GENERIC_NUL_SKIP)) return step::end_call;
      } else {
        list.codes[list.count++] = 0;
      }
    } else if (inc == GENERIC_NO_CHAR) {
      io.consume(n);
      return step::next;
    } else if (st->from_enc == st->to_enc) {
      list.codes[list.count++] = inc;
    } else {
      uint32_t ucs4[max_ucs4_values];
      size_t ucs4_len = 0;
      enum { mapped, illegal, non_identical } kind = mapped;
      if (st->inc_map_fn != nullptr) {
        const int r = st->inc_map_fn(list.codes, inc);
        if (r == -1) {
          kind = illegal;
        } else if (r == 0) {
          Codecs::inc_to_ucs4(st, ucs4, &ucs4_len, inc);
          kind = non_identical;
        } else {
          list.count = 1;
        }
      } else if (Codecs::inc_to_ucs4(st, ucs4, &ucs4_len, inc) <= 0) {
        kind = illegal;
      } else {
        const int32_t r2 = Codecs::ucs4_to_inc(st, list.codes, ucs4, ucs4_len);
        if (r2 > 0) {
          list.count = static_cast<size_t>(r2) / sizeof(uint32_t);
        } else {
          kind = non_identical;
        }
      }
      if (kind == illegal) {
        if (!illegal_list(st, list, start, n)) {
          st->_errno = EILSEQ;
          return step::end_call;
        }
        st->_errno = 0;
      } else if (kind == non_identical) {
        non_id_list(st, list, start, n, ucs4, ucs4_len);
      }
    }

    write_incs(st, io, list.codes, list.count);
    if (st->_errno == E2BIG) return step::end_call;
    finish(st, io, n);
    return step::next;
  }

  static void finish(generic_iconv_state *st, io &io, size_t n) {
    st->illegal_bytes_len = 0;
    io.consume(n);
  }
};

}  // namespace icv::engine
