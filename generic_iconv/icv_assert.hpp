// Assertions for preconditions that only a broken caller can violate.
//
// They are always on, whatever NDEBUG says, and report through the C
// library's assertion-failure routine with a fixed source name and line, so
// that a failure reads the same in every build of the module.
#pragma once

extern "C" __attribute__((__noreturn__)) void __assert_fail(const char *assertion, const char *file,
                                                            unsigned int line,
                                                            const char *function) noexcept;

#define ICV_ASSERT(expr, source, line, function) \
  ((expr) ? static_cast<void>(0) : __assert_fail(#expr, source, line, function))

namespace icv::source_name {
inline constexpr char generic_iconv[] = "../generic_iconv/generic_iconv";
inline constexpr char iconv_common_impl[] = "../generic_iconv/iconv_common_impl";
inline constexpr char ucs2[] = "../encodings/UCS-2";
inline constexpr char iso2022kr[] = "../encodings/ISO2022-KR";
inline constexpr char encoding_common[] = "../encodings/encoding_common";
}  // namespace icv::source_name
