// SPDX-License-Identifier: MIT
// The gconv module's steps through glibc's own iconv(3), GCONV_PATH set to
// the build tree's module: the first input byte chooses a conversion (a
// direct step, a pivot with the step before or after INTERNAL, a policy
// name, //IGNORE, //TRANSLIT), the next two how the input is cut and how
// much output room each call gets; the rest is the text. Checks: pieces and
// rooms give the bytes, the errno and the input position of one call (so
// glibc's rerun of a step that is not the last one lands where the one
// call stopped); a failure stops on the input, not past it; and a
// conversion that succeeded reads back through the reverse names, and what
// it reads back converts to the same bytes again.
#include <iconv.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

struct conversion {
  const char *from, *to;
  const char *back_from, *back_to;  // the reverse conversion (null: none)
  bool ignore;
};

// The reverse conversions take this project's names where glibc's own
// reader differs (EUC-KR's user-defined rows), and into ISO-2022-KR,
// EUC-KR and UCS-2 the -TRANSLIT name, which writes a syllable read from a
// make-up sequence as that sequence again.
constexpr conversion conversions[] = {
    {"UTF-8", "ISO-2022-KR-ICV", "ISO-2022-KR-ICV", "UTF-8", false},
    {"UTF-8", "ISO-2022-KR-ICV-QM", "ISO-2022-KR-ICV", "UTF-8", false},
    {"UTF-8", "ISO-2022-KR-ICV-HEX", "ISO-2022-KR-ICV", "UTF-8", false},
    {"UTF-8", "ISO-2022-KR-ICV-TRANSLIT", "ISO-2022-KR-ICV", "UTF-8", false},
    {"UTF-8", "ISO-2022-KR-ICV//IGNORE", "ISO-2022-KR-ICV", "UTF-8", true},
    {"UTF-8", "ISO-2022-KR-ICV//TRANSLIT", "ISO-2022-KR-ICV", "UTF-8", false},
    {"UTF-16", "ISO-2022-KR-ICV-QM", "ISO-2022-KR-ICV", "UTF-16", false},
    {"UTF-16LE", "ISO-2022-KR-ICV-HEX", "ISO-2022-KR-ICV", "UTF-16LE", false},
    {"EUC-KR", "ISO-2022-KR-ICV-QM", "ISO-2022-KR-ICV", "EUC-KR-ICV", false},
    {"CP949", "ISO-2022-KR-ICV-TRANSLIT", "ISO-2022-KR-ICV", "CP949-ICV", false},
    {"UTF-32LE", "ISO-2022-KR-ICV-QM", "ISO-2022-KR-ICV", "UTF-32LE", false},
    {"ISO-2022-KR-ICV", "UTF-8", "UTF-8", "ISO-2022-KR-ICV-TRANSLIT", false},
    {"ISO-2022-KR-ICV-QM", "UTF-16LE", "UTF-16LE", "ISO-2022-KR-ICV-TRANSLIT", false},
    {"ISO-2022-KR-ICV-HEX", "EUC-KR", "EUC-KR-ICV", "ISO-2022-KR-ICV-TRANSLIT", false},
    {"ISO-2022-KR-ICV", "UTF-32LE", "UTF-32LE", "ISO-2022-KR-ICV-TRANSLIT", false},
    {"ISO-2022-KR-ICV", "UCS-2BE//IGNORE", "UCS-2BE", "ISO-2022-KR-ICV-TRANSLIT", true},
    {"ISO-2022-KR-ICV-QM", "UCS-2BE-ICV", "UCS-2BE-ICV", "ISO-2022-KR-ICV-TRANSLIT", false},
    {"EUC-KR-ICV", "UTF-8", "UTF-8", "EUC-KR-ICV-TRANSLIT", false},
    {"CP949-ICV-QM", "UTF-16BE", "UTF-16BE", "CP949-ICV", false},
    {"UTF-8-ICV", "UTF-32BE-ICV", "UTF-32BE-ICV", "UTF-8-ICV", false},
    {"UTF-16-ICV-QM", "CP949-ICV-QM", "CP949-ICV", "UTF-16-ICV", false},
    {"UTF-8", "EUC-KR-ICV-TRANSLIT", "EUC-KR-ICV", "UTF-8", false},
    {"ISO-2022-KR-ICV-HEX", "UTF-32", "UTF-32", "ISO-2022-KR-ICV-TRANSLIT", false},
    {"ISO-2022-KR-ICV//IGNORE", "UTF-32", "UTF-32", "ISO-2022-KR-ICV-TRANSLIT", true},
};

