// glibc's iconv(3) as an oracle: an iconv_t closed on destruction, and
// "reset, convert the whole input, flush" in one call.
#pragma once

#include <iconv.h>

#include <cerrno>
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

}  // namespace icv::test
