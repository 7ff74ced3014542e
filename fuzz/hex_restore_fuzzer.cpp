// SPDX-License-Identifier: MIT
// Hex restoration with sequences split over calls. The fuzz input is read
// as a list of tokens that make a UCS-2BE text rich in "IL--" / "NI--" and
// hexadecimal digits (with now and then an illegal unit, a Hangul syllable
// or a cut final byte); the flags hold 0x400, 0x2000 or both, and maybe
// other bits; pieces are cut anywhere, output room is random.
//
// - Every call keeps the invariants of checked_call; a flush leaves nothing
//   waiting.
// - Random output room with the whole rest offered each time, and random
//   pieces with random room, give the same result as one call.
// - For a text of ASCII characters only, the output of pieces with ample
//   room is what a model of the restoration in one call gives: every
//   position is examined; a sequence of six characters becomes its byte,
//   and the text stops at the first broken candidate's first character,
//   which is converted as an ordinary one.
#include <fuzzer/FuzzedDataProvider.h>

#include "fuzz_support.hpp"
#include "icv/icv_module.h"
#include "random_text.hpp"

using namespace icv::fuzz;

namespace {

constexpr uint32_t no_char = 0xFFFFFFFFu;  // an illegal unit
constexpr uint32_t cut = 0xFFFFFFFEu;      // the odd final byte

int hex_value(uint32_t c) {
  if (c >= '0' && c <= '9') return static_cast<int>(c - '0');
  if (c >= 'A' && c <= 'F') return static_cast<int>(c - 'A' + 10);
  if (c >= 'a' && c <= 'f') return static_cast<int>(c - 'a' + 10);
  return -1;
}

// The model, for texts whose characters are all ASCII (or illegal units, or
// the cut final byte), converted as one text and flushed.
class model {
 public:
  model(uint32_t flags) : flags_(flags) {}

  const bytes &convert(const std::vector<uint32_t> &units, const std::vector<bytes> &raw) {
    const size_t n = units.size();
    size_t i = 0;
    while (i < n) {
      std::vector<uint32_t> cand;
      size_t k = i;
      bool broke = false;
      while (cand.size() < 6 && k < n) {
        cand.push_back(units[k]);
        if (!belongs(cand)) {
          broke = true;
          break;
        }
        ++k;
      }
      if (!broke && cand.size() == 6) {
        out_.push_back(static_cast<unsigned char>(hex_value(cand[4]) * 16 + hex_value(cand[5])));
        i = k;
        continue;
      }
      // The text ends inside a candidate, or a candidate's codes are
      // followed by the cut final byte: they wait, and the flush writes
      // them as text.
      if (!broke || (cand.back() == cut && cand.size() > 1)) {
        if (broke) cand.pop_back();
        for (uint32_t c : cand) out_.push_back(static_cast<unsigned char>(c));
        return out_;
      }
      // No sequence: the character at i is converted as an ordinary one,
      // and the next cycle starts behind it.
      const uint32_t c = units[i];
      if (c == cut) return out_;
      if (c == no_char) {
        if (flags_ & GENERIC_ILLEGAL_DROP) {
        } else if (flags_ & GENERIC_ILLEGAL_TO_CHARS) {
          out_.push_back('?');
        } else if (flags_ & GENERIC_ILLEGAL_TO_HEX) {
          static const char digits[] = "0123456789ABCDEF";
          for (unsigned char b : raw[i]) {
            for (char p : {'I', 'L', '-', '-'}) out_.push_back(static_cast<unsigned char>(p));
            out_.push_back(static_cast<unsigned char>(digits[b >> 4]));
            out_.push_back(static_cast<unsigned char>(digits[b & 0xF]));
          }
        } else {
          return out_;
        }
      } else {
        out_.push_back(static_cast<unsigned char>(c));
      }
      ++i;
    }
    return out_;
  }

