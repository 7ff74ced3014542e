// SPDX-License-Identifier: MIT
// Python's codecs as an oracle, through tests/oracles/python_codec.py: the
// interpreter and the script come from the build (ICV_PYTHON and
// ICV_PYTHON_CODEC, set by icv_python_oracle() in tests/support); without an
// interpreter, or when this user may not run it (one found under another
// user's home directory may be closed), the checks that need it skip.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "byte_text.hpp"
#include "temp_dir.hpp"

#ifndef ICV_PYTHON  // no interpreter found: Python's checks skip
#define ICV_PYTHON ""
#define ICV_PYTHON_CODEC ""
#endif

namespace icv::test::python {

// Whether the interpreter found at configure time can be run here.
inline bool usable() {
  return std::string_view(ICV_PYTHON) != "" && access(ICV_PYTHON, X_OK) == 0;
}

// The script with `args`, fed `input` on stdin: what it wrote, or nullopt
// when it could not be run or failed.
inline std::optional<bytes> run(const std::string &args, const bytes &input) {
  const temp_dir dir("icv_python_oracle");
  const std::string in_path = (dir / "in").string();
  {
    std::ofstream f(in_path, std::ios::binary);
    f.write(reinterpret_cast<const char *>(input.data()),
            static_cast<std::streamsize>(input.size()));
    if (!f) return std::nullopt;
  }
  const std::string command = std::string("'") + ICV_PYTHON + "' '" + ICV_PYTHON_CODEC + "' " +
                              args + " < '" + in_path + "'";
  FILE *p = popen(command.c_str(), "r");
  if (p == nullptr) return std::nullopt;
  bytes out;
  unsigned char buf[65536];
  for (size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.insert(out.end(), buf, buf + n);
  if (pclose(p) != 0) return std::nullopt;
  return out;
}

// The lines of the script's output, for the commands that write one per
// text or character: the bytes of each hex line, nullopt for "-" (could not
// be converted).
inline std::vector<std::optional<bytes>> hex_lines(const bytes &output) {
  std::vector<std::optional<bytes>> each;
  std::istringstream text(std::string(output.begin(), output.end()));
  for (std::string line; std::getline(text, line);)
    each.push_back(line == "-" ? std::nullopt : std::optional<bytes>(hex(line)));
  return each;
}

// One line per item, as many as asked for: a failure of the test otherwise.
inline std::vector<std::optional<bytes>> lines_for(const std::optional<bytes> &out, size_t n,
                                                   const std::string &what) {
  if (!out) {
    ADD_FAILURE() << "python_codec.py " << what << " failed";
    return std::vector<std::optional<bytes>>(n);
  }
  std::vector<std::optional<bytes>> each = hex_lines(*out);
  EXPECT_EQ(each.size(), n) << "python_codec.py " << what << " wrote too few or too many lines";
  each.resize(n);
  return each;
}

// Each code point in `codec` on its own: its bytes, or nullopt where the
// codec lacks it.
inline std::vector<std::optional<bytes>> encode_each(const std::string &codec,
                                                     const std::vector<uint32_t> &points) {
  return lines_for(run("encode " + codec, utf32be(points)), points.size(), "encode " + codec);
}

// Each text converted from `from` to `to` on its own: its bytes, or nullopt
// when Python cannot convert it.
inline std::vector<std::optional<bytes>> convert_each(const std::string &from,
                                                      const std::string &to,
                                                      const std::string &errors,
                                                      const std::vector<bytes> &texts) {
  std::string input;
  for (const bytes &t : texts) input += to_hex(t) + "\n";
  const std::string args = "convert-each " + from + " " + to + " " + errors;
  return lines_for(run(args, as_bytes(input)), texts.size(), args);
}

// All of `in` from `from` to `to` (errors as Python names them); nullopt
// when Python cannot convert it.
inline std::optional<bytes> convert(const std::string &from, const std::string &to, const bytes &in,
                                    const std::string &errors = "strict") {
  return run("convert " + from + " " + to + " " + errors, in);
}

// `codec`'s bytes as code points, each undecodable sequence as U+FFFD.
inline std::optional<std::vector<uint32_t>> decode(const std::string &codec, const bytes &in) {
  const std::optional<bytes> out = run("decode " + codec, in);
  if (!out) return std::nullopt;
  return points_of_utf32be(*out);
}

// UTF-32BE code points in Unicode normalization form `form` ("NFD", ...),
// by Python's unicodedata; nullopt when Python cannot be run.
inline std::optional<bytes> normalize(const std::string &form, const bytes &utf32be) {
  return run("normalize " + form, utf32be);
}

}  // namespace icv::test::python
