// SPDX-License-Identifier: MIT
#include "corpus.hpp"

#include <algorithm>
#include <array>
#include <vector>

#include "ksx1001_pools.hpp"
#include "random_text.hpp"
#include "structured_text.hpp"

namespace icv::bench {
namespace {

using icv::test::rng;

bool in_ksx1001(char16_t c) {
  return icv::test::in_ksx1001(c);
}

bool is_hangul_syllable(char16_t c) {
  return c >= 0xAC00 && c <= 0xD7A3;
}

// Character pools, built once from the KS X 1001 table.
struct pools {
  // Hangul syllables KS X 1001 has (2350), of its Hangul rows only: the
  // table also maps a few syllables into the user-defined row 0xC9, which
  // other converters do not have.
  std::vector<char16_t> ks_hangul;
  std::vector<char16_t> other_hangul;  // modern syllables the table lacks
  std::vector<char16_t> latin_marks;   // Latin letters with diacritics it lacks

  pools() {
    for (uint32_t c : icv::test::ksx1001_hangul()) ks_hangul.push_back(static_cast<char16_t>(c));
    for (uint32_t c : icv::test::hangul_lacking()) other_hangul.push_back(static_cast<char16_t>(c));
    // Letters whose transliteration is one ASCII letter, so every peer turns
    // one such character into one character.
    static constexpr char16_t kLatin[] = {
        u'à', u'á', u'â', u'ã', u'ä', u'å', u'ç', u'è', u'é', u'ê', u'ë', u'ì', u'í', u'î',
        u'ï', u'ñ', u'ò', u'ó', u'ô', u'õ', u'ö', u'ù', u'ú', u'û', u'ü', u'ý', u'ÿ', u'À',
        u'Á', u'Â', u'Ã', u'Ä', u'Å', u'Ç', u'È', u'É', u'Ê', u'Ë', u'Ì', u'Í', u'Î', u'Ï',
        u'Ñ', u'Ò', u'Ó', u'Ô', u'Õ', u'Ö', u'Ù', u'Ú', u'Û', u'Ü', u'Ý', u'ā', u'ă', u'ą',
        u'ć', u'č', u'ď', u'ē', u'ė', u'ę', u'ě', u'ğ', u'ī', u'į', u'ń', u'ň', u'ō', u'ő',
        u'ř', u'ś', u'š', u'ş', u'ť', u'ū', u'ů', u'ű', u'ų', u'ź', u'ż', u'ž'};
    for (char16_t c : kLatin) {
      if (!in_ksx1001(c)) latin_marks.push_back(c);
    }
  }
};

const pools &the_pools() {
  static const pools p;
  return p;
}

constexpr std::array<char16_t, 6> kPunct = {u'.', u',', u'!', u'?', u';', u':'};

class writer {
 public:
  explicit writer(std::size_t chars) : limit_(chars) { text_.reserve(chars * 2); }
  bool full() const { return count_ >= limit_; }
  std::size_t count() const { return count_; }
  void put(char16_t c) {
    if (full()) return;
    text_.push_back(static_cast<char>(c >> 8));
    text_.push_back(static_cast<char>(c & 0xFF));
    ++count_;
  }
  std::string take() { return std::move(text_); }

