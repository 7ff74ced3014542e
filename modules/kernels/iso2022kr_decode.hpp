// SPDX-License-Identifier: MIT
// The ISO-2022-KR reader's kernels: ASCII in the ASCII state and KS X 1001
// pairs under SO read as UCS-2BE units, one character at a time
// (run_units) or 64 input bytes per window (run_windows), by each
// instruction set (kernel_variant.hpp). They stop before anything else,
// which the engine's cycle reads.
#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

#include "ISO2022-KR.hpp"
#include "kernel_variant.hpp"
#include "ksx1001_decode_index.hpp"
#include "simd_bytes.hpp"

namespace icv::engine::iso2022kr_decode {

// Where the run stands: the input position behind the last character it
// converted, the output position, and the reader's state there.
struct run_state {
  const unsigned char *in;
  unsigned char *out;
  uint32_t gstate;  // iso2022kr::G0 or G2
  uint32_t shift;   // the reader's _shift
};

// A shift byte as the reader takes it: SO selects the two-byte set from
// either state; SI returns to ASCII, and clears _shift only when SO was in
// effect (after a designator read under SO, _shift stays as it was).
inline void take_shift(unsigned char b, uint32_t &gstate, uint32_t &shift) {
  if (b == iso2022kr::SO) {
    gstate = iso2022kr::G2;
    shift = 1;
  } else {
    if (gstate == iso2022kr::G2) shift = 0;
    gstate = iso2022kr::G0;
  }
}

inline uint16_t load16(const unsigned char *p) {
  uint16_t v;
  std::memcpy(&v, p, 2);
  return v;
}

// The bytes that are no character of their own in the ASCII state, for
// the vector tests of simd_bytes.hpp.
inline constexpr auto ascii_state_stops = simd_bytes::ascii_stops::iso2022_controls;

// Whether a byte is a character of its own in the ASCII state: not ESC,
// SO or SI, not 0x80-0xFF, and not NUL in one-shot mode (which decides
// about NUL in a cycle).
inline bool plain_ascii(unsigned char b, bool nul_is_plain) {
  return simd_bytes::plain_byte<ascii_state_stops>(b, nul_is_plain);
}

// One character per step, each with the shift bytes before it, as the
// reader reads them: ASCII in the ASCII state, a KS X 1001 pair that has a
// character under SO. Stops before anything else (ESC, illegal bytes, a
// cut character, shift bytes that end the input, a character without
// room), which an ordinary cycle then reads.
inline void run_units(run_state &rs, const unsigned char *end, const unsigned char *o_end,
                      bool nul_is_plain) {
  const unsigned char *p = rs.in;
  unsigned char *o = rs.out;
  uint32_t gstate = rs.gstate;
  uint32_t shift = rs.shift;
  for (;;) {
    const unsigned char *q = p;
    uint32_t g = gstate;
    uint32_t s = shift;
    while (q != end && (*q == iso2022kr::SO || *q == iso2022kr::SI)) take_shift(*q++, g, s);
    if (q == end || o_end - o < 2) break;
    if (g == iso2022kr::G0) {
      if (!plain_ascii(*q, nul_is_plain)) break;
      o[0] = 0;
      o[1] = *q++;
    } else {
      if (end - q < 2) break;
      const uint16_t v = ksx1001::wire_pair_to_ucs2be.ucs2be[load16(q)];
      if (v == 0) break;
      std::memcpy(o, &v, 2);
      q += 2;
    }
    o += 2;
    p = q;
    gstate = g;
    shift = s;
  }
  rs = {p, o, gstate, shift};
}

// How far past the output's end the windows may write, when writing
// straight to a buffer of the caller's (run_windows with Direct).
inline constexpr size_t window_write_slack = 32;

// What the window kernels know of 64 input bytes, one bit per byte.
struct window_bits {
  uint64_t shift;  // SO or SI
  uint64_t so;     // SO
  uint64_t ascii;  // a character of its own in the ASCII state (plain_ascii)
  uint64_t pair;   // 0x21-0x7E, a byte of a two-byte character
};

// Four pairs at `in` decoded into 8 bytes at `w`; the result has bit 15 of
// lane k set when pair k has no character (and may have it set above such
// a lane).
[[gnu::always_inline]] inline uint64_t decode_four(const unsigned char *in, unsigned char *w) {
  const uint16_t *index = ksx1001::wire_pair_to_ucs2be.ucs2be;
  const uint64_t v0 = index[load16(in)];
  const uint64_t v1 = index[load16(in + 2)];
  const uint64_t v2 = index[load16(in + 4)];
  const uint64_t v3 = index[load16(in + 6)];
  uint64_t four;
  if constexpr (std::endian::native == std::endian::little) {
    four = v0 | (v1 << 16) | (v2 << 32) | (v3 << 48);
  } else {
    four = (v0 << 48) | (v1 << 32) | (v2 << 16) | v3;
  }
  std::memcpy(w, &four, 8);
  const uint64_t lanes = v0 | (v1 << 16) | (v2 << 32) | (v3 << 48);
  return (lanes - 0x0001000100010001) & ~lanes & 0x8000800080008000;
}

// The pairs [in, in + 2 * count) decoded into `w`, four at a time
// (reading and writing up to 6 bytes past them); nonzero when one of them
// has no character. The lookups do not decide where the next piece of
// output goes, so they overlap with the runs that follow.
[[gnu::always_inline]] inline uint64_t decode_pairs(const unsigned char *in, unsigned count,
                                                    unsigned char *w) {
  uint64_t missing = 0;
  unsigned k = 0;
  for (; count - k > 4; k += 4) missing |= decode_four(in + 2 * k, w + 2 * k);
  if (count != k)
    missing |= decode_four(in + 2 * k, w + 2 * k) & (~uint64_t{0} >> (64 - 16 * (count - k)));
  return missing;
}

#if ICV_HAVE_SSE2_KERNEL
// ASCII bytes [in, in + count) as UCS-2BE into `w`, 16 at a time (reading
// up to 15 bytes and writing up to 30 bytes past them).
[[gnu::always_inline]] inline void widen_ascii(const unsigned char *in, unsigned count,
                                               unsigned char *w) {
  for (unsigned k = 0;; k += 16) {
    simd_bytes::widen16_sse2(in + k, w + 2 * k);
    if (count - k <= 16) break;
  }
}

inline uint64_t bits_of(__m128i m0, __m128i m1, __m128i m2, __m128i m3) {
  return static_cast<uint64_t>(static_cast<uint16_t>(_mm_movemask_epi8(m0))) |
         (static_cast<uint64_t>(static_cast<uint16_t>(_mm_movemask_epi8(m1))) << 16) |
         (static_cast<uint64_t>(static_cast<uint16_t>(_mm_movemask_epi8(m2))) << 32) |
         (static_cast<uint64_t>(static_cast<uint16_t>(_mm_movemask_epi8(m3))) << 48);
}

// The characters of a plain window in order (`chars`: their offsets;
// `first`: those that begin a pair) as UCS-2BE at `o`, each with a
// branch-free select between the two kinds; false when a pair has no
// character.
[[gnu::always_inline]] inline bool emit_scalar(const unsigned char *q, uint64_t chars,
                                               uint64_t first, unsigned char *&o) {
  const uint16_t *index = ksx1001::wire_pair_to_ucs2be.ucs2be;
  uint16_t missing = 0;
  for (uint64_t e = chars; e != 0; e &= e - 1) {
    const unsigned i = static_cast<unsigned>(std::countr_zero(e));
    const uint16_t pair = index[load16(q + i)];
    const uint16_t single = ksx1001::native_of_bytes(0, q[i]);
    const uint16_t is_pair = static_cast<uint16_t>(0 - ((first >> i) & 1));
    missing |= is_pair & static_cast<uint16_t>(pair == 0);
    const uint16_t v = static_cast<uint16_t>((pair & is_pair) | (single & ~is_pair));
    std::memcpy(o, &v, 2);
    o += 2;
  }
  return missing == 0;
}

struct classify_sse2 {
  // Widens ASCII that needs no decision straight to `o`, 16 bytes at a
  // time while `room` allows; returns the bytes taken.
  static size_t ascii_stretch(const unsigned char *q, size_t left, unsigned char *o, size_t room,
                              bool nul_is_plain) {
    size_t k = 0;
    while (left - k >= 16 && room - 2 * k >= 32) {
      const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i *>(q + k));
      if (simd_bytes::any_stop_sse2<ascii_state_stops>(x, nul_is_plain)) break;
      widen_ascii(q + k, 16, o + 2 * k);
      k += 16;
    }
    return k;
  }
  static bool emit(const unsigned char *q, uint64_t chars, uint64_t first, unsigned char *&o) {
    return emit_scalar(q, chars, first, o);
  }
  static window_bits classify(const unsigned char *p, bool nul_is_plain) {
    __m128i shift[4], so[4], ascii[4], pair[4];
    const __m128i so_byte = _mm_set1_epi8(iso2022kr::SO);
    const __m128i si_byte = _mm_set1_epi8(iso2022kr::SI);
    const __m128i esc_byte = _mm_set1_epi8(iso2022kr::ESC);
    const __m128i zero = _mm_setzero_si128();
    const __m128i below_pair = _mm_set1_epi8(0x20);
    const __m128i above_pair = _mm_set1_epi8(0x7F);
    const __m128i minus_one = _mm_set1_epi8(-1);
    for (int k = 0; k < 4; ++k) {
      const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + 16 * k));
      so[k] = _mm_cmpeq_epi8(x, so_byte);
      shift[k] = _mm_or_si128(so[k], _mm_cmpeq_epi8(x, si_byte));
      __m128i not_plain = _mm_or_si128(shift[k], _mm_cmpeq_epi8(x, esc_byte));
      if (!nul_is_plain) not_plain = _mm_or_si128(not_plain, _mm_cmpeq_epi8(x, zero));
      ascii[k] = _mm_andnot_si128(not_plain, _mm_cmpgt_epi8(x, minus_one));  // 0x00-0x7F
      pair[k] = _mm_and_si128(_mm_cmpgt_epi8(x, below_pair), _mm_cmplt_epi8(x, above_pair));
    }
    return {bits_of(shift[0], shift[1], shift[2], shift[3]), bits_of(so[0], so[1], so[2], so[3]),
            bits_of(ascii[0], ascii[1], ascii[2], ascii[3]),
            bits_of(pair[0], pair[1], pair[2], pair[3])};
  }
};
#endif

