// SPDX-License-Identifier: MIT
// Small helpers shared by the engine and module tests: a converter the
// engine opens from two descriptors, every call of it checked.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "byte_text.hpp"
#include "converter.hpp"
#include "engine.hpp"
#include "gtest_report.hpp"
#include "icv/icv_module.h"

namespace icv::test {

// Names a parameterised case after its `name` field.
template <class Case>
std::string case_name(const ::testing::TestParamInfo<Case> &p) {
  return p.param.name;
}

// What a pair of descriptors allows, as far as the checks know the
// encodings (copies of a descriptor count as the encoding).
inline pair_traits traits_of(const encoding_desc *from, const encoding_desc *to) {
  const bool from_ucs2 = from->read_char == ucs2be_desc.read_char;
  const bool to_ucs2 = to->output_char == ucs2be_desc.output_char;
  const bool from_iso = from->read_char == iso2022kr_desc.read_char;
  const bool to_iso = to->output_char == iso2022kr_desc.output_char;
  if (from_ucs2 && to_iso) return ucs2be_to_iso2022kr;
  if (from_iso && to_ucs2) return iso2022kr_to_ucs2be;
  return {"engine pair",       from_ucs2,         to_ucs2, 0,
          from_ucs2 ? 2u : 1u, to_ucs2 ? 2u : 1u, 0,       from_iso};
}

// An open converter of the engine (the module's own code, linked in),
// closed on destruction.
class converter {
 public:
  explicit converter(uint32_t flags = 0, const encoding_desc *from = &ucs2be_desc,
                     const encoding_desc *to = &iso2022kr_desc, const char *translit_path = nullptr)
      : c_(open_converter(from, to, translit_path), linked_module(), traits_of(from, to)) {
    if (c_.ok()) state()->flags = flags;
  }

  generic_iconv_state *state() const { return c_.state(); }
  void *cd() const { return c_.cd(); }
  checked_converter &checked() { return c_; }

  // One conversion call over `in` with `room` bytes of output.
  call_result convert(const bytes &in, size_t room = 4096) {
    return convert(in.data(), in.size(), room);
  }
  call_result convert(const unsigned char *data, size_t len, size_t room) {
    return c_.convert(data, len, room);
  }

  // A reset call; with `room` given, also a flush into that many bytes.
  call_result reset(size_t room, bool with_output = true) {
    return with_output ? c_.flush(room) : c_.reset();
  }

 private:
  checked_converter c_;
};

// Converts all of `in` and flushes; fails the test on any error.
inline bytes convert_all(converter &c, const bytes &in) {
  call_result r = c.convert(in, in.size() * 8 + 64);
  EXPECT_NE(r.result, failed) << "errno " << r.err;
  call_result f = c.reset(16);
  EXPECT_EQ(f.result, 0u);
  return cat(r.out, f.out);
}

// One call of a pair's conversion function `fn(st, inbuf, inleft, outbuf,
// outleft)` (a kernel of a direct pair, say) on `c`'s state, with exactly
// `room` bytes of output followed by guard bytes; `past` receives what the
// call left in the buffer behind the reported output.
template <class Fn>
call_result guarded_call(Fn &&fn, converter &c, const unsigned char *data, size_t len, size_t room,
                         bytes *past = nullptr) {
  constexpr size_t guard = 40;
  bytes out(room + guard, 0xA5);
  static const unsigned char empty = 0;
  const char *in = reinterpret_cast<const char *>(len != 0 ? data : &empty);
  size_t in_left = len;
  char *o = reinterpret_cast<char *>(out.data());
  size_t out_left = room;
  errno = 12345;
  const size_t r = fn(c.state(), &in, &in_left, &o, &out_left);
  const int e = errno;
  const size_t used = room - out_left;
  if (past != nullptr) past->assign(out.begin() + static_cast<ptrdiff_t>(used), out.end());
  out.resize(used);
  return {out, r, e, in_left, out_left};
}

// Whether `past` (from guarded_call) holds only the guard bytes.
inline bool untouched(const bytes &past) {
  return std::all_of(past.begin(), past.end(), [](unsigned char b) { return b == 0xA5; });
}

}  // namespace icv::test
