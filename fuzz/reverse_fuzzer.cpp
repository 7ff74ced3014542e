// SPDX-License-Identifier: MIT
// ISO-2022-KR -> UCS-2BE: random bytes, a random flag word, random piece
// sizes and output room.
//
// - Every call keeps the invariants of checked_call.
// - Tiny output with retries gives the same result as one call, and so do
//   random pieces (a sequence cut by a piece's end is offered again with
//   the next), with hex restoration too. With GENERIC_ILLEGAL_TO_HEX this
//   means the "IL--" text of an illegal sequence is the same whatever the
//   buffer sizes.
// - What the reverse converter makes of the bytes, written out by the
//   forward converter and read back, gives the same characters again: every
//   character it produces has a KS X 1001 code, and that code comes back to
//   the same character.
#include <fuzzer/FuzzedDataProvider.h>

#include "engine.hpp"
#include "fuzz_support.hpp"
#include "hangul_model.hpp"
#include "icv/icv_module.h"

using namespace icv::fuzz;

namespace {

constexpr unsigned char filler_pair[] = {0x24, 0x54};

stream convert(void *cd, const bytes &text, bool from_ucs2) {
  one_call_pick whole{ample_room(text.size())};
  const stream s = run_stream(cd, _icv_iconv, text, from_ucs2, whole);
  _icv_close(cd);
  return s;
}

// Valid ISO-2022-KR read and written again holds the same codes: every
// character the reverse converter gives for a code is one the forward
// converter writes with that code.
void codes_come_back(const bytes &text, const bytes &ucs2) {
  void *fwd = icv::open_converter(&ucs2be_desc, &iso2022kr_desc, nullptr);
  FUZZ_CHECK(fwd != icv::failed_open);
  const stream again = convert(fwd, ucs2, true);
  FUZZ_CHECK(again.final_err == 0);
  FUZZ_CHECK(codes_of(again.out) == codes_of(text));
}

uint32_t code_of(uint32_t u) {
  uint32_t inc = 0;
  return iso2022kr_desc.ucs4_to_inc(&inc, &u, 4) > 0 ? inc : 0xFFFFFFFFu;
}

void characters_come_back(const bytes &ucs2) {
  std::vector<uint32_t> chars;
  for (size_t i = 0; i + 1 < ucs2.size(); i += 2) {
    const uint32_t u = (uint32_t{ucs2[i]} << 8) | ucs2[i + 1];
    if (u == 0x0E || u == 0x0F || u == 0x1B) return;  // not carried as characters
    // A syllable of a make-up sequence that KS X 1001 lacks goes out as "?".
    if (code_of(u) == 0xFFFFFFFFu) return;
    chars.push_back(u);
  }
  // Jamo that were apart in the input and spell a syllable written together.
  if (as_read_back(chars, code_of) != chars) return;
  void *fwd = icv::open_converter(&ucs2be_desc, &iso2022kr_desc, nullptr);
  FUZZ_CHECK(fwd != icv::failed_open);
  const stream again = convert(fwd, ucs2, true);
  FUZZ_CHECK(again.final_err == 0);
  void *rev = icv::open_converter(&iso2022kr_desc, &ucs2be_desc, nullptr);
  FUZZ_CHECK(rev != icv::failed_open);
  const stream back = convert(rev, again.out, false);
  FUZZ_CHECK(back.final_err == 0);
  FUZZ_CHECK(back.out == ucs2);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  FuzzedDataProvider fdp(data, size);
  module_input input(fdp, encoding::iso2022kr, encoding::ucs2be);
  const uint32_t flags = input.flags;
  const bytes &text = input.text;
  const bool hex_restore = (flags & GENERIC_FROM_HEX_MASK) != 0;
  describe(flags, text);

  const three_runs runs = run_three_ways(input, false);
  const stream &one = runs.one;
  FUZZ_CHECK(same_iso2022kr(runs.tight, one, text));
  FUZZ_CHECK(same_iso2022kr(runs.pieces, one, text));
  if (!hex_restore) {
    characters_come_back(one.out);
    // (A make-up sequence comes back as the syllable's own code.)
    const bool filler = std::search(text.begin(), text.end(), std::begin(filler_pair),
                                    std::end(filler_pair)) != text.end();
    if (one.final_err == 0 && (flags & illegal_substitution) == 0 && !filler)
      codes_come_back(text, one.out);
  }
  return 0;
}
