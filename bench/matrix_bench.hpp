// SPDX-License-Identifier: MIT
// Every module of the registry against glibc's iconv(3) and ICU, on five
// corpora (Korean, ASCII, web text, 1% and 10% characters the target
// lacks); the same modules in small calls; open + convert + close with
// transliteration, with the transliteration library and without it.
#pragma once

#include <cstddef>
#include <string>

namespace icv::bench {

void register_matrix_benchmarks();
// True when the module's output differed from the expected text, or a
// module could not be loaded.
bool matrix_benchmarks_failed();

// --write-matrix-corpus=FROM@TO:CORPUS:BYTES:PATH: the input of that cell
// (BYTES as UCS-2BE text) written to PATH, and the expected output (as
// the check compares it: ISO-2022-KR without designators) to PATH.expected. False with a message
// when the argument is bad or the pair has no such corpus.
bool write_matrix_corpus(const std::string &arg);

}  // namespace icv::bench
