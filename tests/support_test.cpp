// SPDX-License-Identifier: MIT
// The test support library catches what it is there to catch: a stand-in
// conversion call breaks one invariant at a time and the checked call must
// report it; a call that keeps them all must pass. And the loader, the glibc
// wrapper and the random text do what the tests rely on.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "converter.hpp"
#include "glibc_iconv.hpp"
#include "module_loader.hpp"
#include "random_text.hpp"
#include "test_support.hpp"

namespace icv::test {
namespace {

// Collects reports instead of failing the running test.
class recorded_failures {
 public:
  recorded_failures() : saved_(failure_hook()) {
    seen().clear();
    failure_hook() = [](const char *, int, const std::string &what) { seen().push_back(what); };
  }
  ~recorded_failures() { failure_hook() = saved_; }
  static std::vector<std::string> &seen() {
    static std::vector<std::string> v;
    return v;
  }

 private:
  failure_fn saved_;
};

// How a stand-in call misbehaves.
enum class fault {
  none,                 // converts two bytes of input into one byte, as asked
  input_count,          // moves the input pointer by one byte more than the count says
  output_count,         // moves the output pointer by one byte more than the count says
  past_reported,        // writes a byte behind what it reports
  past_room,            // writes a byte behind the room
  failure_without_err,  // returns -1 and leaves errno 0
  success_with_err,     // succeeds with errno EINVAL
  stops_early,          // succeeds with input left
  half_character,       // consumes one byte of a UCS-2 character
  illegal_at_legal,     // EILSEQ at U+0041
};

struct fault_case {
  const char *name;
  fault what;
  const char *report;  // a part of the report; null: no report
};

fault current = fault::none;

size_t stand_in(void *, const char **in, size_t *in_left, char **out, size_t *out_left) {
  errno = 0;
  switch (current) {
    case fault::failure_without_err:
      return failed;
    case fault::illegal_at_legal:
      errno = EILSEQ;
      return failed;
    default:
      break;
  }
  size_t take = current == fault::half_character ? 1 : 2;
  if (current == fault::stops_early) take = 0;
  **out = 'x';
  if (current == fault::past_reported) (*out)[1] = 'y';
  if (current == fault::past_room) (*out)[*out_left] = 'z';
  *in += take + (current == fault::input_count ? 1 : 0);
  *in_left -= take;
  *out += 1 + (current == fault::output_count ? 1 : 0);
  *out_left -= 1;
  if (current == fault::success_with_err) errno = EINVAL;
  return 0;
}

const fault_case fault_cases[] = {
    {"keeps_every_invariant", fault::none, nullptr},
    {"input_pointer_and_count", fault::input_count, "input pointer"},
    {"output_pointer_and_count", fault::output_count, "output pointer"},
    {"writes_past_reported_output", fault::past_reported, "past the reported output"},
    {"writes_past_the_room", fault::past_room, "past the output room"},
    {"fails_without_errno", fault::failure_without_err, "E2BIG || c.err == EILSEQ"},
    {"succeeds_with_errno", fault::success_with_err, "c.err == 0"},
    {"succeeds_with_input_left", fault::stops_early, "il == 0"},
    {"splits_a_ucs2_character", fault::half_character, "c.consumed % 2 == 0"},
    {"eilseq_at_a_legal_unit", fault::illegal_at_legal, "illegal_ucs2_unit"},
};

class CheckedCall : public ::testing::TestWithParam<fault_case> {};

TEST_P(CheckedCall, ReportsTheBrokenInvariantOnly) {
  const fault_case &c = GetParam();
  recorded_failures record;
  current = c.what;
  call_options opt;
  opt.generic_state = false;  // the stand-in keeps no state record
  const bytes in = {0x00, 0x41};
  checked_call(nullptr, stand_in, in.data(), in.size(), 4, ucs2be_to_iso2022kr, opt);
  current = fault::none;
  const std::vector<std::string> seen = recorded_failures::seen();
  if (c.report == nullptr) {
    EXPECT_TRUE(seen.empty()) << (seen.empty() ? "" : seen.front());
    return;
  }
  ASSERT_FALSE(seen.empty()) << "not reported";
  std::string all;
  for (const std::string &w : seen) all += w + "\n";
  EXPECT_NE(all.find(c.report), std::string::npos) << all;
}

INSTANTIATE_TEST_SUITE_P(StandIn, CheckedCall, ::testing::ValuesIn(fault_cases),
                         case_name<fault_case>);

TEST(ModuleLoader, NamesWhatIsMissing) {
  const module_file missing("/nonexistent/UCS-2BE@ISO2022-KR.so");
  EXPECT_FALSE(missing.ok());
  EXPECT_NE(missing.error().find("/nonexistent/UCS-2BE@ISO2022-KR.so"), std::string::npos);

  // A shared library that is no module: every entry point is missing.
  const module_file not_a_module(std::string(ICV_FAKE_TRANSLIT_DIR) + "/fake_translit_1.so");
  EXPECT_FALSE(not_a_module.ok());
  for (const char *name : {"_icv_open", "_icv_open_attr", "_icv_iconv", "_icv_close",
                           "_icv_iconvctl", "_icv_iconvstr", "_lib_version"})
    EXPECT_NE(not_a_module.error().find(name), std::string::npos) << name;

  const module_file module(ICV_FORWARD_MODULE);
  ASSERT_TRUE(module.ok()) << module.error();
  EXPECT_TRUE(module.error().empty());
  EXPECT_EQ(*module->lib_version, 1);
}

TEST(GlibcIconv, ConvertsWholeInputsAndRefusesBadOnes) {
  const glibc_iconv cd("UCS-2BE", "EUC-KR");
  ASSERT_TRUE(cd.ok());
  EXPECT_EQ(cd.convert(hex("41 B0 A1")), hex("00 41 AC 00"));
  EXPECT_EQ(cd.convert(hex("41 B0")), std::nullopt);           // cut at the end
  EXPECT_EQ(cd.convert(hex("41 B0 A1")), hex("00 41 AC 00"));  // from the initial state again
  EXPECT_FALSE(glibc_iconv("NO-SUCH-CHARSET", "UTF-8").ok());
}

TEST(RandomText, SameSeedSameTextOfTheAskedLength) {
  const mix m = {range(1, 0x20, 0x7E), text_of(1, {"IL--", "NI--"}), unit(1, byte_order_mark)};
  rng a(42), b(42), c(43);
  const bytes x = random_ucs2(a, 100, m);
  EXPECT_EQ(x.size(), 200u);
  EXPECT_EQ(x, random_ucs2(b, 100, m));
  EXPECT_NE(x, random_ucs2(c, 100, m));
  for (size_t i = 0; i < x.size(); i += 2) {
    const uint32_t u = (uint32_t{x[i]} << 8) | x[i + 1];
    EXPECT_TRUE((u >= 0x20 && u <= 0x7E) || u == byte_order_mark) << std::hex << u;
  }
}

}  // namespace
}  // namespace icv::test