 private:
  std::string text_;
  std::size_t limit_;
  std::size_t count_ = 0;
};

// Skewed towards the start of a pool, as real text favours few syllables.
char16_t pick_skewed(rng &r, const std::vector<char16_t> &pool) {
  const std::size_t n = pool.size();
  return pool[(r.below(n) * (r.below(n) + 1)) / n];
}

char16_t ascii_letter(rng &r, bool capital) {
  const char base = capital ? 'A' : 'a';
  return static_cast<char16_t>(base + static_cast<char>(r.below(26)));
}

void ascii_word(rng &r, writer &w, bool capital) {
  const std::size_t len = 1 + r.below(9);
  for (std::size_t i = 0; i < len; ++i) w.put(ascii_letter(r, capital && i == 0));
}

void separator(rng &r, writer &w, bool &sentence_start) {
  if (r.chance(12)) {
    w.put(kPunct[r.below(kPunct.size())]);
    sentence_start = true;
  }
  w.put(r.chance(8) ? u'\n' : u' ');
}

std::string make_ascii(rng &r, std::size_t chars) {
  writer w(chars);
  bool sentence_start = true;
  while (!w.full()) {
    if (r.chance(5)) {
      const std::size_t digits = 1 + r.below(4);
      for (std::size_t i = 0; i < digits; ++i) w.put(static_cast<char16_t>(u'0' + r.below(10)));
    } else {
      ascii_word(r, w, sentence_start || r.chance(5));
    }
    sentence_start = false;
    separator(r, w, sentence_start);
  }
  return w.take();
}

// Korean text; with `foreign` true, about one character in ten becomes one
// ISO-2022-KR lacks (a Hangul syllable outside KS X 1001 in Hangul words, a
// Latin letter with a diacritic in ASCII words).
std::string make_korean(rng &r, std::size_t chars, bool foreign) {
  const pools &p = the_pools();
  writer w(chars);
  std::size_t lacking = 0;
  // Steer towards 10% of all characters written so far.
  auto replace = [&]() {
    if (!foreign || lacking * 10 >= w.count() + 1) return false;
    if (!r.chance(60)) return false;
    ++lacking;
    return true;
  };
  bool sentence_start = true;
  while (!w.full()) {
    if (r.chance(80)) {
      const std::size_t len = 1 + r.below(2) + r.below(3);  // 1..4, mostly 2-3
      for (std::size_t i = 0; i < len; ++i) {
        w.put(replace() ? pick_skewed(r, p.other_hangul) : pick_skewed(r, p.ks_hangul));
      }
    } else {
      const std::size_t len = 1 + r.below(8);
      for (std::size_t i = 0; i < len; ++i) {
        const bool capital = sentence_start && i == 0;
        w.put(replace() ? p.latin_marks[r.below(p.latin_marks.size())] : ascii_letter(r, capital));
      }
    }
    sentence_start = false;
    separator(r, w, sentence_start);
  }
  return w.take();
}

}  // namespace

std::string_view corpus_name(corpus_kind kind) {
  switch (kind) {
    case corpus_kind::korean:
      return "korean";
    case corpus_kind::ascii:
      return "ascii";
    case corpus_kind::mixed:
      return "mixed";
    case corpus_kind::runs:
      return "runs";
  }
  return "?";
}

std::optional<corpus_kind> parse_corpus_kind(std::string_view name) {
  for (corpus_kind k : all_corpus_kinds) {
    if (corpus_name(k) == name) return k;
  }
  return std::nullopt;
}

std::string make_corpus(corpus_kind kind, std::size_t bytes, uint64_t seed) {
  // Each kind has a stream of its own, so the kinds do not share a prefix.
  rng r(seed ^ (0x100000001b3ULL * (static_cast<uint64_t>(kind) + 1)));
  const std::size_t chars = bytes / 2;
  switch (kind) {
    case corpus_kind::korean:
      return make_korean(r, chars, false);
    case corpus_kind::ascii:
      return make_ascii(r, chars);
    case corpus_kind::mixed:
      return make_korean(r, chars, true);
    case corpus_kind::runs: {
      namespace st = icv::test::structured;
      const st::runs rs = st::draw_runs(r, {st::kind::ascii, st::kind::two_byte},
                                        st::kernel_bounds, chars);
      st::text t = st::materialize(rs, st::encoding::ucs2be, st::encoding::iso2022kr, r, true);
      // ICU's ISO-2022-KR has KS X 1003's won sign and overline at 0x5C and
      // 0x7E, and moves DEL: printable ASCII and line feeds without them, so
      // that every peer writes the same.
      for (st::element &e : t.elements) {
        if (e.value == '\\' || e.value == '~') e.value = '-';
        if ((e.value < 0x20 && e.value != '\n') || e.value == 0x7F) e.value = ' ';
      }
      const icv::test::bytes b = st::render(t).data;
      return std::string(b.begin(), b.end());
    }
  }
  return {};
}

bool iso2022kr_has(char16_t c) {
  if (c < 0x80) return c != 0x0E && c != 0x0F && c != 0x1B;  // SO, SI and ESC are syntax
  return in_ksx1001(c);
}

corpus_stats describe_corpus(std::string_view ucs2be) {
  corpus_stats s;
  for (std::size_t i = 0; i + 1 < ucs2be.size(); i += 2) {
    const auto c = static_cast<char16_t>((static_cast<unsigned char>(ucs2be[i]) << 8) |
                                         static_cast<unsigned char>(ucs2be[i + 1]));
    ++s.chars;
    if (c < 0x80) {
      ++s.ascii;
    } else if (!iso2022kr_has(c)) {
      ++s.unmappable;
    } else if (is_hangul_syllable(c)) {
      ++s.hangul_ksx1001;
    }
  }
  return s;
}

}  // namespace icv::bench
