// SPDX-License-Identifier: MIT
// Every module of the registry but UCS-2BE <-> ISO-2022-KR (forward_fuzzer,
// reverse_fuzzer and iconvstr_fuzzer cover those with models of their own),
// loaded with dlopen() from the build tree as the host loads them. The fuzz
// input chooses the module, a flag word, a seed for piece sizes and output
// room, the size of a one-shot output array, and the text.
//
// - Every call keeps the invariants of checked_call, with what the module's
//   two encodings allow (module_traits): never inside a UTF-16 unit, never
//   half a unit written, a cut character leaves at most what it can be.
// - Tiny output with retries and random pieces cut anywhere give the same
//   result as one call, with hex restoration too.
// - Without hex restoration, what a module writes reads back through the
//   reverse module:
//   - to ISO-2022-KR: the input's characters, as the source encoding's own
//     reader cuts them, modulo the substitutions: a byte-order mark or
//     signature vanishes, illegal input and a character without a KS X 1001
//     code become their substitutes ("?", "IL--"/"NI--" text of exactly its
//     bytes, or nothing), and a character may come back as any character of
//     the same code (from UCS-2BE the U+3400 twins as the syllables,
//     U+F759-U+F75D as the five syllables of row 0xC9);
//   - from ISO-2022-KR: the output is valid text of the target (glibc
//     reads UCS-2BE, UTF-8, UTF-16 and UTF-32 as this project does), and
//     written to ISO-2022-KR and read again it gives the same bytes; valid
//     input comes back with the same codes.
// - _icv_iconvstr over the text: a smaller output array gives a prefix of
//   what an ample one gives, and the ample one is what an ordinary converter
//   makes of the same string, fed the pieces between its NULs (dropped with
//   GENERIC_NUL_SKIP; else the first one ends the string), where a character
//   cut by a NUL or by the end is one illegal character.
#include <fuzzer/FuzzedDataProvider.h>

#include <iconv.h>
#include <sys/stat.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "fuzz_support.hpp"
#include "hangul_model.hpp"
#include "glibc_iconv.hpp"
#include "icv/generic_iconv.h"
#include "icv/translit.h"
#include "module_loader.hpp"

#ifndef ICV_BUILD_MODULE_DIR
#error "ICV_BUILD_MODULE_DIR must name the build tree's module directory"
#endif
#ifndef ICV_MODULE_PAIRS
#error "ICV_MODULE_PAIRS must list the registry's modules, separated by ';'"
#endif
#ifndef ICV_ENCODING_DESCS
#error "ICV_ENCODING_DESCS must list NAME=DESCRIPTOR for the registry's encodings"
#endif

using namespace icv::fuzz;
using icv::test::encoding_named;
using icv::test::encoding_traits;
using icv::test::module_file;
using icv::test::pair_traits;
using icv::test::string_result;