 private:
  bool belongs(const std::vector<uint32_t> &cand) const {
    const uint32_t first = cand[0];
    const char *prefix = nullptr;
    if ((flags_ & GENERIC_ILLEGAL_FROM_HEX) && first == 'I')
      prefix = "IL--";
    else if ((flags_ & GENERIC_NON_ID_FROM_HEX) && first == 'N')
      prefix = "NI--";
    if (prefix == nullptr) return false;
    const size_t j = cand.size() - 1;
    const uint32_t c = cand[j];
    if (c == no_char || c == cut) return false;
    return j < 4 ? c == static_cast<unsigned char>(prefix[j]) : hex_value(c) >= 0;
  }

  uint32_t flags_;
  bytes out_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  FuzzedDataProvider fdp(data, size);
  static const uint32_t restore[] = {GENERIC_ILLEGAL_FROM_HEX, GENERIC_NON_ID_FROM_HEX,
                                     GENERIC_FROM_HEX_MASK};
  uint32_t flags = restore[fdp.ConsumeIntegralInRange<int>(0, 2)];
  flags |= flags_from(fdp.ConsumeIntegral<uint16_t>()) & ~GENERIC_FROM_HEX_MASK;
  sizes g(fdp.ConsumeIntegral<uint32_t>());

  // The text, token by token.
  std::vector<uint32_t> units;  // one per character
  std::vector<bytes> raw;       // its UCS-2BE bytes
  bool ascii_only = true;
  auto add = [&](uint32_t u) {
    units.push_back(u);
    raw.push_back({static_cast<unsigned char>(u >> 8), static_cast<unsigned char>(u)});
  };
  static const char *const pieces[] = {"IL--", "NI--", "IL-", "NI-", "IL",
                                       "NI",   "I",    "N",   "L",   "-"};
  while (fdp.remaining_bytes() > 0 && units.size() < 2000) {
    const uint8_t t = fdp.ConsumeIntegral<uint8_t>();
    if (t < 80) {
      for (const char *p = pieces[t % 10]; *p; ++p) add(static_cast<unsigned char>(*p));
    } else if (t < 176) {
      add(static_cast<unsigned char>("0123456789abcdefABCDEFgG"[t % 24]));
    } else if (t < 200) {
      add(t - 176 + 0x20);  // other ASCII
    } else if (t < 212) {
      units.push_back(no_char);
      const uint32_t b = icv::test::illegal_ucs2_units[t % 6];
      raw.push_back({static_cast<unsigned char>(b >> 8), static_cast<unsigned char>(b)});
    } else if (t < 230) {
      add(0xAC00 + t);  // Hangul, written under SO
      ascii_only = false;
    } else if (t < 240) {
      add(0x00E9);  // no target: "?", "NI--00NI--E9" or nothing
      ascii_only = false;
    } else if (t < 250) {
      add(0xFEFF);  // a byte-order mark: no character
      ascii_only = false;
    } else {
      add(t - 250);  // NUL and the controls 1-5
    }
  }
  bytes text;
  for (const bytes &b : raw) text.insert(text.end(), b.begin(), b.end());
  if (!units.empty() && (units.size() % 7) == 3) {  // a cut final byte now and then
    text.push_back(0x41);
    units.push_back(cut);
    raw.push_back({0x41});
  }

  describe(flags, text);
  auto open = [&] {
    void *cd = _icv_open_attr(static_cast<int>(flags), nullptr);
    FUZZ_CHECK(cd != reinterpret_cast<void *>(-1));
    return cd;
  };

  // One call, and random room with the whole rest each time.
  void *cd = open();
  const stream one = run_stream(cd, _icv_iconv, text, true, one_call_pick{ample_room(text.size())});
  _icv_close(cd);
  cd = open();
  const stream tight = run_stream(cd, _icv_iconv, text, true, room_only_pick{g});
  _icv_close(cd);
  FUZZ_CHECK(same(tight, one));

  // Random pieces cut anywhere, first with random room, then with ample
  // room against the model.
  cd = open();
  const stream in_pieces = run_stream(cd, _icv_iconv, text, true, random_pick{g});
  _icv_close(cd);
  FUZZ_CHECK(same(in_pieces, one));

  if (!ascii_only) return 0;
  cd = open();
  const stream pieces_ample = run_stream(cd, _icv_iconv, text, true, random_pieces_ample_room{g});
  _icv_close(cd);
  model m(flags);
  FUZZ_CHECK(pieces_ample.out == m.convert(units, raw));
  return 0;
}
