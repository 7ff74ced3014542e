// SPDX-License-Identifier: MIT
// Deterministic UCS-2BE text corpora for the throughput benchmarks.
//
// Every corpus comes from a fixed-seed generator of its own (no std::
// distributions, whose output differs between standard libraries), so the
// same kind and size give the same bytes on every machine.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace icv::bench {

enum class corpus_kind {
  korean,  // ~80% Hangul words (KS X 1001 syllables), ASCII words, punctuation
  ascii,   // ASCII words, punctuation, spaces and line feeds
  mixed,   // as korean, with ~10% of the characters outside ISO-2022-KR
  runs,    // runs of ASCII and of KS X 1001 characters, each about as long as a bound of
           // the run loops (structured_text.hpp): every stage and window crossed
};

inline constexpr corpus_kind all_corpus_kinds[] = {corpus_kind::korean, corpus_kind::ascii,
                                                   corpus_kind::mixed, corpus_kind::runs};

inline constexpr uint64_t kDefaultSeed = 0x49534f323032324bULL;

std::string_view corpus_name(corpus_kind kind);
std::optional<corpus_kind> parse_corpus_kind(std::string_view name);

// UCS-2BE text of exactly `bytes` bytes (rounded down to an even count).
std::string make_corpus(corpus_kind kind, std::size_t bytes, uint64_t seed = kDefaultSeed);

// What a UCS-2BE text holds, counted per character.
struct corpus_stats {
  std::size_t chars = 0;
  std::size_t ascii = 0;
  std::size_t hangul_ksx1001 = 0;  // Hangul syllables KS X 1001 has
  std::size_t unmappable = 0;      // characters KS X 1001 and ASCII both lack
};
corpus_stats describe_corpus(std::string_view ucs2be);

// True when ISO-2022-KR can carry the character (ASCII or KS X 1001).
bool iso2022kr_has(char16_t c);

}  // namespace icv::bench