namespace {

// A loaded module and what the checks know of its encodings.
struct module {
  std::string from, to;
  std::unique_ptr<module_file> file;
  const pair_traits *traits = nullptr;
  const encoding_traits *from_enc = nullptr;
  const encoding_traits *to_enc = nullptr;
  encoding from_encoding{}, to_encoding{};  // as structured text names them
  const encoding_desc *from_desc = nullptr;  // exported by the module file
  const encoding_desc *to_desc = nullptr;
  const module *reverse = nullptr;
};

[[noreturn]] void give_up(const std::string &why) {
  std::fprintf(stderr, "modules_fuzzer: %s\n", why.c_str());
  std::abort();
}

std::string descriptor_name(const std::string &encoding) {
  for (const std::string &entry : icv::test::split_list(ICV_ENCODING_DESCS)) {
    const size_t eq = entry.find('=');
    if (entry.substr(0, eq) == encoding) return entry.substr(eq + 1);
  }
  give_up("no descriptor for " + encoding);
}

bool translit_library_present();

// Every module of the registry but UCS-2BE <-> ISO-2022-KR, loaded once.
const std::vector<std::unique_ptr<module>> &modules() {
  static const auto all = [] {
    std::vector<std::unique_ptr<module>> v;
    for (const std::string &pair : icv::test::module_list(ICV_MODULE_PAIRS)) {
      auto m = std::make_unique<module>();
      m->from = icv::test::source_of(pair);
      m->to = icv::test::target_of(pair);
      if (pair == "UCS-2BE@ISO2022-KR" || pair == "ISO2022-KR@UCS-2BE") continue;
      m->file =
          std::make_unique<module_file>(std::string(ICV_BUILD_MODULE_DIR) + "/" + pair + ".so");
      if (!m->file->ok()) give_up(m->file->error());
      m->traits = icv::test::module_traits(pair);
      if (!structured::encoding_named(m->from, m->from_encoding) ||
          !structured::encoding_named(m->to, m->to_encoding))
        give_up("no structured text for " + pair);
      m->from_enc = encoding_named(m->from);
      m->to_enc = encoding_named(m->to);
      if (m->traits == nullptr || m->from_enc == nullptr || m->to_enc == nullptr)
        give_up("no traits for " + pair);
      m->from_desc =
          static_cast<const encoding_desc *>(m->file->symbol(descriptor_name(m->from).c_str()));
      m->to_desc =
          static_cast<const encoding_desc *>(m->file->symbol(descriptor_name(m->to).c_str()));
      if (m->from_desc == nullptr || m->to_desc == nullptr)
        give_up(pair + " exports no descriptors");
      v.push_back(std::move(m));
    }
    for (auto &m : v)
      for (auto &r : v)
        if (r->from == m->to && r->to == m->from) m->reverse = r.get();
    if (v.empty()) give_up("no modules");
    // A converter loads the transliteration library beside the modules
    // when it first transliterates and unloads it at its close; loaded
    // here for good, its coverage counters stay mapped for libFuzzer.
    if (translit_library_present()) {
      for (const char *lib : {GENERIC_TRANSLIT_LIB_PATH,
                              ICV_BUILD_MODULE_DIR "/" ICV_TRANSLIT_MODULE_SUBDIR
                                                   "/" ICV_TRANSLIT_LIB_NAME}) {
        dlopen(lib, RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
      }
    }
    return v;
  }();
  return all;
}

// ---------------------------------------------------------------------------
// Streams through a fresh converter of a module

template <class Pick>
stream run(const module &m, uint32_t flags, const bytes &text, Pick &&pick) {
  void *cd = m.file->entries().open_attr(static_cast<int>(flags), nullptr);
  FUZZ_CHECK(cd != reinterpret_cast<void *>(-1));
  const stream s =
      icv::test::run_stream(cd, m.file->entries().iconv, text, *m.traits, pick, options());
  m.file->entries().close(cd);
  return s;
}

stream run_whole(const module &m, uint32_t flags, const bytes &text) {
  return run(m, flags, text, one_call_pick{ample_room(text.size())});
}

bool same_stream(const module &m, const stream &a, const stream &b, const bytes &text) {
  return m.traits->from_shifts ? same_iso2022kr(a, b, text) : same(a, b);
}

// ---------------------------------------------------------------------------
// Text read with an encoding's own reader (a descriptor of the module file),
// the characters that begin before `end`.

struct item {
  enum kind_t { character, illegal, mark, cut } kind;
  size_t at, len;
  std::vector<uint32_t> ucs4;
};

std::vector<item> read_all(const encoding_desc &d, const bytes &b, size_t end) {
  std::vector<item> items;
  generic_iconv_state st{};
  st.from_enc = &d;
  st.to_enc = &d;
  if (d.init_udata != nullptr) FUZZ_CHECK(d.init_udata(&st.from_enc_udata) > 0);
  for (size_t at = 0; at < end;) {
    uint32_t inc = GENERIC_NO_CHAR;
    st._errno = 0;
    // (the reader sees what follows `end`: it may end a sequence)
    const int32_t n = d.read_char(&st, b.data() + at, b.size() - at, &inc);
    if (st._errno == EINVAL) {
      items.push_back({item::cut, at, b.size() - at, {}});
      break;
    }
    FUZZ_CHECK(n > 0);
    if (n <= 0) break;
    const size_t len = static_cast<size_t>(n);
    uint32_t ucs4[8];
    size_t ucs4_len = 0;
    if (st._errno == EILSEQ) {
      items.push_back({item::illegal, at, len, {}});
    } else if (inc == GENERIC_NO_CHAR) {
      items.push_back({item::mark, at, len, {}});
    } else if (d.inc_to_ucs4(ucs4, &ucs4_len, inc) <= 0) {
      items.push_back({item::illegal, at, len, {}});  // a code without a character
    } else {
      // (the length is in bytes)
      items.push_back(
          {item::character, at, len, std::vector<uint32_t>(ucs4, ucs4 + ucs4_len / sizeof *ucs4)});
    }
    at += len;
  }
  std::free(st.from_enc_udata);
  return items;
}

// The code points of valid text; nullopt when any of it is not.
std::optional<std::vector<uint32_t>> points_of(const encoding_desc &d, const bytes &b) {
  std::vector<uint32_t> points;
  for (const item &i : read_all(d, b, b.size())) {
    if (i.kind == item::mark) continue;
    if (i.kind != item::character) return std::nullopt;
    points.insert(points.end(), i.ucs4.begin(), i.ucs4.end());
  }
  return points;
}

// glibc's reading of text in one of the registry's Unicode encodings, as
// UTF-32 (UTF-16 as written here: big-endian without a mark); nullopt for
// the others, and when glibc refuses it.
std::optional<std::vector<uint32_t>> glibc_points(const std::string &encoding, const bytes &b) {
  const char *name = encoding == "UTF-8"      ? "UTF-8"
                     : encoding == "UCS-2BE"  ? "UCS-2BE"
                     : encoding == "UTF-16"   ? "UTF-16BE"
                     : encoding == "UTF-16BE" ? "UTF-16BE"
                     : encoding == "UTF-16LE" ? "UTF-16LE"
                     : encoding == "UTF-32"   ? "UTF-32BE"
                     : encoding == "UTF-32BE" ? "UTF-32BE"
                     : encoding == "UTF-32LE" ? "UTF-32LE"
                                              : nullptr;
  if (name == nullptr) return std::nullopt;
  static std::map<std::string, std::unique_ptr<icv::test::glibc_iconv>> opened;
  auto &cd = opened[name];
  if (!cd) cd = std::make_unique<icv::test::glibc_iconv>("UTF-32BE", name);
  if (!cd->ok()) return std::nullopt;
  const std::optional<bytes> out = cd->convert(b);
  if (!out) return std::nullopt;
  return icv::test::utf32be_points(*out);
}

// Text a module wrote, valid in its target: the same code points by the
// target's reader and by glibc where glibc knows the encoding.
std::optional<std::vector<uint32_t>> written_points(const module &m, const bytes &out) {
  auto points = points_of(*m.to_desc, out);
  if (!points && m.to_enc->unit == 1 && !m.to_enc->shifts) {
    // Text in EUC form that ends with the filler (and jamo after it) may
    // still begin a make-up sequence: a reader takes it for cut. A line
    // feed after it ends the sequence.
    bytes ended = out;
    ended.push_back(0x0A);
    points = points_of(*m.to_desc, ended);
    if (points) points->pop_back();
  }
  FUZZ_CHECK(points.has_value());
  if (!points) return std::nullopt;
  if (const auto theirs = glibc_points(m.to, out)) {
    if (*theirs != *points) {
      dump("written", out.data(), out.size());
      std::fprintf(stderr, "read here:");
      for (uint32_t u : *points) std::fprintf(stderr, " U+%04X", u);
      std::fprintf(stderr, "\nread by glibc:");
      for (uint32_t u : *theirs) std::fprintf(stderr, " U+%04X", u);
      std::fprintf(stderr, "\n");
    }
    FUZZ_CHECK(*theirs == *points);
  } else {
    // glibc lacks their user-defined rows
    const bool glibc_reads_it = m.to == "EUC-KR" || m.to == "CP949";
    FUZZ_CHECK(glibc_reads_it);
  }
  return points;
}

// KS X 1001's code of a character in ISO-2022-KR (ASCII as itself).
uint32_t code_of(const module &iso_side, uint32_t u) {
  const encoding_desc &iso = iso_side.to == "ISO2022-KR" ? *iso_side.to_desc : *iso_side.from_desc;
  uint32_t inc = 0;
  return iso.ucs4_to_inc(&inc, &u, 4) > 0 ? inc : 0xFFFFFFFFu;
}

bool shift_or_escape(uint32_t u) {
  return u == 0x0E || u == 0x0F || u == 0x1B;
}

void put_hex_text(std::vector<uint32_t> &v, const char *prefix, const unsigned char *b, size_t n) {
  static const char digits[] = "0123456789ABCDEF";
  for (size_t i = 0; i < n; ++i) {
    for (const char *p = prefix; *p; ++p) v.push_back(static_cast<unsigned char>(*p));
    v.push_back(static_cast<unsigned char>(digits[b[i] >> 4]));
    v.push_back(static_cast<unsigned char>(digits[b[i] & 0xF]));
  }
}

// At the fixed path, or beside the modules, where the build puts it.
bool translit_library_present() {
  struct stat sb;
  static const bool present =
      stat(GENERIC_TRANSLIT_LIB_PATH, &sb) == 0 ||
      stat(ICV_BUILD_MODULE_DIR "/" ICV_TRANSLIT_MODULE_SUBDIR "/" ICV_TRANSLIT_LIB_NAME, &sb) == 0;
  return present;
}

// The characters the reverse module should give back for the first
// `stopped` bytes of the input; false when that cannot be said (SO, SI or
// ESC among them, which ISO-2022-KR does not carry as characters, or a
// transliteration library that may write anything).
bool expected_characters(const module &m, const bytes &in, size_t stopped, uint32_t flags,
                         std::vector<uint32_t> &v) {
  std::vector<item> items = read_all(*m.from_desc, in, stopped);
  // A run of conjoining jamo that spells a syllable is one character, the
  // syllable, of all the run's bytes.
  for (size_t k = 0; k < items.size(); ++k) {
    std::vector<uint32_t> run;
    for (size_t j = k; j < items.size() && j < k + 3; ++j) {
      if (items[j].kind != item::character || items[j].ucs4.size() != 1) break;
      run.push_back(items[j].ucs4[0]);
    }
    uint32_t syllable = 0;
    const size_t n = jamo_run(run, 0, &syllable);
    if (n == 1) continue;
    items[k].ucs4 = {syllable};
    items[k].len = items[k + n - 1].at + items[k + n - 1].len - items[k].at;
    items.erase(items.begin() + static_cast<std::ptrdiff_t>(k + 1),
                items.begin() + static_cast<std::ptrdiff_t>(k + n));
  }
  for (const item &i : items) {
    const unsigned char *b = in.data() + i.at;
    switch (i.kind) {
      case item::mark:
        break;
      case item::cut: {
        const bool cut_before_the_stop = true;  // the stream stops in front of it
        FUZZ_CHECK(!cut_before_the_stop);
        return false;
      }
      case item::illegal:
        if (flags & GENERIC_ILLEGAL_DROP) {
        } else if (flags & GENERIC_ILLEGAL_TO_CHARS) {
          v.push_back('?');
        } else {
          FUZZ_CHECK(flags & GENERIC_ILLEGAL_TO_HEX);  // else the text stopped here
          put_hex_text(v, "IL--", b, i.len);
        }
        break;
      case item::character:
        for (uint32_t u : i.ucs4)
          if (shift_or_escape(u)) return false;
        if (i.ucs4.size() == 1 && code_of(m, i.ucs4[0]) != 0xFFFFFFFFu) {
          v.push_back(i.ucs4[0]);
        } else if (flags & GENERIC_NON_ID_DROP) {
        } else if (flags & GENERIC_NON_ID_TO_HEX) {
          put_hex_text(v, "NI--", b, i.len);
        } else if ((flags & GENERIC_NON_ID_TRANSLIT) && translit_library_present()) {
          return false;
        } else {
          v.push_back('?');
        }
        break;
    }
  }
  v = as_read_back(v, [&m](uint32_t u) { return code_of(m, u); });
  return true;
}

// A module to ISO-2022-KR: its output read back by the reverse module.
void forward_round_trip(const module &m, const bytes &text, const stream &one, uint32_t flags) {
  std::vector<uint32_t> want;
  if (!expected_characters(m, text, one.stopped, flags, want)) return;
  // After a failed call the flush writes no SI: a filler at the end would
  // read as a cut make-up sequence.
  bytes out = one.out;
  if (one.final_err != 0) out.push_back(0x0F);
  const stream back = run_whole(*m.reverse, 0, out);
  FUZZ_CHECK(back.final_err == 0);  // the output is valid ISO-2022-KR
  const auto got = written_points(*m.reverse, back.out);
  if (!got) return;
  FUZZ_CHECK(got->size() == want.size());
  for (size_t k = 0; k < want.size() && k < got->size(); ++k) {
    if (want[k] < 0x80) {
      FUZZ_CHECK((*got)[k] == want[k]);
    } else {
      FUZZ_CHECK(code_of(m, (*got)[k]) == code_of(m, want[k]));
    }
  }
}

// ISO-2022-KR to a module's target: the output is valid there, comes back
// through ISO-2022-KR to the same bytes, and valid input keeps its codes.
// Whether the target lacks the conjoining jamo, so that a converter into
// it composes them.
bool composes_jamo(const module &m) {
  uint32_t inc = 0;
  const uint32_t u = 0x1100;
  return m.to_desc->ucs4_to_inc(&inc, &u, 4) <= 0;
}

// Whether the text may hold Hangul in pieces that come back whole: a
// filler (KS X 1001's make-up sequences; in either form, or as U+3164) or
// a run of conjoining jamo that the target composes.
bool hangul_in_pieces(const module &m, const bytes &text) {
  static const unsigned char gl_filler[] = {0x24, 0x54};
  static const unsigned char euc_filler[] = {0xA4, 0xD4};
  if (std::search(text.begin(), text.end(), std::begin(gl_filler), std::end(gl_filler)) !=
          text.end() ||
      std::search(text.begin(), text.end(), std::begin(euc_filler), std::end(euc_filler)) !=
          text.end())
    return true;
  for (const item &i : read_all(*m.from_desc, text, text.size()))
    if (i.kind == item::character && i.ucs4.size() == 1 &&
        (i.ucs4[0] == 0x3164 || (composes_jamo(m) && is_leading_jamo(i.ucs4[0]))))
      return true;
  return false;
}

void reverse_round_trip(const module &m, const bytes &text, const stream &one, uint32_t flags) {
  const auto points = written_points(m, one.out);
  if (!points) return;
  for (uint32_t u : *points)
    if (shift_or_escape(u) || code_of(m, u) == 0xFFFFFFFFu) return;  // a make-up's syllable
  // The filler: jamo apart in the text may spell a syllable written
  // together (in EUC form the reader has already read such a sequence).
  static const unsigned char euc_filler[] = {0xA4, 0xD4};
  if (std::find(points->begin(), points->end(), 0x3164u) != points->end() ||
      std::search(one.out.begin(), one.out.end(), std::begin(euc_filler), std::end(euc_filler)) !=
          one.out.end())
    return;
  const stream again = run_whole(*m.reverse, 0, one.out);
  FUZZ_CHECK(again.final_err == 0);
  FUZZ_CHECK(again.stopped == one.out.size());
  const stream back = run_whole(m, 0, again.out);
  FUZZ_CHECK(back.final_err == 0);
  FUZZ_CHECK(back.out == one.out);
  if (one.final_err == 0 && (flags & illegal_substitution) == 0 && !hangul_in_pieces(m, text))
    FUZZ_CHECK(codes_of(again.out) == codes_of(text));
}

// ---------------------------------------------------------------------------
// The one-shot call

string_result one_shot(const module &m, const bytes &text, size_t room, int flags) {
  return icv::test::checked_iconvstr(m.file->entries().iconvstr, text, room, flags, *m.traits);
}

// What an ordinary converter makes of the string, as _icv_iconvstr should.
void compare_with_converter(const module &m, const bytes &text, int flags,
                            const string_result &got) {
  const size_t unit = m.from_enc->unit;
  const bool has_nul = std::find(text.begin(), text.end(), 0) != text.end();
  if (m.traits->from_shifts && has_nul) return;  // a NUL after SO is no character
  // A make-up sequence's reader looks at the NUL after a filler, where the
  // piece fed apart ends (and may still go on).
  static const unsigned char euc_filler[] = {0xA4, 0xD4};
  if (has_nul && (m.from == "EUC-KR" || m.from == "CP949") &&
      std::search(text.begin(), text.end(), std::begin(euc_filler), std::end(euc_filler)) !=
          text.end())
    return;
  // A skipped NUL ends a run of jamo in the string; the pieces fed apart
  // would let the run go on.
  if (has_nul && (flags & GENERIC_NUL_SKIP) != 0 && composes_jamo(m)) {
    for (const item &i : read_all(*m.from_desc, text, text.size()))
      if (i.kind == item::character && i.ucs4.size() == 1 && is_leading_jamo(i.ucs4[0])) return;
  }
  // The pieces between NULs: a NUL is a code unit of zero bytes.
  std::vector<std::pair<size_t, size_t>> pieces;  // [begin, end)
  size_t begin = 0;
  bool ended_at_nul = false;
  for (size_t i = 0; i + unit <= text.size(); i += unit) {
    bool nul = true;
    for (size_t k = 0; k < unit; ++k) nul = nul && text[i + k] == 0;
    if (!nul) continue;
    pieces.push_back({begin, i});
    begin = i + unit;
    if ((flags & GENERIC_NUL_SKIP) == 0) {
      ended_at_nul = true;
      break;
    }
  }
  if (!ended_at_nul) pieces.push_back({begin, text.size()});

  // Where "?" replaces illegal input, a character cut at the end of a piece
  // is illegal input too: the end of each piece ends the text for the
  // converter (GENERIC_CUT_ILLEGAL), as the end of the string and a NUL do
  // for the one-shot call.
  const uint32_t conv_flags = static_cast<uint32_t>(flags) & GENERIC_ILLEGAL_TO_CHARS;
  const uint32_t fed_flags = conv_flags != 0 ? conv_flags | GENERIC_CUT_ILLEGAL : 0;
  const icv::test::entry_points &e = m.file->entries();
  const auto opt = options(false);
  // The pieces as the converter is fed them.
  std::vector<bytes> fed;
  for (const auto &[from, to] : pieces) fed.emplace_back(text.begin() + from, text.begin() + to);
  // A NUL first is the text's first unit: a UTF-16 reader takes the order
  // it finds without a mark (big-endian), and a mark after it is none. The
  // converter learns that from a big-endian mark, which writes nothing.
  std::vector<size_t> added(fed.size(), 0);
  if (m.from == "UTF-16" && pieces.size() > 1 && pieces[0].first == pieces[0].second) {
    fed[1].insert(fed[1].begin(), {0xFE, 0xFF});
    added[1] = 2;
  }
  bytes want;
  size_t want_result = 0;
  int want_err = 0;
  size_t want_left = ended_at_nul ? text.size() - pieces.back().second : 0;
  void *cd = e.open_attr(static_cast<int>(fed_flags), nullptr);
  FUZZ_CHECK(cd != reinterpret_cast<void *>(-1));
  for (size_t p = 0; p < fed.size(); ++p) {
    const call c = icv::test::checked_call(cd, e.iconv, fed[p].data(), fed[p].size(),
                                           ample_room(fed[p].size()), *m.traits, opt);
    want.insert(want.end(), c.out.begin(), c.out.end());
    if (c.result != failed) {
      want_result += c.result;
      continue;
    }
    FUZZ_CHECK(c.err == EILSEQ || c.err == EINVAL);
    FUZZ_CHECK(c.err == EILSEQ || conv_flags == 0);
    // Cut by a NUL, the character is illegal; cut by the end, incomplete.
    const bool cut_by_end = p + 1 == pieces.size() && !ended_at_nul;
    want_err = c.err == EINVAL && !cut_by_end ? EILSEQ : c.err;
    want_left = text.size() - (pieces[p].first + c.consumed - added[p]);
    break;
  }
  const call f = icv::test::checked_flush(cd, e.iconv, 64, options());
  FUZZ_CHECK(f.result == 0);
  want.insert(want.end(), f.out.begin(), f.out.end());
  e.close(cd);

  same_as_converter(got, want, want_result, want_err, want_left);
}

void check_one_shot(const module &m, const bytes &text, size_t room, int flags) {
  const string_result full =
      ample_and_small([&](size_t r) { return one_shot(m, text, r, flags); }, text.size(), room);
  compare_with_converter(m, text, flags, full);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const auto &all = modules();
  FuzzedDataProvider fdp(data, size);
  const module &m = *all[fdp.ConsumeIntegral<uint8_t>() % all.size()];
  const uint32_t flags = flags_from(fdp.ConsumeIntegral<uint16_t>());
  sizes g(fdp.ConsumeIntegral<uint32_t>());
  const size_t room = fdp.ConsumeIntegralInRange<size_t>(0, 256);
  const bytes text = text_from(fdp, m.from_encoding, m.to_encoding);
  const bool hex_restore = (flags & GENERIC_FROM_HEX_MASK) != 0;
  if (std::getenv("ICV_FUZZ_VERBOSE"))
    std::fprintf(stderr, "%s@%s, one-shot room %zu\n", m.from.c_str(), m.to.c_str(), room);
  describe(flags, text);

  const stream one = run_whole(m, flags, text);
  if (one.final_err == EILSEQ) FUZZ_CHECK((flags & illegal_substitution) == 0);
  if (one.final_err == 0) FUZZ_CHECK(one.stopped == text.size());
  if (one.final_err == EINVAL && m.traits->max_cut != 0)
    FUZZ_CHECK(text.size() - one.stopped <= m.traits->max_cut);

  const stream tight = run(m, flags, text, tight_pick{g, text.size()});
  FUZZ_CHECK(same_stream(m, tight, one, text));
  const stream pieces = run(m, flags, text, pieces_pick{g, text.size()});
  FUZZ_CHECK(same_stream(m, pieces, one, text));

  // The round trips' models know pairs with ISO-2022-KR only (the others:
  // a character the target lacks does not come back).
  if (!hex_restore && m.reverse != nullptr) {
    if (m.to == "ISO2022-KR") {
      forward_round_trip(m, text, one, flags);
    } else if (m.from == "ISO2022-KR") {
      reverse_round_trip(m, text, one, flags);
    }
  }
  check_one_shot(m, text, room, static_cast<int>(flags));
  return 0;
}
