// SPDX-License-Identifier: MIT
// The gconv front end: glibc's iconv(3) (and everything built on it: iconv(1),
// git, PHP, Perl, GLib, libxml2) runs the engine's conversion loop and the
// pairs' run loops through this one module file.
//
// Every step is between glibc's INTERNAL (UCS-4 in the machine's order) and
// one encoding, or a direct step between a glibc encoding and ISO-2022-KR,
// under names of this project's own (ISO-2022-KR-ICV, UTF-8-ICV-QM, ...),
// never glibc's: a module line naming glibc's own names would replace its
// module. The policy is in the name, since glibc passes a module only
// //TRANSLIT and //IGNORE:
//   NAME-ICV      a character the target lacks and illegal input fail
//                 with EILSEQ, the pointers on the character;
//   NAME-ICV-QM   both are written as "?";
//   NAME-ICV-TRANSLIT  a character the target lacks is transliterated
//                 (else "?"), illegal input is "?";
//   ISO-2022-KR-ICV-HEX  (direct steps only) both as hex text of the
//                 user's own bytes.
//
// A descriptor's whole state is in the step data's mbstate (glibc has no
// per-descriptor close, so nothing is allocated per descriptor): each call
// builds the engine's state record on the stack from it and packs it back.
#include <gconv.h>

#include <bit>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <strings.h>
#include <type_traits>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "CP949.hpp"
#include "EUC-KR.hpp"
#include "ISO2022-KR.hpp"
#include "UCS-2.hpp"
#include "UTF-16.hpp"
#include "UTF-32.hpp"
#include "UTF-8.hpp"
#include "conversion_loop.hpp"
#include "direct_pair_template.hpp"
#include "direct_pairs.hpp"
#include "engine.hpp"
#include "glibc_step_abi.hpp"
#include "internal_runs.hpp"
#include "kernel_variant.hpp"

