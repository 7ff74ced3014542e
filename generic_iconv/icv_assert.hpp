// SPDX-License-Identifier: MIT
// Assertions for preconditions that only a broken caller can violate.
//
// They are always on, whatever NDEBUG says, and report through the C
// library's assertion-failure routine. Every site is a constant of its own
// (expression, source name, line, function), declared where its code lives
// (the engine's below, an encoding's in its header), so that a failure
// reads the same in every build; ICV_ASSERT checks at compile time that the
// expression it is given is the one its site names.
#pragma once

// Turns a violated precondition into a fixed failure report that ends the program. ICV_ASSERT
// first compares, while compiling, the spelling of its expression with the text stored in the
// named site, using same_text. At run time it evaluates the expression, and a false result goes
// through assertion_failed, which hands the site's four fields to the C library routine declared
// here. The declaration is written out because assert.h need not provide it when NDEBUG is
// defined.
extern "C" __attribute__((__noreturn__)) void __assert_fail(const char *assertion, const char *file,
                                                            unsigned int line,
                                                            const char *function) noexcept;

namespace icv {

// The line is stored data, not __LINE__, so moving an assertion does not change what it reports.
struct assert_site_info {
  const char *expression;
  const char *source;
  unsigned line;
  const char *function;
};

// The engine's sites.
namespace engine_asserts {
// clang-format off
inline constexpr assert_site_info open_fresh_record{"st != NULL && st->from_enc_udata == NULL && st->to_enc_udata == NULL", "../generic_iconv/generic_iconv", 67, "_generic_iconv_open"};
inline constexpr assert_site_info open_not_both_wide{"!st->from_wchar || !st->to_wchar", "../generic_iconv/generic_iconv", 71, "_generic_iconv_open"};
// The ": 1" branch lets the check pass when the source is not wide. Spacing counts: stringizing
// keeps whether there is a space between two tokens, so the use must also write "from_wchar? ("
// without one before the question mark.
inline constexpr assert_site_info open_wide_reader{"st->from_wchar? (NULL != st->from_enc->read_wchar): 1", "../generic_iconv/generic_iconv", 73, "_generic_iconv_open"};
inline constexpr assert_site_info open_wide_writer{"st->to_wchar? (NULL != st->to_enc->output_wchar): 1", "../generic_iconv/generic_iconv", 74, "_generic_iconv_open"};
// A digit value of -1 would otherwise blend into a plausible byte: -1 and 5 give -11, which the
// cast turns into 245.
inline constexpr assert_site_info to_decml{"i0 != -1 && i1 != -1", "../generic_iconv/generic_iconv", 33, "toDecml"};
// The next two sites carry the same text, so the compile-time check cannot tell them apart; a
// mixed-up name still compiles and reports the wrong line.
inline constexpr assert_site_info incs_to_incs_ucs4{"ret_len > 0", "../generic_iconv/generic_iconv", 124, "incs_to_incs"};
inline constexpr assert_site_info incs_to_incs_code{"ret_len > 0", "../generic_iconv/generic_iconv", 127, "incs_to_incs"};
inline constexpr assert_site_info incs_to_incs_map{"ret_len > 0", "../generic_iconv/generic_iconv", 130, "incs_to_incs"};
inline constexpr assert_site_info reset_composition_needs_two_encodings{"st->from_enc != st->to_enc", "../generic_iconv/generic_iconv", 170, "generic_iconv_reset"};
inline constexpr assert_site_info compose_match_arguments{"buf_len && comp_len && inc", "../generic_iconv/generic_iconv", 222, "compose_match"};
inline constexpr assert_site_info compose_room{"st->compose_len < GENERIC_COMPOSE_MAX", "../generic_iconv/generic_iconv", 232, "compose_match"};
// c0 counts the codes waiting from earlier calls. A sixth code completes the sequence and resets
// the count, so at most five can wait.
inline constexpr assert_site_info hex_restore_room{"c0 < GENERIC_HEX_RESTORE_MAX", "../generic_iconv/generic_iconv", 372, "_generic_iconv"};
inline constexpr assert_site_info hex_restore_input_used{"src_len == 0", "../generic_iconv/generic_iconv", 390, "_generic_iconv"};
inline constexpr assert_site_info hex_waiting_to_write{"st->hex_restore_len != 0 && st->hex_restore_len < GENERIC_HEX_RESTORE_MAX", "../generic_iconv/generic_iconv", 376, "_generic_iconv"};
inline constexpr assert_site_info hex_replayed_code{"st->_errno == 0 && n > 0", "../generic_iconv/generic_iconv", 380, "_generic_iconv"};
inline constexpr assert_site_info einval_only_in_one_shot{"st->via_iconvstr", "../generic_iconv/generic_iconv", 503, "_generic_iconv"};
// Each byte becomes six codes, four of prefix and two digits, so this limit also bounds the code
// list: 3 bytes fill 18 entries.
inline constexpr assert_site_info hex_byte_count{"k <= GENERIC_ILLEGAL_BYTES_MAX", "../generic_iconv/generic_iconv", 641, "replace_with_hex_string"};
inline constexpr assert_site_info hex_prefix_code{"len == sizeof(unsigned)", "../generic_iconv/generic_iconv", 648, "replace_with_hex_string"};
inline constexpr assert_site_info hex_high_digit_code{"len == sizeof(unsigned)", "../generic_iconv/generic_iconv", 660, "replace_with_hex_string"};
inline constexpr assert_site_info hex_low_digit_code{"len == sizeof(unsigned)", "../generic_iconv/generic_iconv", 664, "replace_with_hex_string"};
inline constexpr assert_site_info iconvctl_arguments{"cd != NULL && arg != NULL", "../generic_iconv/iconv_common_impl", 80, "_icv_iconvctl"};
// clang-format on

inline constexpr const assert_site_info *all[] = {
    &open_fresh_record,
    &open_not_both_wide,
    &open_wide_reader,
    &open_wide_writer,
    &to_decml,
    &incs_to_incs_ucs4,
    &incs_to_incs_code,
    &incs_to_incs_map,
    &reset_composition_needs_two_encodings,
    &compose_match_arguments,
    &compose_room,
    &hex_restore_room,
    &hex_restore_input_used,
    &hex_waiting_to_write,
    &hex_replayed_code,
    &einval_only_in_one_shot,
    &hex_byte_count,
    &hex_prefix_code,
    &hex_high_digit_code,
    &hex_low_digit_code,
    &iconvctl_arguments,
};
}  // namespace engine_asserts

// Usable in a static_assert, unlike strcmp. The loop ends at the first difference or at the end of
// a, and the final comparison then rejects a mere prefix: "len" against "len > 0" compares the
// terminator with a space.
constexpr bool same_text(const char *a, const char *b) {
  while (*a != '\0' && *a == *b) {
    ++a;
    ++b;
  }
  return *a == *b;
}

[[noreturn]] inline void assertion_failed(const assert_site_info &i) {
  __assert_fail(i.expression, i.source, i.line, i.function);
}

}  // namespace icv

// #expr takes the argument unexpanded, so NULL stays "NULL" in the text; passing the expression
// through another macro first would expand it and break the match. The site must be a constant
// expression.
#define ICV_ASSERT(expr, site)                                         \
  do {                                                                 \
    static_assert(::icv::same_text(#expr, (site).expression),          \
                  "the expression differs from its assertion site's"); \
    if (!(expr)) ::icv::assertion_failed(site);                        \
  } while (0)
