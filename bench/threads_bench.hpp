// SPDX-License-Identifier: MIT
// Aggregate throughput of 1, 2, 4, ... threads up to the usable cores,
// each with converters of its own, UCS-2BE <-> ISO-2022-KR: the module
// files against glibc.
#pragma once

#include <cstddef>

namespace icv::bench {

// Makes the Korean corpus of `bytes` bytes in both encodings and checks
// the module's and glibc's output on it.
void prepare_thread_corpora(std::size_t bytes);
void register_thread_benchmarks();
// True when an output check failed.
bool thread_benchmarks_failed();

}  // namespace icv::bench
