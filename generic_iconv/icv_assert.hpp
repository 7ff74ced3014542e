// SPDX-License-Identifier: MIT
// Assertions for preconditions that only a broken caller can violate.
//
// They are always on, whatever NDEBUG says, and report through the C
// library's assertion-failure routine. Every site is fixed in one table
// (expression, source name, line, function), so that a failure reads the
// same in every build; ICV_ASSERT checks at compile time that the expression
// it is given is the one its site names.
#pragma once

extern "C" __attribute__((__noreturn__)) void __assert_fail(const char *assertion, const char *file,
                                                            unsigned int line,
                                                            const char *function) noexcept;

namespace icv {

namespace source_name {
inline constexpr char generic_iconv[] = "../generic_iconv/generic_iconv";
inline constexpr char iconv_common_impl[] = "../generic_iconv/iconv_common_impl";
inline constexpr char ucs2[] = "../encodings/UCS-2";
inline constexpr char iso2022kr[] = "../encodings/ISO2022-KR";
inline constexpr char encoding_common[] = "../encodings/encoding_common";
}  // namespace source_name

enum class assert_site : unsigned {
  open_fresh_record,
  open_not_both_wide,
  open_wide_reader,
  open_wide_writer,
  to_decml,
  incs_to_incs_ucs4,
  incs_to_incs_code,
  incs_to_incs_map,
  reset_composition_needs_two_encodings,
  compose_match_arguments,
  compose_room,
  hex_restore_room,
  hex_restore_input_used,
  hex_waiting_to_write,
  hex_replayed_code,
  einval_only_in_one_shot,
  hex_byte_count,
  hex_prefix_code,
  hex_high_digit_code,
  hex_low_digit_code,
  iconvctl_arguments,
  ucs2_read_arguments,
  ucs2_single_value,
  mb_to_inc_length,
  iso2022kr_reset_block,
  iso2022kr_stable_state,
  iso2022kr_read_arguments,
  count
};

struct assert_site_info {
  assert_site site;
  const char *expression;
  const char *source;
  unsigned line;
  const char *function;
};

// clang-format off
inline constexpr assert_site_info assert_sites[] = {
  {assert_site::open_fresh_record,
   "st != NULL && st->from_enc_udata == NULL && st->to_enc_udata == NULL",
   source_name::generic_iconv, 67, "_generic_iconv_open"},
  {assert_site::open_not_both_wide, "!st->from_wchar || !st->to_wchar",
   source_name::generic_iconv, 71, "_generic_iconv_open"},
  {assert_site::open_wide_reader, "st->from_wchar? (NULL != st->from_enc->read_wchar): 1",
   source_name::generic_iconv, 73, "_generic_iconv_open"},
  {assert_site::open_wide_writer, "st->to_wchar? (NULL != st->to_enc->output_wchar): 1",
   source_name::generic_iconv, 74, "_generic_iconv_open"},
  {assert_site::to_decml, "i0 != -1 && i1 != -1", source_name::generic_iconv, 33, "toDecml"},
  {assert_site::incs_to_incs_ucs4, "ret_len > 0", source_name::generic_iconv, 124, "incs_to_incs"},
  {assert_site::incs_to_incs_code, "ret_len > 0", source_name::generic_iconv, 127, "incs_to_incs"},
  {assert_site::incs_to_incs_map, "ret_len > 0", source_name::generic_iconv, 130, "incs_to_incs"},
  {assert_site::reset_composition_needs_two_encodings, "st->from_enc != st->to_enc",
   source_name::generic_iconv, 170, "generic_iconv_reset"},
  {assert_site::compose_match_arguments, "buf_len && comp_len && inc",
   source_name::generic_iconv, 222, "compose_match"},
  {assert_site::compose_room, "st->compose_len < GENERIC_COMPOSE_MAX",
   source_name::generic_iconv, 232, "compose_match"},
  {assert_site::hex_restore_room, "c0 < GENERIC_HEX_RESTORE_MAX",
   source_name::generic_iconv, 372, "_generic_iconv"},
  {assert_site::hex_restore_input_used, "src_len == 0", source_name::generic_iconv, 390,
   "_generic_iconv"},
  {assert_site::hex_waiting_to_write,
   "st->hex_restore_len != 0 && st->hex_restore_len < GENERIC_HEX_RESTORE_MAX",
   source_name::generic_iconv, 376, "_generic_iconv"},
  {assert_site::hex_replayed_code, "st->_errno == 0 && n > 0", source_name::generic_iconv, 380,
   "_generic_iconv"},
  {assert_site::einval_only_in_one_shot, "st->via_iconvstr", source_name::generic_iconv, 503,
   "_generic_iconv"},
  {assert_site::hex_byte_count, "k <= GENERIC_ILLEGAL_BYTES_MAX", source_name::generic_iconv, 641,
   "replace_with_hex_string"},
  {assert_site::hex_prefix_code, "len == sizeof(unsigned)", source_name::generic_iconv, 648,
   "replace_with_hex_string"},
  {assert_site::hex_high_digit_code, "len == sizeof(unsigned)", source_name::generic_iconv, 660,
   "replace_with_hex_string"},
  {assert_site::hex_low_digit_code, "len == sizeof(unsigned)", source_name::generic_iconv, 664,
   "replace_with_hex_string"},
  {assert_site::iconvctl_arguments, "cd != NULL && arg != NULL", source_name::iconv_common_impl,
   80, "_icv_iconvctl"},
  {assert_site::ucs2_read_arguments, "st != NULL && inbuf != NULL && inbytesleft != 0",
   source_name::ucs2, 42, "read_ucs2_char"},
  {assert_site::ucs2_single_value, "ucs4_len == sizeof(unsigned)", source_name::ucs2, 199,
   "ucs4_to_ucs2_inc"},
  {assert_site::mb_to_inc_length, "len <= 4", source_name::encoding_common, 30, "mb_to_inc"},
  {assert_site::iso2022kr_reset_block, "ust", source_name::iso2022kr, 370,
   "reset_iso2022kr_shift_state"},
  {assert_site::iso2022kr_stable_state,
   "ust->curr_states._gstate == G0 || ust->curr_states._gstate == G2", source_name::iso2022kr,
   96, "_save_recover_states"},
  {assert_site::iso2022kr_read_arguments,
   "st != NULL && inbuf != NULL && inbytesleft != 0 && st->_errno == 0", source_name::iso2022kr,
   134, "read_iso2022kr_char"},
};
// clang-format on

constexpr bool assert_table_in_order() {
  for (unsigned k = 0; k < sizeof assert_sites / sizeof assert_sites[0]; ++k)
    if (static_cast<unsigned>(assert_sites[k].site) != k) return false;
  return sizeof assert_sites / sizeof assert_sites[0] == static_cast<unsigned>(assert_site::count);
}
static_assert(assert_table_in_order(), "assert_sites lists every site once, in enum order");

constexpr const assert_site_info &site_info(assert_site site) {
  return assert_sites[static_cast<unsigned>(site)];
}

constexpr bool same_text(const char *a, const char *b) {
  while (*a != '\0' && *a == *b) {
    ++a;
    ++b;
  }
  return *a == *b;
}

[[noreturn]] inline void assertion_failed(assert_site site) {
  const assert_site_info &i = site_info(site);
  __assert_fail(i.expression, i.source, i.line, i.function);
}

}  // namespace icv

#define ICV_ASSERT(expr, site)                                                                    \
  do {                                                                                            \
    static_assert(::icv::same_text(#expr, ::icv::site_info(::icv::assert_site::site).expression), \
                  "the expression differs from its assertion site's");                            \
    if (!(expr)) ::icv::assertion_failed(::icv::assert_site::site);                               \
  } while (0)