namespace icv::gconv {

using engine::kernel_variant;

// glibc's INTERNAL: UCS-4 in the machine's order, read and written by the
// UTF-32 codec of that order.
constexpr bool little_endian_machine = std::endian::native == std::endian::little;
using internal_codec = utf32::codec<little_endian_machine ? utf32::form::little_endian
                                                          : utf32::form::big_endian>;
constexpr const encoding_desc *internal_desc = little_endian_machine ? &utf32le_desc
                                                                        : &utf32be_desc;

// The codec of each descriptor the registry names; a descriptor without an
// entry here fails to compile where the generated table uses it.
template <const encoding_desc *D>
struct codec_of;
template <>
struct codec_of<&ucs2be_desc> {
  using type = ucs2::codec;
};
template <>
struct codec_of<&iso2022kr_unicode_desc> {
  using type = iso2022kr::unicode_codec;
};
template <>
struct codec_of<&euckr_unicode_desc> {
  using type = euckr::unicode_codec;
};
template <>
struct codec_of<&cp949_unicode_desc> {
  using type = cp949::unicode_codec;
};
template <>
struct codec_of<&utf8_desc> {
  using type = utf8::codec;
};
template <>
struct codec_of<&utf16_desc> {
  using type = utf16::codec<utf16::form::detected>;
};
template <>
struct codec_of<&utf16be_desc> {
  using type = utf16::codec<utf16::form::big_endian>;
};
template <>
struct codec_of<&utf16le_desc> {
  using type = utf16::codec<utf16::form::little_endian>;
};
template <>
struct codec_of<&utf32_desc> {
  using type = utf32::codec<utf32::form::detected>;
};
template <>
struct codec_of<&utf32be_desc> {
  using type = utf32::codec<utf32::form::big_endian>;
};
template <>
struct codec_of<&utf32le_desc> {
  using type = utf32::codec<utf32::form::little_endian>;
};

// The engine's flags of each policy name.
enum class policy : uint8_t { strict, question_mark, hex, translit };
constexpr uint32_t flags_of(policy p) {
  switch (p) {
    case policy::strict:
      return GENERIC_NON_ID_FAIL;
    case policy::question_mark:
      return GENERIC_ILLEGAL_TO_CHARS;
    case policy::hex:
      return GENERIC_ILLEGAL_TO_HEX | GENERIC_NON_ID_TO_HEX;
    case policy::translit:
      return GENERIC_ILLEGAL_TO_CHARS | GENERIC_NON_ID_TRANSLIT;
  }
  return GENERIC_NON_ID_FAIL;
}

// One call's state record and what iconv(3) needs to know of the call
// beyond the engine's result: substitutions by character, and whether
// //IGNORE skipped anything (glibc then reports EILSEQ after the call).
struct call_state {
  generic_iconv_state st;
  size_t substituted;
  bool skipped;
  alignas(8) unsigned char from_block[16];
  alignas(8) unsigned char to_block[16];
};
static_assert(std::is_standard_layout_v<call_state>);

// Zeroes the record with 16-byte stores: a string store, as the compiler
// writes a memset of this size, takes an instruction a word.
inline void clear(call_state &cs) {
#if defined(__SSE2__)
  static_assert(sizeof cs % 16 == 0);
  auto *p = reinterpret_cast<unsigned char *>(&cs);
#pragma GCC unroll 32
  for (size_t i = 0; i < sizeof cs; i += 16)
    _mm_storeu_si128(reinterpret_cast<__m128i *>(p + i), _mm_setzero_si128());
#else
  std::memset(&cs, 0, sizeof cs);
#endif
}

template <class Base>
struct counted : Base {
  static void note_substitution(generic_iconv_state *st, bool illegal) {
    auto *cs = reinterpret_cast<call_state *>(st);
    ++cs->substituted;
    if (st->flags & (illegal ? GENERIC_ILLEGAL_DROP : GENERIC_NON_ID_DROP)) cs->skipped = true;
  }
};

// What a descriptor's mbstate holds, two words of 32 bits:
//   __count          the source's state word (bits 0-19), XOR its initial
//                    value, so that glibc's zeroed state is the initial one;
//                    bits 20-21 the number of conjoining jamo that wait for
//                    the rest of their syllable, 22-29 the first one;
//                    bits 30-31 (ISO-2022-KR read for hex text) the
//                    designator and the shift byte read before a character;
//   __value.__wch    the target's state word likewise; bits 20-27 the
//                    second jamo.
// Every codec's state word uses bits 0-19 only (checked at each pack).
constexpr uint32_t state_bits = 0xFFFFF;
constexpr uint32_t jamo_base = 0x1100;

inline uint32_t word_of(const unsigned char *block) {
  uint32_t w;
  std::memcpy(&w, block, sizeof w);
  return w;
}
inline void set_word(unsigned char *block, uint32_t w) {
  std::memcpy(block, &w, sizeof w);
}

// The flags of a step's policy with glibc's //IGNORE and //TRANSLIT.
inline uint32_t call_flags(uint32_t policy_flags, int gconv_flags) {
  uint32_t f = policy_flags;
  if (gconv_flags & __GCONV_TRANSLIT) {
    f = (f & ~GENERIC_NON_ID_FAIL) | GENERIC_NON_ID_TRANSLIT;
    // A character the library has nothing for fails as the policy says.
    if (policy_flags & GENERIC_NON_ID_FAIL) f |= GENERIC_NON_ID_FAIL;
  }
  if (gconv_flags & __GCONV_IGNORE_ERRORS) {
    f = (f & ~(GENERIC_ILLEGAL_TO_CHARS | GENERIC_ILLEGAL_TO_HEX)) | GENERIC_ILLEGAL_DROP;
    if (!(gconv_flags & __GCONV_TRANSLIT)) f = (f & ~GENERIC_NON_ID_TO_HEX) | GENERIC_NON_ID_DROP;
  }
  return f;
}

// The transliteration library, looked for once per process when a step
// first runs with //TRANSLIT, and kept (the module stays loaded).
struct translit_found {
  void *lib;
  generic_transliterate_fn fn;
};
inline translit_found find_translit() {
  generic_iconv_state probe{};
  probe.translit_lib = pending_translit();
  load_pending_translit(&probe);
  return {probe.translit_lib, probe.transliterate_fn};
}
inline const translit_found &translit() {
  static const translit_found found = find_translit();
  return found;
}

struct step_info;

// How glibc's outcome of a call is told.
inline int status_of(size_t result, int err, const call_state &cs) {
  if (result != static_cast<size_t>(-1)) return cs.skipped ? __GCONV_ILLEGAL_INPUT : __GCONV_EMPTY_INPUT;
  switch (err) {
    case E2BIG:
      return __GCONV_FULL_OUTPUT;
    case EILSEQ:
      return __GCONV_ILLEGAL_INPUT;
    case EINVAL:
      return __GCONV_INCOMPLETE_INPUT;
    default:
      return __GCONV_INTERNAL_ERROR;
  }
}

// A step between the codecs From and To; Codecs<V> is the engine's view of
// them with kernel V (the same for every V when the pair has no run loop).
template <class From, class To, template <kernel_variant> class Codecs, bool Kernels>
struct step_ops {
  static void unpack(call_state &cs, const __mbstate_t &mb, uint32_t flags, uint32_t &from_init,
                     uint32_t &to_init) {
    clear(cs);
    generic_iconv_state &st = cs.st;
    st.flags = flags;
    st.from_enc_udata = cs.from_block;
    st.to_enc_udata = cs.to_block;
    if constexpr (From::has_init) From::init(&st.from_enc_udata);
    if constexpr (To::has_init) To::init(&st.to_enc_udata);
    from_init = word_of(cs.from_block);
    to_init = word_of(cs.to_block);
    const auto a = static_cast<uint32_t>(mb.__count);
    const uint32_t b = mb.__value.__wch;
    set_word(cs.from_block, from_init ^ (a & state_bits));
    set_word(cs.to_block, to_init ^ (b & state_bits));
    const uint32_t jamo = (a >> 20) & 3;
    if (jamo >= 1) st.compose_buf[0] = jamo_base + ((a >> 22) & 0xFF);
    if (jamo >= 2) st.compose_buf[1] = jamo_base + ((b >> 20) & 0xFF);
    st.compose_len = jamo;
    // A hex text of a run shows all its bytes, those of earlier calls too:
    // they are the jamo's own, in the source's form.
    if (jamo != 0 && (flags & GENERIC_TO_HEX_MASK)) rebuild_run_bytes(cs);
    // So does the hex text of ISO-2022-KR input: the designator and the
    // shift byte an earlier call read before it.
    if constexpr (is_iso2022kr_source)
      if (flags & GENERIC_TO_HEX_MASK) rebuild_raw_prefix(cs, a >> 30);
    if (flags & GENERIC_NON_ID_TRANSLIT) {
      st.translit_lib = translit().lib;
      st.transliterate_fn = translit().fn;
    }
  }