#if ICV_HAVE_AVX2_KERNEL
// The byte shuffles that move the 16-bit lanes a mask picks to the front.
inline constexpr simd_bytes::lane_shuffles lane_packing_table =
    simd_bytes::build_lane_shuffles(false);

struct classify_avx2 {
  static constexpr unsigned fixed_pair_steps = 20;
  // One bit for each of the 32 16-bit lanes at `p` that is 0.
  [[gnu::always_inline]] ICV_AVX2_TARGET static uint32_t zero_lanes(const unsigned char *p) {
    const __m256i zero = _mm256_setzero_si256();
    const __m256i a =
        _mm256_cmpeq_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(p)), zero);
    const __m256i b =
        _mm256_cmpeq_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(p + 32)), zero);
    return static_cast<uint32_t>(
        _mm256_movemask_epi8(_mm256_permute4x64_epi64(_mm256_packs_epi16(a, b), 0xD8)));
  }
  // The lowest pair of `e` (offsets in the window) looked up and stored at
  // its rank among `chars`, then taken from `e`.
  [[gnu::always_inline]] ICV_AVX2_TARGET static void pair_step(const unsigned char *q,
                                                               uint64_t chars, unsigned char *o,
                                                               uint64_t &e) {
    const auto i = static_cast<unsigned>(_tzcnt_u64(e));
    const uint16_t v = ksx1001::wire_pair_to_ucs2be.ucs2be[load16(q + i)];
    const auto rank = static_cast<unsigned>(_mm_popcnt_u64(_bzhi_u64(chars, i)));
    std::memcpy(o + 2 * rank, &v, 2);
    e = _blsr_u64(e);
  }

  // As classify_sse2's, 32 bytes at a time.
  ICV_AVX2_TARGET static size_t ascii_stretch(const unsigned char *q, size_t left, unsigned char *o,
                                              size_t room, bool nul_is_plain) {
    size_t k = 0;
    while (left - k >= 32 && room - 2 * k >= 64) {
      const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(q + k));
      if (simd_bytes::any_stop_avx2<ascii_state_stops>(x, nul_is_plain)) break;
      simd_bytes::widen32_avx2(x, o + 2 * k);
      k += 32;
    }
    return k;
  }
  // Two passes: every character is first written as ASCII, 16 offsets at
  // a time widened and each 8 packed with a shuffle; then each pair's
  // character is looked up and stored over its place (its rank among the
  // characters). False when a pair has no character.
  ICV_AVX2_TARGET static bool emit(const unsigned char *q, uint64_t chars, uint64_t first,
                                   unsigned char *&o) {
    const auto *const shuffle = lane_packing_table.shuffle.data();
    unsigned char *out = o;
    for (unsigned g = 0; g < 64; g += 16) {
      const __m256i wide = _mm256_slli_epi16(
          _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i *>(q + g))), 8);
      const auto m0 = static_cast<unsigned>(chars >> g) & 0xFF;
      const auto m1 = static_cast<unsigned>(chars >> (g + 8)) & 0xFF;
      const __m256i order = _mm256_inserti128_si256(
          _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i *>(&shuffle[m0]))),
          _mm_loadu_si128(reinterpret_cast<const __m128i *>(&shuffle[m1])), 1);
      const __m256i packed = _mm256_shuffle_epi8(wide, order);
      _mm_storeu_si128(reinterpret_cast<__m128i *>(out), _mm256_castsi256_si128(packed));
      out += 2 * static_cast<unsigned>(_mm_popcnt_u32(m0));
      _mm_storeu_si128(reinterpret_cast<__m128i *>(out), _mm256_extracti128_si256(packed, 1));
      out += 2 * static_cast<unsigned>(_mm_popcnt_u32(m1));
    }
    // A fixed number of steps, so that the usual window takes no branch on
    // its count of pairs; once the pairs run out, a step reads at offset
    // 64 (read slack) and stores behind the window's characters (write
    // slack, which the next window overwrites). The pairs beyond take a
    // loop.
    uint64_t e = first;
    for (unsigned k = 0; k < fixed_pair_steps; ++k) pair_step(q, chars, o, e);
    while (e != 0) pair_step(q, chars, o, e);
    // A pair without a character has entry 0: a zero among the pairs'
    // places of the output.
    const uint64_t zeros = zero_lanes(o) | (uint64_t{zero_lanes(o + 64)} << 32);
    if ((zeros & _pext_u64(first, chars)) != 0) return false;
    o = out;
    return true;
  }

  ICV_AVX2_TARGET static window_bits classify(const unsigned char *p, bool nul_is_plain) {
    const __m256i so_byte = _mm256_set1_epi8(iso2022kr::SO);
    const __m256i si_byte = _mm256_set1_epi8(iso2022kr::SI);
    const __m256i esc_byte = _mm256_set1_epi8(iso2022kr::ESC);
    const __m256i zero = _mm256_setzero_si256();
    const __m256i below_pair = _mm256_set1_epi8(0x20);
    const __m256i above_pair = _mm256_set1_epi8(0x7F);
    const __m256i minus_one = _mm256_set1_epi8(-1);
    window_bits bits{};
    for (int k = 0; k < 2; ++k) {
      const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p + 32 * k));
      const __m256i so = _mm256_cmpeq_epi8(x, so_byte);
      const __m256i shift = _mm256_or_si256(so, _mm256_cmpeq_epi8(x, si_byte));
      __m256i not_plain = _mm256_or_si256(shift, _mm256_cmpeq_epi8(x, esc_byte));
      if (!nul_is_plain) not_plain = _mm256_or_si256(not_plain, _mm256_cmpeq_epi8(x, zero));
      const __m256i ascii = _mm256_andnot_si256(not_plain, _mm256_cmpgt_epi8(x, minus_one));
      const __m256i pair =
          _mm256_and_si256(_mm256_cmpgt_epi8(x, below_pair), _mm256_cmpgt_epi8(above_pair, x));
      const unsigned at = 32 * static_cast<unsigned>(k);
      bits.shift |= uint64_t{static_cast<uint32_t>(_mm256_movemask_epi8(shift))} << at;
      bits.so |= uint64_t{static_cast<uint32_t>(_mm256_movemask_epi8(so))} << at;
      bits.ascii |= uint64_t{static_cast<uint32_t>(_mm256_movemask_epi8(ascii))} << at;
      bits.pair |= uint64_t{static_cast<uint32_t>(_mm256_movemask_epi8(pair))} << at;
    }
    return bits;
  }
};
#endif

