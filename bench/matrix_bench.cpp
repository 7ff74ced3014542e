// SPDX-License-Identifier: MIT
// Every module of the registry (loaded from the build tree, as a host loads
// it) against glibc's iconv(3) and ICU's ucnv_convertEx:
//
//   matrix/FROM@TO/CORPUS/{glibc,icu,module}   one whole conversion and flush
//   matrix/FROM@TO/ascii/memcpy                a plain copy of the same bytes
//   small/FROM@TO/N/{glibc,module}             the Korean corpus in calls of
//                                              N input bytes (16, 64, 256)
//   open_translit/FROM@TO/{glibc,module,module_absent}
//                                              open, 16 characters with one to
//                                              transliterate, flush, close
//
// The corpora (ICV_MATRIX_BYTES of UCS-2BE text, the same characters in
// every source encoding): Korean prose, ASCII prose, web text (HTML markup
// around Korean lines) and Korean with 1% and 10% of its characters
// replaced by ones the source has and the target lacks (pairs whose source
// has none have no such corpus). The module writes "?" for those (no
// flags), glibc is asked for //TRANSLIT (which writes "?" for them in the
// C locale) and ICU's substitution string is "?".
//
// Before anything of a cell is timed, each converter's output (new
// converter) is compared with the expected text: the corpus with "?" for
// what the target lacks, in the target encoding (ISO-2022-KR without its
// designator, which the module writes just before the first SO and the
// peers at the start). A module that differs fails the run; a peer that
// differs is still timed, and its benchmark's label names the difference.
#include "matrix_bench.hpp"

#include <benchmark/benchmark.h>
#include <iconv.h>
#include <sys/stat.h>
#include <unistd.h>
#include <unicode/ucnv.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "corpus.hpp"
#include "icv/generic_iconv.h"
#include "icv_registry.hpp"
#include "ksx1001_pools.hpp"
#include "peer_calls.hpp"
#include "random_text.hpp"

