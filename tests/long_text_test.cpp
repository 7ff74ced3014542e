// SPDX-License-Identifier: MIT
// Every module of the registry on long structured text
// (tests/support/structured_text.hpp: runs of ASCII, two-byte characters,
// characters the target lacks, illegal input and shift bytes, each about as
// long as a bound of the run loops), 64 KiB to 4 MiB of it, in one call and
// in pieces of sizes around the same bounds with output room around them,
// against glibc's iconv(3) and Python's codecs. The module files are loaded
// from the build tree; every conversion has a time limit (deadline.hpp).
//
// Known differences, each named where it is allowed for:
// - designator placement: glibc writes ESC $ ) C at the start of its
//   ISO-2022-KR output, this writer (and Python's) just before the first
//   SO: glibc's output is compared with the designators taken out;
// - characters the target lacks: "?" here (counted in the call's result)
//   and with Python's errors="replace", but for the Hangul syllables that
//   Python's EUC-KR writes as composed sequences of eight bytes; glibc
//   stops at them: glibc gets the text with "?" in their place;
// - illegal input, with GENERIC_ILLEGAL_TO_CHARS: "?" per ill-formed part
//   here, U+FFFD with Python's errors="replace"; U+FFFE and U+FFFF are
//   illegal here and characters to the oracles; so but for ISO-2022-KR
//   targets (where Python writes "?" for all of them, as here) Python's
//   reading is compared as code points with those as "?"; glibc stops: it
//   gets the replaced text;
// - UTF-16 without a byte-order mark is big-endian here (RFC 2781), the
//   host's order to the oracles: they are given UTF-16BE for it, and UTF-16
//   only for text that starts with a mark;
// - a designator in the SO state returns this reader to ASCII and not
//   glibc's or Python's: the texts have SO right after such a designator;
// - what the texts leave out (structured_text.hpp): the table's
//   exceptions, U+FEFF, HANGUL FILLER, ESC without a designator after it,
//   the EUC-KR pairs of empty cells (one illegal character here, Python
//   reads the second byte again), glibc's one-way encodings.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "byte_text.hpp"
#include "converter.hpp"
#include "deadline.hpp"
#include "glibc_iconv.hpp"
#include "gtest_report.hpp"
#include "icv/generic_iconv.h"
#include "module_loader.hpp"
#include "python_codec.hpp"
#include "random_text.hpp"
#include "stream.hpp"
#include "structured_text.hpp"

#ifndef ICV_BUILD_MODULE_DIR
#error "ICV_BUILD_MODULE_DIR must name the build tree's module directory"
#endif
#ifndef ICV_MODULE_PAIRS
#error "ICV_MODULE_PAIRS must list the registry's modules, separated by ';'"
#endif

