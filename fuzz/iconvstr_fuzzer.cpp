// SPDX-License-Identifier: MIT
// _icv_iconvstr with a random flag word, random input and a random size of
// output array, in both directions (the reverse module file is loaded with
// dlopen()).
//
// - The result table: (size_t)-1 exactly with E2BIG, EILSEQ or EINVAL; the
//   counts never grow; nothing is written beyond *outlen; success leaves no
//   input but at a NUL that ends the string; EILSEQ and EINVAL only without
//   GENERIC_ILLEGAL_TO_CHARS; a cut final UCS-2 character leaves one byte.
// - A smaller output array gives a prefix of what an ample one gives.
// - With ample room the result is what an ordinary converter makes of the
//   same string: NULs removed (GENERIC_NUL_SKIP) or the string ended at the
//   first one, and a cut final character read as an illegal one when
//   GENERIC_ILLEGAL_TO_CHARS is set.
#include <fuzzer/FuzzedDataProvider.h>

#include "fuzz_support.hpp"
#include "icv/icv_module.h"
#include "module_loader.hpp"

using namespace icv::fuzz;

namespace {

// A module's entry points, and its direction.
struct module {
  icv::test::entry_points m;
  bool from_ucs2;
};

const module forward{icv::test::linked_module(), true};

const module *reverse() {
#ifdef ICV_REVERSE_MODULE
  static const icv::test::module_file file(ICV_REVERSE_MODULE);
  static const module m = [] {
    if (!file.ok()) {
      std::fprintf(stderr, "%s\n", file.error().c_str());
      std::abort();
    }
    return module{file.entries(), false};
  }();
  return &m;
#else
  return nullptr;
#endif
}

using icv::test::string_result;

// One checked call (converter.hpp).
string_result convert_string(const module &m, const bytes &text, size_t room, int flags) {
  return icv::test::checked_iconvstr(m.m.iconvstr, text, room, flags, traits_for(m.from_ucs2));
}

// What an ordinary converter makes of the string, as _icv_iconvstr should.
void compare_with_converter(const module &m, const bytes &text, int flags,
                            const string_result &got) {
  const uint32_t conv_flags = static_cast<uint32_t>(flags) & GENERIC_ILLEGAL_TO_CHARS;
  // The string as the converter sees it, and where each of its bytes was.
  bytes seen;
  std::vector<size_t> origin;
  bool nul_end = false;
  if (m.from_ucs2) {
    // A skipped NUL ends a run of conjoining jamo, which the string without
    // it would let go on.
    bool jamo = false;
    bool skipped_nul = false;
    for (size_t i = 0; i + 2 <= text.size(); i += 2) {
      jamo = jamo || (text[i] == 0x11 && text[i + 1] <= 0x12);
      skipped_nul = skipped_nul || (text[i] == 0 && text[i + 1] == 0);
    }
    if (jamo && skipped_nul && (flags & GENERIC_NUL_SKIP)) return;
    size_t i = 0;
    for (; i + 2 <= text.size(); i += 2) {
      if (text[i] == 0 && text[i + 1] == 0) {
        if (flags & GENERIC_NUL_SKIP) continue;
        nul_end = true;
        break;
      }
      for (size_t k = 0; k < 2; ++k) {
        seen.push_back(text[i + k]);
        origin.push_back(i + k);
      }
    }
    if (!nul_end && i < text.size()) {  // the odd final byte
      if (conv_flags) {
        seen.push_back(0xD8);
        seen.push_back(0x00);
        origin.push_back(i);
        origin.push_back(i);
      } else {
        seen.push_back(text[i]);
        origin.push_back(i);
      }
    }
    origin.push_back(nul_end ? i : text.size());
  } else {
    if (std::find(text.begin(), text.end(), 0) != text.end()) return;
    seen = text;
    for (size_t i = 0; i <= text.size(); ++i) origin.push_back(i);
  }

  void *cd = m.m.open_attr(static_cast<int>(conv_flags), nullptr);
  FUZZ_CHECK(cd != reinterpret_cast<void *>(-1));
  const call c = checked_call(cd, m.m.iconv, seen.data(), seen.size(), ample_room(seen.size()),
                              m.from_ucs2, false);
  bytes want = c.out;
  size_t want_result = c.result;
  int want_err = c.result == failed ? c.err : 0;
  size_t want_left = text.size() - origin[c.consumed];
  if (!m.from_ucs2 && c.result == failed && c.err == EINVAL && conv_flags) {
    // A cut sequence at the end becomes one replacement character.
    want.push_back(0x00);
    want.push_back(0x3F);
    want_result = c.result == failed ? 0 : c.result;
    want_err = 0;
    want_left = 0;
  }
  const call f = checked_flush(cd, m.m.iconv, 64);
  FUZZ_CHECK(f.result == 0);
  want.insert(want.end(), f.out.begin(), f.out.end());
  m.m.close(cd);

  same_as_converter(got, want, want_result, want_err, want_left);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  FuzzedDataProvider fdp(data, size);
  const bool use_reverse = fdp.ConsumeBool();
  const int flags = static_cast<int>(fdp.ConsumeIntegral<uint32_t>());
  const size_t room = fdp.ConsumeIntegralInRange<size_t>(0, 256);
  const std::vector<uint8_t> rest = fdp.ConsumeRemainingBytes<uint8_t>();
  const bytes text(rest.begin(), rest.end());
  const module *m = use_reverse ? reverse() : &forward;
  if (m == nullptr) return 0;
  describe(static_cast<uint32_t>(flags), text);
  if (std::getenv("ICV_FUZZ_VERBOSE"))
    std::fprintf(stderr, "%s, room %zu\n", use_reverse ? "reverse" : "forward", room);

  const string_result full = ample_and_small(
      [&](size_t r) { return convert_string(*m, text, r, flags); }, text.size(), room);
  compare_with_converter(*m, text, flags, full);
  return 0;
}