// Length of the run of set bits of `bits` from bit `pos` on (pos < 64).
inline unsigned ones_from(uint64_t bits, unsigned pos) {
  return static_cast<unsigned>(std::countr_one(bits >> pos));
}

// A window whose shift bytes alternate (SO, SI, SO, ..., as writers put
// them) and whose runs are all whole, in one pass without a decision per
// run: bit arithmetic finds which bytes stand under SO, which of those
// begin a pair, and so which bytes yield a character (an ASCII byte, or the
// first byte of a pair); the characters are then written in order, each
// with a branch-free select between the two kinds. False, with nothing
// written, for any other window, which the run-by-run loop then takes.
template <class Classify>
[[gnu::always_inline]] inline bool convert_plain_window(const window_bits &bits,
                                                        const unsigned char *q, uint32_t &g,
                                                        uint32_t &s, unsigned char *&w,
                                                        run_state &rs, unsigned &length) {
  constexpr uint64_t odd = 0xAAAAAAAAAAAAAAAA;  // bits of the odd offsets
  const uint64_t so = bits.so;
  const uint64_t si = bits.shift & ~so;
  // Under SO: from each SO (or the window start, when SO is in effect) up
  // to the next SI; with alternating shift bytes the differences add up.
  const uint64_t under_so = si - so - (g == iso2022kr::G2 ? 1 : 0);
  if (((so & ~under_so) | (si & under_so)) != 0) return false;
  const uint64_t data = under_so & ~so;    // bytes of pairs
  const uint64_t ascii = ~under_so & ~si;  // ASCII characters
  if (((data & ~bits.pair) | (ascii & ~bits.ascii)) != 0) return false;
  // A pair begins at each run's first byte and every second byte after:
  // the runs that begin at an odd offset, filled, pick the odd offsets.
  const uint64_t starts_odd = data & ~(data << 1) & odd;
  const uint64_t runs_odd = ((data + starts_odd) & ~data) - starts_odd;
  uint64_t first = (runs_odd & odd) | (data & ~runs_odd & ~odd);
  // A run of odd length before a shift byte ends in a first byte whose
  // "pair" (with the shift byte) has no index entry: emit refuses it.
  // A pair cut by the end of the window: the next window starts with it.
  length = 64 - static_cast<unsigned>(first >> 63);
  first &= ~(uint64_t{1} << 63);
  const uint64_t chars = ascii | first;
  if (chars == 0) return false;
  unsigned char *o = w;
  if (!Classify::emit(q, chars, first, o)) return false;
  w = o;
  // Where the run stands after the last character, without a branch to
  // mispredict on its kind (G2 == 2 * SO in effect).
  const auto last = 63 - static_cast<unsigned>(std::countl_zero(chars));
  const auto last_is_pair = static_cast<uint32_t>((first >> last) & 1);
  rs.in = q + last + 1 + last_is_pair;
  rs.gstate = 2 * last_is_pair;
  const uint64_t through_last = ~uint64_t{0} >> (63 - last);
  rs.shift = (bits.shift & through_last) != 0 ? last_is_pair : s;
  // The state at the end of the window, for the next one.
  const auto so_at_end = static_cast<uint32_t>(under_so >> 63);
  g = bits.shift != 0 ? 2 * so_at_end : g;
  s = bits.shift != 0 ? so_at_end : s;
  return true;
}

