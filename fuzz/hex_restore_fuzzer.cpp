// Hex restoration with sequences split over calls. The fuzz input is read
// as a list of tokens that make a UCS-2BE text rich in "IL--" / "NI--" and
// hexadecimal digits (with now and then an illegal unit, a Hangul syllable
// or a cut final byte); the flags hold 0x400, 0x2000 or both, and maybe
// other bits; pieces end at character boundaries, output room is random.
//
// - Every call keeps the invariants of checked_call; a flush leaves nothing
//   waiting.
// - Random output room with the whole rest offered each time gives the same
//   result as one call.
// - For a text of ASCII characters only, the output of pieces with ample
//   room is what a model of the restoration gives: a sequence of six
//   characters becomes its byte; codes that waited at the end of a call and
//   then turn out not to be a sequence are written as text, and the first
//   character of that call is then converted as an ordinary character.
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
// the cut final byte), converted in the given pieces with ample room.
class model {
 public:
  model(uint32_t flags) : flags_(flags) {}

  // One call over units[from, to); false when the text stops there
  // (EILSEQ or EINVAL).
  bool call(const std::vector<uint32_t> &units, const std::vector<bytes> &raw, size_t from,
            size_t to) {
    size_t i = from;
    while (i < to) {
      // The candidate: the codes that waited, then this call's characters.
      std::vector<uint32_t> cand = waiting_;
      size_t k = i;
      bool broke = false;
      while (cand.size() < 6) {
        if (k == to) break;
        cand.push_back(units[k]);
        if (!belongs(cand)) {
          broke = true;
          break;
        }
        ++k;
      }
      if (!broke && cand.size() == 6) {
        out_.push_back(static_cast<unsigned char>(hex_value(cand[4]) * 16 + hex_value(cand[5])));
        waiting_.clear();
        i = k;
        continue;
      }
      if (!broke) {  // the call's input ends inside a candidate
        waiting_ = cand;
        return true;
      }
      // No sequence: what waited is text; the character at i is converted
      // as an ordinary one, and the next cycle starts behind it.
      for (uint32_t c : waiting_) out_.push_back(static_cast<unsigned char>(c));
      waiting_.clear();
      const uint32_t c = units[i];
      if (c == cut) return false;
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
          return false;
        }
      } else {
        out_.push_back(static_cast<unsigned char>(c));
      }
      ++i;
    }
    return true;
  }

  // The flush writes what still waits as text.
  const bytes &flush() {
    for (uint32_t c : waiting_) out_.push_back(static_cast<unsigned char>(c));
    waiting_.clear();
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
  std::vector<uint32_t> waiting_;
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

  // Pieces at character boundaries: first random room, then ample room
  // against the model.
  std::vector<size_t> cuts;  // in characters
  for (size_t at = 0; at < units.size();) {
    at += 1 + g.below(9);
    cuts.push_back(std::min(at, units.size()));
  }
  struct piece_pick {
    size_t piece(size_t at, size_t left) {
      for (size_t c : *cuts)
        if (2 * c > at) return std::min(2 * c - at, left);
      return left;
    }
    size_t room() { return ample ? ample_room(4096) : g->below(20); }
    const std::vector<size_t> *cuts;
    sizes *g;
    bool ample;
  };
  // The cut final byte is not a character: the last piece takes it along.
  if (!cuts.empty() && units.back() == cut) cuts.back() = units.size() + 1;
  cd = open();
  run_stream(cd, _icv_iconv, text, true, piece_pick{&cuts, &g, false});
  _icv_close(cd);

  if (!ascii_only) return 0;
  cd = open();
  const stream pieces_ample = run_stream(cd, _icv_iconv, text, true, piece_pick{&cuts, &g, true});
  _icv_close(cd);

  model m(flags);
  size_t from = 0;
  for (size_t c : cuts) {
    const size_t to = std::min(c, units.size());
    if (!m.call(units, raw, from, to)) break;
    from = to;
  }
  FUZZ_CHECK(pieces_ample.out == m.flush());
  return 0;
}
