// SPDX-License-Identifier: MIT
// Makes a broken invariant of converter.hpp a GoogleTest failure of the
// running test instead of an abort.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "converter.hpp"

namespace icv::test {

inline void gtest_failure(const char *file, int line, const std::string &what) {
  ADD_FAILURE_AT(file, line) << what;
}

inline const bool gtest_failure_installed = (failure_hook() = gtest_failure, true);

}  // namespace icv::test