namespace icv::test {
namespace {

namespace st = structured;
using st::encoding;
using st::kind;

// Sanitizer builds run fewer and shorter texts, with more time for each.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool sanitized = true;
#else
constexpr bool sanitized = false;
#endif
constexpr unsigned time_limit = sanitized ? 240 : 30;  // seconds per conversion
constexpr size_t KiB = 1024, MiB = 1024 * KiB;

// ---------------------------------------------------------------------------
// The modules and the oracles' names for their encodings

struct module_case {
  std::string pair;
  encoding from, to;
};

std::vector<module_case> all_modules() {
  std::vector<module_case> v;
  for (const std::string &pair : module_list(ICV_MODULE_PAIRS)) {
    module_case m{pair, {}, {}};
    if (st::encoding_named(source_of(pair), m.from) && st::encoding_named(target_of(pair), m.to))
      v.push_back(m);
  }
  return v;
}

void PrintTo(const module_case &m, std::ostream *os) {
  *os << m.pair;
}

// "ISO2022-KR@UTF-16" -> "ISO2022_KR_to_UTF_16"
std::string module_name(const testing::TestParamInfo<module_case> &p) {
  std::string s;
  for (char c : p.param.pair) s += c == '@' ? std::string("_to_") : std::string(1, c == '-' ? '_' : c);
  return s;
}

struct oracle_names {
  const char *glibc;
  const char *python;
};

// Text written in `e`, as the registry names it to the oracles; UTF-16
// and UTF-32 with a mark are read as UTF-16 and UTF-32 by the oracles
// too (without one as big-endian), and UCS-2BE text is UTF-16BE text to
// Python.
oracle_names names_of(encoding e, bool mark = false) {
  if (mark && e == encoding::utf16) return {"UTF-16", "utf-16"};
  if (mark && e == encoding::utf32) return {"UTF-32", "utf-32"};
  const encoding_traits *facts = encoding_named(st::registry_name(e));
  if (facts == nullptr) return {"", ""};
  return {facts->glibc, facts->python != nullptr ? facts->python : "utf-16-be"};
}

const module_file &module_of(const module_case &m) {
  return module_in(ICV_BUILD_MODULE_DIR, m.pair);
}

#define ASSERT_PYTHON()                                                             \
  if (!python::usable())                                                            \
  GTEST_SKIP() << "the Python 3 interpreter found at configure time (\"" ICV_PYTHON \
                  "\") cannot be run here"

// Output room enough for any of these texts in one call.
size_t room_for(size_t n) {
  return 4 * n + 256;
}

// ---------------------------------------------------------------------------
// One text through a module: one call, and pieces

struct converted {
  stream whole;        // one call with room for all of it, and the flush
  size_t result = 0;   // that call's result (when it did not fail)
  stream pieces;       // pieces and room around the bounds
  size_t calls = 0;    // calls the pieces took
};

converted convert(const module_case &m, uint32_t flags, const bytes &text, uint64_t seed,
                  const std::string &label) {
  const module_file &file = module_of(m);
  const pair_traits &t = *module_traits(m.pair);
  converted c;
  {
    checked_converter one(file.entries(), flags, t);
    const deadline limit(time_limit, m.pair + ", " + label + ", one call");
    c.whole = run_stream(one.cd(), file.entries().iconv, text, t, one_call_pick{room_for(text.size())},
                         {}, [&](const call_result &r, const stream &) { c.result = r.result; });
  }
  {
    checked_converter in_pieces(file.entries(), flags, t);
    rng r(seed);
    st::bound_pick<rng> pick{r, st::kernel_bounds};
    const deadline limit(time_limit, m.pair + ", " + label + ", in pieces");
    c.pieces = run_stream(in_pieces.cd(), file.entries().iconv, text, t, pick, {},
                          [&](const call_result &, const stream &) { ++c.calls; });
  }
  return c;
}

// Where two outputs first differ, for the message.
std::string first_difference(const bytes &a, const bytes &b) {
  const auto [x, y] = std::mismatch(a.begin(), a.end(), b.begin(), b.end());
  const size_t at = static_cast<size_t>(x - a.begin());
  auto around = [&](const bytes &v) {
    const size_t from = at >= 16 ? at - 16 : 0;
    return to_hex(bytes(v.begin() + static_cast<ptrdiff_t>(std::min(from, v.size())),
                        v.begin() + static_cast<ptrdiff_t>(std::min(at + 16, v.size()))));
  };
  return "sizes " + std::to_string(a.size()) + " and " + std::to_string(b.size()) +
         ", first difference at byte " + std::to_string(at) + ":\n  ours   " + around(a) +
         "\n  theirs " + around(b) + "\n  (from byte " +
         std::to_string(at >= 16 ? at - 16 : 0) + ")";
}

#define EXPECT_SAME_BYTES(ours, theirs, what) \
  EXPECT_TRUE((ours) == (theirs)) << (what) << ": " << first_difference((ours), (theirs))

// glibc's output of `text` from `from` to `to`; nullopt when it stops.
std::optional<bytes> glibc_of(const char *from, const char *to, const bytes &text) {
  const glibc_iconv cd(to, from);
  EXPECT_TRUE(cd.ok()) << "glibc has no " << from << " to " << to;
  if (!cd.ok()) return std::nullopt;
  const auto r = cd.run(text);
  if (r.err != 0) {
    ADD_FAILURE() << "glibc " << from << " to " << to << " stopped with errno " << r.err
                  << " with " << r.in_left << " bytes left of " << text.size();
    return std::nullopt;
  }
  return r.out;
}

// Ours, with "?" for what is illegal and what the target lacks, against
// Python's errors="replace": to ISO-2022-KR the same bytes; else (Python
// writes U+FFFD for illegal input, keeps U+FFFE and U+FFFF, which are
// illegal here, and writes the syllables EUC-KR lacks as composed
// sequences of eight bytes) Python's reading of the source as code
// points, each of those as "?", against glibc's reading of ours.
void expect_as_python_replacing(const module_case &m, const char *python_from, const bytes &src,
                                const bytes &ours) {
  if (m.to == encoding::iso2022kr) {
    const std::optional<bytes> p = python::convert(python_from, "iso2022_kr", src, "replace");
    ASSERT_TRUE(p.has_value());
    EXPECT_SAME_BYTES(ours, *p, "Python, errors=\"replace\"");
    return;
  }
  std::optional<std::vector<uint32_t>> theirs = python::decode(python_from, src);
  ASSERT_TRUE(theirs.has_value());
  for (uint32_t &u : *theirs)
    if (u == 0xFFFD || u == 0xFFFE || u == 0xFFFF ||
        !st::holds(m.to, u))
      u = '?';
  const std::optional<std::vector<uint32_t>> read = glibc_code_points(ours, names_of(m.to).glibc);
  ASSERT_TRUE(read.has_value()) << "glibc cannot read the output";
  EXPECT_SAME_BYTES(utf32be(*read), utf32be(*theirs), "Python, errors=\"replace\", as UTF-32BE");
}

// What a text holds, for the messages and the run's record.
std::string describe(const st::runs &rs, size_t size) {
  size_t per_kind[st::kind_count] = {};
  for (const st::run &r : rs) per_kind[static_cast<size_t>(r.k)] += r.length;
  std::string s = std::to_string(size) + " bytes, " + std::to_string(rs.size()) + " runs (";
  for (size_t k = 0; k < st::kind_count; ++k) {
    if (per_kind[k] == 0) continue;
    s += std::string(k ? " " : "") + std::string(st::kind_name(static_cast<kind>(k))) + " " +
         std::to_string(per_kind[k]);
  }
  return s + ")";
}

// What a test ran, printed at its end: texts, bytes, calls.
struct tally {
  size_t texts = 0, bytes = 0, calls = 0;
  ~tally() {
    std::printf("  %zu texts, %zu bytes, %zu calls in pieces\n", texts, bytes, calls);
  }
};

// ---------------------------------------------------------------------------
// The texts

// The sizes of the texts a test runs (and one of every order of the kinds
// at every bound besides).
struct text_plan {
  std::vector<size_t> sizes;
};

text_plan plan_for(std::vector<size_t> default_sizes, std::vector<size_t> sanitized_sizes) {
  return {sanitized ? sanitized_sizes : default_sizes};
}

// About `size` source bytes of runs of `ks` in `from` (characters of one
// to four bytes, two on average; four in UTF-32).
st::runs runs_of_size(rng &r, st::kinds ks, encoding from, size_t size) {
  st::runs rs = st::draw_runs(r, ks, st::kernel_bounds, size / (st::is_utf32(from) ? 4 : 2));
  // Each kind at least once, somewhere (a short text may draw few runs).
  for (size_t i = 0; i < ks.size(); ++i) {
    const kind k = ks.at(i);
    if (std::none_of(rs.begin(), rs.end(), [k](const st::run &x) { return x.k == k; }))
      rs.insert(rs.begin() + static_cast<ptrdiff_t>(r.below(rs.size() + 1)),
                {k, st::draw_length(r, st::kernel_bounds)});
  }
  return rs;
}

// Every text of the plan, and the one of every order: each(runs, text,
// label, seed for its pieces).
template <class Each>
void for_each_text(const module_case &m, st::kinds ks, const text_plan &plan, uint64_t seed,
                   Each &&each) {
  rng r(seed);
  for (size_t i = 0; i <= plan.sizes.size(); ++i) {
    const st::runs rs = i < plan.sizes.size() ? runs_of_size(r, ks, m.from, plan.sizes[i])
                                               : st::every_order(r, ks, st::kernel_bounds);
    const st::text t = st::materialize(rs, m.from, m.to, r);
    const std::string label =
        i < plan.sizes.size() ? "text " + std::to_string(i) : std::string("every order");
    each(rs, t, label, r.next());
  }
}

// ---------------------------------------------------------------------------
// The generator itself

// Lengths are drawn around every bound: one off either side, on it, and
// several of it, from an rng and from a byte source alike.
TEST(StructuredText, LengthsAroundEveryBound) {
  rng r(7);
  std::vector<size_t> seen;
  for (int i = 0; i < 200000; ++i) seen.push_back(st::draw_length(r, st::kernel_bounds));
  std::sort(seen.begin(), seen.end());
  auto drawn = [&](size_t n) { return std::binary_search(seen.begin(), seen.end(), n); };
  for (size_t b : st::kernel_bounds) {
    EXPECT_TRUE(drawn(b) && drawn(b + 1) && drawn(3 * b)) << b;
    if (b > 1) {
      EXPECT_TRUE(drawn(b - 1) && drawn(2 * b - 1) && drawn(4 * b + 1)) << b;
    }
  }
  // A tiny-stage build's own bounds.
  const size_t tiny[] = {3, 40};
  rng t(8);
  for (int i = 0; i < 10000; ++i) EXPECT_LE(st::draw_length(t, tiny), 4 * 40 + 1);
}

// Every ordered pair of kinds stands next to each other at every bound.
TEST(StructuredText, EveryOrderOfKindsAtEveryBound) {
  rng r(9);
  const st::runs rs = st::every_order(r, st::all_kinds, st::kernel_bounds);
  ASSERT_EQ(rs.size(), std::size(st::kernel_bounds) * (st::kind_count * st::kind_count + 1));
  const size_t per_bound = rs.size() / std::size(st::kernel_bounds);
  for (size_t b = 0; b < std::size(st::kernel_bounds); ++b) {
    std::vector<bool> pair(st::kind_count * st::kind_count, false);
    for (size_t i = b * per_bound; i + 1 < (b + 1) * per_bound; ++i)
      pair[static_cast<size_t>(rs[i].k) * st::kind_count + static_cast<size_t>(rs[i + 1].k)] =
          true;
    EXPECT_TRUE(std::all_of(pair.begin(), pair.end(), [](bool x) { return x; }))
        << "bound " << st::kernel_bounds[b];
  }
}

// A few bytes of fuzz input make long runs, and the same bytes the same
// runs.
TEST(StructuredText, ShortFuzzInputMakesLongRuns) {
  size_t longest = 0, total = 0;
  rng r(10);
  for (int i = 0; i < 200; ++i) {
    bytes input(24);
    for (unsigned char &b : input) b = static_cast<unsigned char>(r.next());
    st::byte_source a(input.data(), input.size()), b(input.data(), input.size());
    const st::runs x = st::draw_runs(a, st::all_kinds, st::kernel_bounds, 1 << 20);
    EXPECT_EQ(x, st::draw_runs(b, st::all_kinds, st::kernel_bounds, 1 << 20));
    for (const st::run &run : x) longest = std::max(longest, run.length);
    total += st::total_length(x);
  }
  EXPECT_GE(longest, 8192u);
  EXPECT_GE(total / 200, 2000u) << "characters per input of 24 bytes";
}

// What the renderer writes is what it was asked for, as the oracles read
// it: in every encoding, glibc reads the valid characters back (the shift
// items as characters outside ISO-2022-KR), and Python, replacing what is
// illegal, reads the same as glibc from the replaced text.
TEST(StructuredText, RenderedAsTheOraclesReadIt) {
  ASSERT_PYTHON();
  rng r(11);
  for (encoding e : st::all_encodings) {
    SCOPED_TRACE(std::string(st::registry_name(e)));
    for (int round = 0; round < 4; ++round) {
      const st::kinds ks = round % 2 ? st::all_kinds : st::valid_kinds.with(kind::lacking);
      const st::text t = st::materialize(st::draw_runs(r, ks, st::kernel_bounds, 30000), e,
                                         encoding::iso2022kr, r);
      std::vector<uint32_t> want;
      for (const st::element &x : t.elements) {
        if (x.k == kind::shifts) {
          if (e == encoding::iso2022kr) continue;
          const uint32_t chars[][4] = {{0x0E}, {0x0F}, {0x1B}, {0x1B, '$', ')', 'C'}};
          for (uint32_t c : chars[x.value % 4])
            if (c != 0) want.push_back(c);
        } else if (x.k != kind::illegal) {
          want.push_back(x.value);
        }
      }
      const st::rendering src = st::render(t);
      const oracle_names n = names_of(e, t.mark != 0);
      if (!ks.has(kind::illegal)) {
        EXPECT_EQ(src.first_illegal, SIZE_MAX);
        EXPECT_EQ(src.lacking_bytes != 0, st::kinds_for(e, encoding::iso2022kr).has(kind::lacking));
        const auto points = glibc_code_points(src.data, n.glibc);
        ASSERT_TRUE(points.has_value()) << "glibc cannot read it";
        EXPECT_TRUE(*points == want) << "glibc reads other characters";
        continue;
      }
      EXPECT_LT(src.first_illegal, src.data.size());
      const auto replaced = glibc_code_points(st::render(t, true).data, n.glibc);
      ASSERT_TRUE(replaced.has_value()) << "glibc cannot read the replaced text";
      std::optional<std::vector<uint32_t>> python_reads = python::decode(n.python, src.data);
      ASSERT_TRUE(python_reads.has_value());
      for (uint32_t &u : *python_reads)
        if (u == 0xFFFD || u == 0xFFFE || u == 0xFFFF) u = '?';
      // (lacking characters stand as themselves in the text, as "?" in the
      // replaced one)
      std::vector<uint32_t> lacking_as_mark = *python_reads;
      for (uint32_t &u : lacking_as_mark)
        if (!st::holds(encoding::iso2022kr, u)) u = '?';
      EXPECT_TRUE(lacking_as_mark == *replaced) << "Python and glibc read otherwise";
    }
  }
}

class LongText : public testing::TestWithParam<module_case> {};

// Valid text (ASCII, two-byte characters, shift bytes): the same output as
// glibc's and Python's, in one call and in pieces.
TEST_P(LongText, ValidTextAsGlibcAndPython) {
  ASSERT_PYTHON();
  const module_case &m = GetParam();
  ASSERT_TRUE(module_of(m).ok()) << module_of(m).error();
  const text_plan plan =
      plan_for({64 * KiB, 64 * KiB, 256 * KiB, MiB, 4 * MiB}, {64 * KiB});
  tally n;
  for_each_text(m, st::valid_kinds, plan, 0x5EED0000 + std::hash<std::string>{}(m.pair) % 977,
                [&](const st::runs &rs, const st::text &t, const std::string &label,
                    uint64_t seed) {
    const st::rendering src = st::render(t);
    const std::string what = m.pair + ", " + label + ": " + describe(rs, src.data.size());
    SCOPED_TRACE(what);
    const converted c = convert(m, 0, src.data, seed, label);
    ++n.texts;
    n.bytes += src.data.size();
    n.calls += c.calls;
    ASSERT_EQ(c.whole.final_err, 0);
    ASSERT_EQ(c.whole.stopped, src.data.size());
    EXPECT_EQ(c.result, 0u) << "no character converted otherwise than one to one";
    EXPECT_TRUE(m.from == encoding::iso2022kr ? same_iso2022kr(c.pieces, c.whole, src.data)
                                              : same(c.pieces, c.whole))
        << "pieces and one call differ";
    const oracle_names from = names_of(m.from, t.mark != 0);
    const oracle_names to = names_of(m.to);
    if (const auto g = glibc_of(from.glibc, to.glibc, src.data)) {
      if (m.to == encoding::iso2022kr) {
        EXPECT_SAME_BYTES(without_designators(c.whole.out), without_designators(*g), "glibc");
      } else {
        EXPECT_SAME_BYTES(c.whole.out, *g, "glibc");
      }
    }
    const std::optional<bytes> p = python::convert(from.python, to.python, src.data);
    ASSERT_TRUE(p.has_value()) << "Python's " << from.python << " to " << to.python << " failed";
    EXPECT_SAME_BYTES(c.whole.out, *p, "Python");
  });
}

// Characters the target lacks among the rest: "?" each, counted by their
// source bytes, as Python's errors="replace" writes them; glibc gets the
// text with "?" in their place.
class LongTextLacking : public testing::TestWithParam<module_case> {};

TEST_P(LongTextLacking, LackingCharactersAsGlibcAndPython) {
  ASSERT_PYTHON();
  const module_case &m = GetParam();
  ASSERT_TRUE(module_of(m).ok()) << module_of(m).error();
  const text_plan plan = plan_for({256 * KiB, MiB}, {});
  tally n;
  for_each_text(m, st::valid_kinds.with(kind::lacking), plan, 0x1AC0 + static_cast<uint64_t>(m.from),
                [&](const st::runs &rs, const st::text &t, const std::string &label,
                    uint64_t seed) {
    const st::rendering src = st::render(t);
    const std::string what = m.pair + ", " + label + ": " + describe(rs, src.data.size());
    SCOPED_TRACE(what);
    const converted c = convert(m, 0, src.data, seed, label);
    ++n.texts;
    n.bytes += src.data.size();
    n.calls += c.calls;
    ASSERT_EQ(c.whole.final_err, 0);
    EXPECT_EQ(c.result, src.lacking_bytes) << "the source bytes of the characters replaced";
    EXPECT_GT(src.lacking_bytes, 0u);
    EXPECT_TRUE(same(c.pieces, c.whole)) << "pieces and one call differ";
    const oracle_names from = names_of(m.from, t.mark != 0);
    const oracle_names to = names_of(m.to);
    if (const auto g = glibc_of(from.glibc, to.glibc, st::render(t, true).data)) {
      EXPECT_SAME_BYTES(without_designators(c.whole.out), without_designators(*g),
                        "glibc, with \"?\" in the text");
    }
    expect_as_python_replacing(m, from.python, src.data, c.whole.out);
  });
}

// Illegal input among everything else: with GENERIC_ILLEGAL_TO_CHARS "?"
// for each ill-formed part, as Python's errors="replace" reads it, and
// glibc on the replaced text; without a flag the call stops at the first.
TEST_P(LongText, IllegalInputAsGlibcAndPython) {
  ASSERT_PYTHON();
  const module_case &m = GetParam();
  ASSERT_TRUE(module_of(m).ok()) << module_of(m).error();
  const text_plan plan = plan_for({256 * KiB, MiB}, {});
  tally n;
  for_each_text(m, st::kinds_for(m.from, m.to), plan, 0x111E6A1 + static_cast<uint64_t>(m.to),
                [&](const st::runs &rs, const st::text &t, const std::string &label,
                    uint64_t seed) {
    const st::rendering src = st::render(t);
    const std::string what = m.pair + ", " + label + ": " + describe(rs, src.data.size());
    SCOPED_TRACE(what);
    ASSERT_NE(src.first_illegal, SIZE_MAX);
    const converted c = convert(m, GENERIC_ILLEGAL_TO_CHARS, src.data, seed, label);
    ++n.texts;
    n.bytes += src.data.size();
    n.calls += c.calls;
    ASSERT_EQ(c.whole.final_err, 0);
    EXPECT_EQ(c.result, src.lacking_bytes) << "lacking characters counted, illegal input not";
    EXPECT_GT(src.illegal_bytes, 0u);
    EXPECT_TRUE(m.from == encoding::iso2022kr ? same_iso2022kr(c.pieces, c.whole, src.data)
                                              : same(c.pieces, c.whole))
        << "pieces and one call differ";
    const oracle_names from = names_of(m.from, t.mark != 0);
    const oracle_names to = names_of(m.to);
    const st::rendering replaced = st::render(t, true);
    if (const auto g = glibc_of(from.glibc, to.glibc, replaced.data)) {
      if (m.to == encoding::iso2022kr) {
        EXPECT_SAME_BYTES(without_designators(c.whole.out), without_designators(*g),
                          "glibc, with the replaced text");
      } else {
        EXPECT_SAME_BYTES(c.whole.out, *g, "glibc, with the replaced text");
      }
    }
    expect_as_python_replacing(m, from.python, src.data, c.whole.out);

    // Without a flag: the call stops at the first illegal sequence.
    const module_file &file = module_of(m);
    checked_converter strict(file.entries(), 0, *module_traits(m.pair));
    const deadline limit(time_limit, what + ", without a flag");
    const call_result r = strict.convert(src.data, room_for(src.data.size()));
    EXPECT_EQ(r.result, failed);
    EXPECT_EQ(r.err, EILSEQ);
    EXPECT_EQ(r.consumed, src.first_illegal);
  });
}

INSTANTIATE_TEST_SUITE_P(Modules, LongText, testing::ValuesIn(all_modules()), module_name);

// The modules whose source holds characters the target lacks.
std::vector<module_case> modules_with_lacking() {
  std::vector<module_case> v = all_modules();
  std::erase_if(v, [](const module_case &m) { return !st::kinds_for(m.from, m.to).has(kind::lacking); });
  return v;
}

INSTANTIATE_TEST_SUITE_P(Modules, LongTextLacking, testing::ValuesIn(modules_with_lacking()),
                         module_name);

// ---------------------------------------------------------------------------
// Texts that stopped the ISO-2022-KR readers' run loops: a stage's worth of
// two-byte characters, then ASCII; one two-byte character, then a stage's
// worth of ASCII; a mail and a web page of such shapes. Every module from
// ISO-2022-KR, in one call and in pieces, against glibc and Python.

bytes repeated(const bytes &piece, size_t times) {
  bytes out;
  for (size_t i = 0; i < times; ++i) out.insert(out.end(), piece.begin(), piece.end());
  return out;
}

// A mail: one syllable, a line break, a line of 3000 letters.
bytes mail_text() {
  bytes utf8 = hex("ED 95 9C 0A");  // 한
  for (size_t i = 0; i < 3000; ++i) utf8.push_back(static_cast<unsigned char>('a' + i % 26));
  utf8.push_back('\n');
  return utf8;
}

// A web page of about 3 KB, a Korean title and a body of mostly ASCII.
bytes web_page() {
  std::string page =
      "<!DOCTYPE html>\n<html lang=\"ko\">\n<head>\n<meta charset=\"ISO-2022-KR\">\n"
      "<title>\xED\x95\x9C\xEA\xB5\xAD\xEC\x96\xB4 \xEC\x95\x88\xEB\x82\xB4</title>\n</head>\n<body>\n";
  for (int i = 0; page.size() < 3000; ++i)
    page += "<p class=\"note\">Paragraph " + std::to_string(i) +
            ": plain ASCII text of the page, with markup around it.</p>\n";
  page += "</body>\n</html>\n";
  return as_bytes(page);
}

struct reproducer {
  const char *name;
  bytes (*iso2022kr)();
};

void PrintTo(const reproducer &r, std::ostream *os) {
  *os << r.name;
}

bytes pairs_then_ascii(size_t pairs, size_t ascii) {
  return cat(cat(cat(hex("1B 24 29 43 0E"), repeated(hex("30 21"), pairs)), hex("0F")),
             cat(repeated(hex("61"), ascii), hex("0A")));
}

const reproducer reproducers[] = {
    {"stage_of_pairs_then_200_ascii", [] { return pairs_then_ascii(2017, 200); }},
    {"pairs_then_100_ascii", [] { return pairs_then_ascii(2006, 100); }},
    {"one_pair_then_2127_ascii",
     [] { return cat(hex("1B 24 29 43 0E 30 21 0F"), repeated(hex("41"), 2127)); }},
    // The mail as this project writes it, the page as glibc does.
    {"mail_of_one_long_line",
     [] {
       checked_converter to_iso(module_in(ICV_BUILD_MODULE_DIR, "UTF-8@ISO2022-KR").entries(), 0,
                                *module_traits("UTF-8@ISO2022-KR"));
       const whole_result w = convert_whole(to_iso, mail_text());
       EXPECT_EQ(w.err, 0);
       return w.out;
     }},
    {"web_page_by_glibc",
     [] {
       const std::optional<bytes> page = glibc_convert(web_page(), "UTF-8", "ISO-2022-KR");
       EXPECT_TRUE(page.has_value());
       return page.value_or(bytes{});
     }},
};

class LongTextReproducers : public testing::TestWithParam<reproducer> {};

TEST_P(LongTextReproducers, FromIso2022krAsGlibcAndPython) {
  ASSERT_PYTHON();
  const bytes text = GetParam().iso2022kr();
  ASSERT_FALSE(text.empty());
  for (const module_case &m : all_modules()) {
    if (m.from != encoding::iso2022kr) continue;
    SCOPED_TRACE(m.pair);
    ASSERT_TRUE(module_of(m).ok()) << module_of(m).error();
    const converted c = convert(m, 0, text, 0xBEEF, GetParam().name);
    ASSERT_EQ(c.whole.final_err, 0);
    EXPECT_TRUE(same_iso2022kr(c.pieces, c.whole, text));
    const oracle_names to = names_of(m.to);
    if (const auto g = glibc_of("ISO-2022-KR", to.glibc, text)) {
      EXPECT_SAME_BYTES(c.whole.out, *g, "glibc");
    }
    const std::optional<bytes> p = python::convert("iso2022_kr", to.python, text);
    ASSERT_TRUE(p.has_value());
    EXPECT_SAME_BYTES(c.whole.out, *p, "Python");
  }
}

INSTANTIATE_TEST_SUITE_P(Issue, LongTextReproducers, testing::ValuesIn(reproducers),
                         [](const testing::TestParamInfo<reproducer> &p) {
                           return std::string(p.param.name);
                         });

}  // namespace
}  // namespace icv::test
