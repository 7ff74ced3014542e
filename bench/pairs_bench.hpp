// SPDX-License-Identifier: MIT
// The other pairs with ISO-2022-KR (EUC-KR, UTF-8, UTF-16, UTF-16BE,
// UTF-16LE, both ways): each module against glibc and ICU.
#pragma once

#include <cstddef>

namespace icv::bench {

// Makes each pair's corpora from the UCS-2BE ones of `bytes` bytes and
// checks every converter's output on them.
void prepare_pair_corpora(std::size_t bytes);
void register_pair_benchmarks();
// True when an output check failed.
bool pair_benchmarks_failed();

}  // namespace icv::bench