struct outcome {
  std::string out;
  int err = 0;
  size_t consumed = 0;
};

[[noreturn]] void fail(const char *what, const conversion &c, size_t piece, size_t room) {
  std::fprintf(stderr, "gconv_fuzzer: %s (%s -> %s, pieces of %zu, room %zu)\n", what, c.from,
               c.to, piece, room);
  std::abort();
}

// The whole input from the initial state, in pieces of `piece` bytes (a
// character cut by a piece's end given again with the next) with `room`
// bytes of output a call, then the flush; //IGNORE's EILSEQ after progress
// is a call to repeat, as iconv(1) does.
outcome run(iconv_t cd, const std::string &in, size_t piece, size_t room, bool ignore) {
  iconv(cd, nullptr, nullptr, nullptr, nullptr);
  outcome o;
  std::vector<char> buf(4096);
  size_t end = 0;
  size_t stalls = 0;
  while (o.consumed < in.size() && o.err == 0) {
    end = std::min(in.size(), std::max(end, o.consumed) + piece);
    for (;;) {
      char *ip = const_cast<char *>(in.data()) + o.consumed;
      size_t il = end - o.consumed;
      char *op = buf.data();
      size_t ol = std::min(room, buf.size());
      const size_t before_room = ol;
      const size_t r = iconv(cd, &ip, &il, &op, &ol);
      const int e = errno;
      const bool progress = op != buf.data() || ip != in.data() + o.consumed;
      o.out.append(buf.data(), before_room - ol);
      o.consumed = static_cast<size_t>(ip - in.data());
      if (r != static_cast<size_t>(-1)) break;
      if (e == E2BIG) {
        if (!progress) {
          if (room >= buf.size() || ++stalls > 64) {
            o.err = e;
            break;
          }
          room = std::min(room * 2, buf.size());
        }
        continue;
      }
      if (e == EINVAL && end < in.size()) break;
      if (e == EILSEQ && ignore && progress) {
        if (o.consumed == end) break;
        continue;
      }
      o.err = e;
      break;
    }
  }
  for (int k = 0; k < 64; ++k) {
    char *op = buf.data();
    size_t ol = std::min(room, buf.size());
    const size_t before_room = ol;
    const size_t r = iconv(cd, nullptr, nullptr, &op, &ol);
    o.out.append(buf.data(), before_room - ol);
    if (r != static_cast<size_t>(-1)) break;
    room = std::min(room * 2, buf.size());
  }
  return o;
}

// Whether text[from, to) is ISO-2022-KR's shift bytes and designators only.
bool shifts_only(const std::string &text, size_t from, size_t to) {
  static const std::string designator = "\x1b$)C";
  while (from < to) {
    if (text[from] == '\x0e' || text[from] == '\x0f') {
      ++from;
    } else if (text.compare(from, designator.size(), designator) == 0 &&
               from + designator.size() <= to) {
      from += designator.size();
    } else {
      return false;
    }
  }
  return true;
}

struct cd_cache {
  iconv_t cd[std::size(conversions)][3];
  cd_cache() {
    for (size_t i = 0; i < std::size(conversions); ++i) {
      const conversion &c = conversions[i];
      cd[i][0] = iconv_open(c.to, c.from);
      cd[i][1] = iconv_open(c.back_to, c.back_from);
      // The output as UTF-8, to see what it holds.
      const std::string to(c.to);
      cd[i][2] = iconv_open("UTF-8", to.substr(0, to.find("//")).c_str());
      if (cd[i][0] == reinterpret_cast<iconv_t>(-1) || cd[i][1] == reinterpret_cast<iconv_t>(-1) ||
          cd[i][2] == reinterpret_cast<iconv_t>(-1)) {
        std::fprintf(stderr, "gconv_fuzzer: cannot open %s -> %s or back (GCONV_PATH=%s)\n", c.from,
                     c.to, std::getenv("GCONV_PATH"));
        std::abort();
      }
    }
  }
};

