// SPDX-License-Identifier: MIT
// The run loop of every pair without one of its own, in the shared core
// (libicvcore): ksx_unicode_run.hpp's block loop with the source's block
// decoder and the target's block encoder picked at each call by the
// descriptors the converter holds. Each encoding without shifts gives one
// decoder and one encoder (the sources and targets of ksx_unicode_run.hpp);
// ISO-2022-KR has none, so its pairs without a run of their own go
// character by character. A pair is written once: no code per pair, the
// cost of the choice two indirect calls a block.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "block_run_call.hpp"
#include "conversion_loop.hpp"
#include "descriptor_codecs.hpp"
#include "icv/generic_iconv.h"
#include "kernel_variant.hpp"
#include "ksx_unicode_run.hpp"

extern "C" const encoding_desc ucs2be_desc;
extern "C" const encoding_desc utf8_desc;
extern "C" const encoding_desc utf16_desc;
extern "C" const encoding_desc utf16be_desc;
extern "C" const encoding_desc utf16le_desc;
extern "C" const encoding_desc euckr_desc;
extern "C" const encoding_desc euckr_unicode_desc;
extern "C" const encoding_desc cp949_desc;
extern "C" const encoding_desc cp949_unicode_desc;

namespace icv::engine::block_run {

using ksx_unicode::run_rules;

// How a target counts a character it lacks, by the source: its UTF-8
// length, or a fixed 2 or 4 bytes.
enum count_kind : uint8_t { utf8_lengths, two_bytes, four_bytes, count_kinds };

struct counts_utf8 {
  static size_t bytes_of(uint32_t u) { return ksx_unicode::utf8_source::bytes_of(u); }
};
struct counts_two {
  static size_t bytes_of(uint32_t) { return 2; }
};
struct counts_four {
  static size_t bytes_of(uint32_t) { return 4; }
};

template <class Src>
constexpr count_kind count_of() {
  if constexpr (std::is_same_v<Src, ksx_unicode::utf8_source>) return utf8_lengths;
  else if constexpr (Src::unit == 4) return four_bytes;
  else return two_bytes;
}

// A source's block decoder, as run_blocks sees a source.
struct block_decoder {
  size_t unit;
  bool ascii_as_is;
  count_kind count;
  size_t (*decode)(const unsigned char *&p, const unsigned char *end, unsigned char *units,
                   size_t max);
  size_t (*length_of)(const unsigned char *p, size_t n);
  void (*note)(generic_iconv_state *st, const unsigned char *in);
  void note_read(generic_iconv_state *st, const unsigned char *in) const { note(st, in); }
};

using write_fn = size_t (*)(const unsigned char *u, size_t n, unsigned char *&o,
                            const run_rules &r, size_t &non_id_bytes);

// A target's block encoder, with a writer for each way of counting.
struct block_encoder {
  size_t max_bytes;
  bool exact;
  bool ascii_as_is;
  write_fn write[count_kinds];
  void (*note)(generic_iconv_state *st);
};

// A target as run_blocks sees it: the encoder with the writer that counts
// as the source does.
struct chosen_target {
  size_t max_bytes;
  bool exact;
  bool ascii_as_is;
  write_fn write;
  void (*note)(generic_iconv_state *st);
  void note_written(generic_iconv_state *st) const { note(st); }
};

template <kernel_variant V, class Src>
inline constexpr block_decoder decoder_of = {
    Src::unit, Src::ascii_as_is, count_of<Src>(), &ksx_unicode::static_source<V, Src>::decode,
    &ksx_unicode::static_source<V, Src>::length_of,
    &ksx_unicode::static_source<V, Src>::note_read};

template <kernel_variant V, class Dst>
inline constexpr block_encoder encoder_of = {
    Dst::max_bytes,
    Dst::exact,
    Dst::ascii_as_is,
    {&ksx_unicode::static_target<V, counts_utf8, Dst>::write,
     &ksx_unicode::static_target<V, counts_two, Dst>::write,
     &ksx_unicode::static_target<V, counts_four, Dst>::write},
    &ksx_unicode::static_target<V, counts_two, Dst>::note_written};

// The order a UTF-16 or UTF-32 reader found in the stream's first unit:
// 1 little-endian, 0 big-endian, -1 not read yet (a cycle reads it).
inline int detected_order(const generic_iconv_state *st) {
  const auto &word = static_cast<const byte_order::mark_udata *>(st->from_enc_udata)->curr_states;
  if (word._order_known == 0) return -1;
  return word._little_endian != 0 ? 1 : 0;
}

// The decoder of the converter's source, none for a source without one
// (ISO-2022-KR, a descriptor's copy) or before the order of a stream with
// a mark is known.
template <kernel_variant V>
const block_decoder *decoder_for(const generic_iconv_state *st) {
  namespace k = ksx_unicode;
  const encoding_desc *d = st->from_enc;
  if (d == &utf8_desc) return &decoder_of<V, k::utf8_source>;
  if (d == &utf16le_desc) return &decoder_of<V, k::utf16le_source>;
  if (d == &utf16be_desc) return &decoder_of<V, k::utf16be_source>;
  if (d == &euckr_unicode_desc) return &decoder_of<V, k::euckr_source>;
  if (d == &cp949_unicode_desc) return &decoder_of<V, k::cp949_source>;
  if (d == &ucs2be_desc) return &decoder_of<V, k::ucs2be_source>;
  if (d == &utf32le_desc) return &decoder_of<V, k::utf32le_source>;
  if (d == &utf32be_desc) return &decoder_of<V, k::utf32be_source>;
  if (d == &utf16_desc || d == &utf32_desc) {
    const int little = detected_order(st);
    if (little < 0) return nullptr;
    if (d == &utf16_desc)
      return little ? &decoder_of<V, k::utf16le_source> : &decoder_of<V, k::utf16be_source>;
    return little ? &decoder_of<V, k::utf32le_source> : &decoder_of<V, k::utf32be_source>;
  }
  return nullptr;
}

// The encoder of the converter's target, none for a target without one.
template <kernel_variant V>
const block_encoder *encoder_for(const generic_iconv_state *st) {
  namespace k = ksx_unicode;
  const encoding_desc *d = st->to_enc;
  if (d == &utf8_desc) return &encoder_of<V, k::utf8_target>;
  if (d == &utf16le_desc) return &encoder_of<V, k::utf16le_target>;
  if (d == &utf16be_desc || d == &utf16_desc) return &encoder_of<V, k::utf16be_target>;
  if (d == &euckr_unicode_desc) return &encoder_of<V, k::euckr_target>;
  if (d == &cp949_unicode_desc) return &encoder_of<V, k::cp949_target>;
  if (d == &euckr_desc) return &encoder_of<V, k::euckr_twins_target>;
  if (d == &cp949_desc) return &encoder_of<V, k::cp949_twins_target>;
  if (d == &ucs2be_desc) return &encoder_of<V, k::ucs2be_target>;
  if (d == &utf32le_desc) return &encoder_of<V, k::utf32le_target>;
  if (d == &utf32be_desc || d == &utf32_desc) return &encoder_of<V, k::utf32be_target>;
  return nullptr;
}

// The engine's path through the descriptors, with the block run of the
// converter's pair where both ends have one.
template <kernel_variant V, class Sizes>
struct codecs : descriptor_codecs {
  // Whether the pair has a run at all: a source with a decoder (a UTF-16
  // or UTF-32 stream once its order is known) and a target with an encoder.
  static bool runs(const generic_iconv_state *st) {
    if (st->from_wchar || st->to_wchar || encoder_for<V>(st) == nullptr) return false;
    return decoder_for<V>(st) != nullptr || st->from_enc == &utf16_desc ||
           st->from_enc == &utf32_desc;
  }
  static void run(generic_iconv_state *st, const unsigned char *&in, size_t &in_left,
                  unsigned char *&out, size_t &out_left) {
    if (st->from_wchar || st->to_wchar) return;
    const block_decoder *src = decoder_for<V>(st);
    if (src == nullptr) return;
    const block_encoder *e = encoder_for<V>(st);
    if (e == nullptr) return;
    const chosen_target dst{e->max_bytes, e->exact, e->ascii_as_is, e->write[src->count],
                            e->note};
    ksx_unicode::run_blocks<V, Sizes>(st, in, in_left, out, out_left, *src, dst);
  }
};

// One call of _generic_iconv with the block run of kernel V.
template <class Sizes>
size_t call(kernel_variant v, generic_iconv_state *st, const char **inbuf, size_t *inbytesleft,
            char **outbuf, size_t *outbytesleft) {
  switch (v) {
    case kernel_variant::avx512:
      return conversion<codecs<kernel_variant::avx512, Sizes>>::call(st, inbuf, inbytesleft,
                                                                     outbuf, outbytesleft);
    case kernel_variant::avx2:
      return conversion<codecs<kernel_variant::avx2, Sizes>>::call(st, inbuf, inbytesleft, outbuf,
                                                                   outbytesleft);
    case kernel_variant::sse2:
      return conversion<codecs<kernel_variant::sse2, Sizes>>::call(st, inbuf, inbytesleft, outbuf,
                                                                   outbytesleft);
    case kernel_variant::generic:
      break;
  }
  return conversion<codecs<kernel_variant::generic, Sizes>>::call(st, inbuf, inbytesleft, outbuf,
                                                                  outbytesleft);
}

}  // namespace icv::engine::block_run
