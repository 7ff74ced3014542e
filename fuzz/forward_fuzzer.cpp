// SPDX-License-Identifier: MIT
// UCS-2BE -> ISO-2022-KR: random input, a random flag word, random piece
// sizes and output room.
//
// - Every call keeps the invariants of checked_call.
// - Random pieces (cut anywhere, the odd byte carried over), tiny output
//   and retries after E2BIG give the same bytes as one call, with hex
//   restoration too.
// - Without hex restoration the output is ISO-2022-KR that the reverse
//   converter reads back to the input's characters, modulo what the forward
//   direction makes of them: byte-order marks vanish, illegal units and
//   characters without a target become their substitutes, and a character
//   comes back as any character with the same KS X 1001 code (the U+3400
//   twins come back as the U+AC00 syllables, U+F759-U+F75D as the five
//   syllables of row 0xC9).
//
// - The pair's direct path and the engine's general path (the same
//   encodings through copies of their descriptors) do the same in every
//   call, with the same pieces and room.
//
// Built from the engine's and the encodings' objects and the module's direct
// call, with the full reverse table, so both directions run in one process.
#include <fuzzer/FuzzedDataProvider.h>

#include "engine.hpp"
#include "fuzz_support.hpp"
#include "hangul_model.hpp"
#include "icv/icv_module.h"

using namespace icv::fuzz;

// This executable's module: UCS-2BE to ISO-2022-KR, without the
// transliteration library, so that 0x4000 gives "?" wherever it runs.
namespace {

uint32_t code_of(uint32_t u) {
  uint32_t inc = 0;
  return iso2022kr_desc.ucs4_to_inc(&inc, &u, 4) > 0 ? inc : 0xFFFFFFFFu;
}

void put16(std::vector<uint32_t> &v, const char *ascii) {
  for (; *ascii; ++ascii) v.push_back(static_cast<unsigned char>(*ascii));
}

void hex_text(std::vector<uint32_t> &v, const char *prefix, const unsigned char *b,
              size_t n = 2) {
  static const char digits[] = "0123456789ABCDEF";
  for (size_t i = 0; i < n; ++i) {
    put16(v, prefix);
    v.push_back(static_cast<unsigned char>(digits[b[i] >> 4]));
    v.push_back(static_cast<unsigned char>(digits[b[i] & 0xF]));
  }
}

// The characters the reverse converter should give back for the first
// `n` bytes of the input; false when the text holds SO, SI or ESC, which
// ISO-2022-KR cannot carry as characters. A run of conjoining jamo that
// spells a syllable is that syllable, and its hex text is that of all its
// units.
bool expected_characters(const bytes &in, size_t n, uint32_t flags, std::vector<uint32_t> &v) {
  std::vector<uint32_t> units;
  for (size_t i = 0; i + 2 <= n; i += 2) units.push_back((uint32_t{in[i]} << 8) | in[i + 1]);
  for (size_t i = 0, k = 0; i + 2 <= n; i += 2, ++k) {
    uint32_t u = units[k];
    size_t run_units = 1;
    if (!illegal_ucs2_unit(&in[i])) run_units = jamo_run(units, k, &u);
    if (u == 0x0E || u == 0x0F || u == 0x1B) return false;
    if (u == 0xFEFF) continue;
    if (illegal_ucs2_unit(&in[i])) {
      if (flags & GENERIC_ILLEGAL_DROP) continue;
      if (flags & GENERIC_ILLEGAL_TO_CHARS) {
        v.push_back('?');
      } else {
        FUZZ_CHECK(flags & GENERIC_ILLEGAL_TO_HEX);  // else the text stopped here
        hex_text(v, "IL--", &in[i]);
      }
      continue;
    }
    if (code_of(u) != 0xFFFFFFFFu) {
      v.push_back(u);
    } else if (flags & GENERIC_NON_ID_DROP) {
    } else if (flags & GENERIC_NON_ID_TO_HEX) {
      hex_text(v, "NI--", &in[i], 2 * run_units);
    } else {
      v.push_back('?');
    }
    i += 2 * (run_units - 1);
    k += run_units - 1;
  }
  v = as_read_back(v, code_of);
  return true;
}

void round_trip(const bytes &text, const stream &s, uint32_t flags) {
  std::vector<uint32_t> want;
  if (!expected_characters(text, s.stopped, flags, want)) return;
  void *rev = icv::open_converter(&iso2022kr_desc, &ucs2be_desc, nullptr);
  FUZZ_CHECK(rev != icv::failed_open);
  one_call_pick whole{ample_room(s.out.size())};
  // After a failed call the flush writes no SI: a filler at the end would
  // read as a cut make-up sequence.
  bytes out = s.out;
  if (s.final_err != 0) out.push_back(0x0F);
  const stream back = run_stream(rev, _icv_iconv, out, false, whole);
  _icv_close(rev);
  FUZZ_CHECK(back.final_err == 0);  // the output is valid ISO-2022-KR
  FUZZ_CHECK(back.out.size() == 2 * want.size());
  for (size_t k = 0; k < want.size(); ++k) {
    const uint32_t got = (uint32_t{back.out[2 * k]} << 8) | back.out[2 * k + 1];
    if (want[k] < 0x80) {
      FUZZ_CHECK(got == want[k]);
    } else {
      FUZZ_CHECK(code_of(got) == code_of(want[k]));
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  FuzzedDataProvider fdp(data, size);
  module_input input(fdp, encoding::ucs2be, encoding::iso2022kr);
  const uint32_t flags = input.flags;
  sizes &g = input.g;
  const bytes &text = input.text;
  const bool hex_restore = (flags & GENERIC_FROM_HEX_MASK) != 0;
  describe(flags, text);

  const three_runs runs = run_three_ways(input, true);
  const stream &one = runs.one;
  // Everything converts unless an illegal unit without a substitution flag
  // or an odd final byte stops it.
  if (one.final_err == EINVAL) FUZZ_CHECK(text.size() % 2 == 1 && one.stopped == text.size() - 1);
  FUZZ_CHECK(same(runs.tight, one));
  FUZZ_CHECK(same(runs.pieces, one));

  // The pair runs with direct calls and a loop of its own for the common
  // characters; copies of the descriptors take the engine's general path.
  // Both must do the same in every call.
  {
    static const encoding_desc ucs2_copy = ucs2be_desc;
    static const encoding_desc iso_copy = iso2022kr_desc;
    void *direct = _icv_open_attr(static_cast<int>(flags), nullptr);
    void *general = icv::open_converter(&ucs2_copy, &iso_copy, nullptr);
    FUZZ_CHECK(direct != icv::failed_open && general != icv::failed_open);
    static_cast<generic_iconv_state *>(general)->flags = flags;
    lockstep(direct, general, _icv_iconv, text, true, pieces_pick{g, text.size()});
    _icv_close(direct);
    _icv_close(general);
  }

  if (!hex_restore) round_trip(text, one, flags);
  return 0;
}