cd_cache *descriptors = nullptr;

}  // namespace

// The descriptors are opened once, before the first input, so that the
// module is loaded (and its coverage counted) from the start.
extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  setenv("GCONV_PATH", ICV_BUILD_GCONV_DIR, 1);
  descriptors = new cd_cache;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  cd_cache &cache = *descriptors;
  if (size < 3) return 0;
  const size_t which = data[0] % std::size(conversions);
  const conversion &c = conversions[which];
  const size_t piece = 1 + data[1] % 64;
  const size_t room = 1 + data[2] % 32;
  const std::string text(reinterpret_cast<const char *>(data) + 3, size - 3);
  iconv_t cd = cache.cd[which][0];

  const outcome one = run(cd, text, text.size() + 1, 4096, c.ignore);
  const outcome pieces = run(cd, text, piece, room, c.ignore);
  if (one.consumed > text.size()) fail("consumed past the input", c, piece, room);
  if (pieces.out != one.out) fail("pieces and rooms wrote other bytes than one call", c, piece, room);
  if (pieces.err != one.err) fail("pieces and rooms failed otherwise than one call", c, piece, room);
  // A shift byte or designator that ends a piece is consumed by itself;
  // one call reads it with the character after it and stops before it when
  // that character fails. Anything else is a different stop.
  if (pieces.consumed != one.consumed &&
      !(pieces.consumed > one.consumed &&
        shifts_only(text, one.consumed, pieces.consumed)))
    fail("pieces and rooms stopped elsewhere than one call", c, piece, room);

  // U+000E, U+000F and U+001B go into ISO-2022-KR as they are and act as
  // shifts when read back (the named difference): no read-back then.
  const bool into_iso2022kr = std::strncmp(c.to, "ISO-2022-KR", 11) == 0;
  const bool raw_shifts = text.find_first_of(std::string("\x0e\x0f\x1b", 3)) != std::string::npos;
  if (one.err == 0 && !(into_iso2022kr && raw_shifts)) {
    iconv_t back = cache.cd[which][1];
    outcome read = run(back, one.out, one.out.size() + 1, 4096, false);
    // Text in EUC form that ends with the filler (and jamo after it) may
    // still begin a make-up sequence: the reader takes it for cut. A line
    // feed after it ends the sequence.
    if (read.err == EINVAL && one.out.find("\xa4\xd4") != std::string::npos)
      read = run(back, one.out + "\n", one.out.size() + 2, 4096, false);
    if (read.err != 0) fail("the output does not read back", c, 0, 0);
    // What it reads back converts to the same bytes (a fixed point), but
    // where jamo may join: HANGUL FILLER (a make-up sequence) or
    // conjoining jamo (a syllable) in the output.
    const std::string view = run(cache.cd[which][2], one.out, one.out.size() + 1, 4096, false).out;
    // (a filler that a make-up sequence took shows in the bytes only)
    const bool joins = view.find("\xe3\x85\xa4") != std::string::npos ||
                       one.out.find("\x24\x54") != std::string::npos ||
                       one.out.find("\xa4\xd4") != std::string::npos ||
                       view.find("\xe1\x84") != std::string::npos ||
                       view.find("\xe1\x85") != std::string::npos ||
                       view.find("\xe1\x86") != std::string::npos ||
                       view.find("\xe1\x87") != std::string::npos;
    const outcome again = run(cd, read.out, read.out.size() + 1, 4096, c.ignore);
    if (again.err != 0) fail("the text read back does not convert", c, 0, 0);
    // CP949 reads five syllables in row 0xC9 and writes them in its
    // extension: no fixed point through it.
    const bool one_way = std::strstr(c.from, "CP949") != nullptr ||
                         std::strstr(c.to, "CP949") != nullptr ||
                         std::strstr(c.back_to, "CP949") != nullptr;
    if (!joins && !one_way && again.out != one.out)
      fail("the text read back converts otherwise", c, 0, 0);
  }
  return 0;
}