  static constexpr bool is_iso2022kr_source = std::is_same_v<From, iso2022kr::codec> ||
                                              std::is_same_v<From, iso2022kr::unicode_codec>;

  // Bit 0: the raw-byte record begins with the designator; bit 1: it holds
  // the shift byte in effect.
  static void rebuild_raw_prefix(call_state &cs, uint32_t bits) {
    generic_iconv_state &st = cs.st;
    size_t n = 0;
    if (bits & 1) {
      std::memcpy(st.illegal_bytes, iso2022kr::designator, sizeof iso2022kr::designator);
      n = sizeof iso2022kr::designator;
    }
    if (bits & 2)
      st.illegal_bytes[n++] =
          static_cast<const iso2022kr::iso2022kr_udata *>(st.from_enc_udata)->curr_states._shift
              ? iso2022kr::SO
              : iso2022kr::SI;
    st.illegal_bytes_len = n;
  }
  static uint32_t raw_prefix_bits(const call_state &cs) {
    const generic_iconv_state &st = cs.st;
    const unsigned char *rec = st.illegal_bytes;
    const size_t len = st.illegal_bytes_len;
    if (len == 0 || st.compose_len != 0) return 0;
    uint32_t bits = 0;
    if (len >= sizeof iso2022kr::designator &&
        std::memcmp(rec, iso2022kr::designator, sizeof iso2022kr::designator) == 0)
      bits |= 1;
    if (std::memchr(rec, iso2022kr::SO, len) != nullptr ||
        std::memchr(rec, iso2022kr::SI, len) != nullptr)
      bits |= 2;
    return bits;
  }

  static void rebuild_run_bytes(call_state &cs) {
    generic_iconv_state &st = cs.st;
    size_t n = 0;
    for (size_t k = 0; k < st.compose_len; ++k) {
      const uint32_t u = st.compose_buf[k];
      if constexpr (std::is_same_v<From, utf8::codec>) {
        st.illegal_bytes[n++] = static_cast<unsigned char>(0xE0 | (u >> 12));
        st.illegal_bytes[n++] = static_cast<unsigned char>(0x80 | ((u >> 6) & 0x3F));
        st.illegal_bytes[n++] = static_cast<unsigned char>(0x80 | (u & 0x3F));
      } else {
        bool little = std::is_same_v<From, utf16::codec<utf16::form::little_endian>>;
        if constexpr (std::is_same_v<From, utf16::codec<utf16::form::detected>>)
          little = static_cast<const utf16::utf16_udata *>(st.from_enc_udata)
                       ->curr_states._little_endian != 0;
        st.illegal_bytes[n++] = static_cast<unsigned char>(little ? u : u >> 8);
        st.illegal_bytes[n++] = static_cast<unsigned char>(little ? u >> 8 : u);
      }
    }
    st.illegal_bytes_len = n;
  }

  // The characters of [p, end) that a conversion from `cs` substitutes:
  // illegal sequences, and characters the target lacks (a run of
  // conjoining jamo as the syllable it spells).
  static size_t characters_substituted(call_state &cs, const unsigned char *p,
                                       const unsigned char *end) {
    generic_iconv_state &st = cs.st;
    size_t count = 0;
    auto next = [&](uint32_t &u) -> int {  // 1: a character u, 0: none, -1: illegal
      st._errno = 0;
      uint32_t inc = GENERIC_NO_CHAR;
      const int32_t n = From::read(&st, p, static_cast<size_t>(end - p), &inc);
      if (st._errno != 0) {
        if (st._errno != EILSEQ || n <= 0) {
          p = end;
          return 0;
        }
        p += n;
        return -1;
      }
      p += n > 0 ? n : 1;
      if (inc == GENERIC_NO_CHAR || inc == 0) return 0;
      uint32_t ucs4[engine::max_ucs4_values] = {};
      size_t len = 0;
      if (From::inc_to_ucs4(ucs4, &len, inc) <= 0) return -1;
      u = ucs4[0];
      return 1;
    };
    auto lacks = [](uint32_t u) {
      uint32_t code = 0;
      return To::ucs4_to_inc(&code, &u, sizeof u) <= 0;
    };
    while (p < end) {
      uint32_t u = 0;
      const int k = next(u);
      if (k < 0) ++count;
      if (k <= 0) continue;
      if (engine::hangul::is_leading(u) && lacks(u)) {
        // As the engine joins them: a vowel, then maybe a trailing consonant.
        uint32_t v = 0, t = 0;
        const unsigned char *at = p;
        call_state saved;
        std::memcpy(&saved, &cs, sizeof cs);
        if (p < end && next(v) == 1 && engine::hangul::is_vowel(v)) {
          const unsigned char *after_v = p;
          if (!(p < end && next(t) == 1 && engine::hangul::is_trailing(t))) {
            p = after_v;
            t = 0;
          }
          count += lacks(engine::hangul::syllable_of(u, v, t)) ? 1 : 0;
          continue;
        }
        p = at;
        std::memcpy(cs.from_block, saved.from_block, sizeof cs.from_block);
        ++count;
        continue;
      }
      if (lacks(u)) ++count;
    }
    return count;
  }

