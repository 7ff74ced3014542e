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
# call must show up, so that the listing is known to hold the symbols;
# llvm-nm writes its template arguments as &(name), binutils' nm as &name).
if(TARGET module_iso2022kr_ucs2be AND CMAKE_NM)
  add_test(NAME reverse_module_has_no_forward_code COMMAND sh -c
    "list=$(\"$0\" -C \"$1\") || exit 2; echo \"$list\" | grep -qE 'pair_call<&[(]?iso2022kr_desc[)]?, &[(]?ucs2be_desc[)]?>' || exit 3; ! echo \"$list\" | grep -E 'iso2022kr_encode::|to_iso2022kr::'"
    ${CMAKE_NM} $<TARGET_FILE:module_iso2022kr_ucs2be>)
endif()

# Every pair compiled directly: one executable per module, from one source
# that the build tells which pair it tests.
foreach(pair ${ICV_MODULE_PAIRS})
  icv_module_ends(${pair} from to from_form to_form)
  set(module module_${from_form}_${to_form}_static)
  if(TARGET ${module})
    set(name direct_pair_${from_form}_${to_form}_test)
    add_executable(${name} direct_pairs_test.cpp)
    # The test support library names the UCS-2BE and ISO-2022-KR
    # descriptors too.
    if(NOT from_form STREQUAL "ucs2be" AND NOT to_form STREQUAL "ucs2be")
      target_sources(${name} PRIVATE $<TARGET_OBJECTS:icv_encoding_ucs2>)
    endif()
    if(NOT from_form STREQUAL "iso2022kr" AND NOT to_form STREQUAL "iso2022kr")
      target_sources(${name} PRIVATE $<TARGET_OBJECTS:icv_encoding_iso2022kr>)
    endif()
    target_link_libraries(${name} PRIVATE ${module} icv_test_support GTest::gtest_main)
    icv_module_descriptors(${pair} from_desc to_desc)
    target_compile_definitions(${name} PRIVATE ICV_PAIR_FROM=${from_desc}
      ICV_PAIR_TO=${to_desc} ICV_PAIR_FROM_FORM=${from_form} ICV_PAIR_TO_FORM=${to_form})
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 TEST_PREFIX "${from_form}_${to_form}/")
  endif()
endforeach()

# Every pair that the core's block run serves (no run loop of its own, no
# ISO-2022-KR end): one executable over all of them, from the same source,
# with the list of pairs the build writes here.
set(_block_run_pairs "")
foreach(pair ${ICV_MODULE_PAIRS})
  icv_module_ends(${pair} from to from_form to_form)
  if(pair IN_LIST ICV_DIRECT_PAIRS OR from_form STREQUAL "iso2022kr" OR to_form STREQUAL "iso2022kr")
    continue()
  endif()
  icv_module_descriptors(${pair} from_desc to_desc)
  string(APPEND _block_run_pairs "X(${from_desc}, ${to_desc}, ${from_form}, ${to_form})\n")
endforeach()
file(CONFIGURE OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/block_run/block_run_pairs.inc
  CONTENT "${_block_run_pairs}")
# The test support's converter takes a module's entry points: those of one
# of the block run's modules, linked in.
add_executable(block_run_pairs_test direct_pairs_test.cpp ${PROJECT_SOURCE_DIR}/modules/module.cpp
  $<TARGET_OBJECTS:icv_entry_points>)
target_include_directories(block_run_pairs_test PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/block_run)
target_compile_definitions(block_run_pairs_test PRIVATE ICV_BLOCK_RUN_PAIRS=1 ICV_TINY_STAGE_KERNELS=1
  ICV_MODULE_FROM=utf8_desc ICV_MODULE_TO=utf16_desc ICV_MODULE_DIRECT=0)
target_link_libraries(block_run_pairs_test PRIVATE icv_core icv_test_support GTest::gtest_main)
# One test process per kernel choice, each over every pair (some 650
# cases): started one case at a time, the process starts cost more than
# the cases.
foreach(kernel generic sse2 avx2 avx512 generic_tiny_stages sse2_tiny_stages avx2_tiny_stages
        avx512_tiny_stages)
  add_test(NAME block_run/${kernel}
    COMMAND block_run_pairs_test --gtest_brief=1 "--gtest_filter=*_${kernel}")
  # A filter that selects no case would pass: it fails instead.
  set_tests_properties(block_run/${kernel} PROPERTIES TIMEOUT 900
    FAIL_REGULAR_EXPRESSION "\\] 0 tests from 0 test suites ran")
endforeach()
