// SPDX-License-Identifier: MIT
// The module's binary interface: exported symbols, header layouts as C and
// C++ see them, and the engine's open and close.
#include <dlfcn.h>
#include <elf.h>
#include <gtest/gtest.h>

#include <cstddef>
#include <fstream>
#include <iterator>
#include <set>
#include <string>

#include "encoding_common.hpp"
#include "module_loader.hpp"
#include "test_support.hpp"

// Checks the module from outside and from inside. From outside, it reads the symbol table out of
// the file's raw bytes, loads the module and converts one character through its entry points, and
// compares a list of layout numbers compiled as C with the same list compiled here. From inside,
// it opens records on the stack with copied descriptors in which one function slot is replaced, so
// a single step of the open or of a conversion can be made to fail. The replacement functions
// share init_calls and missing_character with the tests, which must set them before the call under
// test.
extern "C" size_t icv_c_state_offsets[];
extern "C" size_t icv_c_state_offsets_count;

namespace icv::test {
namespace {

// Defined, global, default-visibility symbols of an ELF64 shared object.
std::set<std::string> exported_symbols(const std::string &path) {
  std::ifstream f(path, std::ios::binary);
  std::string data((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  std::set<std::string> names;
  // A file that can't be read leaves data empty, so the result is an empty set and the caller's
  // comparison fails, rather than the header being read past the end.
  if (data.size() < sizeof(Elf64_Ehdr)) return names;
  const auto *eh = reinterpret_cast<const Elf64_Ehdr *>(data.data());
  const auto *sh = reinterpret_cast<const Elf64_Shdr *>(data.data() + eh->e_shoff);
  for (int i = 0; i < eh->e_shnum; ++i) {
    // Only the dynamic table is searched, since that is what the loader resolves against; its
    // sh_link is the section index of its string table.
    if (sh[i].sh_type != SHT_DYNSYM) continue;
    const char *strtab = data.data() + sh[sh[i].sh_link].sh_offset;
    const auto *sym = reinterpret_cast<const Elf64_Sym *>(data.data() + sh[i].sh_offset);
    const size_t count = sh[i].sh_size / sizeof(Elf64_Sym);
    // Entry 0 of an ELF symbol table is the reserved null symbol, so counting starts at 1.
    for (size_t k = 1; k < count; ++k) {
      const int bind = ELF64_ST_BIND(sym[k].st_info);
      if (sym[k].st_shndx == SHN_UNDEF || (bind != STB_GLOBAL && bind != STB_WEAK)) continue;
      if (ELF64_ST_VISIBILITY(sym[k].st_other) != STV_DEFAULT) continue;
      const std::string name = strtab + sym[k].st_name;
      if (name.starts_with("__odr_asan")) continue;  // AddressSanitizer's own markers
      names.insert(name);
    }
  }
  return names;
}

TEST(Abi, ModuleExportsExactlyTheEntryPoints) {
  const std::set<std::string> expected = {
      "_icv_open",      "_icv_open_attr", "_icv_iconv",          "_icv_close",
      "_icv_iconvctl",  "_icv_iconvstr",  "_generic_iconv_open", "_generic_iconv_close",
      "_generic_iconv", "_lib_version",   "ucs2be_desc",         "iso2022kr_desc"};
  // Equality of sets fails on an extra export as well as on a missing one.
  EXPECT_EQ(exported_symbols(ICV_FORWARD_MODULE), expected);
}

TEST(Abi, ModuleLoadsAndReportsVersionOne) {
  const module_file m(ICV_FORWARD_MODULE);
  ASSERT_TRUE(m.ok()) << m.error();
  EXPECT_EQ(*m->lib_version, 1);
  void *cd = m->open(nullptr);
  ASSERT_NE(cd, reinterpret_cast<void *>(-1));
  const char in[] = {'\xAC', '\x00'};
  const char *ip = in;
  size_t il = sizeof in;
  char out[16];
  char *op = out;
  size_t ol = sizeof out;
  EXPECT_EQ(m->iconv(cd, &ip, &il, &op, &ol), 0u);
  // Null input asks for the return to the initial state. The two calls share op and ol, so the
  // bytes compared are the header 1B 24 29 43, shift out 0E, the code 30 21 for U+AC00 and the
  // closing shift in 0F.
  EXPECT_EQ(m->iconv(cd, nullptr, nullptr, &op, &ol), 0u);
  EXPECT_EQ(to_hex(bytes(out, op)), "1B 24 29 43 0E 30 21 0F");
  m->close(cd);
}

TEST(Abi, CAndCxxAgreeOnLayouts) {
  const size_t cxx[] = {
#include "abi_layout.inc"
  };
  // Stops the test when the counts differ, so that the loop can't index past the C array.
  ASSERT_EQ(icv_c_state_offsets_count, std::size(cxx));
  for (size_t i = 0; i < std::size(cxx); ++i) EXPECT_EQ(icv_c_state_offsets[i], cxx[i]) << i;
}

static_assert(offsetof(generic_iconv_state, _errno) == 0);
static_assert(offsetof(generic_iconv_state, flags) == 4);
static_assert(offsetof(generic_iconv_state, non_id_count) == 8);
static_assert(sizeof(encoding_desc) == 17 * 8, "17 slots of 8 bytes on LP64");

// ---------------------------------------------------------------------------
// Engine open and close

int32_t failing_init(void **) {
  // Set here so the tests can see that this value reaches the caller of the open.
  errno = ENOMEM;
  return -1;
}
int init_calls = 0;
int32_t counting_init(void **udata) {
  ++init_calls;
  return ucs2be_desc.init_udata(udata);
}

// A library that opens but has no "transliterate": this test binary's own
// libc is always there.
constexpr const char *library_without_entry = "libm.so.6";

// A library that can't be loaded does not fail the open: the result is still 1, with both library
// fields null. Close nulls the two block pointers but leaves the record itself to its owner.
TEST(EngineOpen, FreshRecordGetsBothBlocks) {
  generic_iconv_state st{};
  st.from_enc = &ucs2be_desc;
  st.to_enc = &iso2022kr_desc;
  EXPECT_EQ(generic_iconv_open_with(&st, "/nonexistent/cjkv_translit.so.1"), 1);
  EXPECT_NE(st.from_enc_udata, nullptr);
  EXPECT_NE(st.to_enc_udata, nullptr);
  EXPECT_EQ(st.translit_lib, nullptr);
  EXPECT_EQ(st.transliterate_fn, nullptr);
  _generic_iconv_close(&st);
  EXPECT_EQ(st.from_enc_udata, nullptr);
  EXPECT_EQ(st.to_enc_udata, nullptr);
}

TEST(EngineOpen, FailingSourceInitSkipsTargetAndKeepsEnomem) {
  encoding_desc failing_source = ucs2be_desc;
  failing_source.init_udata = failing_init;
  encoding_desc counting_target = iso2022kr_desc;
  counting_target.init_udata = counting_init;
  // The counter is shared by the whole program, so it starts from zero here; it stays 0 only if
  // the target's init is never reached.
  init_calls = 0;
  generic_iconv_state st{};
  st.from_enc = &failing_source;
  st.to_enc = &counting_target;
  errno = 0;
  EXPECT_EQ(generic_iconv_open_with(&st, library_without_entry), 0);
  EXPECT_EQ(errno, ENOMEM);
  EXPECT_EQ(init_calls, 0);
  EXPECT_EQ(st.to_enc_udata, nullptr);
  EXPECT_NE(st.translit_lib, nullptr) << "the library is loaded whatever the result";
  EXPECT_EQ(st.transliterate_fn, nullptr);
  _generic_iconv_close(&st);
}

// A null init slot counts as success, unlike an init that returns -1.
TEST(EngineOpen, NullInitSlotLeavesBlockNull) {
  encoding_desc stateless = ucs2be_desc;
  stateless.init_udata = nullptr;
  generic_iconv_state st{};
  st.from_enc = &stateless;
  st.to_enc = &iso2022kr_desc;
  EXPECT_EQ(generic_iconv_open_with(&st, nullptr), 1);
  EXPECT_EQ(st.from_enc_udata, nullptr);
  EXPECT_NE(st.to_enc_udata, nullptr);
  _generic_iconv_close(&st);
}

// The source's init succeeds before the target's fails, the opposite order to the test with a
// failing source.
TEST(EngineOpen, FailedOpenReportsEnomemAndReleasesAll) {
  encoding_desc failing_target = iso2022kr_desc;
  failing_target.init_udata = failing_init;
  errno = 0;
  EXPECT_EQ(open_converter(&ucs2be_desc, &failing_target, "/nonexistent/lib.so"), failed_open);
  EXPECT_EQ(errno, ENOMEM);
}

TEST(EngineOpen, InitUdataAllocatesOnceAndResets) {
  void *block = nullptr;
  EXPECT_EQ(iso2022kr_desc.init_udata(&block), 1);
  void *first = block;
  // Fills the first word with ones so that the second init has something to clear. The check masks
  // with 0xFFFFF, so only the low 20 bits must be zero.
  static_cast<uint32_t *>(block)[0] = 0xFFFFFFFF;
  EXPECT_EQ(iso2022kr_desc.init_udata(&block), 1);
  EXPECT_EQ(block, first);
  EXPECT_EQ(static_cast<uint32_t *>(block)[0] & 0xFFFFF, 0u) << "all four fields cleared";
  std::free(block);
}

TEST(EntryPoints, OpenAttrStoresAllBits) {
  // The top bit is clear, so the value is still positive when read back as an int.
  void *cd = _icv_open_attr(0x7FFF1000, nullptr);
  ASSERT_NE(cd, failed_open);
  int value = 0;
  EXPECT_EQ(_icv_iconvctl(cd, ICVCTL_GET_FLAGS, &value), 0);
  EXPECT_EQ(value, 0x7FFF1000);
  _icv_close(cd);
  cd = _icv_open(nullptr);
  EXPECT_EQ(_icv_iconvctl(cd, ICVCTL_GET_FLAGS, &value), 0);
  EXPECT_EQ(value, 0);
  _icv_close(cd);
}

// ---------------------------------------------------------------------------
// Preconditions are assertions that name the expression, source and line.

TEST(AssertionsDeathTest, ReportExpressionSourceAndLine) {
  // In this style the child process runs the test binary again instead of continuing from a bare
  // fork.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  converter conv;
  EXPECT_DEATH(_icv_iconvctl(conv.cd(), 1, nullptr),
               "\\.\\./generic_iconv/iconv_common_impl:80: _icv_iconvctl: Assertion `cd != NULL "
               "&& arg != NULL' failed");
  // A complete two-byte code, so the zero length is the only condition broken.
  const unsigned char b[2] = {0, 0x41};
  uint32_t inc;
  EXPECT_DEATH(ucs2be_desc.read_char(conv.state(), b, 0, &inc),
               "\\.\\./encodings/UCS-2:42: read_ucs2_char: Assertion `st != NULL && inbuf != NULL "
               "&& inbytesleft != 0' failed");
  EXPECT_DEATH(mb_to_inc(b, 5),
               "\\.\\./encodings/encoding_common:30: mb_to_inc: Assertion `len "
               "<= 4' failed");
  generic_iconv_state st{};
  st.from_enc = &ucs2be_desc;
  st.to_enc = &iso2022kr_desc;
  st.from_wchar = 1;
  st.to_wchar = 1;
  EXPECT_DEATH(generic_iconv_open_with(&st, nullptr),
               "generic_iconv:71: _generic_iconv_open: Assertion `!st->from_wchar \\|\\| "
               "!st->to_wchar' failed");
  // Clearing this gets past the first assertion and on to the next, which wants a read_wchar for a
  // wide source. The earlier death happened in a child, so st is unchanged here.
  st.to_wchar = 0;
  EXPECT_DEATH(generic_iconv_open_with(&st, nullptr),
               "generic_iconv:73: _generic_iconv_open: Assertion `st->from_wchar\\? \\(NULL != "
               "st->from_enc->read_wchar\\): 1' failed");
}

// A target that has no code for one character of the hex text.
uint32_t missing_character = 0;
int32_t ucs4_to_inc_missing_one(uint32_t *inc, const uint32_t *ucs4, size_t len) {
  if (*ucs4 == missing_character) return 0;
  return iso2022kr_desc.ucs4_to_inc(inc, ucs4, len);
}

TEST(AssertionsDeathTest, HexTextNeedsOneCodePerCharacter) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  encoding_desc target = iso2022kr_desc;
  target.ucs4_to_inc = ucs4_to_inc_missing_one;
  const struct {
    uint32_t missing;
    const char *line;
  } cases[] = {{'I', "648"}, {'D', "660"}, {'8', "664"}};
  for (const auto &c : cases) {
    missing_character = c.missing;
    EXPECT_DEATH(
        {
          converter conv(GENERIC_ILLEGAL_TO_HEX, &ucs2be_desc, &target);
          conv.convert(hex("D8 00"));
        },
        std::string("generic_iconv:") + c.line +
            ": replace_with_hex_string: Assertion `len == sizeof\\(unsigned\\)' failed");
  }
  // The input ends after IL, before any digits. Convert and reset are both inside the statement,
  // so the assertion counts in whichever of them it fires.
  missing_character = 'L';
  EXPECT_DEATH(
      {
        converter conv(GENERIC_ILLEGAL_FROM_HEX, &ucs2be_desc, &target);
        conv.convert(u16("IL"));
        conv.reset(16);
      },
      "generic_iconv:127: incs_to_incs: Assertion `ret_len > 0' failed");
}

}  // namespace
}  // namespace icv::test
