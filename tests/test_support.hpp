// Small helpers shared by the engine and module tests.
#pragma once

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "byte_text.hpp"
#include "engine.hpp"
#include "icv/icv_module.h"

namespace icv::test {

// What one conversion call did.
struct call_result {
  bytes out;
  size_t result;
  int err;
  size_t in_left;
  size_t out_left;
};

inline constexpr size_t failed = static_cast<size_t>(-1);

// Names a parameterised case after its `name` field.
template <class Case>
std::string case_name(const ::testing::TestParamInfo<Case> &p) {
  return p.param.name;
}

// An open converter, closed on destruction.
class converter {
 public:
  explicit converter(uint32_t flags = 0, const encoding_desc *from = &ucs2be_desc,
                     const encoding_desc *to = &iso2022kr_desc, const char *translit_path = nullptr)
      : cd_(open_converter(from, to, translit_path)) {
    if (cd_ == failed_open) ADD_FAILURE() << "open failed, errno " << errno;
    state()->flags = flags;
  }
  converter(const converter &) = delete;
  converter &operator=(const converter &) = delete;
  ~converter() {
    if (cd_ != failed_open) _icv_close(cd_);
  }

  generic_iconv_state *state() const { return static_cast<generic_iconv_state *>(cd_); }
  void *cd() const { return cd_; }

  // One conversion call over `in` with `room` bytes of output.
  call_result convert(const bytes &in, size_t room = 4096) {
    return convert(in.data(), in.size(), room);
  }
  call_result convert(const unsigned char *data, size_t len, size_t room) {
    bytes out(room + 1);
    static const unsigned char empty = 0;  // a null input would be a reset
    const char *in = reinterpret_cast<const char *>(data != nullptr ? data : &empty);
    size_t in_left = len;
    char *o = reinterpret_cast<char *>(out.data());
    size_t out_left = room;
    errno = 12345;
    const size_t r = _icv_iconv(cd_, &in, &in_left, &o, &out_left);
    const int e = errno;
    out.resize(room - out_left);
    return {out, r, e, in_left, out_left};
  }

  // A reset call; with `room` given, also a flush into that many bytes.
  call_result reset(size_t room, bool with_output = true) {
    bytes out(room + 1);
    char *o = reinterpret_cast<char *>(out.data());
    size_t out_left = room;
    errno = 0;
    const size_t r = with_output ? _icv_iconv(cd_, nullptr, nullptr, &o, &out_left)
                                 : _icv_iconv(cd_, nullptr, nullptr, nullptr, nullptr);
    const int e = errno;
    out.resize(room - out_left);
    return {out, r, e, 0, out_left};
  }

 private:
  void *cd_;
};

// Converts all of `in` and flushes; fails the test on any error.
inline bytes convert_all(converter &c, const bytes &in) {
  call_result r = c.convert(in, in.size() * 8 + 64);
  EXPECT_NE(r.result, failed) << "errno " << r.err;
  call_result f = c.reset(16);
  EXPECT_EQ(f.result, 0u);
  return cat(r.out, f.out);
}

}  // namespace icv::test
