// SPDX-License-Identifier: MIT
// glibc's iconv(3) as an oracle: an iconv_t closed on destruction, and
// "reset, convert the whole input, flush" in one call.
#pragma once

#include <iconv.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace icv::test {

class glibc_iconv {
 public:
  glibc_iconv(const char *to, const char *from) : cd_(iconv_open(to, from)) {}
  ~glibc_iconv() {
    if (ok()) iconv_close(cd_);
  }
  glibc_iconv(const glibc_iconv &) = delete;
  glibc_iconv &operator=(const glibc_iconv &) = delete;

  bool ok() const { return cd_ != reinterpret_cast<iconv_t>(-1); }
  iconv_t get() const { return cd_; }

  // Back to the initial state, writing nothing.
  void reset() const { iconv(cd_, nullptr, nullptr, nullptr, nullptr); }

  // Converts all of `in` into out[0, cap) and flushes, without allocating.
  // The bytes written, or -1 with errno set when glibc rejects any of the
  // input or the output does not fit. Starts from the state the last call
  // left (a new converter's, or after a flush the initial one).
  long convert_into(std::string_view in, char *out, size_t cap) const {
    char *ip = const_cast<char *>(in.data());
    size_t il = in.size();
    char *op = out;
    size_t ol = cap;
    if (iconv(cd_, &ip, &il, &op, &ol) == static_cast<size_t>(-1)) return -1;
    if (il != 0) {
      errno = EINVAL;
      return -1;
    }
    if (iconv(cd_, nullptr, nullptr, &op, &ol) == static_cast<size_t>(-1)) return -1;
    return static_cast<long>(cap - ol);
  }

  // What one conversion from the initial state did: the bytes written up
  // to where glibc stopped, errno there (0: all of the input converted, and
  // flushed) and the input it left.
  struct run_result {
    std::vector<unsigned char> out;
    int err = 0;
    size_t in_left = 0;
  };
  template <class Bytes>
  run_result run(const Bytes &in) const {
    reset();
    std::vector<char> src(in.begin(), in.end());
    run_result o;
    o.out.resize(in.size() * 16 + 64);
    char *ip = src.data();
    size_t il = src.size();
    char *op = reinterpret_cast<char *>(o.out.data());
    size_t ol = o.out.size();
    errno = 0;
    o.err = iconv(cd_, &ip, &il, &op, &ol) == static_cast<size_t>(-1) ? errno : 0;
    if (o.err == 0) iconv(cd_, nullptr, nullptr, &op, &ol);
    o.in_left = il;
    o.out.resize(o.out.size() - ol);
    return o;
  }

  // From the initial state: all of `in` converted and flushed; nullopt
  // when glibc rejects any of it.
  template <class Bytes>
  std::optional<Bytes> convert(const Bytes &in) const {
    reset();
    Bytes out(in.size() * 8 + 64, 0);
    const long n =
        convert_into(std::string_view(reinterpret_cast<const char *>(in.data()), in.size()),
                     reinterpret_cast<char *>(out.data()), out.size());
    if (n < 0) return std::nullopt;
    out.resize(static_cast<size_t>(n));
    return out;
  }

 private:
  iconv_t cd_;
};

// One conversion with a converter of its own; nullopt when glibc has no
// such converter or rejects any of the input.
template <class Bytes>
std::optional<Bytes> glibc_convert(const Bytes &in, const char *from, const char *to) {
  const glibc_iconv cd(to, from);
  if (!cd.ok()) return std::nullopt;
  return cd.convert(in);
}

// Code points written in `to` by glibc, each one glibc cannot write there
// left out; empty when glibc has no such encoding.
inline std::vector<unsigned char> glibc_encode_each(const std::vector<uint32_t> &points,
                                                    const char *to) {
  const glibc_iconv cd(to, "UTF-32BE");
  std::vector<unsigned char> out;
  if (!cd.ok()) return out;
  for (uint32_t u : points) {
    char in[4] = {static_cast<char>(u >> 24), static_cast<char>(u >> 16), static_cast<char>(u >> 8),
                  static_cast<char>(u)};
    unsigned char buf[32];
    char *ip = in;
    size_t il = sizeof in;
    char *op = reinterpret_cast<char *>(buf);
    size_t ol = sizeof buf;
    if (iconv(cd.get(), &ip, &il, &op, &ol) != static_cast<size_t>(-1))
      out.insert(out.end(), buf, reinterpret_cast<unsigned char *>(op));
  }
  unsigned char buf[16];
  char *op = reinterpret_cast<char *>(buf);
  size_t ol = sizeof buf;
  iconv(cd.get(), nullptr, nullptr, &op, &ol);
  out.insert(out.end(), buf, reinterpret_cast<unsigned char *>(op));
  return out;
}

// UTF-32BE text (what glibc writes for code points) as code points.
inline std::vector<uint32_t> utf32be_points(const std::vector<unsigned char> &utf32) {
  std::vector<uint32_t> points;
  for (size_t k = 0; k + 4 <= utf32.size(); k += 4)
    points.push_back(uint32_t{utf32[k]} << 24 | uint32_t{utf32[k + 1]} << 16 |
                     uint32_t{utf32[k + 2]} << 8 | utf32[k + 3]);
  return points;
}

// `from`'s bytes as code points by glibc; nullopt when glibc cannot read
// all of them.
inline std::optional<std::vector<uint32_t>> glibc_code_points(
    const std::vector<unsigned char> &text, const char *from) {
  const std::optional<std::vector<unsigned char>> out = glibc_convert(text, from, "UTF-32BE");
  if (!out) return std::nullopt;
  return utf32be_points(*out);
}

}  // namespace icv::test
