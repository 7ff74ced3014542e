// SPDX-License-Identifier: MIT
// Every fixed assertion site fails with its own expression, source name,
// line and function, as the site table lists them.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <set>
#include <span>
#include <vector>
#include <string>

#include "ISO2022-KR.hpp"
#include "UCS-2.hpp"
#include "composition.hpp"
#include "descriptor_codecs.hpp"
#include "hex_restore.hpp"
#include "icv_assert.hpp"
#include "test_support.hpp"

namespace icv::test {
namespace {

// The message of the C library's assertion routine, as a death-test pattern.
std::string failure_pattern(const assert_site_info &site) {
  // The pattern carries no program name, which glibc prints before the source name; a death test
  // looks for a match anywhere in the child's error output.
  std::string text = std::string(site.source) + ":" + std::to_string(site.line) + ": " +
                     site.function + ": Assertion `" + site.expression + "' failed";
  std::string pattern;
  for (char c : text) {
    // Expressions and function signatures are full of parentheses, stars and dots. Unescaped, they
    // would act as regex operators and the pattern would miss the very text it was built from;
    // "a.b" has to become "a\.b".
    if (std::string_view("\\.^$|()[]{}*+?").find(c) != std::string_view::npos) pattern += '\\';
    pattern += c;
  }
  return pattern;
}

// A target that has no code for one character.
uint32_t missing_character = 0;
// Returning 0 says that the character has no code; anything else goes to the real ISO-2022-KR
// function. missing_character has to be set before the conversion starts.
int32_t ucs4_to_inc_missing_one(uint32_t *inc, const uint32_t *ucs4, size_t len) {
  if (*ucs4 == missing_character) return 0;
  return iso2022kr_desc.ucs4_to_inc(inc, ucs4, len);
}
// A source whose codes for one character have no UCS-4 value.
int32_t inc_to_ucs4_missing_one(uint32_t *ucs4, size_t *len, uint32_t inc) {
  if (inc == missing_character) return 0;
  return ucs2be_desc.inc_to_ucs4(ucs4, len, inc);
}
// Installed as a record's inc_map_fn: it reports no mapping for whatever code it is given and
// leaves the output untouched.
int map_nothing(uint32_t *, uint32_t) {
  return 0;
}

// Opens a hand-made record, zero except for the fields set here, so that one wrong field at a time
// reaches the checks at opening.
void open_record(int from_wchar, int to_wchar, void *from_udata = nullptr) {
  generic_iconv_state st{};
  st.from_enc = &ucs2be_desc;
  st.to_enc = &iso2022kr_desc;
  st.from_wchar = from_wchar;
  st.to_wchar = to_wchar;
  st.from_enc_udata = from_udata;
  generic_iconv_open_with(&st, nullptr);
}

// D8 00 is a lone surrogate in UCS-2BE, so it is illegal and written as the text IL--D8IL--00.
// Which character the target lacks decides the site: 'I' stops at the prefix, 'D' at the high
// digit of the first byte, '8' at its low digit.
void hex_text_missing(uint32_t character) {
  missing_character = character;
  encoding_desc target = iso2022kr_desc;
  target.ucs4_to_inc = ucs4_to_inc_missing_one;
  converter conv(GENERIC_ILLEGAL_TO_HEX, &ucs2be_desc, &target);
  conv.convert(hex("D8 00"));
}

// How to reach each site. The sites left out cannot be reached through any
// interface: the code before them makes their condition true.
const std::map<const assert_site_info *, std::function<void()>> &triggers() {
  // Keyed by the address of the site object, so a lookup finds that very site and not one with
  // equal text. The functions are only stored here; each runs when its death test calls it.
  static const std::map<const assert_site_info *, std::function<void()>> t = {
      {&engine_asserts::open_fresh_record,
       [] {
         // Only the address matters: a record whose from_enc_udata is already set does not look
         // fresh.
         int block = 0;
         open_record(0, 0, &block);
       }},
      {&engine_asserts::open_not_both_wide, [] { open_record(1, 1); }},
      {&engine_asserts::open_wide_reader, [] { open_record(1, 0); }},
      {&engine_asserts::open_wide_writer, [] { open_record(0, 1); }},
      {&engine_asserts::to_decml, [] { engine::toDecml(-1, 0); }},
      {&engine_asserts::incs_to_incs_ucs4,
       [] {
         missing_character = 'L';
         encoding_desc source = ucs2be_desc;
         source.inc_to_ucs4 = inc_to_ucs4_missing_one;
         converter conv(GENERIC_ILLEGAL_FROM_HEX, &source, &iso2022kr_desc);
         // "IL" is the start of an IL--XX text but not a whole one, so it is still undecided when
         // the input ends; the reset that follows ends the text.
         conv.convert(u16("IL"));
         conv.reset(16);
       }},
      {&engine_asserts::incs_to_incs_code,
       [] {
         missing_character = 'L';
         encoding_desc target = iso2022kr_desc;
         target.ucs4_to_inc = ucs4_to_inc_missing_one;
         converter conv(GENERIC_ILLEGAL_FROM_HEX, &ucs2be_desc, &target);
         conv.convert(u16("IL"));
         conv.reset(16);
       }},
      {&engine_asserts::incs_to_incs_map,
       [] {
         converter conv(GENERIC_ILLEGAL_FROM_HEX);
         // Replaced after the converter has been opened, so opening itself runs with the regular
         // mapping.
         conv.state()->inc_map_fn = map_nothing;
         conv.convert(u16("IL"));
         conv.reset(16);
       }},
      {&engine_asserts::reset_composition_needs_two_encodings,
       [] {
         converter conv(0, &ucs2be_desc, &ucs2be_desc);
         // Pretends that one character is waiting to be composed, though both sides are the same
         // encoding.
         conv.state()->compose_len = 1;
         conv.reset(16);
       }},
      {&engine_asserts::compose_match_arguments,
       [] {
         const uint32_t buf[1] = {0x41};
         const compose_entry entry{{0x41, 0x42}, 2, 0x4141};
         uint32_t inc = 0;
         engine::composition<engine::descriptor_codecs>::compose_match(buf, 0, &entry, 1, &inc);
       }},
      {&engine_asserts::compose_room,
       [] {
         static const compose_entry entry{{0x41, 0x42}, 2, 0x4141};
         converter conv;
         conv.state()->compose_tbl = &entry;
         conv.state()->compose_tbl_len = 1;
         // The buffer is counted as full before the call. 'A' is 0x41, the first code of the
         // entry, so it is a character composition would have to keep.
         conv.state()->compose_len = GENERIC_COMPOSE_MAX;
         conv.convert(u16("A"));
       }},
      {&engine_asserts::hex_waiting_to_write,
       [] {
         converter conv(GENERIC_ILLEGAL_FROM_HEX);
         conv.state()->hex_restore_len = GENERIC_HEX_RESTORE_MAX;
         conv.convert(u16("A"));
       }},
      {&engine_asserts::hex_byte_count,
       [] {
         converter conv(GENERIC_ILLEGAL_TO_HEX);
         // One more than the maximum, set before the illegal unit D8 00 makes the engine write hex
         // text.
         conv.state()->illegal_bytes_len = GENERIC_ILLEGAL_BYTES_MAX + 1;
         conv.convert(hex("D8 00"));
       }},
      {&engine_asserts::hex_prefix_code, [] { hex_text_missing('I'); }},
      {&engine_asserts::hex_high_digit_code, [] { hex_text_missing('D'); }},
      {&engine_asserts::hex_low_digit_code, [] { hex_text_missing('8'); }},
      {&engine_asserts::iconvctl_arguments,
       [] {
         converter conv;
         _icv_iconvctl(conv.cd(), ICVCTL_GET_FLAGS, nullptr);
       }},
      {&ucs2::asserts::read_arguments,
       [] {
         converter conv;
         const unsigned char b[2] = {0, 0x41};
         uint32_t inc = 0;
         ucs2be_desc.read_char(conv.state(), b, 0, &inc);
       }},
      {&ucs2::asserts::single_value,
       [] {
         const uint32_t ucs4[2] = {0x41, 0x42};
         uint32_t inc = 0;
         // The length is in bytes: two values make 8, where a single UCS-4 value takes 4.
         ucs2be_desc.ucs4_to_inc(&inc, ucs4, sizeof ucs4);
       }},
      {&encoding_asserts::mb_to_inc_length,
       [] {
         // A code is held in a uint32_t, so five bytes cannot fit.
         const unsigned char b[5] = {};
         mb_to_inc(b, 5);
       }},
      {&iso2022kr::asserts::reset_block,
       [] {
         generic_iconv_state st{};
         // The record was zeroed and not opened, so it has no block of the encoding's own to
         // reset.
         unsigned char out[4];
         iso2022kr_desc.reset_shift_state(&st, out, sizeof out);
       }},
      {&iso2022kr::asserts::stable_state,
       [] {
         iso2022kr::iso2022kr_udata u{};
         // Only _gstate is set, the rest of the block stays zero; record_state does not take this
         // for a state it may record.
         u.curr_states._gstate = iso2022kr::G1;
         iso2022kr::record_state(&u);
       }},
      {&iso2022kr::asserts::read_arguments,
       [] {
         converter conv(0, &iso2022kr_desc, &ucs2be_desc);
         const unsigned char b[1] = {0x41};
         uint32_t inc = 0;
         iso2022kr_desc.read_char(conv.state(), b, 0, &inc);
       }},
  };
  return t;
}

// Every site of the engine and of the encodings, each declared where its
// code lives.
std::vector<const assert_site_info *> every_site() {
  std::vector<const assert_site_info *> all;
  // The lists are arrays of their own lengths, hence of different types; as spans they share one
  // type and can stand in one braced list.
  for (const auto &list : {std::span<const assert_site_info *const>(engine_asserts::all),
                           std::span<const assert_site_info *const>(encoding_asserts::all),
                           std::span<const assert_site_info *const>(ucs2::asserts::all),
                           std::span<const assert_site_info *const>(iso2022kr::asserts::all)})
    all.insert(all.end(), list.begin(), list.end());
  return all;
}

TEST(AssertionSitesDeathTest, EachReachableSiteReportsWhatItsTableEntrySays) {
  // In this style each death test starts the test program afresh and runs up to its own statement,
  // so the child does not inherit threads or a half-used state from the parent.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const std::set<const assert_site_info *> unreachable = {
      &engine_asserts::hex_restore_input_used, &engine_asserts::einval_only_in_one_shot,
      &engine_asserts::hex_restore_room, &engine_asserts::hex_replayed_code};
  const std::vector<const assert_site_info *> sites = every_site();
  for (const assert_site_info *site : sites) {
    const auto it = triggers().find(site);
    // A newly added site lands here and fails the test until it gets a trigger or is listed as
    // unreachable.
    if (it == triggers().end()) {
      EXPECT_TRUE(unreachable.count(site))
          << site->function << ":" << site->line << " has no trigger and is not listed unreachable";
      continue;
    }
    // The trigger runs in the child process, so what it writes to missing_character does not reach
    // the next site's test.
    EXPECT_DEATH(it->second(), failure_pattern(*site)) << site->function << ":" << site->line;
  }
  // The loop walks the sites only, so it would miss a trigger whose site is absent from the lists,
  // or a site both triggered and called unreachable. The sum catches these: 23 triggers and 4
  // unreachable sites need 27 listed.
  EXPECT_EQ(triggers().size() + unreachable.size(), sites.size());
}

}  // namespace
}  // namespace icv::test
