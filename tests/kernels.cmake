# SPDX-License-Identifier: MIT
# Each kernel of the directly compiled pairs' run loops, run explicitly
# through the modules' static twins.
add_executable(forward_kernels_test forward_kernels_test.cpp)
target_link_libraries(forward_kernels_test PRIVATE module_ucs2be_iso2022kr_static icv_test_support GTest::gtest_main)
gtest_discover_tests(forward_kernels_test DISCOVERY_TIMEOUT 60)

if(TARGET module_iso2022kr_ucs2be_static)
  add_executable(reverse_kernels_test reverse_kernels_test.cpp)
  target_link_libraries(reverse_kernels_test PRIVATE module_iso2022kr_ucs2be_static icv_test_support
    GTest::gtest_main)
  gtest_discover_tests(reverse_kernels_test DISCOVERY_TIMEOUT 60)
endif()

# The reverse module carries none of the forward pair's run loop (its own
# call must show up, so that the listing is known to hold the symbols).
if(TARGET module_iso2022kr_ucs2be AND CMAKE_NM)
  add_test(NAME reverse_module_has_no_forward_code COMMAND sh -c
    "list=$(\"$0\" -C \"$1\") || exit 2; echo \"$list\" | grep -q iso2022kr_to_ucs2be_call || exit 3; ! echo \"$list\" | grep -E 'forward::|ucs2be_to_iso2022kr'"
    ${CMAKE_NM} $<TARGET_FILE:module_iso2022kr_ucs2be>)
endif()

# The other pairs compiled directly from the template: one executable per
# module, from one source that the build tells which pair it tests.
set(_direct_pairs
  "EUC-KR|ISO2022-KR|euckr|iso2022kr|euckr_desc|iso2022kr_desc"
  "ISO2022-KR|EUC-KR|iso2022kr|euckr|iso2022kr_desc|euckr_desc"
  "UTF-8|ISO2022-KR|utf8|iso2022kr|utf8_desc|iso2022kr_desc"
  "ISO2022-KR|UTF-8|iso2022kr|utf8|iso2022kr_desc|utf8_desc"
  "UTF-16|ISO2022-KR|utf16|iso2022kr|utf16_desc|iso2022kr_desc"
  "ISO2022-KR|UTF-16|iso2022kr|utf16|iso2022kr_desc|utf16_desc"
  "UTF-16BE|ISO2022-KR|utf16be|iso2022kr|utf16be_desc|iso2022kr_desc"
  "ISO2022-KR|UTF-16BE|iso2022kr|utf16be|iso2022kr_desc|utf16be_desc"
  "UTF-16LE|ISO2022-KR|utf16le|iso2022kr|utf16le_desc|iso2022kr_desc"
  "ISO2022-KR|UTF-16LE|iso2022kr|utf16le|iso2022kr_desc|utf16le_desc")
foreach(entry ${_direct_pairs})
  string(REPLACE "|" ";" f "${entry}")
  list(GET f 0 from)
  list(GET f 1 to)
  list(GET f 2 from_form)
  list(GET f 3 to_form)
  list(GET f 4 from_desc)
  list(GET f 5 to_desc)
  set(module module_${from_form}_${to_form}_static)
  if(TARGET ${module} AND IS_DIRECTORY "${PROJECT_SOURCE_DIR}/modules/${from}%${to}")
    set(name direct_pair_${from_form}_${to_form}_test)
    # The test support library names the UCS-2BE descriptor too.
    add_executable(${name} direct_pairs_test.cpp $<TARGET_OBJECTS:icv_encoding_ucs2>)
    target_link_libraries(${name} PRIVATE ${module} icv_test_support GTest::gtest_main)
    target_compile_definitions(${name} PRIVATE ICV_PAIR_CALL=${from_form}_to_${to_form}_call
      ICV_PAIR_FROM=${from_desc} ICV_PAIR_TO=${to_desc} ICV_PAIR_FROM_FORM=${from_form}
      ICV_PAIR_TO_FORM=${to_form})
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 TEST_PREFIX "${from_form}_${to_form}/")
  endif()
endforeach()