#if ICV_HAVE_SSE2_KERNEL
// 64 input bytes per window: their classes are found at once, then the
// window is cut at its shift bytes into runs of ASCII and runs of pairs,
// each converted without a decision per character into a local buffer
// (copied out in large pieces, so nothing lands past the output). The
// windows stop at anything the runs do not cover; run_units then takes over
// from the last character converted. Inlined into each kernel, so that it
// is compiled for that kernel's instruction set.
//
// With Direct, the windows write straight to the output, which then must
// have window_write_slack bytes past o_end that may be overwritten (a
// stage of the caller's).
template <class Classify, bool Direct, class Sizes>
[[gnu::always_inline]] inline void run_windows(run_state &result, const unsigned char *end,
                                               const unsigned char *o_end, bool nul_is_plain) {
  constexpr size_t window = 64;
  constexpr size_t read_slack = 16;  // widen_ascii and decode_pairs read ahead
  constexpr size_t write_slack = window_write_slack;
  // The stage is written out once it holds more than this; a window adds
  // at most 2 * window bytes and its slack.
  constexpr size_t stage_size = Sizes::reverse_stage_bytes;
  // A copy the stores to the stage cannot alias, so that it stays in
  // registers.
  run_state rs = result;
  unsigned char stage_buffer[Direct ? 1 : stage_size + 2 * window + write_slack];
  unsigned char *const stage = Direct ? rs.out : stage_buffer;
  unsigned char *w = stage;
  unsigned char *const o = rs.out;  // what is flushed counts from here
  size_t flushed = 0;
  const unsigned char *q = rs.in;  // where the next window starts
  uint32_t g = rs.gstate;          // the state there
  uint32_t s = rs.shift;
  // Copied without a call, so that the loop keeps its constants in
  // registers.
  auto flush = [&] {
    if constexpr (Direct) return;
    const size_t produced = static_cast<size_t>(w - stage);
    unsigned char *const to = o + flushed;
    if (produced >= 16) {
      for (size_t k = 0; k + 16 <= produced; k += 16) std::memcpy(to + k, stage + k, 16);
      std::memcpy(to + produced - 16, stage + produced - 16, 16);
    } else {
      for (size_t k = 0; k != produced; ++k) to[k] = stage[k];
    }
    flushed += produced;
    w = stage;
  };
  while (static_cast<size_t>(end - q) >= window + read_slack &&
         static_cast<size_t>(o_end - o) - flushed - static_cast<size_t>(w - stage) >= 2 * window) {
    const window_bits bits = Classify::classify(q, nul_is_plain);
    if (g == iso2022kr::G0 && bits.ascii == ~uint64_t{0}) {
      // Plain ASCII from here on: two bytes out for each, straight to the
      // output once the stage is written out, so that the stretch is
      // bounded by the output's room alone. The loop's condition leaves
      // room for a whole window, so the stretch takes at least one step;
      // a stretch that took nothing would end the run, not repeat it.
      flush();
      unsigned char *const to = Direct ? w : o + flushed;
      const size_t taken = Classify::ascii_stretch(q, static_cast<size_t>(end - q), to,
                                                   static_cast<size_t>(o_end - to), nul_is_plain);
      if (taken == 0) break;
      if constexpr (Direct) {
        w += 2 * taken;
      } else {
        flushed += 2 * taken;
      }
      q += taken;
      rs.in = q;
      rs.gstate = g;
      rs.shift = s;
      continue;
    }
    if (static_cast<size_t>(w - stage) > stage_size) flush();
    unsigned length;
    if (convert_plain_window<Classify>(bits, q, g, s, w, rs, length)) {
      q += length;
      continue;
    }
    const run_state at_window = rs;
    unsigned char *const w_window = w;
    uint64_t missing = 0;
    bool stop = false;
    unsigned pos = 0;
    unsigned next_window = window;
    for (;;) {
      const uint64_t ahead = bits.shift & (~uint64_t{0} << pos);
      const unsigned next = ahead != 0 ? static_cast<unsigned>(std::countr_zero(ahead)) : 64;
      const unsigned len = next - pos;
      if (len != 0) {
        unsigned taken;  // input bytes converted, each pair of them to two output bytes
        bool whole;
        if (g == iso2022kr::G2) {
          const unsigned valid = std::min(ones_from(bits.pair, pos), len);
          const unsigned pairs = valid / 2;
          missing |= decode_pairs(q + pos, pairs, w);
          taken = 2 * pairs;
          w += taken;
          whole = valid == len;
          if (whole && len % 2 != 0) {
            // A pair cut by the end of the window continues in the next;
            // one cut by a shift byte is for a cycle.
            whole = next == 64;
            next_window = pos + taken;
          }
        } else {
          taken = std::min(ones_from(bits.ascii, pos), len);
          widen_ascii(q + pos, taken, w);
          w += 2 * taken;
          whole = taken == len;
        }
        if (taken != 0) {
          rs.in = q + pos + taken;
          rs.gstate = g;
          rs.shift = s;
        }
        if (!whole) {
          stop = true;
          break;
        }
      }
      if (next >= 64) break;
      take_shift((bits.so >> next) & 1 ? iso2022kr::SO : iso2022kr::SI, g, s);
      pos = next + 1;
      if (pos == 64) break;
    }
    if (missing != 0) {
      // A pair without a character: run_units redoes the window exactly.
      rs = at_window;
      w = w_window;
      break;
    }
    if (stop) break;
    q += next_window;
  }
  flush();
  rs.out = Direct ? w : o + flushed;
  result = rs;
}
#endif

