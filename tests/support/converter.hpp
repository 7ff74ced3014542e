// SPDX-License-Identifier: MIT
// One conversion call with every invariant of its result checked, and a
// converter that makes all its calls that way, through a module's entry
// points (linked in or loaded from a file) or a descriptor the engine
// opened.
//
// Checked on every call: the input pointer moved by exactly what
// *inbytesleft lost and the output pointer by what *outbytesleft lost,
// nothing was written past the reported output (canary bytes behind it),
// the result and errno are a pair the interface allows and agree with the
// state record, and what the pair's encodings allow (never half a UCS-2
// character, EILSEQ only at an illegal unit, ...).
//
// A broken invariant goes to the failure hook: by default it prints what
// broke and aborts (what a fuzzer wants); gtest_report.hpp makes it a
// GoogleTest failure.
#pragma once

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

#include "byte_text.hpp"
#include "icv/generic_iconv.h"
#include "icv/icv_module.h"
#include "icv_registry.hpp"
#include "module_loader.hpp"

namespace icv::test {

inline constexpr size_t failed = static_cast<size_t>(-1);

// ---------------------------------------------------------------------------
// Failure reporting

using failure_fn = void (*)(const char *file, int line, const std::string &what);

[[noreturn]] inline void abort_on_failure(const char *file, int line, const std::string &what) {
  std::fprintf(stderr, "%s:%d: invariant broken: %s\n", file, line, what.c_str());
  std::fflush(stderr);
  std::abort();
}

inline failure_fn &failure_hook() {
  static failure_fn hook = abort_on_failure;
  return hook;
}

inline void report_failure(const char *file, int line, const std::string &what) {
  failure_hook()(file, line, what);
}

#define ICV_CHECK(cond) \
  ((cond) ? static_cast<void>(0) : ::icv::test::report_failure(__FILE__, __LINE__, #cond))

// ---------------------------------------------------------------------------
// What a pair's encodings allow

inline constexpr uint32_t illegal_substitution =
    GENERIC_ILLEGAL_TO_CHARS | GENERIC_ILLEGAL_DROP | GENERIC_ILLEGAL_TO_HEX;

// An illegal UCS-2 unit: a surrogate, U+FFFE or U+FFFF.
inline bool illegal_ucs2_unit(const unsigned char *p) {
  const uint32_t c = (uint32_t{p[0]} << 8) | p[1];
  return c >= 0xFFFE || (c >= 0xD800 && c <= 0xDFFF);
}

struct pair_traits {
  const char *name;
  bool from_ucs2;  // never stops inside a two-byte character; EILSEQ only at an illegal unit
  bool to_ucs2;    // never writes half a character (unless hex restoration writes bytes)
  // A call that fails with E2BIG leaves less room than one cycle can need
  // (0: not checked).
  size_t max_cycle_output;
  // The source's code unit: a call never stops inside one, but the
  // one-shot call at a cut end it replaces (UTF-16: 2).
  size_t from_unit = 1;
  // The target's code unit: never half of one written, unless hex
  // restoration writes bytes (UTF-16: 2).
  size_t to_unit = 1;
  // The most input bytes a cut character at the end leaves with EINVAL
  // (0: not checked).
  size_t max_cut = 0;
  // The source reader takes shift bytes and designators along with the
  // character after them (ISO-2022-KR).
  bool from_shifts = false;
};

// SI and "NI--xx" for each byte of a Hangul run of three jamo; "IL--xx" in
// UCS-2 for each of the at most 13 bytes the ISO-2022-KR reader keeps.
inline constexpr pair_traits ucs2be_to_iso2022kr{
    "UCS-2BE -> ISO-2022-KR", true, false, 6 * 6 + 1, 2, 1, 1};
inline constexpr pair_traits iso2022kr_to_ucs2be{
    "ISO-2022-KR -> UCS-2BE", false, true, 13 * 12, 1, 2, 0, true};

inline const pair_traits &traits_for(bool from_ucs2) {
  return from_ucs2 ? ucs2be_to_iso2022kr : iso2022kr_to_ucs2be;
}

// What the checks know of one encoding of the registry.
using encoding_traits = registry::encoding_facts;

// The registry's encodings (encodings/registry.txt).
inline constexpr std::span<const encoding_traits> registry_encodings(registry::encodings);

inline const encoding_traits *encoding_named(std::string_view name) {
  for (const encoding_traits &e : registry_encodings)
    if (name == e.name) return &e;
  return nullptr;
}

// The traits of the module "FROM@TO" of the registry; the UCS-2 pairs keep
// their own checks. The most one cycle writes: a hex text of all of a
// character's source bytes ("IL--xx" or "NI--xx" each), and SI before it
// to a target with shifts. Null for a name the registry lacks.
inline const pair_traits *module_traits(std::string_view pair) {
  static const auto table = [] {
    struct entry {
      std::string module;
      std::string name;
      pair_traits traits;
    };
    auto *all = new std::vector<entry>;
    all->reserve(registry_encodings.size() * registry_encodings.size());
    for (const encoding_traits &f : registry_encodings)
      for (const encoding_traits &t : registry_encodings) {
        entry e{std::string(f.name) + "@" + t.name, std::string(f.name) + " -> " + t.name, {}};
        const size_t most = 6 * f.max_source * t.unit + (t.shifts ? 1 : 0);
        const bool from_ucs2 = std::string_view(f.name) == "UCS-2BE";
        const bool to_ucs2 = std::string_view(t.name) == "UCS-2BE";
        e.traits =
            pair_traits{nullptr, from_ucs2, to_ucs2, most, f.unit, t.unit, f.max_cut, f.shifts};
        all->push_back(std::move(e));
      }
    for (entry &e : *all) e.traits.name = e.name.c_str();
    return all;
  }();
  for (const auto &e : *table)
    if (e.module == pair) return &e.traits;
  return nullptr;
}

// Output room ample for one call over n input bytes whatever the flags.
inline size_t ample_room(size_t n) {
  return n * 16 + 128;
}

// ---------------------------------------------------------------------------
// One call

struct call_options {
  // The descriptor is a generic_iconv_state: check its errno, flags and
  // hex-restoration record too.
  bool generic_state = true;
  // Repeat a failed call with what it left: it must fail the same way
  // without any progress.
  bool repeat_failure = false;
  // For a descriptor that is no state record (the host's handle): the
  // flags it was opened with, when known.
  bool flags_known = false;
  uint32_t flags = 0;
};

// What one call did.
struct call_result {
  bytes out;
  size_t result = 0;
  int err = 0;
  size_t in_left = 0;
  size_t out_left = 0;
  size_t consumed = 0;
};

// The output room is filled with `unwritten` before a call, and canary
// bytes follow it.
inline constexpr size_t canary_len = 16;
inline constexpr unsigned char unwritten = 0xA5;
inline unsigned char canary_byte(size_t i) {
  return static_cast<unsigned char>(0x5A ^ (i * 29));
}

namespace detail {

// An output buffer of `room` bytes and the canary behind it.
inline std::unique_ptr<unsigned char[]> output_buffer(size_t room) {
  std::unique_ptr<unsigned char[]> out(new unsigned char[room + canary_len]);
  std::memset(out.get(), unwritten, room);
  for (size_t i = 0; i < canary_len; ++i) out[room + i] = canary_byte(i);
  return out;
}

inline bool canary_intact(const unsigned char *out, size_t room) {
  for (size_t i = 0; i < canary_len; ++i)
    if (out[room + i] != canary_byte(i)) return false;
  return true;
}

// Nothing written to p[0, n).
inline bool untouched(const unsigned char *p, size_t n) {
  static const auto blank = [] {
    std::array<unsigned char, 256> b;
    b.fill(unwritten);
    return b;
  }();
  for (size_t k; n != 0; p += k, n -= k) {
    k = std::min(n, blank.size());
    if (std::memcmp(p, blank.data(), k) != 0) return false;
  }
  return true;
}

// The rest of a one-shot string starts with its ending NUL (after shift
// bytes and designators, which the ISO-2022-KR reader takes along with the
// character after them).
inline bool at_nul(const pair_traits &t, const unsigned char *p, size_t left) {
  if (t.from_ucs2 || t.from_unit == 2) return left >= 2 && p[0] == 0 && p[1] == 0;
  if (!t.from_shifts) return left >= 1 && p[0] == 0;
  size_t i = 0;
  while (i < left && (p[i] == 0x0E || p[i] == 0x0F ||
                      (p[i] == 0x1B && i + 3 < left && p[i + 1] == 0x24 && p[i + 2] == 0x29 &&
                       p[i + 3] == 0x43)))
    i += p[i] == 0x1B ? 4 : 1;
  return i < left && p[i] == 0;
}

inline std::string describe_call(const pair_traits &t, uint32_t flags, size_t room,
                                 const call_result &c, const unsigned char *in, size_t n) {
  char buf[160];
  std::snprintf(buf, sizeof buf, " [%s, flags 0x%X, room %zu: result %zd, errno %d, consumed %zu]",
                t.name, flags, room, static_cast<ssize_t>(c.result), c.err, c.consumed);
  return buf + std::string("\n  input ") + to_hex(bytes(in, in + n), 512) + "\n  output " +
         to_hex(c.out, 512);
}

}  // namespace detail

// One call over n bytes with exactly `room` bytes of output. The input is
// copied to an allocation of exactly its size (AddressSanitizer sees a read
// beyond it); the output is followed by canary bytes.
// `fn` is the module's _icv_iconv or anything called like it.
template <class Fn>
call_result checked_call(void *cd, Fn &&fn, const unsigned char *data, size_t n, size_t room,
                         const pair_traits &t, const call_options &opt = {}) {
  const auto *st = opt.generic_state ? static_cast<const generic_iconv_state *>(cd) : nullptr;
  const bool flags_known = st != nullptr || opt.flags_known;
  const uint32_t flags = st != nullptr ? st->flags : opt.flags;
  const bool one_shot = st != nullptr && st->via_iconvstr != 0;  // as _icv_iconvstr runs it
  std::unique_ptr<unsigned char[]> in(new unsigned char[n == 0 ? 1 : n]);
  if (n != 0) std::memcpy(in.get(), data, n);
  std::unique_ptr<unsigned char[]> out = detail::output_buffer(room);
  const char *ip = reinterpret_cast<const char *>(in.get());
  size_t il = n;
  char *op = reinterpret_cast<char *>(out.get());
  size_t ol = room;
  errno = 12345;
  call_result c;
  c.result = fn(cd, &ip, &il, &op, &ol);
  c.err = errno;
  c.in_left = il;
  c.out_left = ol;
  const auto *new_in = reinterpret_cast<const unsigned char *>(ip);
  const auto *new_out = reinterpret_cast<unsigned char *>(op);
  const bool in_ok =
      new_in >= in.get() && il <= n && static_cast<size_t>(new_in - in.get()) == n - il;
  const bool out_ok =
      new_out >= out.get() && ol <= room && static_cast<size_t>(new_out - out.get()) == room - ol;
  c.consumed = il <= n ? n - il : 0;
  c.out.assign(out.get(), out.get() + (ol <= room ? room - ol : 0));
  static const bool verbose = std::getenv("ICV_FUZZ_VERBOSE") != nullptr;
  if (verbose) {
    std::fprintf(stderr,
                 "  call: room %zu -> result %zd, errno %d, consumed %zu of %zu, wrote %zu\n", room,
                 static_cast<ssize_t>(c.result), c.result == failed ? c.err : 0, c.consumed, n,
                 c.out.size());
  }
  bool ok = true;
  auto check = [&](bool cond, const char *what, int line) {
    if (cond) return;
    ok = false;
    report_failure(__FILE__, line, what + detail::describe_call(t, flags, room, c, data, n));
  };
#define ICV_CALL_CHECK(cond) check((cond), #cond, __LINE__)
  // Pointers and counts agree and stay inside the buffers.
  ICV_CALL_CHECK(in_ok && "input pointer and *inbytesleft agree");
  ICV_CALL_CHECK(out_ok && "output pointer and *outbytesleft agree");
  if (!in_ok || !out_ok) return c;
  // Nothing written past the reported output, not even by a call that
  // failed with E2BIG on a character that did not fit.
  ICV_CALL_CHECK(detail::canary_intact(out.get(), room) && "nothing written past the output room");
  ICV_CALL_CHECK(detail::untouched(out.get() + c.out.size(), room - c.out.size()) &&
                 "nothing written past the reported output");

  if (c.result == failed) {
    ICV_CALL_CHECK(c.err == E2BIG || c.err == EILSEQ || c.err == EINVAL);
    if (st != nullptr) ICV_CALL_CHECK(st->_errno == c.err);
    ICV_CALL_CHECK(il != 0);
  } else {
    ICV_CALL_CHECK(c.err == 0);
    if (st != nullptr) ICV_CALL_CHECK(st->_errno == 0);
    // An ordinary call stops early only by failing; the one-shot call also
    // at a NUL that ends the string.
    if (one_shot)
      ICV_CALL_CHECK(il == 0 || ((flags & GENERIC_NUL_SKIP) == 0 && detail::at_nul(t, new_in, il)));
    else
      ICV_CALL_CHECK(il == 0);
    ICV_CALL_CHECK(c.result <= c.consumed);
  }
  if (t.from_ucs2) {
    // Never inside a UCS-2 character, but the one-shot call takes a cut
    // final byte as an illegal character when it substitutes those.
    if (!one_shot || il != 0) ICV_CALL_CHECK(c.consumed % 2 == 0);
    if (c.result != failed) ICV_CALL_CHECK(c.result % 2 == 0);
  } else if (t.to_ucs2 && flags_known && (flags & GENERIC_FROM_HEX_MASK) == 0) {
    ICV_CALL_CHECK(c.out.size() % 2 == 0);  // never half a UCS-2 character
  }
  if (!t.from_ucs2 && t.from_unit > 1) {
    // The same for any source of wider units (a UTF-16 pair is two).
    if (!one_shot || il != 0) ICV_CALL_CHECK(c.consumed % t.from_unit == 0);
    if (c.result != failed) ICV_CALL_CHECK(c.result % t.from_unit == 0);
  }
  if (!t.to_ucs2 && t.to_unit > 1 && flags_known && (flags & GENERIC_FROM_HEX_MASK) == 0)
    ICV_CALL_CHECK(c.out.size() % t.to_unit == 0);  // never half a unit
  switch (c.result == failed ? c.err : 0) {
    case E2BIG:
      if (t.max_cycle_output != 0) ICV_CALL_CHECK(ol == 0 || ol < t.max_cycle_output);
      break;
    case EILSEQ:
      if (flags_known) ICV_CALL_CHECK((flags & illegal_substitution) == 0);
      if (t.from_ucs2) ICV_CALL_CHECK(il >= 2 && illegal_ucs2_unit(new_in));
      break;
    case EINVAL:
      if (t.from_ucs2) ICV_CALL_CHECK(il == 1);
      if (t.max_cut != 0) ICV_CALL_CHECK(il <= t.max_cut);
      break;
    default:
      break;
  }

  if (ok && c.result == failed && opt.repeat_failure) {
    // (With no room left the repeat is a call without room: E2BIG.)
    call_options once = opt;
    once.repeat_failure = false;
    const call_result again = checked_call(cd, fn, new_in, il, ol, t, once);
    ICV_CALL_CHECK(again.result == failed);
    ICV_CALL_CHECK(again.err == (ol == 0 ? E2BIG : c.err));
    ICV_CALL_CHECK(again.consumed == 0);
    ICV_CALL_CHECK(again.out.empty());
  }
#undef ICV_CALL_CHECK
  return c;
}

// A flush (no input, an output buffer of `room` bytes); without_output: a
// reset with no output buffer at all.
template <class Fn>
call_result checked_flush(void *cd, Fn &&fn, size_t room, const call_options &opt = {},
                          bool without_output = false) {
  const auto *st = opt.generic_state ? static_cast<const generic_iconv_state *>(cd) : nullptr;
  std::unique_ptr<unsigned char[]> out = detail::output_buffer(room);
  char *op = reinterpret_cast<char *>(out.get());
  size_t ol = room;
  call_result c;
  errno = 0;
  c.result = without_output ? fn(cd, nullptr, nullptr, nullptr, nullptr)
                            : fn(cd, nullptr, nullptr, &op, &ol);
  c.err = errno;
  c.out_left = ol;
  const bool out_ok =
      ol <= room && reinterpret_cast<unsigned char *>(op) >= out.get() &&
      static_cast<size_t>(reinterpret_cast<unsigned char *>(op) - out.get()) == room - ol;
  ICV_CHECK(out_ok && "flush: output pointer and *outbytesleft agree");
  if (!out_ok) return c;
  c.out.assign(out.get(), out.get() + (room - ol));
  ICV_CHECK(detail::canary_intact(out.get(), room) &&
            "flush: nothing written past the output room");
  ICV_CHECK(detail::untouched(out.get() + c.out.size(), room - c.out.size()) &&
            "flush: nothing written past the reported output");
  if (c.result == failed) {
    ICV_CHECK(c.err == E2BIG);
  } else {
    ICV_CHECK(c.result == 0);
    if (st != nullptr) {
      ICV_CHECK(st->_errno == 0);
      // Nothing waits after a flush (a reset without output keeps them).
      if (!without_output) ICV_CHECK(st->hex_restore_len == 0);
    }
  }
  return c;
}

// ---------------------------------------------------------------------------
// The one-shot call

// What one _icv_iconvstr call did.
struct string_result {
  size_t result = 0;
  int err = 0;
  size_t in_left = 0;
  bytes out;
};

// _icv_iconvstr over `text` with an output array of exactly `room` bytes,
// both in allocations of their own; checks the result table: (size_t)-1
// exactly with E2BIG, EILSEQ or EINVAL; the counts never grow; nothing
// written past *outlen; success leaves no input but at a NUL that ends the
// string; EILSEQ and EINVAL only without GENERIC_ILLEGAL_TO_CHARS; a cut
// final UCS-2 character leaves one byte.
// `fn` is the module's _icv_iconvstr or anything called like it.
template <class Fn>
string_result checked_iconvstr(Fn &&fn, const bytes &text, size_t room, int flags,
                               const pair_traits &t) {
  const size_t n = text.size();
  std::unique_ptr<unsigned char[]> in(new unsigned char[n == 0 ? 1 : n]);
  if (n != 0) std::memcpy(in.get(), text.data(), n);
  std::unique_ptr<unsigned char[]> out = detail::output_buffer(room);
  size_t inlen = n;
  size_t outlen = room;
  errno = 0;
  string_result r;
  r.result = fn(reinterpret_cast<const char *>(in.get()), &inlen,
                reinterpret_cast<char *>(out.get()), &outlen, flags);
  r.err = errno;
  r.in_left = inlen;
  auto check = [&](bool cond, const char *what, int line) {
    if (cond) return;
    char buf[160];
    std::snprintf(buf, sizeof buf,
                  " [%s one-shot, flags 0x%X, room %zu: result %zd, errno %d, left %zu]", t.name,
                  static_cast<unsigned>(flags), room, static_cast<ssize_t>(r.result), r.err,
                  r.in_left);
    report_failure(__FILE__, line,
                   what + std::string(buf) + "\n  input " + to_hex(text, 512) + "\n  output " +
                       to_hex(r.out, 512));
  };
#define ICV_STR_CHECK(cond) check((cond), #cond, __LINE__)
  ICV_STR_CHECK(inlen <= n);
  ICV_STR_CHECK(outlen <= room);
  if (inlen > n || outlen > room) return r;
  r.out.assign(out.get(), out.get() + (room - outlen));
  const size_t consumed = n - inlen;
  ICV_STR_CHECK(detail::canary_intact(out.get(), room) && "nothing written past the output array");
  ICV_STR_CHECK(detail::untouched(out.get() + r.out.size(), room - r.out.size()) &&
                "nothing written past *outlen");

  if (r.result == failed) {
    ICV_STR_CHECK(r.err == E2BIG || r.err == EILSEQ || r.err == EINVAL);
  } else {
    ICV_STR_CHECK(r.result <= consumed);
    // Ended at a NUL: the rest starts with it.
    if (inlen != 0) {
      ICV_STR_CHECK((flags & GENERIC_NUL_SKIP) == 0);
      ICV_STR_CHECK(detail::at_nul(t, text.data() + consumed, inlen));
    }
  }
  if (t.from_ucs2) {
    ICV_STR_CHECK(consumed % 2 == 0 || inlen == 0);
    if (r.result != failed) ICV_STR_CHECK(r.result % 2 == 0);
  } else if (t.to_ucs2) {
    ICV_STR_CHECK(r.out.size() % 2 == 0);
  }
  if (!t.from_ucs2 && t.from_unit > 1) {
    ICV_STR_CHECK(consumed % t.from_unit == 0 || inlen == 0);
    if (r.result != failed) ICV_STR_CHECK(r.result % t.from_unit == 0);
  }
  if (!t.to_ucs2 && t.to_unit > 1) ICV_STR_CHECK(r.out.size() % t.to_unit == 0);
  if (r.result == failed && (r.err == EILSEQ || r.err == EINVAL))
    ICV_STR_CHECK((flags & GENERIC_ILLEGAL_TO_CHARS) == 0);
  if (r.result == failed && r.err == EINVAL && t.from_ucs2) ICV_STR_CHECK(inlen == 1);
  if (r.result == failed && r.err == EINVAL && t.max_cut != 0) ICV_STR_CHECK(inlen <= t.max_cut);
  if (r.result == failed && r.err == E2BIG && t.max_cycle_output != 0)
    ICV_STR_CHECK(outlen < t.max_cycle_output);
#undef ICV_STR_CHECK
  return r;
}

// ---------------------------------------------------------------------------
// A converter

// The module linked into this executable.
inline entry_points linked_module() {
  entry_points m;
  m.open = _icv_open;
  m.open_attr = _icv_open_attr;
  m.iconv = _icv_iconv;
  m.close = _icv_close;
  m.iconvctl = _icv_iconvctl;
  m.iconvstr = _icv_iconvstr;
  m.lib_version = &_lib_version;
  return m;
}

// An open converter whose every call is a checked_call; closed on
// destruction. An open that fails is reported.
class checked_converter {
 public:
  // Opened with the module's _icv_open_attr.
  checked_converter(const entry_points &m, uint32_t flags, const pair_traits &t,
                    call_options opt = {})
      : m_(m),
        t_(t),
        opt_(opt),
        cd_(m.open_attr != nullptr ? m.open_attr(static_cast<int>(flags), nullptr) : nullptr) {
    if (!ok()) report_failure(__FILE__, __LINE__, "open failed, errno " + std::to_string(errno));
  }
  // Takes over a descriptor opened otherwise (the engine's open); closed
  // with the module's _icv_close.
  checked_converter(void *cd, const entry_points &m, const pair_traits &t, call_options opt = {})
      : m_(m), t_(t), opt_(opt), cd_(cd) {
    if (!ok()) report_failure(__FILE__, __LINE__, "open failed, errno " + std::to_string(errno));
  }
  checked_converter(const checked_converter &) = delete;
  checked_converter &operator=(const checked_converter &) = delete;
  ~checked_converter() {
    if (ok()) m_.close(cd_);
  }

  bool ok() const { return cd_ != reinterpret_cast<void *>(-1) && cd_ != nullptr; }
  void *cd() const { return cd_; }
  generic_iconv_state *state() const { return static_cast<generic_iconv_state *>(cd_); }
  const pair_traits &traits() const { return t_; }
  const entry_points &entries() const { return m_; }
  call_options &options() { return opt_; }

  // One call over `len` bytes at `data` with `room` bytes of output.
  call_result convert(const unsigned char *data, size_t len, size_t room) {
    return checked_call(cd_, m_.iconv, data, len, room, t_, opt_);
  }
  call_result convert(const bytes &in, size_t room) { return convert(in.data(), in.size(), room); }
  // A flush with `room` bytes of output.
  call_result flush(size_t room) { return checked_flush(cd_, m_.iconv, room, opt_); }
  // A reset without an output buffer.
  call_result reset() { return checked_flush(cd_, m_.iconv, 0, opt_, true); }

 private:
  entry_points m_;
  pair_traits t_;
  call_options opt_;
  void *cd_;
};

// What one call over a whole text with room to spare and the flush after it
// did.
struct whole_result {
  bytes out;           // the call's output, then the flush's
  size_t result = 0;   // the call's result
  int err = 0;         // its errno when it failed, else 0
  size_t in_left = 0;  // the input it left
};

// The whole of `in` in one checked call, then a checked flush (which also
// returns the converter to its initial state for the next text). A
// converter that did not open gives EBADF.
inline whole_result convert_whole(checked_converter &c, const bytes &in) {
  whole_result w;
  if (!c.ok()) {
    w.err = EBADF;
    return w;
  }
  const call_result r = c.convert(in, ample_room(in.size()));
  const call_result f = c.flush(64);
  ICV_CHECK(f.result == 0 && "the flush after a text fits in 64 bytes");
  w.out = cat(r.out, f.out);
  w.result = r.result;
  w.err = r.result == failed ? r.err : 0;
  w.in_left = r.in_left;
  return w;
}

// A converter of a module file, opened with `flags`, its every call checked
// with what the module's encodings allow (module_traits of "FROM@TO").
class module_converter : public checked_converter {
 public:
  module_converter(const module_file &m, const std::string &pair, uint32_t flags)
      : checked_converter(m.entries(), flags, traits_or_any(pair)) {
    if (!m.ok()) report_failure(__FILE__, __LINE__, m.error());
  }
  using checked_converter::convert;
  whole_result whole(const bytes &in) { return convert_whole(*this, in); }

 private:
  static const pair_traits &traits_or_any(const std::string &pair) {
    static const pair_traits any{"module", false, false, 0};
    const pair_traits *t = module_traits(pair);
    return t != nullptr ? *t : any;
  }
};

}  // namespace icv::test
