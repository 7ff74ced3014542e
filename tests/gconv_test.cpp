// SPDX-License-Identifier: MIT
// The gconv module through glibc's own iconv(3), GCONV_PATH pointing at the
// build tree (set by CTest): every name opens; each step gives what the host
// library gives with the same policy, in one call, in pieces and with tiny
// output rooms; glibc's own ISO-2022-KR module agrees on the same text but
// for the named difference (it writes the designator at the start of the
// output, this project before the first SO); iconv(3)'s errors, pointers,
// irreversible count, flush and resets; glibc's UTF-32 mark; //IGNORE and
// //TRANSLIT; threads; GLib's g_convert when libglib is installed.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <iconv.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "icv/icv_host.h"

namespace {

const std::string designator = "\x1b$)C";

std::vector<std::string> split(const std::string &s, char sep) {
  std::vector<std::string> v;
  std::stringstream ss(s);
  for (std::string item; std::getline(ss, item, sep);)
    if (!item.empty()) v.push_back(item);
  return v;
}

void put_utf8(std::string &s, uint32_t u) {
  if (u < 0x80) {
    s += static_cast<char>(u);
  } else if (u < 0x800) {
    s += static_cast<char>(0xC0 | (u >> 6));
    s += static_cast<char>(0x80 | (u & 0x3F));
  } else if (u < 0x10000) {
    s += static_cast<char>(0xE0 | (u >> 12));
    s += static_cast<char>(0x80 | ((u >> 6) & 0x3F));
    s += static_cast<char>(0x80 | (u & 0x3F));
  } else {
    s += static_cast<char>(0xF0 | (u >> 18));
    s += static_cast<char>(0x80 | ((u >> 12) & 0x3F));
    s += static_cast<char>(0x80 | ((u >> 6) & 0x3F));
    s += static_cast<char>(0x80 | (u & 0x3F));
  }
}

// What one conversion did: the output, errno where it stopped (0: all of
// the input converted and flushed), the input bytes consumed, and the sum
// of the calls' results.
struct outcome {
  std::string out;
  int err = 0;
  size_t consumed = 0;
  size_t irreversible = 0;
  // The sum of the results is iconv(3)'s count of successful calls only
  // (one that ends with E2BIG returns -1): pieces are compared without it.
  bool operator==(const outcome &o) const {
    return out == o.out && err == o.err && consumed == o.consumed;
  }
};

std::ostream &operator<<(std::ostream &os, const outcome &o) {
  os << "err " << o.err << ", consumed " << o.consumed << ", irreversible " << o.irreversible
     << ", out";
  for (unsigned char c : o.out.substr(0, 64)) {
    static const char hex[] = "0123456789abcdef";
    os << ' ' << hex[c >> 4] << hex[c & 15];
  }
  return os << (o.out.size() > 64 ? " ..." : "") << " (" << o.out.size() << " bytes)";
}

// Converts `in` with iconv(3) from the initial state, its input in pieces
// of `piece` bytes (a character cut by a piece's end is given again with
// the next one, as a caller does after EINVAL) and `room` bytes of output
// a call, then flushes. With `ignore`, EILSEQ after a call that consumed
// its input is //IGNORE's report and the conversion goes on.
outcome run_iconv(iconv_t cd, const std::string &in, size_t piece, size_t room,
                  bool ignore = false) {
  iconv(cd, nullptr, nullptr, nullptr, nullptr);
  outcome o;
  std::vector<char> buf(std::max<size_t>(room, 1) * 64);
  size_t end = 0;
  while (o.consumed < in.size()) {
    end = std::min(in.size(), std::max(end, o.consumed) + piece);
    for (;;) {
      char *ip = const_cast<char *>(in.data()) + o.consumed;
      size_t il = end - o.consumed;
      char *op = buf.data();
      size_t ol = room;
      const size_t r = iconv(cd, &ip, &il, &op, &ol);
      const int e = errno;
      const bool progress = op != buf.data() || ip != in.data() + o.consumed;
      o.out.append(buf.data(), room - ol);
      o.consumed = static_cast<size_t>(ip - in.data());
      if (r != static_cast<size_t>(-1)) {
        o.irreversible += r;
        break;
      }
      if (e == E2BIG) {
        // A room too small for the next character: one call with more.
        if (!progress) room = std::min(room * 2, buf.size());
        continue;
      }
      if (e == EINVAL && end < in.size()) break;
      // //IGNORE's EILSEQ: a caller calls again with what is left, as
      // iconv(1) does.
      if (e == EILSEQ && ignore && progress) {
        if (o.consumed == end) break;
        continue;
      }
      o.err = e;
      break;
    }
    if (o.err != 0) break;
  }
  for (;;) {
    char *op = buf.data();
    size_t ol = room;
    const size_t r = iconv(cd, nullptr, nullptr, &op, &ol);
    o.out.append(buf.data(), room - ol);
    if (r != static_cast<size_t>(-1)) break;
    if (errno != E2BIG) {
      o.err = errno;
      break;
    }
    if (op == buf.data()) room = std::min(room * 2, buf.size());
  }
  return o;
}

struct gconv_cd {
  iconv_t cd;
  gconv_cd(const std::string &to, const std::string &from)
      : cd(iconv_open(to.c_str(), from.c_str())) {}
  ~gconv_cd() {
    if (ok()) iconv_close(cd);
  }
  bool ok() const { return cd != reinterpret_cast<iconv_t>(-1); }
};

// The host library's conversion of all of `in` in one call and a flush.
outcome run_host(const std::string &to, const std::string &from, unsigned flags,
                 const std::string &in) {
  outcome o;
  icv_host_t *h = icv_host_open(to.c_str(), from.c_str(), flags, ICV_BUILD_MODULE_DIR);
  if (h == nullptr) {
    o.err = -1;
    return o;
  }
  std::vector<char> buf(in.size() * 32 + 64);
  const char *ip = in.data();
  size_t il = in.size();
  char *op = buf.data();
  size_t ol = buf.size();
  const size_t r = icv_host_convert(h, &ip, &il, &op, &ol);
  if (r == static_cast<size_t>(-1)) o.err = errno;
  o.consumed = static_cast<size_t>(ip - in.data());
  char *fp = op;
  size_t fl = ol;
  icv_host_convert(h, nullptr, nullptr, &fp, &fl);
  o.out.assign(buf.data(), static_cast<size_t>(fp - buf.data()));
  icv_host_close(h);
  return o;
}

// Korean text as it comes: runs of ASCII words, KS X 1001 Hangul, Hanja
// and symbols, lines; with `lacking`, characters ISO-2022-KR lacks (é, the
// syllable 똠, an emoji, the ends of the U+3400 block where UCS-2 had the
// syllables of Unicode 1.1, and just past it) and conjoining jamo
// spelling syllables.
std::string korean_text(unsigned seed, size_t chars, bool lacking) {
  std::mt19937 rng(seed);
  std::string s;
  auto pick = [&](uint32_t lo, uint32_t hi) {
    return lo + static_cast<uint32_t>(rng() % (hi - lo + 1));
  };
  static const uint32_t hangul[] = {0xAC00, 0xB098, 0xB2E4, 0xB77C, 0xB9C8, 0xBC14, 0xC0AC,
                                    0xC544, 0xC790, 0xCC28, 0xCE74, 0xD0C0, 0xD30C, 0xD558,
                                    0xD55C, 0xAE00, 0xBB38, 0xC790, 0xC5B4, 0xB9D0};
  static const uint32_t other[] = {0x4E00, 0x5B57, 0x6F22, 0x3001, 0x3002, 0x00B7, 0x2015, 0x300C,
                                   0x300D, 0xFF01, 0x3131, 0x314F};
  static const uint32_t missing[] = {0xE9, 0xB620, 0x1F600, 0x20AC, 0xFC, 0x3400, 0x3D2D, 0x3D2E};
  for (size_t n = 0; n < chars;) {
    const auto kind = static_cast<unsigned>(rng() % (lacking ? 6 : 4));
    const size_t len = 1 + rng() % 40;
    for (size_t k = 0; k < len; ++k, ++n) {
      switch (kind) {
        case 0:
          put_utf8(s, k % 7 == 6 ? ' ' : pick('a', 'z'));
          break;
        case 1:
          put_utf8(s, hangul[rng() % std::size(hangul)]);
          break;
        case 2:
          put_utf8(s, other[rng() % std::size(other)]);
          break;
        case 3:
          put_utf8(s, '\n');
          k = len;
          break;
        case 4:
          put_utf8(s, missing[rng() % std::size(missing)]);
          break;
        case 5:
          put_utf8(s, pick(0x1100, 0x1112));
          put_utf8(s, pick(0x1161, 0x1175));
          if (rng() % 2) put_utf8(s, pick(0x11A8, 0x11C2));
          break;
      }
    }
  }
  return s;
}

// Equal bytes, or where they first differ (the texts are long).
testing::AssertionResult same(const std::string &a, const std::string &b) {
  if (a == b) return testing::AssertionSuccess();
  size_t i = 0;
  while (i < a.size() && i < b.size() && a[i] == b[i]) ++i;
  outcome x, y;
  x.out = a.substr(i > 8 ? i - 8 : 0, 24);
  y.out = b.substr(i > 8 ? i - 8 : 0, 24);
  return testing::AssertionFailure() << "sizes " << a.size() << " and " << b.size()
                                     << ", first difference at " << i << ": " << x << " vs " << y;
}

std::string strip_designators(std::string s) {
  for (size_t p; (p = s.find(designator)) != std::string::npos;) s.erase(p, designator.size());
  return s;
}

// The registry's encodings, as gconv names them here.
std::vector<std::string> encodings() {
  std::vector<std::string> v;
  for (const std::string &n : split(ICV_GCONV_NAMES, ';'))
    if (n.size() > 4 && n.compare(n.size() - 4, 4, "-ICV") == 0) v.push_back(n.substr(0, n.size() - 4));
  return v;
}

TEST(Gconv, EveryNameOpensBothWaysAndGlibcsModuleStaysItself) {
  const auto names = split(ICV_GCONV_NAMES, ';');
  ASSERT_GE(names.size(), 23u);
  for (const std::string &n : names) {
    // Hex text shows the user's bytes: direct steps only, none from INTERNAL.
    const bool hex = n.find("-HEX") != std::string::npos;
    for (const char *other : {"UTF-8", "UTF-32LE", "EUC-KR"}) {
      if (hex && std::string(other) == "UTF-32LE") continue;
      gconv_cd a(n, other), b(other, n);
      EXPECT_TRUE(a.ok()) << other << " -> " << n << ": " << std::strerror(errno);
      EXPECT_TRUE(b.ok()) << n << " -> " << other << ": " << std::strerror(errno);
    }
  }
  // glibc's ISO-2022-KR is glibc's still: its designator comes first.
  gconv_cd glibc("ISO-2022-KR", "UTF-8"), ours("ISO-2022-KR-ICV", "UTF-8");
  ASSERT_TRUE(glibc.ok() && ours.ok());
  EXPECT_EQ(run_iconv(glibc.cd, "A", 1, 64).out, designator + "A");
  EXPECT_EQ(run_iconv(ours.cd, "A", 1, 64).out, "A");
}

// Every step against the host library with the same policy: the pivot
// steps through glibc's UTF-8 and UTF-32LE, the direct steps from and
// into their glibc encodings; one call, then pieces and rooms.
TEST(Gconv, StepsGiveWhatTheHostLibraryGivesInOneCallAndInPieces) {
  struct conv {
    std::string from, to;           // gconv names
    std::string host_from, host_to; // the same encodings for the host
    unsigned flags;
  };
  std::vector<conv> convs;
  for (const std::string &e : encodings()) {
    convs.push_back({"UTF-8", e + "-ICV-QM", "UTF-8", e, ICV_ILLEGAL_TO_CHARS});
    convs.push_back({"UTF-16LE", e + "-ICV-TRANSLIT", "UTF-16LE", e,
                     ICV_ILLEGAL_TO_CHARS | ICV_NON_ID_TRANSLIT});
    convs.push_back({"UTF-32LE", e + "-ICV-QM", "UTF-32LE", e, ICV_ILLEGAL_TO_CHARS});
    convs.push_back({e + "-ICV", "UTF-8", e, "UTF-8", ICV_NON_ID_FAIL});
    convs.push_back({e + "-ICV-QM", "UTF-32LE", e, "UTF-32LE", ICV_ILLEGAL_TO_CHARS});
  }
  for (const char *g : {"UTF-8", "UTF-16", "UTF-16BE", "UTF-16LE", "EUC-KR", "CP949"}) {
    convs.push_back({g, "ISO-2022-KR-ICV-QM", g, "ISO-2022-KR", ICV_ILLEGAL_TO_CHARS});
    convs.push_back({g, "ISO-2022-KR-ICV-HEX", g, "ISO-2022-KR", ICV_TO_HEX_MASK});
    convs.push_back({g, "ISO-2022-KR-ICV-TRANSLIT", g, "ISO-2022-KR",
                     ICV_ILLEGAL_TO_CHARS | ICV_NON_ID_TRANSLIT});
    if (std::string(g) != "UTF-16") {
      convs.push_back({"ISO-2022-KR-ICV", g, "ISO-2022-KR", g, ICV_NON_ID_FAIL});
      convs.push_back({"ISO-2022-KR-ICV-HEX", g, "ISO-2022-KR", g, ICV_TO_HEX_MASK});
    }
  }
  for (const char *g : {"UTF-32BE", "UTF-32LE"}) {
    convs.push_back({"ISO-2022-KR-ICV", g, "ISO-2022-KR", g, ICV_NON_ID_FAIL});
    convs.push_back({"ISO-2022-KR-ICV-HEX", g, "ISO-2022-KR", g, ICV_TO_HEX_MASK});
  }
  const std::string utf8 = korean_text(1, 3000, true);
  for (const conv &c : convs) {
    if (c.host_from == c.host_to) continue;  // no module converts an encoding into itself
    SCOPED_TRACE(c.from + " -> " + c.to);
    // The text in the source encoding, as the host library writes it
    // ("?" for what the source lacks).
    outcome src;
    src.out = utf8;
    if (c.host_from != "UTF-8") src = run_host(c.host_from, "UTF-8", 0, utf8);
    ASSERT_EQ(src.err, 0);
    const outcome want = run_host(c.host_to, c.host_from, c.flags, src.out);
    gconv_cd cd(c.to, c.from);
    ASSERT_TRUE(cd.ok()) << std::strerror(errno);
    const outcome one = run_iconv(cd.cd, src.out, src.out.size(), src.out.size() * 32 + 64);
    EXPECT_TRUE(same(one.out, want.out));
    EXPECT_EQ(one.err, want.err);
    if (one.err != want.err) {
      outcome at;
      at.out = src.out.substr(one.consumed > 8 ? one.consumed - 8 : 0, 24);
      ADD_FAILURE() << "stopped at " << one.consumed << ": " << at;
    }
    for (size_t piece : {1, 2, 3, 7, 64, 4099}) {
      for (size_t room : {1, 2, 5, 7, 13, 4096}) {
        const outcome p = run_iconv(cd.cd, src.out, piece, room);
        ASSERT_TRUE(same(p.out, one.out) && p.err == one.err && p.consumed == one.consumed)
            << "pieces of " << piece << ", room " << room << ": " << p.err << " " << p.consumed;
      }
    }
  }
}

// glibc's own ISO-2022-KR module on the same text: equal but for where
// the designator goes; both ways, through the direct steps and the pivot.
TEST(Gconv, AgreesWithGlibcsOwnIso2022krModule) {
  const std::string utf8 = korean_text(2, 20000, false);
  for (const char *from : {"UTF-8", "UTF-16LE", "UTF-32LE", "EUC-KR", "CP949"}) {
    SCOPED_TRACE(from);
    gconv_cd to_src(from, "UTF-8");
    const std::string src = run_iconv(to_src.cd, utf8, utf8.size(), utf8.size() * 4).out;
    gconv_cd glibc("ISO-2022-KR", from), ours("ISO-2022-KR-ICV", from);
    const outcome g = run_iconv(glibc.cd, src, src.size(), src.size() * 4 + 16);
    const outcome o = run_iconv(ours.cd, src, src.size(), src.size() * 4 + 16);
    ASSERT_EQ(g.err, 0);
    ASSERT_EQ(o.err, 0);
    EXPECT_EQ(g.out.substr(0, 4), designator);
    EXPECT_TRUE(same(strip_designators(o.out), strip_designators(g.out)));
    gconv_cd back_glibc(from, "ISO-2022-KR"), back_ours(from, "ISO-2022-KR-ICV");
    EXPECT_TRUE(same(run_iconv(back_ours.cd, g.out, 777, 333).out, src));
    EXPECT_TRUE(same(run_iconv(back_glibc.cd, g.out, 777, 333).out, src));
  }
}

// glibc's UTF-32 (a mark, then the machine's order) out of ISO-2022-KR: the
// direct step against glibc's own module on the same text, in pieces and
// rooms (a room of 4 to 7 bytes takes the mark alone), and call by call
// through resets and flushes, after each of which the next character has a
// mark again.
TEST(Gconv, Utf32WritesItsMarkAsGlibcsOwnModule) {
  gconv_cd to_iso("ISO-2022-KR", "UTF-8");
  ASSERT_TRUE(to_iso.ok());
  const std::string utf8 = korean_text(3, 4000, false);
  const std::string text = run_iconv(to_iso.cd, utf8, utf8.size(), utf8.size() * 4 + 16).out;
  gconv_cd glibc("UTF-32", "ISO-2022-KR"), ours("UTF-32", "ISO-2022-KR-ICV");
  ASSERT_TRUE(glibc.ok() && ours.ok());
  const std::string inputs[] = {text, designator, designator + "\x0e\x0f", designator + "\x0e\x0f A",
                                designator + "\x0e\x30\x21\x0f", "A"};
  for (const std::string &in : inputs) {
    for (size_t piece : {1, 2, 3, 7, 64, 4099}) {
      for (size_t room : {1, 3, 4, 5, 7, 8, 13, 4096}) {
        const outcome g = run_iconv(glibc.cd, in, piece, room);
        ASSERT_EQ(g.err, 0);
        ASSERT_EQ(run_iconv(ours.cd, in, piece, room), g)
            << "input of " << in.size() << " bytes, pieces of " << piece << ", room " << room;
      }
    }
  }
  // Call by call: what each writes, returns and consumes.
  auto transcript = [&](iconv_t cd) {
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    std::string log;
    auto call = [&](const std::string *in, size_t room, bool reset) {
      std::string s = in != nullptr ? *in : std::string();
      char *ip = s.data();
      size_t il = s.size();
      char buf[64];
      char *op = buf;
      size_t ol = room;
      errno = 0;
      const size_t r = reset        ? iconv(cd, nullptr, nullptr, nullptr, nullptr)
                       : in == nullptr ? iconv(cd, nullptr, nullptr, &op, &ol)
                                       : iconv(cd, &ip, &il, &op, &ol);
      outcome o;
      o.out.assign(buf, static_cast<size_t>(op - buf));
      o.err = r == static_cast<size_t>(-1) ? errno : 0;
      o.consumed = static_cast<size_t>(ip - s.data());
      std::ostringstream os;
      os << o << "\n";
      log += os.str();
    };
    const std::string d = designator, so_char = "\x0e\x30\x21\x0f", a = "A", none;
    call(nullptr, 64, false);  // a flush first
    call(&none, 64, false);
    call(&d, 64, false);  // no character: no mark yet
    call(&so_char, 3, false);
    call(&so_char, 4, false);
    call(&so_char, 5, false);
    call(&so_char, 64, false);
    call(nullptr, 64, false);
    call(&a, 64, false);
    call(nullptr, 0, true);
    call(&a, 6, false);
    call(&a, 64, false);
    call(nullptr, 64, false);
    call(nullptr, 64, false);
    call(&so_char, 9, false);
    return log;
  };
  EXPECT_EQ(transcript(ours.cd), transcript(glibc.cd));
  // The named difference: a room that the character fills exactly leaves
  // the SI after it to the next call here (E2BIG), where glibc's module
  // takes it in the same call; the text is the same.
  for (iconv_t cd : {ours.cd, glibc.cd}) {
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    std::string in = designator + "\x0e\x30\x21\x0f";
    char *ip = in.data();
    size_t il = in.size();
    char buf[8];
    char *op = buf;
    size_t ol = sizeof buf;
    const size_t r = iconv(cd, &ip, &il, &op, &ol);
    EXPECT_EQ(std::string(buf, 8), std::string("\xff\xfe\0\0\0\xac\0\0", 8));
    EXPECT_EQ(il, cd == ours.cd ? 1u : 0u);
    EXPECT_EQ(r, cd == ours.cd ? static_cast<size_t>(-1) : 0u);
  }
}

// The mark and the policies: every name's UTF-32 is its UTF-32 of the
// machine's order after a mark (none when nothing was written), illegal
// input too.
TEST(Gconv, Utf32IsTheMachinesOrderAfterAMark) {
  static_assert(std::endian::native == std::endian::little || std::endian::native == std::endian::big);
  const bool little = std::endian::native == std::endian::little;
  const std::string mark = little ? std::string("\xff\xfe\0\0", 4) : std::string("\0\0\xfe\xff", 4);
  gconv_cd to_iso("ISO-2022-KR", "UTF-8");
  const std::string utf8 = korean_text(4, 2000, false);
  std::string text = run_iconv(to_iso.cd, utf8, utf8.size(), utf8.size() * 4 + 16).out;
  text.insert(text.size() / 3, "\x0e\x7f\x21\x0f");
  text.insert(text.size() / 2, "\xff");
  const std::string inputs[] = {text, "\xff" + text, designator + "\x0e\x7f"};
  for (const char *policy : {"", "-QM", "-HEX"}) {
    const std::string from = std::string("ISO-2022-KR-ICV") + policy;
    SCOPED_TRACE(from);
    gconv_cd marked("UTF-32", from), plain(little ? "UTF-32LE" : "UTF-32BE", from);
    ASSERT_TRUE(marked.ok() && plain.ok());
    for (const std::string &in : inputs) {
      for (size_t piece : {1, 3, 64, 4099}) {
        // From 4 bytes: run_iconv's buffer (64 rooms) holds the hex text
        // of a designator, SO and an illegal byte (144 bytes).
        for (size_t room : {4, 5, 7, 13, 4096}) {
          outcome want = run_iconv(plain.cd, in, piece, room);
          if (!want.out.empty()) want.out = mark + want.out;
          ASSERT_EQ(run_iconv(marked.cd, in, piece, room), want)
              << "pieces of " << piece << ", room " << room;
        }
      }
    }
  }
}

// iconv(3)'s contract at a failure: errno, and the input pointer on the
// character, the output up to it; a flush after it returns to ASCII.
TEST(Gconv, StrictFailuresStopOnTheCharacter) {
  struct error_case {
    const char *from, *to;
    std::string in;
    int err;
    size_t consumed;
    std::string out;
  };
  const error_case cases[] = {
      // a character ISO-2022-KR lacks: the direct step, the pivot
      {"UTF-8", "ISO-2022-KR-ICV", "A\xea\xb0\x80\xc3\xa9Z", EILSEQ, 4,
       "A\x1b$)C\x0e\x30\x21\x0f"},
      {"UTF-16LE", "EUC-KR-ICV", std::string("A\0\xe9\0", 4), EILSEQ, 2, "A"},
      {"UTF-32LE", "ISO-2022-KR-ICV", std::string("\x00\xac\0\0\xe9\0\0\0", 8), EILSEQ, 4,
       "\x1b$)C\x0e\x30\x21\x0f"},
      // illegal input
      {"UTF-8", "ISO-2022-KR-ICV", "AB\xff", EILSEQ, 2, "AB"},
      {"ISO-2022-KR-ICV", "UTF-8", "\x1b$)C\x0e\x30\x21\x80", EILSEQ, 7, "\xea\xb0\x80"},
      {"ISO-2022-KR-ICV", "UTF-16LE", "A\x1b$)C\x0e\x30\x21\x30\xff", EILSEQ, 8,
       std::string("A\0\x00\xac", 4)},
      {"EUC-KR-ICV", "UTF-32LE", "\xb0\xa1\xff", EILSEQ, 2, std::string("\x00\xac\0\0", 4)},
      // a character cut off at the end of the input
      {"UTF-8", "ISO-2022-KR-ICV", "A\xea\xb0", EINVAL, 1, "A"},
      // (the designator and SO read with the character are given again)
      {"ISO-2022-KR-ICV", "UTF-8", "\x1b$)C\x0e\x30", EINVAL, 0, ""},
      {"CP949-ICV", "UTF-8", "a\xb0", EINVAL, 1, "a"},
  };
  for (const error_case &c : cases) {
    SCOPED_TRACE(std::string(c.from) + " -> " + c.to + " at " + std::to_string(c.consumed));
    gconv_cd cd(c.to, c.from);
    ASSERT_TRUE(cd.ok());
    for (size_t room : {size_t{1}, size_t{3}, size_t{256}}) {
      const outcome o = run_iconv(cd.cd, c.in, c.in.size(), room);
      EXPECT_EQ(o.err, c.err) << "room " << room;
      EXPECT_EQ(o.consumed, c.consumed) << "room " << room;
      EXPECT_EQ(o.out, c.out) << "room " << room;
    }
  }
  // E2BIG: the room for "A" only; the pointers after it.
  gconv_cd cd("ISO-2022-KR-ICV", "UTF-8");
  std::string in = "A\xea\xb0\x80";
  char *ip = in.data();
  size_t il = in.size();
  char out[6];
  char *op = out;
  size_t ol = sizeof out;
  EXPECT_EQ(iconv(cd.cd, &ip, &il, &op, &ol), static_cast<size_t>(-1));
  EXPECT_EQ(errno, E2BIG);
  EXPECT_EQ(ip - in.data(), 1);
  EXPECT_EQ(op - out, 1);
}

// The irreversible count is in characters, whatever their bytes; glibc's
// module counts its //TRANSLIT replacements the same way.
TEST(Gconv, IrreversibleCountIsInCharacters) {
  const std::string in = "\xc3\xa9\xea\xb0\x80\xf0\x9f\x98\x80\xeb\x98\xa0.";  // é 가 😀 똠 .
  for (const char *from : {"UTF-8", "UTF-16LE", "UTF-32LE"}) {
    gconv_cd to_src(from, "UTF-8");
    const std::string src = run_iconv(to_src.cd, in, in.size(), 256).out;
    for (const char *to : {"ISO-2022-KR-ICV-QM", "EUC-KR-ICV-QM", "ISO-2022-KR-ICV-TRANSLIT",
                           "CP949-ICV-QM//TRANSLIT"}) {
      gconv_cd cd(to, from);
      ASSERT_TRUE(cd.ok());
      const outcome o = run_iconv(cd.cd, src, src.size(), 256);
      EXPECT_EQ(o.err, 0) << from << " -> " << to;
      // CP949 has 똠.
      EXPECT_EQ(o.irreversible, std::string(to).starts_with("CP949") ? 2u : 3u)
          << from << " -> " << to;
    }
  }
}

// The same in long text, where the run loops write the substitutes: two
// lacking characters of different lengths in each of 300 groups.
TEST(Gconv, IrreversibleCountIsInCharactersInLongText) {
  std::string in;
  for (int k = 0; k < 300; ++k) in += "\xea\xb0\x80 ab \xc3\xa9\xf0\x9f\x98\x80 \xeb\x82\x98\n";  // 가 ab é😀 나
  for (const char *from : {"UTF-8", "UTF-16", "UTF-16LE", "UTF-32LE"}) {
    gconv_cd to_src(from, "UTF-8");
    const std::string src = run_iconv(to_src.cd, in, in.size(), in.size() * 4 + 4).out;
    for (const char *to : {"ISO-2022-KR-ICV-QM", "ISO-2022-KR-ICV-HEX", "ISO-2022-KR-ICV-TRANSLIT",
                           "ISO-2022-KR-ICV//IGNORE", "EUC-KR-ICV-QM"}) {
      if (std::string(from) == "UTF-32LE" && std::string(to).find("HEX") != std::string::npos)
        continue;
      gconv_cd cd(to, from);
      ASSERT_TRUE(cd.ok()) << from << " -> " << to;
      std::string s = src;
      char *ip = s.data();
      size_t il = s.size();
      std::vector<char> out(s.size() * 16);
      char *op = out.data();
      size_t ol = out.size();
      const size_t r = iconv(cd.cd, &ip, &il, &op, &ol);
      if (std::string(to).find("IGNORE") != std::string::npos) {
        EXPECT_EQ(r, static_cast<size_t>(-1));  // glibc's EILSEQ after skipping
        EXPECT_EQ(il, 0u);
      } else {
        EXPECT_EQ(r, 600u) << from << " -> " << to;
      }
    }
  }
}

// Resets: a flush writes SI (after a failure too) and the next text starts
// afresh; a reset without output drops the shift state; conjoining jamo
// cut between calls wait in the state and the flush ends them.
TEST(Gconv, FlushAndResetReturnToTheInitialState) {
  gconv_cd cd("ISO-2022-KR-ICV-QM", "UTF-8");
  auto call = [&](const std::string &in, bool flush) {
    std::string s = in;
    char *ip = s.data();
    size_t il = s.size();
    char buf[64];
    char *op = buf;
    size_t ol = sizeof buf;
    iconv(cd.cd, &ip, &il, &op, &ol);
    if (flush) iconv(cd.cd, nullptr, nullptr, &op, &ol);
    return std::string(buf, static_cast<size_t>(op - buf));
  };
  EXPECT_EQ(call("\xea\xb0\x80", false), designator + "\x0e\x30\x21");
  EXPECT_EQ(call("", true), "\x0f");
  // The flush ended the stream: the next one is designated again.
  EXPECT_EQ(call("\xea\xb0\x80", false), designator + "\x0e\x30\x21");
  iconv(cd.cd, nullptr, nullptr, nullptr, nullptr);
  EXPECT_EQ(call("A", false), "A");
  EXPECT_EQ(call("\xea\xb0\x80\xff", true), designator + "\x0e\x30\x21\x0f?");
  iconv(cd.cd, nullptr, nullptr, nullptr, nullptr);
  // U+1100 U+1161 | U+11A8: one syllable (각), then the flush ends "가".
  EXPECT_EQ(call("\xe1\x84\x80", false), "");
  EXPECT_EQ(call("\xe1\x85\xa1", false), "");
  EXPECT_EQ(call("\xe1\x86\xa8", true), designator + "\x0e\x30\x22\x0f");
  EXPECT_EQ(call("\xe1\x84\x80\xe1\x85\xa1", false), "");
  EXPECT_EQ(call("", true), designator + "\x0e\x30\x21\x0f");
  // A flush with room for the waiting syllable but not for SI: E2BIG, what
  // it wrote reported, and the retry writes SI.
  EXPECT_EQ(call("\xe1\x84\x80\xe1\x85\xa1", false), "");
  char buf[16];
  char *op = buf;
  size_t ol = 7;
  EXPECT_EQ(iconv(cd.cd, nullptr, nullptr, &op, &ol), static_cast<size_t>(-1));
  EXPECT_EQ(errno, E2BIG);
  EXPECT_EQ(std::string(buf, static_cast<size_t>(op - buf)), designator + "\x0e\x30\x21");
  ol = 1;
  EXPECT_EQ(iconv(cd.cd, nullptr, nullptr, &op, &ol), 0u);
  EXPECT_EQ(std::string(buf, static_cast<size_t>(op - buf)), designator + "\x0e\x30\x21\x0f");
}

// //IGNORE as glibc does it: what cannot be converted is skipped, the call
// converts the rest and then reports EILSEQ; the same output as glibc's
// module but for the designator.
TEST(Gconv, IgnoreSkipsThenReportsEilseq) {
  const std::string in = "A\xc3\xa9\xea\xb0\x80\xff" "B\xeb\x98\xa0\xeb\x82\x98";
  gconv_cd ours("ISO-2022-KR-ICV//IGNORE", "UTF-8"), glibc("ISO-2022-KR//IGNORE", "UTF-8");
  ASSERT_TRUE(ours.ok() && glibc.ok());
  std::string s = in;
  char *ip = s.data();
  size_t il = s.size();
  char buf[64];
  char *op = buf;
  size_t ol = sizeof buf;
  EXPECT_EQ(iconv(ours.cd, &ip, &il, &op, &ol), static_cast<size_t>(-1));
  EXPECT_EQ(errno, EILSEQ);
  EXPECT_EQ(il, 0u);
  for (size_t piece : {1, 3, 100}) {
    const outcome o = run_iconv(ours.cd, in, piece, 5, true);
    const outcome g = run_iconv(glibc.cd, in, piece, 64, true);
    EXPECT_EQ(o.err, 0);
    EXPECT_EQ(strip_designators(o.out), strip_designators(g.out)) << "pieces of " << piece;
    EXPECT_EQ(strip_designators(o.out), "A\x0e\x30\x21\x0f" "B\x0e\x33\x2a\x0f");
  }
}

// //TRANSLIT through the project's transliteration library: what the host
// library writes with transliteration, in pieces as in one call. glibc
// tells only steps from INTERNAL of the suffix: the strict name takes that
// pivot from every source; the -TRANSLIT name decides without the suffix,
// in its direct steps too.
TEST(Gconv, TranslitUsesTheProjectsLibrary) {
  const std::string all = "\xe2\x80\x9cq\xe2\x80\x9d \xc3\xa9t\xc3\xa9 \xeb\x98\xa0";  // “q” été 똠
  const std::string mixed = korean_text(3, 2000, true) + all;
  struct translit_case {
    const std::string *text;
    std::string to;  // the gconv name, the host's
    std::string host_to;
    unsigned flags;
  };
  const translit_case cases[] = {
      {&all, "ISO-2022-KR-ICV//TRANSLIT", "ISO-2022-KR", ICV_NON_ID_TRANSLIT},
      {&all, "EUC-KR-ICV//TRANSLIT", "EUC-KR", ICV_NON_ID_TRANSLIT},
      {&mixed, "ISO-2022-KR-ICV-TRANSLIT", "ISO-2022-KR", ICV_NON_ID_TRANSLIT},
      {&mixed, "ISO-2022-KR-ICV-QM//TRANSLIT", "ISO-2022-KR", ICV_NON_ID_TRANSLIT},
      {&mixed, "CP949-ICV-TRANSLIT", "CP949", ICV_NON_ID_TRANSLIT},
  };
  for (const translit_case &c : cases) {
    const outcome want = run_host(c.host_to, "UTF-8", c.flags, *c.text);
    ASSERT_EQ(want.err, 0) << c.to;
    ASSERT_NE(want.out.find('e'), std::string::npos);
    for (const char *from : {"UTF-8", "UTF-32LE"}) {
      // -QM//TRANSLIT: from INTERNAL only (the direct -QM step never hears of it).
      if (c.to == "ISO-2022-KR-ICV-QM//TRANSLIT" && std::string(from) == "UTF-8") continue;
      SCOPED_TRACE(std::string(from) + " -> " + c.to);
      gconv_cd to_src(from, "UTF-8");
      const std::string src = run_iconv(to_src.cd, *c.text, c.text->size(), c.text->size() * 4).out;
      gconv_cd cd(c.to, from);
      ASSERT_TRUE(cd.ok());
      const outcome one = run_iconv(cd.cd, src, src.size(), src.size() * 8 + 64);
      EXPECT_EQ(one.err, 0);
      EXPECT_TRUE(same(one.out, want.out));
      const outcome p = run_iconv(cd.cd, src, 5, 7);
      EXPECT_TRUE(same(p.out, one.out) && p.err == one.err);
    }
  }
}

// Descriptors of their own on 16 threads, in pieces: each gives what one
// call gives (the steps share nothing writable).
TEST(Gconv, SixteenThreadsAgree) {
  const std::string text = korean_text(4, 20000, true);
  gconv_cd one("ISO-2022-KR-ICV-QM", "UTF-8");
  const outcome want = run_iconv(one.cd, text, text.size(), text.size() * 4);
  gconv_cd back_one("UTF-16LE", "ISO-2022-KR-ICV");
  const outcome want_back = run_iconv(back_one.cd, want.out, want.out.size(), want.out.size() * 4);
  ASSERT_EQ(want_back.err, 0);
  std::vector<int> ok(16, 0);
  std::vector<std::thread> threads;
  for (size_t t = 0; t < ok.size(); ++t) {
    threads.emplace_back([&, t] {
      bool good = true;
      for (int round = 0; round < 4; ++round) {
        gconv_cd cd("ISO-2022-KR-ICV-QM", "UTF-8"), back("UTF-16LE", "ISO-2022-KR-ICV");
        good = good && run_iconv(cd.cd, text, 1 + t * 97 + round, 5 + t) == want;
        good = good && run_iconv(back.cd, want.out, 3 + t * 31, 2 + round) == want_back;
      }
      ok[t] = good;
    });
  }
  for (auto &th : threads) th.join();
  for (size_t t = 0; t < ok.size(); ++t) EXPECT_TRUE(ok[t]) << "thread " << t;
}

// GLib's g_convert, when libglib is installed (loaded at run time).
TEST(Gconv, GlibConvert) {
  void *glib = dlopen("libglib-2.0.so.0", RTLD_NOW);
  if (glib == nullptr) GTEST_SKIP() << "libglib-2.0.so.0 is not installed";
  using convert_fn = char *(*)(const char *, long, const char *, const char *, size_t *, size_t *,
                               void **);
  using free_fn = void (*)(void *);
  auto g_convert = reinterpret_cast<convert_fn>(dlsym(glib, "g_convert"));
  auto g_free = reinterpret_cast<free_fn>(dlsym(glib, "g_free"));
  ASSERT_TRUE(g_convert != nullptr && g_free != nullptr);
  const std::string text = korean_text(5, 5000, false);
  const outcome want = run_host("ISO-2022-KR", "UTF-8", 0, text);
  size_t read = 0, written = 0;
  void *error = nullptr;
  char *out = g_convert(text.data(), static_cast<long>(text.size()), "ISO-2022-KR-ICV", "UTF-8",
                        &read, &written, &error);
  ASSERT_NE(out, nullptr);
  EXPECT_TRUE(same(std::string(out, written), want.out));
  char *back = g_convert(out, static_cast<long>(written), "UTF-8", "ISO-2022-KR-ICV", &read,
                         &written, &error);
  ASSERT_NE(back, nullptr);
  EXPECT_TRUE(same(std::string(back, written), text));
  g_free(out);
  g_free(back);
}

}  // namespace