// One instruction set's run.
// run: everything the run converts, into the caller's output. windows:
// only what the windows convert (none for the generic kernel), straight to
// an output that has window_write_slack bytes past o_end; the caller goes
// on with run_units when it took nothing.
template <kernel_variant V, class Sizes>
struct kernel {
  static void run(run_state &rs, const unsigned char *end, const unsigned char *o_end,
                  bool nul_is_plain) {
    run_units(rs, end, o_end, nul_is_plain);
  }
  static void windows(run_state &, const unsigned char *, const unsigned char *, bool) {}
};

#if ICV_HAVE_SSE2_KERNEL
template <class Sizes>
struct kernel<kernel_variant::sse2, Sizes> {
  static void run(run_state &rs, const unsigned char *end, const unsigned char *o_end,
                  bool nul_is_plain) {
    run_windows<classify_sse2, false, Sizes>(rs, end, o_end, nul_is_plain);
    run_units(rs, end, o_end, nul_is_plain);
  }
  static void windows(run_state &rs, const unsigned char *end, const unsigned char *o_end,
                      bool nul_is_plain) {
    run_windows<classify_sse2, true, Sizes>(rs, end, o_end, nul_is_plain);
  }
};
#endif

#if ICV_HAVE_AVX2_KERNEL
template <class Sizes>
struct kernel<kernel_variant::avx2, Sizes> {
  ICV_AVX2_TARGET static void run(run_state &rs, const unsigned char *end,
                                  const unsigned char *o_end, bool nul_is_plain) {
    run_windows<classify_avx2, false, Sizes>(rs, end, o_end, nul_is_plain);
    run_units(rs, end, o_end, nul_is_plain);
  }
  ICV_AVX2_TARGET static void windows(run_state &rs, const unsigned char *end,
                                      const unsigned char *o_end, bool nul_is_plain) {
    run_windows<classify_avx2, true, Sizes>(rs, end, o_end, nul_is_plain);
  }
};
#endif

}  // namespace icv::engine::iso2022kr_decode

#include "iso2022kr_decode_avx512.hpp"