  // False when the state does not fit the mbstate (no codec does that).
  static bool pack(const call_state &cs, __mbstate_t &mb, uint32_t from_init, uint32_t to_init) {
    const generic_iconv_state &st = cs.st;
    const uint32_t fw = word_of(cs.from_block) ^ from_init;
    const uint32_t tw = word_of(cs.to_block) ^ to_init;
    if ((fw | tw) & ~state_bits) return false;
    uint32_t a = fw;
    uint32_t b = tw;
    if (st.compose_len > 2) return false;
    for (size_t k = 0; k < st.compose_len; ++k) {
      const uint32_t off = st.compose_buf[k] - jamo_base;
      if (off > 0xFF) return false;
      if (k == 0) a |= off << 22;
      if (k == 1) b |= off << 20;
    }
    a |= static_cast<uint32_t>(st.compose_len) << 20;
    if constexpr (is_iso2022kr_source)
      if (st.flags & GENERIC_TO_HEX_MASK) a |= raw_prefix_bits(cs) << 30;
    mb.__count = static_cast<int>(a);
    mb.__value.__wch = b;
    return true;
  }

  template <kernel_variant V>
  static size_t engine_call(generic_iconv_state *st, const char **in, size_t *in_left, char **out,
                            size_t *out_left) {
    return engine::conversion<counted<Codecs<V>>>::call(st, in, in_left, out, out_left);
  }

  static size_t dispatch(generic_iconv_state *st, const char **in, size_t *in_left, char **out,
                         size_t *out_left) {
    if constexpr (Kernels) {
      switch (engine::best_kernel()) {
        case kernel_variant::avx512:
          return engine_call<kernel_variant::avx512>(st, in, in_left, out, out_left);
        case kernel_variant::avx2:
          return engine_call<kernel_variant::avx2>(st, in, in_left, out, out_left);
        case kernel_variant::sse2:
          return engine_call<kernel_variant::sse2>(st, in, in_left, out, out_left);
        case kernel_variant::generic:
          break;
      }
    }
    return engine_call<kernel_variant::generic>(st, in, in_left, out, out_left);
  }

