// SPDX-License-Identifier: MIT
// The conformance table: byte-exact cases that any module's file must meet,
// and the properties every module of the registry is checked for.
//
// Each encoding keeps its cases in a file of its own here and hands them to
// the shared runner with ICV_CONFORMANCE_CASES.
#pragma once

#include <gtest/gtest.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>

#include "icv/generic_iconv.h"

namespace icv::conformance {

// Where a case's calls go.
enum class route {
  module,  // the module file's own entry points
  host,    // libicvhost over the same file (icv_host_open, icv_host_convert)
};

// One text in one call with room to spare, then a flush. With
// GENERIC_CUT_ILLEGAL in `flags` the call's input ends the text; in pieces
// the flag is set only for the last of them, as a caller sets it once it
// knows the input has ended.
struct conformance_case {
  const char *name;    // test name: letters, digits and '_'
  const char *module;  // "FROM@TO", as the module file is named
  uint32_t flags;      // the flag word the converter is opened with
  const char *input;   // hex pairs, 'quoted ASCII' one byte per character
  const char *output;  // all the bytes written: the call's, then the flush's
  int err = 0;         // errno of the call: 0, EILSEQ or EINVAL
  size_t result = 0;   // its result when err is 0 (bytes converted non-identically)
  size_t in_left = 0;  // input bytes it left when err is not 0
  route through = route::module;
};

// Shown by GoogleTest instead of the record's bytes.
inline void PrintTo(const conformance_case &c, std::ostream *os) {
  *os << c.module << (c.through == route::host ? " through libicvhost" : "") << " '" << c.input
      << "'";
}

class Conformance : public ::testing::TestWithParam<conformance_case> {};

inline std::string case_name(const ::testing::TestParamInfo<conformance_case> &p) {
  return p.param.name;
}

}  // namespace icv::conformance

// Used inside namespace icv::conformance.
#define ICV_CONFORMANCE_CASES(group, table) \
  INSTANTIATE_TEST_SUITE_P(group, Conformance, ::testing::ValuesIn(table), case_name)
