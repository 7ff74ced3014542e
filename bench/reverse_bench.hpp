// SPDX-License-Identifier: MIT
// ISO-2022-KR -> UCS-2BE: the reverse module against glibc and ICU.
#pragma once

#include <cstddef>

namespace icv::bench {

// Makes the ISO-2022-KR corpora from the UCS-2BE ones of `bytes` bytes and
// checks every converter's output on them.
void prepare_reverse_corpora(std::size_t bytes);
void register_reverse_benchmarks();
// True when an output check failed.
bool reverse_benchmarks_failed();

}  // namespace icv::bench