  // Converts [*in, in_end) into [*out, out_end) from and into the state.
  static int convert(const step_info &info, __mbstate_t *mb, int gconv_flags,
                     const unsigned char **in, const unsigned char *in_end, unsigned char **out,
                     unsigned char *out_end, size_t *substituted);
  // Writes what waits and the return to the initial shift state.
  static int flush(const step_info &info, __mbstate_t *mb, unsigned char **out,
                   unsigned char *out_end);
};

// One step of the module file: its two names as the configuration file
// has them, its operations and policy, and glibc's buffer hints.
struct step_info {
  const char *from;
  const char *to;
  int (*convert)(const step_info &, __mbstate_t *, int, const unsigned char **,
                 const unsigned char *, unsigned char **, unsigned char *, size_t *);
  int (*flush)(const step_info &, __mbstate_t *, unsigned char **, unsigned char *);
  const encoding_desc *from_desc;
  const encoding_desc *to_desc;
  uint32_t flags;
  int min_from, max_from, min_to, max_to;
};

template <class From, class To, template <kernel_variant> class Codecs, bool Kernels>
int step_ops<From, To, Codecs, Kernels>::convert(const step_info &info, __mbstate_t *mb,
                                                 int gconv_flags, const unsigned char **in,
                                                 const unsigned char *in_end, unsigned char **out,
                                                 unsigned char *out_end, size_t *substituted) {
  if (*in == in_end) return __GCONV_EMPTY_INPUT;
  call_state cs;
  uint32_t from_init, to_init;
  const uint32_t flags = call_flags(info.flags, gconv_flags);
  unpack(cs, *mb, flags, from_init, to_init);
  cs.st.from_enc = info.from_desc;
  cs.st.to_enc = info.to_desc;
  const int saved_errno = errno;
  const char *ip = reinterpret_cast<const char *>(*in);
  size_t in_left = static_cast<size_t>(in_end - *in);
  char *op = reinterpret_cast<char *>(*out);
  size_t out_left = static_cast<size_t>(out_end - *out);
  const __mbstate_t before = *mb;
  const size_t r = dispatch(&cs.st, &ip, &in_left, &op, &out_left);
  const int err = errno;
  errno = saved_errno;
  if (!pack(cs, *mb, from_init, to_init)) return __GCONV_INTERNAL_ERROR;
  // The run loops count what they substitute in bytes only: a call in
  // which anything was substituted is counted again by character, from
  // the state it began in.
  if constexpr (Kernels) {
    if (r != static_cast<size_t>(-1) && cs.st.non_id_count != 0) {
      call_state start;
      unpack(start, before, flags, from_init, to_init);
      start.st.from_enc = info.from_desc;
      start.st.to_enc = info.to_desc;
      cs.substituted = characters_substituted(start, *in, reinterpret_cast<const unsigned char *>(ip));
    }
  }
  *in = reinterpret_cast<const unsigned char *>(ip);
  *out = reinterpret_cast<unsigned char *>(op);
  *substituted += cs.substituted;
  return status_of(r, err, cs);
}

template <class From, class To, template <kernel_variant> class Codecs, bool Kernels>
int step_ops<From, To, Codecs, Kernels>::flush(const step_info &info, __mbstate_t *mb,
                                               unsigned char **out, unsigned char *out_end) {
  call_state cs;
  uint32_t from_init, to_init;
  unpack(cs, *mb, info.flags, from_init, to_init);
  cs.st.from_enc = info.from_desc;
  cs.st.to_enc = info.to_desc;
  const int saved_errno = errno;
  char *op = reinterpret_cast<char *>(*out);
  size_t out_left = static_cast<size_t>(out_end - *out);
  const size_t r = engine::conversion<counted<Codecs<kernel_variant::generic>>>::reset(
      &cs.st, &op, &out_left);
  errno = saved_errno;
  if (!pack(cs, *mb, from_init, to_init)) return __GCONV_INTERNAL_ERROR;
  *out = reinterpret_cast<unsigned char *>(op);
  return r == static_cast<size_t>(-1) ? __GCONV_FULL_OUTPUT : __GCONV_OK;
}

// The engine's view of a pair without a run loop.
template <class From, class To>
struct plain {
  template <kernel_variant>
  using codecs = engine::direct_codecs<From, To>;
};

// The engine's view of a pair with one (modules/direct_pairs.hpp).
template <const encoding_desc *F, const encoding_desc *T>
struct with_run {
  template <kernel_variant V>
  using codecs = typename engine::direct_pair<F, T>::template codecs<V, engine::stage_sizes>;
};

template <const encoding_desc *F, const encoding_desc *T>
struct pair_ops {
  using from = typename codec_of<F>::type;
  using to = typename codec_of<T>::type;
  static constexpr bool kernels = engine::compiled_directly<F, T>;
  using view = std::conditional_t<kernels, with_run<F, T>, plain<from, to>>;
  template <kernel_variant V>
  using codecs = typename view::template codecs<V>;
  using ops = step_ops<from, to, codecs, kernels>;
};

// The INTERNAL side of a pivot step: ISO-2022-KR's with the run loops of
// the direct pairs (internal_runs.hpp), the others' through cycles.
template <kernel_variant V>
using internal_into_iso2022kr = engine::direct_codecs_with_run<
    internal_codec, iso2022kr::unicode_codec,
    engine::to_iso2022kr::run_of<internal_source>::template with, V, engine::stage_sizes>;
template <kernel_variant V>
using iso2022kr_into_internal = engine::direct_codecs_with_run<
    iso2022kr::unicode_codec, internal_codec,
    engine::from_iso2022kr::run_of<internal_target>::template with, V, engine::stage_sizes>;

template <const encoding_desc *D>
struct from_internal_ops {
  using to = typename codec_of<D>::type;
  template <kernel_variant V>
  using codecs = engine::direct_codecs<internal_codec, to>;
  using ops = step_ops<internal_codec, to, codecs, false>;
};
template <>
struct from_internal_ops<&iso2022kr_unicode_desc> {
  using ops = step_ops<internal_codec, iso2022kr::unicode_codec, internal_into_iso2022kr, true>;
};
template <const encoding_desc *D>
struct to_internal_ops {
  using from = typename codec_of<D>::type;
  template <kernel_variant V>
  using codecs = engine::direct_codecs<from, internal_codec>;
  using ops = step_ops<from, internal_codec, codecs, false>;
};
template <>
struct to_internal_ops<&iso2022kr_unicode_desc> {
  using ops = step_ops<iso2022kr::unicode_codec, internal_codec, iso2022kr_into_internal, true>;
};

// glibc's UTF-32//: a byte-order mark (U+FEFF in the machine's order)
// before the first character since the open, a reset or a flush, then the
// characters in the machine's order, INTERNAL's form. The mark goes out as
// soon as a character comes, alone when the room holds no more; bit 31 of
// the target's word says it is out (a flush's pack clears it, as glibc's
// successful flush lets the next character have a mark again).
constexpr uint32_t mark_out = 0x80000000u;
template <class Ops>
struct with_mark {
  static constexpr size_t mark = 4;
  static void put_mark(unsigned char *o) {
    const uint32_t bom = 0xFEFF;
    std::memcpy(o, &bom, mark);
  }
  static int convert(const step_info &info, __mbstate_t *mb, int gconv_flags,
                     const unsigned char **in, const unsigned char *in_end, unsigned char **out,
                     unsigned char *out_end, size_t *substituted) {
    if (*in == in_end) return __GCONV_EMPTY_INPUT;
    if (mb->__value.__wch & mark_out) {
      mb->__value.__wch &= ~mark_out;
      const int status = Ops::convert(info, mb, gconv_flags, in, in_end, out, out_end, substituted);
      mb->__value.__wch |= mark_out;
      return status;
    }
    const auto room = static_cast<size_t>(out_end - *out);
    if (room >= 2 * mark) {
      unsigned char *o = *out + mark;
      const int status = Ops::convert(info, mb, gconv_flags, in, in_end, &o, out_end, substituted);
      if (o != *out + mark || status == __GCONV_FULL_OUTPUT) {
        put_mark(*out);
        mb->__value.__wch |= mark_out;
        *out = o;
      }
      return status;
    }
    // No room for the mark and a character: whether a character comes is
    // found on a copy of the state, into a buffer of this call's own.
    __mbstate_t copy = *mb;
    const unsigned char *ip = *in;
    unsigned char buf[256];
    unsigned char *o = buf;
    size_t n = 0;
    const int status = Ops::convert(info, &copy, gconv_flags, &ip, in_end, &o, buf + sizeof buf, &n);
    if (o == buf && status != __GCONV_FULL_OUTPUT) {
      // Nothing comes (shift bytes, a failure first): that call as it was.
      *mb = copy;
      *in = ip;
      *substituted += n;
      return status;
    }
    if (room >= mark) {
      put_mark(*out);
      *out += mark;
      mb->__value.__wch |= mark_out;
    }
    return __GCONV_FULL_OUTPUT;
  }
  static int flush(const step_info &info, __mbstate_t *mb, unsigned char **out,
                   unsigned char *out_end) {
    return Ops::flush(info, mb, out, out_end);
  }
};

#define ICV_STEP(FROM, TO, FD, TD, POLICY, MINF, MAXF, MINT, MAXT, ...)                          \
  step_info {                                                                                    \
    FROM, TO, &__VA_ARGS__::convert, &__VA_ARGS__::flush, FD, TD, flags_of(policy::POLICY), MINF, \
        MAXF, MINT, MAXT                                                                         \
  }

// Steps between INTERNAL and the encoding NAME (descriptor DESC, UNIT bytes
// a unit, MAX bytes the most one character takes), with the policies that
// need no bytes of the user's (hex text needs them).
#define ICV_GCONV_ENCODING(NAME, DESC, UNIT, MAX)                                               \
  ICV_STEP("INTERNAL", NAME "-ICV//", internal_desc, &DESC, strict, 4, 4, UNIT, MAX,            \
           from_internal_ops<&DESC>::ops),                                                      \
      ICV_STEP("INTERNAL", NAME "-ICV-QM//", internal_desc, &DESC, question_mark, 4, 4, UNIT,   \
               MAX, from_internal_ops<&DESC>::ops),                                             \
      ICV_STEP(NAME "-ICV//", "INTERNAL", &DESC, internal_desc, strict, UNIT, MAX, 4, 4,        \
               to_internal_ops<&DESC>::ops),                                                    \
      ICV_STEP(NAME "-ICV-QM//", "INTERNAL", &DESC, internal_desc, question_mark, UNIT, MAX, 4, \
               4, to_internal_ops<&DESC>::ops),                                                 \
      ICV_STEP("INTERNAL", NAME "-ICV-TRANSLIT//", internal_desc, &DESC, translit, 4, 4, UNIT,  \
               MAX, from_internal_ops<&DESC>::ops),                                             \
      ICV_STEP(NAME "-ICV-TRANSLIT//", "INTERNAL", &DESC, internal_desc, translit, UNIT, MAX, 4, \
               4, to_internal_ops<&DESC>::ops),

// Direct steps from the glibc encoding GLIBC (descriptor DESC) into
// ISO-2022-KR, and back. glibc tells only steps from INTERNAL (and those
// after them) of //TRANSLIT, so the strict name takes the pivot into
// ISO-2022-KR, where //TRANSLIT reaches it; the direct steps into it are
// those of the policies that decide without the suffix (-QM, -HEX,
// -TRANSLIT). Out of ISO-2022-KR every target has every character, and the
// strict name is direct too.
#define ICV_ISO2022KR "ISO-2022-KR-ICV"
#define ICV_GCONV_DIRECT_INTO(GLIBC, DESC, UNIT, MAX)                                          \
  ICV_STEP(GLIBC, ICV_ISO2022KR "-TRANSLIT//", &DESC, &iso2022kr_unicode_desc, translit, UNIT, \
           MAX, 1, 13, pair_ops<&DESC, &iso2022kr_unicode_desc>::ops),                         \
      ICV_STEP(GLIBC, ICV_ISO2022KR "-QM//", &DESC, &iso2022kr_unicode_desc, question_mark, \
               UNIT, MAX, 1, 13, pair_ops<&DESC, &iso2022kr_unicode_desc>::ops),           \
      ICV_STEP(GLIBC, ICV_ISO2022KR "-HEX//", &DESC, &iso2022kr_unicode_desc, hex, UNIT,    \
               MAX, 1, 13, pair_ops<&DESC, &iso2022kr_unicode_desc>::ops),
#define ICV_GCONV_DIRECT_OUT(GLIBC, DESC, UNIT, MAX)                                         \
  ICV_STEP(ICV_ISO2022KR "//", GLIBC, &iso2022kr_unicode_desc, &DESC, strict, 1, 13, UNIT,    \
           MAX, pair_ops<&iso2022kr_unicode_desc, &DESC>::ops),                              \
      ICV_STEP(ICV_ISO2022KR "-QM//", GLIBC, &iso2022kr_unicode_desc, &DESC, question_mark,   \
               1, 13, UNIT, MAX, pair_ops<&iso2022kr_unicode_desc, &DESC>::ops),             \
      ICV_STEP(ICV_ISO2022KR "-HEX//", GLIBC, &iso2022kr_unicode_desc, &DESC, hex, 1, 13,     \
               UNIT, MAX, pair_ops<&iso2022kr_unicode_desc, &DESC>::ops),

// Out of ISO-2022-KR into glibc's UTF-32// (a mark, the machine's order).
#define ICV_GCONV_DIRECT_OUT_MARKED(GLIBC)                                                     \
  ICV_STEP(ICV_ISO2022KR "//", GLIBC, &iso2022kr_unicode_desc, internal_desc, strict, 1, 13, 4, \
           4, with_mark<pair_ops<&iso2022kr_unicode_desc, internal_desc>::ops>),                \
      ICV_STEP(ICV_ISO2022KR "-QM//", GLIBC, &iso2022kr_unicode_desc, internal_desc,            \
               question_mark, 1, 13, 4, 4,                                                     \
               with_mark<pair_ops<&iso2022kr_unicode_desc, internal_desc>::ops>),               \
      ICV_STEP(ICV_ISO2022KR "-HEX//", GLIBC, &iso2022kr_unicode_desc, internal_desc, hex, 1,   \
               13, 4, 4, with_mark<pair_ops<&iso2022kr_unicode_desc, internal_desc>::ops>),

constexpr step_info steps[] = {
#include "gconv_steps.inc"
};

// glibc calls gconv_init at every open that finds no descriptor of the
// step open: the step is found by a hash of its two names (their bytes
// with bit 5 set, so that case does not count, taken 8 at a time), then
// the names compared.
constexpr uint64_t fold = 0x2020202020202020u;
constexpr uint64_t mix(uint64_t h, uint64_t w) {
  h = (h ^ w) * 0x9E3779B97F4A7C15u;
  return h ^ (h >> 29);
}
// The n < 8 bytes of p from i to the end (len bytes in all) as a
// little-endian word, folded.
constexpr uint64_t tail_at(const char *p, size_t len, size_t i) {
  const size_t n = len - i;
  if (n == 0) return 0;
  if (!std::is_constant_evaluated() && len >= 8) {
    // The last 8 bytes of the name, those before i shifted out.
    uint64_t w;
    std::memcpy(&w, p + len - 8, 8);
    const unsigned drop = static_cast<unsigned>(8 * (8 - n));
    return (w | fold) >> drop;
  }
  uint64_t w = 0;
  for (size_t k = 0; k < n; ++k)
    w |= static_cast<uint64_t>(static_cast<unsigned char>(p[i + k]) | 0x20) << (8 * k);
  return w;
}
constexpr uint64_t word_at(const char *p) {
  if (!std::is_constant_evaluated()) {
    uint64_t w;
    std::memcpy(&w, p, 8);
    return w | fold;
  }
  uint64_t w = 0;
  for (size_t k = 0; k < 8; ++k)
    w |= static_cast<uint64_t>(static_cast<unsigned char>(p[k]) | 0x20) << (8 * k);
  return w;
}
static_assert(std::endian::native == std::endian::little, "word_at reads little-endian words");
constexpr uint64_t one_name_hash(const char *name, uint64_t h) {
  const size_t len = std::char_traits<char>::length(name);
  size_t i = 0;
  for (; i + 8 <= len; i += 8) h = mix(h, word_at(name + i));
  return mix(h, tail_at(name, len, i) ^ (static_cast<uint64_t>(len) << 56));
}
constexpr uint32_t name_hash(const char *from, const char *to) {
  return static_cast<uint32_t>(one_name_hash(to, one_name_hash(from, 0)));
}

// An open-addressed table of the steps by that hash, built at compile
// time: slot -> index + 1 (0: empty), at most half full, linear probing;
// beside each slot the hash's high half, so that a slot of another step
// is passed over without comparing names.
constexpr size_t step_count = std::size(steps);
constexpr size_t table_size = std::bit_ceil(2 * step_count);
static_assert(step_count < 0xFFFF);
struct step_table {
  uint16_t slot[table_size];
  uint16_t tag[table_size];
  constexpr step_table() : slot{}, tag{} {
    for (size_t i = 0; i < step_count; ++i) {
      const uint32_t h = name_hash(steps[i].from, steps[i].to);
      size_t k = h & (table_size - 1);
      while (slot[k] != 0) k = (k + 1) & (table_size - 1);
      slot[k] = static_cast<uint16_t>(i + 1);
      tag[k] = static_cast<uint16_t>(h >> 16);
    }
  }
};
constexpr step_table table;

// glibc names a step as the configuration spells it, upper case: the
// exact comparison decides almost always, the one without case else.
inline bool same_name(const char *given, const char *ours) {
  return std::strcmp(given, ours) == 0 || strcasecmp(given, ours) == 0;
}

const step_info *find_step(const __gconv_step *step) {
  if (step->__from_name == nullptr || step->__to_name == nullptr) return nullptr;
  // A step that glibc keeps for the opens of the same pair (found through
  // GCONV_PATH's configuration, not the cache) comes back to gconv_init at
  // each open with the __data this function gave it; glibc sets __data to
  // null before a step's first init.
  const auto d = reinterpret_cast<uintptr_t>(step->__data);
  const auto first = reinterpret_cast<uintptr_t>(&steps[0]);
  if (d - first < sizeof steps && (d - first) % sizeof(step_info) == 0) {
    const step_info &s = steps[(d - first) / sizeof(step_info)];
    if (std::strcmp(step->__from_name, s.from) == 0 && std::strcmp(step->__to_name, s.to) == 0)
      return &s;
  }
  const uint32_t h = name_hash(step->__from_name, step->__to_name);
  for (size_t k = h & (table_size - 1);; k = (k + 1) & (table_size - 1)) {
    const uint16_t i = table.slot[k];
    if (i == 0) return nullptr;
    if (table.tag[k] != static_cast<uint16_t>(h >> 16)) continue;
    const step_info &s = steps[i - 1];
    if (same_name(step->__from_name, s.from) && same_name(step->__to_name, s.to)) return &s;
  }
}

}  // namespace icv::gconv

