// SPDX-License-Identifier: MIT
// The pairs compiled directly from the template (direct_pair_template.hpp),
// one entry each: the two codecs and the run loop for the common characters.
// module.cpp takes the entry of its module's two descriptors; a pair
// without one runs through the descriptors.
#pragma once

#include "CP949.hpp"
#include "EUC-KR.hpp"
#include "ISO2022-KR.hpp"
#include "UCS-2.hpp"
#include "UTF-16.hpp"
#include "UTF-32.hpp"
#include "UTF-8.hpp"
#include "direct_pair_template.hpp"
#include "from_iso2022kr_run.hpp"
#include "icv/icv_module.h"
#include "kernel_variant.hpp"
#include "ksx_unicode_run.hpp"
#include "to_iso2022kr_run.hpp"

namespace icv::engine {

// direct_pair<From, To>::codecs<V, Sizes>: the pair between the descriptors
// From and To compiled with the kernel V and its stage sizes, for a pair that has an entry below.
template <const encoding_desc *From, const encoding_desc *To>
struct direct_pair {
  static constexpr bool listed = false;
};

template <const encoding_desc *From, const encoding_desc *To>
concept compiled_directly = direct_pair<From, To>::listed;

template <class From, class To, template <kernel_variant, class> class Run>
struct pair_of {
  static constexpr bool listed = true;
  template <kernel_variant V, class Sizes>
  using codecs = direct_codecs_with_run<From, To, Run, V, Sizes>;
};

// Codec into ISO-2022-KR with Source's run loop (to_iso2022kr_run.hpp).
// These sources are of today's Unicode: ISO-2022-KR without the U+3400
// twins, which only UCS-2BE text has (iso2022kr_unicode_desc).
template <class Codec, class Source>
using into_iso2022kr =
    pair_of<Codec, iso2022kr::unicode_codec, to_iso2022kr::run_of<Source>::template with>;

// ISO-2022-KR into Codec with Target's run loop (from_iso2022kr_run.hpp).
template <class Codec, class Target>
using out_of_iso2022kr =
    pair_of<iso2022kr::codec, Codec, from_iso2022kr::run_of<Target>::template with>;

// UCS-2BE: the encoder's kernels read its units where they stand, with the
// U+3400 twins of UCS-2 text (iso2022kr_desc, which both UCS-2BE modules
// bind).
template <>
struct direct_pair<&ucs2be_desc, &iso2022kr_desc>
    : pair_of<ucs2::codec, iso2022kr::codec, to_iso2022kr::ucs2be_run> {};
template <>
struct direct_pair<&iso2022kr_desc, &ucs2be_desc>
    : out_of_iso2022kr<ucs2::codec, from_iso2022kr::ucs2be_target> {};
template <>
struct direct_pair<&euckr_unicode_desc, &iso2022kr_unicode_desc>
    : into_iso2022kr<euckr::codec, to_iso2022kr::euckr_source> {};
template <>
struct direct_pair<&iso2022kr_unicode_desc, &euckr_unicode_desc>
    : out_of_iso2022kr<euckr::unicode_codec, from_iso2022kr::euckr_target> {};
template <>
struct direct_pair<&utf8_desc, &iso2022kr_unicode_desc>
    : into_iso2022kr<utf8::codec, to_iso2022kr::utf8_source> {};
template <>
struct direct_pair<&iso2022kr_unicode_desc, &utf8_desc>
    : out_of_iso2022kr<utf8::codec, from_iso2022kr::utf8_target> {};
// UTF-16 with its mark: the run loop of the order the mark chose; written
// big-endian.
template <>
struct direct_pair<&utf16_desc, &iso2022kr_unicode_desc>
    : pair_of<utf16::codec<utf16::form::detected>, iso2022kr::unicode_codec,
              to_iso2022kr::utf16_detected_run> {};
template <>
struct direct_pair<&iso2022kr_unicode_desc, &utf16_desc>
    : out_of_iso2022kr<utf16::codec<utf16::form::detected>, from_iso2022kr::utf16be_target> {};
template <>
struct direct_pair<&utf16be_desc, &iso2022kr_unicode_desc>
    : into_iso2022kr<utf16::codec<utf16::form::big_endian>, to_iso2022kr::utf16be_source> {};
template <>
struct direct_pair<&iso2022kr_unicode_desc, &utf16be_desc>
    : out_of_iso2022kr<utf16::codec<utf16::form::big_endian>, from_iso2022kr::utf16be_target> {};
template <>
struct direct_pair<&utf16le_desc, &iso2022kr_unicode_desc>
    : into_iso2022kr<utf16::codec<utf16::form::little_endian>, to_iso2022kr::utf16le_source> {};
template <>
struct direct_pair<&iso2022kr_unicode_desc, &utf16le_desc>
    : out_of_iso2022kr<utf16::codec<utf16::form::little_endian>, from_iso2022kr::utf16le_target> {};

// CP949 and the UTF-32 forms through their block decoders (UTF-32 with
// its mark: the run of the order the mark chose).
template <>
struct direct_pair<&cp949_unicode_desc, &iso2022kr_unicode_desc>
    : into_iso2022kr<cp949::codec, to_iso2022kr::cp949_source> {};
template <>
struct direct_pair<&utf32_desc, &iso2022kr_unicode_desc>
    : pair_of<utf32::codec<utf32::form::detected>, iso2022kr::unicode_codec,
              to_iso2022kr::utf32_detected_run> {};
template <>
struct direct_pair<&utf32be_desc, &iso2022kr_unicode_desc>
    : into_iso2022kr<utf32::codec<utf32::form::big_endian>, to_iso2022kr::utf32be_source> {};
template <>
struct direct_pair<&utf32le_desc, &iso2022kr_unicode_desc>
    : into_iso2022kr<utf32::codec<utf32::form::little_endian>, to_iso2022kr::utf32le_source> {};

template <>
struct direct_pair<&iso2022kr_unicode_desc, &cp949_unicode_desc>
    : out_of_iso2022kr<cp949::unicode_codec, from_iso2022kr::cp949_target> {};

template <>
struct direct_pair<&iso2022kr_unicode_desc, &utf32_desc>
    : out_of_iso2022kr<utf32::codec<utf32::form::detected>, from_iso2022kr::utf32be_target> {};
template <>
struct direct_pair<&iso2022kr_unicode_desc, &utf32be_desc>
    : out_of_iso2022kr<utf32::codec<utf32::form::big_endian>, from_iso2022kr::utf32be_target> {};
template <>
struct direct_pair<&iso2022kr_unicode_desc, &utf32le_desc>
    : out_of_iso2022kr<utf32::codec<utf32::form::little_endian>, from_iso2022kr::utf32le_target> {
};

// EUC-KR and CP949 with UTF-8 and UTF-16LE, both ways (ksx_unicode_run.hpp);
// the KS X 1001 targets of today's Unicode, without the U+3400 twins.
template <class From, class To, class Src, class Dst>
using between_ksx_and_unicode = pair_of<From, To, ksx_unicode::run_of<Src, Dst>::template with>;

template <>
struct direct_pair<&euckr_unicode_desc, &utf8_desc>
    : between_ksx_and_unicode<euckr::codec, utf8::codec, ksx_unicode::euckr_source,
                              ksx_unicode::utf8_target> {};
template <>
struct direct_pair<&utf8_desc, &euckr_unicode_desc>
    : between_ksx_and_unicode<utf8::codec, euckr::unicode_codec, ksx_unicode::utf8_source,
                              ksx_unicode::euckr_target> {};
template <>
struct direct_pair<&euckr_unicode_desc, &utf16le_desc>
    : between_ksx_and_unicode<euckr::codec, utf16::codec<utf16::form::little_endian>,
                              ksx_unicode::euckr_source, ksx_unicode::utf16le_target> {};
template <>
struct direct_pair<&utf16le_desc, &euckr_unicode_desc>
    : between_ksx_and_unicode<utf16::codec<utf16::form::little_endian>, euckr::unicode_codec,
                              ksx_unicode::utf16le_source, ksx_unicode::euckr_target> {};
template <>
struct direct_pair<&cp949_unicode_desc, &utf8_desc>
    : between_ksx_and_unicode<cp949::codec, utf8::codec, ksx_unicode::cp949_source,
                              ksx_unicode::utf8_target> {};
template <>
struct direct_pair<&utf8_desc, &cp949_unicode_desc>
    : between_ksx_and_unicode<utf8::codec, cp949::unicode_codec, ksx_unicode::utf8_source,
                              ksx_unicode::cp949_target> {};
template <>
struct direct_pair<&cp949_unicode_desc, &utf16le_desc>
    : between_ksx_and_unicode<cp949::codec, utf16::codec<utf16::form::little_endian>,
                              ksx_unicode::cp949_source, ksx_unicode::utf16le_target> {};
template <>
struct direct_pair<&utf16le_desc, &cp949_unicode_desc>
    : between_ksx_and_unicode<utf16::codec<utf16::form::little_endian>, cp949::unicode_codec,
                              ksx_unicode::utf16le_source, ksx_unicode::cp949_target> {};

}  // namespace icv::engine