namespace icv::bench {
namespace {

// Set by prepare() when a module cannot be loaded or differs, and by skip() when its caller calls
// the skip a failure. Nothing here clears it, so one bad cell marks the whole run, and
// matrix_benchmarks_failed() has its final value only after the benchmarks have run.
bool g_matrix_failed = false;

using code_points = std::vector<uint32_t>;

// ---------------------------------------------------------------------------
// Encodings: what each has, the peers' names, the bytes of a text.

bool is_hangul_syllable(uint32_t c) {
  return c >= 0xAC00 && c <= 0xD7A3;
}

// Takes the registry's spelling of the names (ISO2022-KR, without the first hyphen). The order of
// the tests matters: surrogates go first because the UTF and UCS-2BE lines test nothing but an
// upper limit. U+AC02, a syllable KS X 1001 lacks, falls through to the last line and is found in
// CP949 alone of the encodings that get that far.
bool has(const std::string &enc, uint32_t c) {
  if (c >= 0xD800 && c <= 0xDFFF) return false;
  if (enc.rfind("UTF-", 0) == 0) return c <= 0x10FFFF;
  if (enc == "UCS-2BE") return c <= 0xFFFF;
  // SO, SI and ESC are the shift and escape bytes of ISO-2022-KR itself, so they cannot stand for
  // text there. comparable() relies on this: an ESC in such output belongs to a designator.
  if (c < 0x80) return enc != "ISO2022-KR" || (c != 0x0E && c != 0x0F && c != 0x1B);
  if (icv::test::in_ksx1001(c)) return true;
  return enc == "CP949" && is_hangul_syllable(c);
}

// glibc's name for reading (`source`) or writing the encoding as the module
// does: UTF-16 and UTF-32 are read with their mark and written big-endian
// without one.
std::string glibc_name(const std::string &enc, bool source) {
  if (enc == "ISO2022-KR") return "ISO-2022-KR";
  // Under the plain name glibc would write a byte order mark, which encode() leaves out of the
  // expected text of a target.
  if (!source && (enc == "UTF-16" || enc == "UTF-32")) return enc + "BE";
  return enc;
}

std::string icu_name(const std::string &enc, bool source) {
  // ICU is given UTF-16BE here, so for a character outside the BMP it writes a surrogate pair
  // where the expected text has "?". difference() recognises that case by its bytes.
  if (enc == "UCS-2BE") return "UTF-16BE";
  if (enc == "CP949") return "windows-949";
  return glibc_name(enc, source);
}

// Only the low 16 bits of `u` survive, so a character above U+FFFF must be split into surrogates
// by the caller first.
void put16(std::string &s, uint32_t u, bool big) {
  const char hi = static_cast<char>(u >> 8), lo = static_cast<char>(u & 0xFF);
  s += big ? hi : lo;
  s += big ? lo : hi;
}

void put32(std::string &s, uint32_t u, bool big) {
  for (int i = 0; i < 4; ++i) {
    // Big-endian shifts run 24, 16, 8, 0 and little-endian ones 0, 8, 16, 24.
    const int shift = big ? 24 - 8 * i : 8 * i;
    s += static_cast<char>((u >> shift) & 0xFF);
  }
}

void put_utf8(std::string &s, uint32_t c) {
  if (c < 0x80) {
    s += static_cast<char>(c);
  } else if (c < 0x800) {
    s += static_cast<char>(0xC0 | (c >> 6));
    s += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    // U+AC00 takes this branch: 0xE0 | 0xA, 0x80 | 0x30 and 0x80 | 0 give EA B0 80.
    s += static_cast<char>(0xE0 | (c >> 12));
    s += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    s += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    s += static_cast<char>(0xF0 | (c >> 18));
    s += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    s += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    s += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// The text in `enc`; as a source, UTF-16 and UTF-32 begin with their mark.
// The KS X 1001 encodings as glibc writes them (empty when it cannot).
std::string encode(const std::string &enc, const code_points &text, bool source) {
  std::string s;
  if (enc == "UTF-8") {
    for (uint32_t c : text) put_utf8(s, c);
  } else if (enc == "UCS-2BE" || enc.rfind("UTF-16", 0) == 0) {
    // UCS-2BE, UTF-16 and UTF-16BE are all written big-endian; the mark put before a UTF-16 source
    // is big-endian as well, so that a reader takes the order the text really has.
    const bool big = enc != "UTF-16LE";
    if (source && enc == "UTF-16") put16(s, 0xFEFF, true);
    for (uint32_t c : text) {
      if (c >= 0x10000) {
        // U+1F600 less 0x10000 is 0xF600: its top ten bits 0x3D give D83D, its low ten bits 0x200
        // give DE00. A UCS-2BE text doesn't get here with such a character, since lacking_pool()
        // and the "?" substitution have gone by has() before.
        put16(s, 0xD800 + ((c - 0x10000) >> 10), big);
        put16(s, 0xDC00 + ((c - 0x10000) & 0x3FF), big);
      } else {
        put16(s, c, big);
      }
    }
  } else if (enc.rfind("UTF-32", 0) == 0) {
    const bool big = enc != "UTF-32LE";
    if (source && enc == "UTF-32") put32(s, 0xFEFF, true);
    for (uint32_t c : text) put32(s, c, big);
  } else {
    // UTF-32BE is the way into glibc because its name fixes the byte order and it holds every
    // character without surrogates. No //TRANSLIT is asked for, so the caller must already have
    // put "?" for what the encoding lacks, or the conversion fails and the result is empty.
    std::string utf32;
    for (uint32_t c : text) put32(utf32, c, true);
    s = glibc_text(glibc_name(enc, source).c_str(), "UTF-32BE", utf32);
  }
  return s;
}

// A converter's output in the form the check compares: ISO-2022-KR without
// its designators (the module writes one just before the first SO, the
// peers one at the start, and glibc another after a transliteration).
std::string comparable(const std::string &target, std::string s) {
  // Both sides of a comparison must pass through here, expected text and output alike; comparing
  // one raw side with one stripped side would report a difference at the first designator.
  if (target != "ISO2022-KR") return s;
  static constexpr std::string_view designator = "\x1B$)C";
  std::string out;
  out.reserve(s.size());
  // Copies the stretch before each designator and goes on behind it, until none is left and the
  // tail is copied. A designator at the very start adds an empty stretch, and two in a row leave
  // nothing between them.
  for (std::size_t at = 0;;) {
    const std::size_t next = s.find(designator, at);
    out.append(s, at, next == std::string::npos ? std::string::npos : next - at);
    if (next == std::string::npos) return out;
    at = next + designator.size();
  }
}

// ---------------------------------------------------------------------------
// Corpora, as characters.

enum class mcorpus { korean, ascii, web, lack1, lack10 };
// Registration and the name lookup of write_matrix_corpus() both walk this list, so a new corpus
// has to be added here as well as in the enum and in mcorpus_name().
constexpr mcorpus all_mcorpora[] = {mcorpus::korean, mcorpus::ascii, mcorpus::web, mcorpus::lack1,
                                    mcorpus::lack10};

const char *mcorpus_name(mcorpus c) {
  switch (c) {
    case mcorpus::korean:
      return "korean";
    case mcorpus::ascii:
      return "ascii";
    case mcorpus::web:
      return "web";
    case mcorpus::lack1:
      return "lack1";
    case mcorpus::lack10:
      return "lack10";
  }
  return "?";
}

// Zero means that nothing is replaced. Registration, make_text() and cell::lack() all test for it
// to tell the two lacking corpora from the rest.
unsigned lacking_per_mille(mcorpus c) {
  return c == mcorpus::lack1 ? 10 : c == mcorpus::lack10 ? 100 : 0;
}

// An unset or empty variable gives the fallback. Anything else must be a decimal number to its
// last character and at least 4, that is two UCS-2BE characters; otherwise the process ends with
// status 2.
std::size_t env_bytes(const char *name, std::size_t fallback) {
  const char *env = std::getenv(name);
  if (env == nullptr || *env == '\0') return fallback;
  char *end = nullptr;
  const unsigned long long v = std::strtoull(env, &end, 10);
  if (*end != '\0' || v < 4) {
    std::fprintf(stderr, "icv_bench: bad %s '%s'\n", name, env);
    std::exit(2);
  }
  return static_cast<std::size_t>(v);
}

// ICV_MATRIX_BYTES, else ICV_BENCH_BYTES up to 1 MiB.
std::size_t matrix_bytes() {
  // Read even when ICV_MATRIX_BYTES is set, so a malformed ICV_BENCH_BYTES ends the run in either
  // case. With neither set the 4 MiB default is cut to 1 MiB; a size given in ICV_MATRIX_BYTES is
  // not cut.
  const std::size_t bench = env_bytes("ICV_BENCH_BYTES", 4u << 20);
  return env_bytes("ICV_MATRIX_BYTES", std::min<std::size_t>(bench, 1u << 20));
}

code_points from_ucs2be(const std::string &s) {
  code_points v;
  v.reserve(s.size() / 2);
  // Each pair of bytes becomes one entry, high byte first: AC 00 gives 0xAC00. The casts keep a
  // byte of 0x80 or more from being sign-extended, surrogates would not be joined, and an odd last
  // byte is dropped.
  for (std::size_t i = 0; i + 1 < s.size(); i += 2)
    v.push_back((static_cast<unsigned char>(s[i]) << 8) | static_cast<unsigned char>(s[i + 1]));
  return v;
}

void append(code_points &v, std::string_view ascii) {
  for (char c : ascii) v.push_back(static_cast<unsigned char>(c));
}

// Lines of the Korean corpus in the markup of a web page: paragraphs, list
// items with links, table cells, divisions with attributes.
code_points web_text(const code_points &korean, std::size_t chars) {
  // The seed is fixed, so every run times the same page. The text depends on the order of the
  // draws too: adding or moving a call of below() changes everything after it.
  icv::test::rng r(0x7765622d74657874ULL);
  code_points out;
  out.reserve(chars + 256);
  append(out, "<!DOCTYPE html>\n<html lang=\"ko\"><head><meta charset=\"utf-8\"></head><body>\n");
  std::size_t at = 0;
  // Each turn takes one line of the corpus and adds one element, markup counted, so the loop
  // usually ends somewhat past `chars`. An empty corpus adds no elements, and the resize below
  // then fills up with U+0000.
  while (out.size() < chars && !korean.empty()) {
    code_points line;
    while (at < korean.size() && korean[at] != '\n') line.push_back(korean[at++]);
    // Steps over the newline, or starts again at the first line once the corpus is used up; the
    // markup makes lines repeat in the text only if the requested length outlasts the corpus.
    at = at < korean.size() ? at + 1 : 0;
    const std::string id = std::to_string(1000 + r.below(9000));
    switch (r.below(4)) {
      case 0:
        append(out, "<p class=\"article-text\">");
        out.insert(out.end(), line.begin(), line.end());
        append(out, "</p>\n");
        break;
      case 1:
        append(out, "<li class=\"item\"><a href=\"/board/view.php?id=" + id +
                        "&amp;page=" + std::to_string(r.below(20)) + "\" title=\"");
        // The title repeats at most the first eight characters of the line; the minimum keeps the
        // end iterator inside a shorter or empty one.
        out.insert(out.end(), line.begin(), line.begin() + std::min<std::size_t>(line.size(), 8));
        append(out, "\">");
        out.insert(out.end(), line.begin(), line.end());
        append(out, "</a></li>\n");
        break;
      case 2:
        append(out, "<tr><td class=\"num\">" + id + "</td><td>");
        out.insert(out.end(), line.begin(), line.end());
        append(out, "</td></tr>\n");
        break;
      default:
        append(out, "<div class=\"post-body\" data-id=\"" + id + "\"><span>");
        out.insert(out.end(), line.begin(), line.end());
        append(out, "</span></div>\n");
        break;
    }
  }
  // Cuts to the exact count, even in the middle of a tag, so that the size of the web text is set
  // by `chars` alone.
  out.resize(chars);
  return out;
}

// Characters the source has and the target lacks, of three kinds: Latin
// letters with diacritics, Hangul syllables KS X 1001 lacks, characters
// outside the BMP.
code_points lacking_pool(const std::string &from, const std::string &to) {
  // What is left depends on the pair. From UTF-8 to UCS-2BE only the characters outside the BMP
  // remain, from CP949 to ISO2022-KR only Hangul syllables, and between two UTF forms nothing at
  // all. The callers treat an empty pool as "no such corpus".
  code_points candidates = {0xE9,  0xE8,  0xE0,  0xFC,  0xF6, 0xF1, 0xE7, 0x101, 0x151, 0x159,
                            0x107, 0x17E, 0x15F, 0x11F, 0xE2, 0xEA, 0xF4, 0xE5,  0xC9,  0xD6};
  const auto &hangul = icv::test::hangul_lacking();
  // Every 29th entry spreads the choice over the whole list without letting the pool grow to its
  // full length.
  for (std::size_t i = 0; i < hangul.size(); i += 29) candidates.push_back(hangul[i]);
  for (uint32_t c = 0x1F600; c < 0x1F650; c += 3) candidates.push_back(c);
  for (uint32_t c = 0x20000; c < 0x20010; ++c) candidates.push_back(c);
  code_points pool;
  for (uint32_t c : candidates)
    if (has(from, c) && !has(to, c)) pool.push_back(c);
  return pool;
}

const code_points &base_text(mcorpus kind, std::size_t bytes) {
  // Keyed by the underlying corpus and the size, so the web and lacking texts of all pairs share
  // one Korean text. References into a map stay valid when other entries are added, which lets
  // callers hold on to the result.
  static std::map<std::pair<int, std::size_t>, code_points> cache;
  const corpus_kind k = kind == mcorpus::ascii ? corpus_kind::ascii : corpus_kind::korean;
  auto &v = cache[{static_cast<int>(k), bytes}];
  if (v.empty()) v = from_ucs2be(make_corpus(k, bytes));
  return v;
}

// The cell's text; *lacking counts the characters replaced by ones of `pool`.
code_points make_text(mcorpus kind, std::size_t bytes, const code_points &pool,
                      std::size_t *lacking) {
  *lacking = 0;
  // Two bytes of UCS-2BE are one character, hence half of `bytes`. Web text returns before the "?"
  // replacement below, so the "?" of its link addresses stays and is ordinary text.
  if (kind == mcorpus::web) return web_text(base_text(mcorpus::korean, bytes), bytes / 2);
  // A copy, because the loop below writes into it and the cached text is shared with other cells.
  code_points t = base_text(kind, bytes);
  const unsigned per_mille = lacking_per_mille(kind);
  if (per_mille == 0) return t;
  // The rate is part of the seed, so the 1% and the 10% text draw from different sequences, while
  // each stays the same from run to run for a given pool.
  icv::test::rng r(0x6c61636b696e6700ULL + per_mille);
  for (uint32_t &c : t) {
    if (c == '?') c = '.';  // so that every "?" of the expected text is a substitution
    // Newlines are kept, so the lines of the text stay as they were. At 10 per mille a draw from 0
    // to 999 hits when it is 0 to 9, one time in a hundred.
    if (c != '\n' && r.below(1000) < per_mille) {
      // The pool must not be empty here. Registration and write_matrix_corpus() both turn away a
      // lacking corpus with an empty pool before they get this far.
      c = pool[r.below(pool.size())];
      ++*lacking;
    }
  }
  return t;
}

// ---------------------------------------------------------------------------
// The converters of one cell, each new.

struct glibc_conv {
  iconv_t cd;
  // Target first, as in iconv_open(); icu_conv takes the source first. Both are plain strings, so
  // a swapped pair compiles and converts the wrong way round.
  glibc_conv(const std::string &to, const std::string &from)
      : cd(iconv_open(to.c_str(), from.c_str())) {}
  ~glibc_conv() {
    // A failed iconv_open() leaves (iconv_t)-1, which is no descriptor and must not be closed.
    if (ok()) iconv_close(cd);
  }
  // The object owns its descriptor; a copy would close it a second time.
  glibc_conv(const glibc_conv &) = delete;
  glibc_conv &operator=(const glibc_conv &) = delete;
  bool ok() const { return cd != reinterpret_cast<iconv_t>(-1); }
};

struct icu_conv {
  UConverter *source = nullptr, *target = nullptr;
  icu_conv(const std::string &from, const std::string &to) {
    // ICU calls return at once when the status passed in already holds a failure, so one status
    // can run through all three calls and be tested at the end.
    UErrorCode st = U_ZERO_ERROR;
    source = ucnv_open(from.c_str(), &st);
    target = ucnv_open(to.c_str(), &st);
    // "?" for what the target lacks, as the others write (ICU's UTF forms
    // lack nothing).
    if (U_SUCCESS(st) && to.rfind("UTF-", 0) != 0) {
      static const UChar question[] = {u'?'};
      ucnv_setSubstString(target, question, 1, &st);
    }
    // A failure at any step closes whichever converter did open, so ok() reports the two as a unit
    // and a half-open pair is never used.
    if (U_FAILURE(st)) close();
  }
  void close() {
    if (source != nullptr) ucnv_close(source);
    if (target != nullptr) ucnv_close(target);
    // Cleared so that the destructor, which calls close() again, does not close them twice.
    source = target = nullptr;
  }
  ~icu_conv() { close(); }
  icu_conv(const icu_conv &) = delete;
  icu_conv &operator=(const icu_conv &) = delete;
  bool ok() const { return source != nullptr && target != nullptr; }
};

// Holds the module file by reference, not its own copy: the file has to stay loaded for as long as
// the converter lives, because the destructor still calls close() through it.
struct module_conv {
  const icv::test::module_file &mod;
  void *cd = reinterpret_cast<void *>(-1);
  module_conv(const icv::test::module_file &m, int flags) : mod(m) {
    // With a module that did not load, `cd` keeps its -1 and ok() is false without any call into
    // the module.
    if (mod.ok()) cd = mod->open_attr(flags, nullptr);
  }
  ~module_conv() {
    if (ok()) mod->close(cd);
  }
  module_conv(const module_conv &) = delete;
  module_conv &operator=(const module_conv &) = delete;
  bool ok() const { return cd != reinterpret_cast<void *>(-1); }
};

enum class who { glibc, icu, module, memcpy };
const char *who_name(who w) {
  return w == who::glibc ? "glibc" : w == who::icu ? "icu" : w == who::module ? "module" : "memcpy";
}

// At most `n` bytes from `from` on, cut at the end of the text: "A" and a newline give "41 0A".
// "end" stands for a range with no bytes in it, as for an empty output.
std::string hex(std::string_view s, std::size_t from, std::size_t n) {
  std::string r;
  char b[4];
  for (std::size_t i = from; i < s.size() && i < from + n; ++i) {
    std::snprintf(b, sizeof b, "%02X", static_cast<unsigned char>(s[i]));
    if (!r.empty()) r += ' ';
    r += b;
  }
  return r.empty() ? "end" : r;
}

// Where `got` leaves `want`, and what that is when it can be named.
std::string difference(const std::string &target, const std::string &want, const std::string &got) {
  // If one text is the beginning of the other, `at` ends up as the shorter length. The excerpts
  // start four bytes earlier for context: a difference at byte 10 shows bytes 6 to 13.
  std::size_t at = 0;
  while (at < want.size() && at < got.size() && want[at] == got[at]) ++at;
  const std::size_t from = at < 4 ? 0 : at - 4;
  std::string d = "differs at byte " + std::to_string(at) + " of " + std::to_string(want.size()) +
                  " (expected " + hex(want, from, 8) + ", gives " + hex(got, from, 8) + ")";
  // Rounded down to the first byte of the 16-bit unit. A high surrogate has D8 to DB there, and
  // masking with 0xFC leaves D8 for all four.
  const std::size_t unit = at & ~static_cast<std::size_t>(1);
  if (target == "UCS-2BE" && unit < got.size() && (got[unit] & 0xFC) == 0xD8)
    return d + ": a surrogate pair (UTF-16) for a character outside the BMP";
  // A guess from the surroundings: the byte 3F somewhere in the expected excerpt is taken for a
  // substituted "?". It affects the wording of the message, not the verdict.
  if (want.substr(from, 8).find('?') != std::string::npos)
    return d + ": writes otherwise for a character the target lacks";
  return d;
}

// ---------------------------------------------------------------------------
// Cells: a pair and a corpus, prepared at their first benchmark.

struct cell {
  // `from` and `to` are registry names. Registration fills these, the corpus and the pool; the
  // remaining members are filled by prepare().
  std::string from, to;
  mcorpus corpus;
  code_points pool;
  bool prepared = false;
  // `in` is the raw source text with any mark, while `expected` has been through comparable().
  std::string in, expected;
  std::size_t lacking = 0;
  std::string module_error;  // set: the module fails this cell
  std::string note[2];       // glibc, ICU: how its output differs, or why it cannot run
  bool peer_ok[2] = {false, false};
  // The timed, reused converter is held to these, not to `expected`, so a peer that differs from
  // the expected text can still be timed as long as it keeps giving its own first answer.
  std::string first[3];  // glibc, ICU, module: output of a new converter, compared form

  std::string id() const { return from + "@" + to + "/" + mcorpus_name(corpus); }
  bool lack() const { return lacking_per_mille(corpus) != 0; }
  // The suffix is used for the lacking corpora alone; on the other texts glibc runs as a plain
  // converter.
  std::string glibc_to() const { return glibc_name(to, false) + (lack() ? "//TRANSLIT" : ""); }
};

// Benchmarks keep an index into this list, and a deque also leaves references to its elements
// valid while more are appended.
std::deque<cell> &cells() {
  static std::deque<cell> c;
  return c;
}

std::size_t capacity(const std::string &in) {
  // Four output bytes for one input byte is what ASCII to UTF-32 needs. The constant leaves room
  // for what doesn't grow with the text, such as a designator or the shift at the flush.
  return 4 * in.size() + 256;
}

// `state` must point to the converter type that `w` names, since the casts are unchecked; for
// memcpy it is unused and may be null. Gives the number of bytes written, and a negative value is
// taken as failure by the callers.
long run(who w, void *state, std::string_view in, char *out, std::size_t cap) {
  switch (w) {
    case who::glibc:
      return glibc_run(static_cast<glibc_conv *>(state)->cd, in, out, cap);
    case who::icu: {
      auto *u = static_cast<icu_conv *>(state);
      return icu_run(u->target, u->source, in, out, cap);
    }
    case who::module: {
      auto *m = static_cast<module_conv *>(state);
      return module_run(m->mod->iconv, m->cd, in, out, cap);
    }
    case who::memcpy:
      break;
  }
  // `cap` is not looked at: the buffers made with capacity() are larger than the input.
  std::memcpy(out, in.data(), in.size());
  return static_cast<long>(in.size());
}

// ICV_BENCH_CORRUPT=1: one byte of the module's first output flipped, to
// show that the check catches it.
bool corrupt() {
  static const bool on = [] {
    const char *e = std::getenv("ICV_BENCH_CORRUPT");
    return e != nullptr && std::strcmp(e, "1") == 0;
  }();
  return on;
}

void prepare(cell &c) {
  if (c.prepared) return;
  // Set before the work, so a cell that fails is not tried again; its other benchmarks find the
  // stored error.
  c.prepared = true;
  const code_points text = make_text(c.corpus, matrix_bytes(), c.pool, &c.lacking);
  code_points want = text;
  // Applied to a copy of the characters before encoding, so the expected text rests on has() and
  // not on what any of the timed converters substitutes.
  for (uint32_t &ch : want)
    if (!has(c.to, ch)) ch = '?';
  c.in = encode(c.from, text, true);
  c.expected = comparable(c.to, encode(c.to, want, false));
  const auto &mod = build_module(c.from + "@" + c.to);
  if (c.in.empty() || c.expected.empty()) {
    c.module_error = "glibc cannot write the corpus";
  } else if (!mod.ok()) {
    c.module_error = "cannot load the module: " + mod.error();
  }
  if (!c.module_error.empty()) {
    g_matrix_failed = true;
    std::fprintf(stderr, "check %s: MISMATCH: %s\n", c.id().c_str(), c.module_error.c_str());
    // The peers are left unprobed. That does no harm, because bm_cell() looks at module_error
    // before it looks at peer_ok.
    return;
  }
  // One buffer serves all converters in turn. Each result is copied out by its length before the
  // next one writes over it.
  std::vector<char> out(capacity(c.in));
  {
    module_conv m(mod, 0);
    const long n = m.ok() ? run(who::module, &m, c.in, out.data(), out.size()) : -1;
    if (n < 0) {
      c.module_error = std::string("the module fails to convert: ") + std::strerror(errno);
    } else {
      c.first[2] = comparable(c.to, std::string(out.data(), static_cast<std::size_t>(n)));
      if (corrupt() && !c.first[2].empty()) c.first[2][c.first[2].size() / 2] ^= 0x01;
      if (c.first[2] != c.expected) c.module_error = difference(c.to, c.expected, c.first[2]);
    }
  }
  if (corrupt()) c.first[2] = c.expected;  // what the timed loop then compares with
  // 0 is glibc and 1 is ICU in `note`, `peer_ok` and `first`, with 2 for the module in `first`;
  // bm_cell() uses the same numbers.
  for (int p = 0; p < 2; ++p) {
    long n = -1;
    // ICU reports errors through its own status and not through errno. Without the reset a
    // leftover value could be printed as the reason for its failure.
    errno = 0;
    if (p == 0) {
      glibc_conv g(c.glibc_to(), glibc_name(c.from, true));
      if (!g.ok()) {
        c.note[0] = "n/a: iconv_open fails";
        // peer_ok stays false, so the peer's benchmark is skipped with this note and the run does
        // not count as failed.
        continue;
      }
      n = run(who::glibc, &g, c.in, out.data(), out.size());
    } else {
      icu_conv u(icu_name(c.from, true), icu_name(c.to, false));
      if (!u.ok()) {
        c.note[1] = "n/a: ucnv_open fails";
        continue;
      }
      n = run(who::icu, &u, c.in, out.data(), out.size());
    }
    if (n < 0) {
      c.note[p] = std::string("n/a: fails to convert (") +
                  (errno != 0 ? std::strerror(errno) : "error") + ")";
      continue;
    }
    c.peer_ok[p] = true;
    c.first[p] = comparable(c.to, std::string(out.data(), static_cast<std::size_t>(n)));
    if (c.first[p] != c.expected) c.note[p] = difference(c.to, c.expected, c.first[p]);
  }
  if (!c.module_error.empty()) {
    g_matrix_failed = true;
    std::fprintf(stderr, "check %s: MISMATCH: module %s\n", c.id().c_str(), c.module_error.c_str());
    return;
  }
  std::fprintf(stderr, "check %s: ok (%zu bytes in, %zu lacking; module = expected", c.id().c_str(),
               c.in.size(), c.lacking);
  for (int p = 0; p < 2; ++p)
    std::fprintf(stderr, "; %s %s", p == 0 ? "glibc" : "ICU",
                 c.note[p].empty() ? "= expected" : c.note[p].c_str());
  std::fprintf(stderr, ")\n");
}

// The benchmark is reported as an error either way; `failure` decides whether the whole run fails
// too. Returning void lets callers end with "return skip(...)".
void skip(benchmark::State &state, const std::string &why, bool failure) {
  if (failure) g_matrix_failed = true;
  state.SkipWithError(why.c_str());
}

void bm_cell(benchmark::State &state, std::size_t index, who w) {
  cell &c = cells()[index];
  prepare(c);
  // A wrong module takes the whole cell with it: the peers and memcpy are skipped as well, so no
  // timings appear beside a failed check.
  if (!c.module_error.empty()) return skip(state, "output check failed: " + c.module_error, true);
  // Module and memcpy share 2, which passes over the peer test below and leaves the label empty.
  const int p = w == who::glibc ? 0 : w == who::icu ? 1 : 2;
  if (p < 2 && !c.peer_ok[p]) return skip(state, c.note[p], false);
  std::vector<char> out(capacity(c.in));
  // These own the converter and `conv` just points at it. It is opened here, ahead of
  // timed_loop(), so that opening stays out of the measured time.
  std::unique_ptr<glibc_conv> g;
  std::unique_ptr<icu_conv> u;
  std::unique_ptr<module_conv> m;
  void *conv = nullptr;
  if (w == who::glibc)
    conv = (g = std::make_unique<glibc_conv>(c.glibc_to(), glibc_name(c.from, true))).get();
  if (w == who::icu)
    conv = (u = std::make_unique<icu_conv>(icu_name(c.from, true), icu_name(c.to, false))).get();
  if (w == who::module)
    conv = (m = std::make_unique<module_conv>(build_module(c.from + "@" + c.to), 0)).get();
  // The same converter does every iteration, so each conversion starts from the state the previous
  // flush left behind.
  const long n =
      timed_loop(state, out, [&](char *o, std::size_t cap) { return run(w, conv, c.in, o, cap); });
  if (n < 0) return skip(state, "a reused converter fails", w == who::module);
  // Finds a converter that carries something over from one text to the next, such as a shift state
  // the flush did not reset. The plain copy has no converted output to compare.
  if (w != who::memcpy &&
      comparable(c.to, std::string(out.data(), static_cast<std::size_t>(n))) != c.first[p])
    return skip(state, "a reused converter wrote other bytes than a new one", w == who::module);
  // Counts input bytes, which are the same for every converter of the cell, so the rates compare
  // directly even when the outputs differ in length.
  state.SetBytesProcessed(static_cast<int64_t>(c.in.size()) * state.iterations());
  state.SetLabel(p < 2 ? c.note[p] : "");
}

// ---------------------------------------------------------------------------
// Small calls: the Korean cell's text, N input bytes per call.

constexpr std::size_t kSmallSizes[] = {16, 64, 256};

// Converts `in` in calls of at most `n` bytes (a character cut at the end
// of one goes to the next), then flushes. -1 when a call fails otherwise or
// makes no progress.
template <class Call>
long in_small_calls(Call call, std::string_view in, std::size_t n, char *out, std::size_t cap) {
  const char *ip = in.data();
  const char *const end = ip + in.size();
  char *op = out;
  std::size_t ol = cap;
  while (ip < end) {
    // Set anew from `ip` at each call, so bytes left over by the last call are offered again
    // together with new ones. In UTF-8 Korean, 16 bytes hold five syllables and one byte of a
    // sixth; the next call then starts at byte 15.
    std::size_t il = std::min<std::size_t>(n, static_cast<std::size_t>(end - ip));
    const char *before = ip;
    // EINVAL means the input ended inside a character, which is expected here. Without the test
    // for progress, a call too short for even one character would repeat for ever.
    if (call(&ip, &il, &op, &ol) == static_cast<std::size_t>(-1) &&
        (errno != EINVAL || ip == before))
      return -1;
  }
  // The flush writes what the target needs to end cleanly, such as the shift back to ASCII in
  // ISO-2022-KR, and must come before the length is taken.
  if (call(nullptr, nullptr, &op, &ol) == static_cast<std::size_t>(-1)) return -1;
  return static_cast<long>(cap - ol);
}

struct small_input {
  std::string in, expected, error;
};

// One entry for each pair, shared by all call sizes and both converters; the reference stays valid
// as the map grows.
const small_input &small_of(const std::string &from, const std::string &to) {
  static std::map<std::string, small_input> cache;
  small_input &s = cache[from + "@" + to];
  // True for a new entry. Once the text or an error is stored it is not built again.
  if (s.in.empty() && s.error.empty()) {
    // 16384 bytes of UCS-2BE are 8192 characters, or 1024 calls of 16 bytes.
    const std::size_t bytes = std::min<std::size_t>(matrix_bytes(), 16384);
    const code_points text = base_text(mcorpus::korean, bytes);
    s.in = encode(from, text, true);
    // The characters are encoded without putting "?" for any: the Korean text is taken to be
    // writable in every target, and a KS X 1001 encoding that could not write it would give an
    // empty text and so the error below.
    s.expected = comparable(to, encode(to, text, false));
    if (s.in.empty() || s.expected.empty()) s.error = "glibc cannot write the corpus";
  }
  return s;
}

void bm_small(benchmark::State &state, std::string from, std::string to, std::size_t n, who w) {
  const small_input &s = small_of(from, to);
  const std::string id = from + "@" + to + "/" + std::to_string(n);
  if (!s.error.empty()) return skip(state, s.error, true);
  std::vector<char> out(capacity(s.in));
  std::unique_ptr<glibc_conv> g;
  std::unique_ptr<module_conv> m;
  std::string note;
  // Captures `g` and `m` by reference, so they may be filled in below, but before the first call.
  auto convert = [&](char *o, std::size_t cap) -> long {
    if (w == who::glibc) {
      return in_small_calls(
          [&](const char **ip, std::size_t *il, char **op, std::size_t *ol) {
            // iconv() is declared with a char ** for its input although it doesn't write to the
            // text; the module's function takes const char ** as it is.
            return iconv(g->cd, const_cast<char **>(ip), il, op, ol);
          },
          s.in, n, o, cap);
    }
    return in_small_calls([&](const char **ip, std::size_t *il, char **op,
                              std::size_t *ol) { return m->mod->iconv(m->cd, ip, il, op, ol); },
                          s.in, n, o, cap);
  };
  if (w == who::glibc) {
    g = std::make_unique<glibc_conv>(glibc_name(to, false), glibc_name(from, true));
    if (!g->ok()) return skip(state, "n/a: iconv_open fails", false);
  } else {
    m = std::make_unique<module_conv>(build_module(from + "@" + to), 0);
    if (!m->ok()) return skip(state, "cannot open the module", true);
  }
  // Checked once, new, before the timing; then the reused converter's last.
  for (int pass = 0; pass < 2; ++pass) {
    // Both passes use the one converter opened above, so the second also shows whether it can be
    // used again after a flush.
    long r = 0;
    if (pass == 0) {
      r = convert(out.data(), out.size());
    } else {
      r = timed_loop(state, out, convert);
    }
    const std::string got =
        r < 0 ? std::string()
              : comparable(to, std::string(out.data(), static_cast<std::size_t>(r)));
    if (r < 0 || got != s.expected) {
      const std::string why = r < 0 ? std::string("fails in calls of ") + std::to_string(n) +
                                          " bytes: " + std::strerror(errno)
                                    : difference(to, s.expected, got);
      // A difference is fatal for the module but only becomes the label for glibc. If both passes
      // of glibc differ, the second message replaces the first.
      if (w == who::module) {
        std::fprintf(stderr, "check small %s: MISMATCH: module %s\n", id.c_str(), why.c_str());
        return skip(state, "output check failed: " + why, true);
      }
      if (r < 0) return skip(state, "n/a: " + why, false);
      note = why;
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(s.in.size()) * state.iterations());
  state.SetLabel(note);
}

// ---------------------------------------------------------------------------
// Open + 16 characters with one to transliterate + close.

constexpr const char *kTranslitPairs[] = {"UCS-2BE@ISO2022-KR", "UTF-8@ISO2022-KR"};

// The module file copied into a directory of its own, without the
// transliteration library beside it (64/); removed at exit.
struct lone_module {
  std::string dir, path;
  std::unique_ptr<icv::test::module_file> file;
  std::string error;
  explicit lone_module(const std::string &pair) {
    // An array and not a pointer to a literal, because mkdtemp() writes the chosen name over the
    // X's.
    char tmpl[] = "/tmp/icv_bench_lone.XXXXXX";
    if (mkdtemp(tmpl) == nullptr) {
      error = std::string("mkdtemp: ") + std::strerror(errno);
      return;
    }
    // Until here `dir` and `path` are empty, which tells the destructor that there is nothing to
    // remove.
    dir = tmpl;
    path = dir + "/" + pair + ".so";
    std::ifstream src(std::string(ICV_BUILD_MODULE_DIR) + "/" + pair + ".so", std::ios::binary);
    std::ofstream dst(path, std::ios::binary);
    dst << src.rdbuf();
    // Closed before the test and before loading: that writes out what is still buffered, so a full
    // disk shows up in `dst` and the loader sees the complete file.
    dst.close();
    if (!src || !dst) {
      error = "cannot copy the module to " + path;
      return;
    }
    file = std::make_unique<icv::test::module_file>(path);
    if (!file->ok()) error = file->error();
  }
  ~lone_module() {
    // The order counts: the module is let go first, then its file is removed, then the directory,
    // which rmdir() removes only when it is empty.
    file.reset();
    if (!path.empty()) unlink(path.c_str());
    if (!dir.empty()) rmdir(dir.c_str());
  }
};

const lone_module &lone(const std::string &pair) {
  // Built once for a pair even if that fails, with the error kept. The static map is destroyed at
  // normal exit, and that is when the temporary directories go.
  static std::map<std::string, std::unique_ptr<lone_module>> m;
  auto &p = m[pair];
  if (!p) p = std::make_unique<lone_module>(pair);
  return *p;
}

struct translit_sample {
  std::string from, to;
  // with_library is what the module itself wrote when the sample was chosen, whereas
  // without_library is built from the characters with "?" in place of the candidate.
  std::string in, with_library, without_library;  // expected, compared form
  std::string note;                               // how glibc's output differs
  std::string error;
};

// Opening and closing are part of what is timed here, unlike in the other benchmarks. Gives -1 if
// the open fails, else the converter's result, and closes the converter even when the conversion
// failed.
long open_convert_close(who w, bool absent, const translit_sample &t, char *out, std::size_t cap) {
  if (w == who::glibc) {
    iconv_t cd = iconv_open((glibc_name(t.to, false) + "//TRANSLIT").c_str(),
                            glibc_name(t.from, true).c_str());
    if (cd == reinterpret_cast<iconv_t>(-1)) return -1;
    const long n = glibc_run(cd, t.in, out, cap);
    iconv_close(cd);
    return n;
  }
  // The lone copy is used without a test; sample_of() has already loaded it and stored an error if
  // it could not.
  const icv::test::module_file &mod =
      absent ? *lone(t.from + "@" + t.to).file : build_module(t.from + "@" + t.to);
  void *cd = mod->open_attr(GENERIC_NON_ID_TRANSLIT, nullptr);
  if (cd == reinterpret_cast<void *>(-1)) return -1;
  const long n = module_run(mod->iconv, cd, t.in, out, cap);
  mod->close(cd);
  return n;
}

// 15 Hangul syllables and one character KS X 1001 lacks that glibc's C
// locale transliterates: the first of a few whose transliteration here is
// glibc's too.
const translit_sample &sample_of(const std::string &pair) {
  static std::map<std::string, translit_sample> cache;
  // try_emplace() reports whether the pair is new; later calls get the stored sample, or the
  // stored error, without another search.
  auto [it, fresh] = cache.try_emplace(pair);
  translit_sample &t = it->second;
  if (!fresh) return t;
  t.from = icv::test::source_of(pair);
  t.to = icv::test::target_of(pair);
  const auto &mod = build_module(pair);
  if (!mod.ok()) {
    t.error = "cannot load the module: " + mod.error();
    return t;
  }
  // Making the copy here also keeps the file work out of the timed loop.
  if (const lone_module &l = lone(pair); !l.error.empty()) {
    t.error = l.error;
    return t;
  }
  const auto &hangul = icv::test::ksx1001_hangul();
  std::vector<char> out(4096);
  for (uint32_t candidate : {0x2013u, 0x201Au, 0xABu, 0xE9u}) {
    code_points text;
    // Steps of 97 spread the syllables over the table: entries 0, 97, 194 and so on to 1358, taken
    // modulo its length.
    for (std::size_t i = 0; i < 15; ++i) text.push_back(hangul[i * 97 % hangul.size()]);
    // Seven syllables stand before the candidate and eight after it, so a replacement in ASCII
    // makes ISO-2022-KR shift out of Korean and back.
    text.insert(text.begin() + 7, candidate);
    code_points q = text;
    q[7] = '?';
    t.in = encode(t.from, text, true);
    t.without_library = comparable(t.to, encode(t.to, q, false));
    const long n = open_convert_close(who::module, false, t, out.data(), out.size());
    // Glibc writes into the upper half because the module's result, still to be read, lies at the
    // start; sixteen characters come nowhere near 2048 bytes.
    const long g = open_convert_close(who::glibc, false, t, out.data() + 2048, 2048);
    if (n < 0 || g < 0) continue;
    t.with_library = comparable(t.to, std::string(out.data(), static_cast<std::size_t>(n)));
    const std::string glibc =
        comparable(t.to, std::string(out.data() + 2048, static_cast<std::size_t>(g)));
    t.note = glibc == t.with_library ? "" : difference(t.to, t.with_library, glibc);
    // Both conditions are needed: glibc must agree, and the result must differ from plain "?", or
    // the runs with and without the library could not be told apart.
    if (t.note.empty() && t.with_library != t.without_library) return t;
  }
  // A candidate that converts but misses one of those conditions is no error: its difference from
  // glibc, if there is one, stays in the note. Only when none converts is the pair given up.
  if (t.with_library.empty()) t.error = "no sample converts";
  return t;
}

void bm_open_translit(benchmark::State &state, std::string pair, who w, bool absent) {
  const translit_sample &t = sample_of(pair);
  if (!t.error.empty()) return skip(state, t.error, true);
  // A converter looks at the fixed path first: a library installed there
  // is found from any directory.
  struct stat st;
  // Skipped without failing the run, since the case "no library" cannot be produced on such a
  // machine.
  if (absent && stat(ICV_FIXED_TRANSLIT_PATH, &st) == 0)
    return skip(state, "n/a: the library is installed at " ICV_FIXED_TRANSLIT_PATH, false);
  std::vector<char> out(4096);
  const long n = timed_loop(state, out, [&](char *o, std::size_t cap) {
    return open_convert_close(w, absent, t, o, cap);
  });
  if (n < 0) return skip(state, "the conversion fails", w == who::module);
  const std::string got = comparable(t.to, std::string(out.data(), static_cast<std::size_t>(n)));
  if (w == who::module) {
    // Checks the output of the last iteration. The glibc run is not checked here; its label
    // carries the difference found when the sample was chosen.
    const std::string &want = absent ? t.without_library : t.with_library;
    if (got != want) {
      std::fprintf(stderr, "check open_translit %s: MISMATCH: %s\n", pair.c_str(),
                   difference(t.to, want, got).c_str());
      return skip(state, "output check failed", true);
    }
    state.SetLabel(absent ? "without the library: \"?\" where glibc transliterates" : "");
  } else {
    state.SetLabel(t.note);
  }
  // One item is a whole round of open, convert, flush and close.
  state.SetItemsProcessed(state.iterations());
}

}  // namespace

// Only names, pools and cells are made here; texts and converters wait until a benchmark runs, so
// benchmarks that are filtered out cost little.
void register_matrix_benchmarks() {
  for (const auto &p : icv::registry::pairs) {
    for (mcorpus k : all_mcorpora) {
      cell c;
      c.from = p.from;
      c.to = p.to;
      c.corpus = k;
      if (lacking_per_mille(k) != 0) {
        c.pool = lacking_pool(c.from, c.to);
        if (c.pool.empty()) continue;  // the source has nothing the target lacks
      }
      cells().push_back(std::move(c));
      // Taken after the append, and from here on the cell is reached through the list, because `c`
      // has been moved from.
      const std::size_t index = cells().size() - 1;
      std::vector<who> peers = {who::glibc, who::icu, who::module};
      // The plain copy is a yardstick for one corpus of the pair and would say little new on the
      // others.
      if (k == mcorpus::ascii) peers.push_back(who::memcpy);
      for (who w : peers) {
        const std::string name = "matrix/" + cells()[index].id() + "/" + who_name(w);
        benchmark::RegisterBenchmark(name.c_str(), bm_cell, index, w)
            ->Unit(benchmark::kMicrosecond)
            ->UseRealTime();
      }
    }
  }
  for (const auto &p : icv::registry::pairs) {
    for (std::size_t n : kSmallSizes) {
      for (who w : {who::glibc, who::module}) {
        const std::string name = std::string("small/") + p.from + "@" + p.to + "/" +
                                 std::to_string(n) + "/" + who_name(w);
        benchmark::RegisterBenchmark(name.c_str(), bm_small, std::string(p.from), std::string(p.to),
                                     n, w)
            ->Unit(benchmark::kMicrosecond)
            ->UseRealTime();
      }
    }
  }
  for (const char *pair : kTranslitPairs) {
    const std::string base = std::string("open_translit/") + pair + "/";
    benchmark::RegisterBenchmark((base + "glibc").c_str(), bm_open_translit, std::string(pair),
                                 who::glibc, false)
        ->Unit(benchmark::kNanosecond)
        ->UseRealTime();
    benchmark::RegisterBenchmark((base + "module").c_str(), bm_open_translit, std::string(pair),
                                 who::module, false)
        ->Unit(benchmark::kNanosecond)
        ->UseRealTime();
    benchmark::RegisterBenchmark((base + "module_absent").c_str(), bm_open_translit,
                                 std::string(pair), who::module, true)
        ->Unit(benchmark::kNanosecond)
        ->UseRealTime();
  }
}

bool matrix_benchmarks_failed() {
  return g_matrix_failed;
}

// Splits at the first three colons, so the path may contain more. For
// UTF-8@CP949:lack1:4096:/tmp/x they stand at 11, 17 and 22. Writes the source text to the path
// and the expected target text beside it, and gives false with a message for a bad argument or a
// failed write.
bool write_matrix_corpus(const std::string &arg) {
  // FROM@TO:CORPUS:BYTES:PATH
  const std::size_t c1 = arg.find(':');
  const std::size_t c2 = c1 == std::string::npos ? c1 : arg.find(':', c1 + 1);
  const std::size_t c3 = c2 == std::string::npos ? c2 : arg.find(':', c2 + 1);
  // A missing "@" is caught as well: find() then gives npos, which is greater than any position.
  if (c3 == std::string::npos || arg.find('@') > c1) {
    std::fprintf(stderr, "icv_bench: --write-matrix-corpus wants FROM@TO:CORPUS:BYTES:PATH\n");
    return false;
  }
  const std::string pair = arg.substr(0, c1), kind = arg.substr(c1 + 1, c2 - c1 - 1);
  const std::string path = arg.substr(c3 + 1);
  char *end = nullptr;
  const std::string bytes_text = arg.substr(c2 + 1, c3 - c2 - 1);
  const unsigned long long bytes = std::strtoull(bytes_text.c_str(), &end, 10);
  const mcorpus *k = std::find_if(std::begin(all_mcorpora), std::end(all_mcorpora),
                                  [&](mcorpus m) { return kind == mcorpus_name(m); });
  // The test for an empty number is needed because strtoull() on an empty string also stops at the
  // terminator and would pass the test of `end`.
  if (k == std::end(all_mcorpora) || bytes_text.empty() || *end != '\0' || bytes < 4) {
    std::fprintf(stderr,
                 "icv_bench: bad --write-matrix-corpus '%s' (corpora: korean, ascii, web, "
                 "lack1, lack10)\n",
                 arg.c_str());
    return false;
  }
  const std::string from = icv::test::source_of(pair), to = icv::test::target_of(pair);
  const code_points pool = lacking_per_mille(*k) != 0 ? lacking_pool(from, to) : code_points{};
  if (lacking_per_mille(*k) != 0 && pool.empty()) {
    std::fprintf(stderr, "icv_bench: %s has nothing %s lacks\n", from.c_str(), to.c_str());
    return false;
  }
  std::size_t lacking = 0;
  // The size is counted in UCS-2BE bytes, as in the benchmarks: 4096 asks for web text of 2048
  // characters, whatever length that has in the source encoding.
  const code_points chars = make_text(*k, bytes, pool, &lacking);
  code_points want = chars;
  for (uint32_t &ch : want)
    if (!has(to, ch)) ch = '?';
  const std::string text = encode(from, chars, true);
  // In compared form: for ISO2022-KR the .expected file has no designators, so a converter's
  // output must have its own removed before the two are compared.
  const std::string expected = comparable(to, encode(to, want, false));
  for (const auto &[file, bytes_of] : {std::pair{path, &text}, {path + ".expected", &expected}}) {
    std::ofstream f(file, std::ios::binary | std::ios::trunc);
    f.write(bytes_of->data(), static_cast<std::streamsize>(bytes_of->size()));
    // Closing before the test brings out errors that appear only when the buffer is written. An
    // empty text counts as a failure too, because encode() gives one when glibc cannot write the
    // characters.
    f.close();
    if (bytes_of->empty() || !f) {
      std::fprintf(stderr, "icv_bench: cannot write '%s'\n", file.c_str());
      return false;
    }
  }
  std::fprintf(stderr, "wrote %s: %zu bytes of %s %s text (%zu lacking in %s)\n", path.c_str(),
               text.size(), kind.c_str(), from.c_str(), lacking, to.c_str());
  return true;
}

}  // namespace icv::bench