extern "C" {

ICV_EXPORT int gconv(__gconv_step *step, __gconv_step_data *data, const unsigned char **inptrp,
                     const unsigned char *inend, unsigned char **outbufstart, size_t *irreversible,
                     int do_flush, int consume_incomplete);

ICV_EXPORT int gconv_init(__gconv_step *step) {
  using namespace icv::gconv;
  // A mangling this code does not undo would call garbage for the next step.
  if (!icv::gconv_abi::demangling_holds(step, &gconv)) return __GCONV_NOCONV;
  const step_info *s = find_step(step);
  if (s == nullptr) return __GCONV_NOCONV;
  step->__data = const_cast<step_info *>(s);
  step->__min_needed_from = s->min_from;
  step->__max_needed_from = s->max_from;
  step->__min_needed_to = s->min_to;
  step->__max_needed_to = s->max_to;
  step->__stateful = 1;
  step->__btowc_fct = nullptr;
  return __GCONV_OK;
}

ICV_EXPORT void gconv_end(__gconv_step *) {}

// One call of a step, in glibc's protocol: convert into the step's buffer
// (or the caller's, for the last step), hand the output to the next step,
// and when that one does not take all of it, convert again from the same
// input and state into exactly the room it took, so that this step's
// input pointer stands where the next step stopped.
ICV_EXPORT int gconv(__gconv_step *step, __gconv_step_data *data, const unsigned char **inptrp,
                     const unsigned char *inend, unsigned char **outbufstart, size_t *irreversible,
                     int do_flush, int consume_incomplete) {
  using namespace icv::gconv;
  const auto &info = *static_cast<const step_info *>(step->__data);
  const bool last = (data->__flags & __GCONV_IS_LAST) != 0;
  __gconv_step *next_step = step + 1;
  __gconv_step_data *next_data = data + 1;
  const __gconv_fct next_fct = last ? nullptr : icv::gconv_abi::function_of(next_step);

  if (do_flush) {
    int status = __GCONV_OK;
    if (do_flush == 1) {
      unsigned char *outbuf = data->__outbuf;
      unsigned char *const outstart = outbuf;
      const __mbstate_t saved = *data->__statep;
      status = info.flush(info, data->__statep, &outbuf, data->__outbufend);
      // What a flush that ran out of room wrote (the waiting characters,
      // without the closing SI) stays written: the retry writes the rest.
      if (last) data->__outbuf = outbuf;
      if (status == __GCONV_OK) {
        if (!last) {
          if (outbuf > outstart) {
            const unsigned char *outerr = outstart;
            const int result = next_fct(next_step, next_data, &outerr, outbuf, nullptr,
                                        irreversible, 0, consume_incomplete);
            if (result != __GCONV_EMPTY_INPUT) {
              if (outerr != outbuf) *data->__statep = saved;
              status = result;
            }
          }
          if (status == __GCONV_OK)
            status = next_fct(next_step, next_data, nullptr, nullptr, nullptr, irreversible, 1,
                              consume_incomplete);
        }
      }
    } else {
      std::memset(data->__statep, 0, sizeof *data->__statep);
      if (!last)
        status = next_fct(next_step, next_data, nullptr, nullptr, nullptr, irreversible,
                          do_flush, consume_incomplete);
    }
    return status;
  }

  unsigned char *outbuf = outbufstart != nullptr ? *outbufstart : data->__outbuf;
  unsigned char *const outend = data->__outbufend;
  int status;
  for (;;) {
    const unsigned char *const inptr = *inptrp;
    unsigned char *const outstart = outbuf;
    const __mbstate_t saved = *data->__statep;
    size_t substituted = 0;
    status = info.convert(info, data->__statep, data->__flags, inptrp, inend, &outbuf, outend,
                          &substituted);
    if (outbufstart != nullptr) {
      *outbufstart = outbuf;
      return status;
    }
    ++data->__invocation_counter;
    if (last) {
      data->__outbuf = outbuf;
      *irreversible += substituted;
      break;
    }
    if (outbuf > outstart) {
      const unsigned char *outerr = data->__outbuf;
      const int result = next_fct(next_step, next_data, &outerr, outbuf, nullptr, irreversible,
                                  0, consume_incomplete);
      if (result != __GCONV_EMPTY_INPUT) {
        if (outerr != outbuf) {
          // Again from the same input and state, into the room taken.
          *inptrp = inptr;
          *data->__statep = saved;
          outbuf = outstart;
          substituted = 0;
          info.convert(info, data->__statep, data->__flags, inptrp, inend, &outbuf,
                       const_cast<unsigned char *>(outerr), &substituted);
          if (outbuf != outerr) return __GCONV_INTERNAL_ERROR;
          if (outbuf == outstart) --data->__invocation_counter;
        }
        status = result;
      } else if (status == __GCONV_FULL_OUTPUT) {
        status = __GCONV_OK;
      }
    }
    *irreversible += substituted;
    if (status != __GCONV_OK) break;
    outbuf = data->__outbuf;
  }
  return status;
}

}  // extern "C"
