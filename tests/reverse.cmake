# SPDX-License-Identifier: MIT
# The ISO2022-KR@UCS-2BE module: its reader called directly, and the module
# file itself, loaded with dlopen() from the build tree, against glibc.
if(TARGET module_iso2022kr_ucs2be)
  add_executable(iso2022kr_reader_test iso2022kr_reader_test.cpp)
  target_link_libraries(iso2022kr_reader_test PRIVATE module_iso2022kr_ucs2be_static
    icv_test_support GTest::gtest_main)
  gtest_discover_tests(iso2022kr_reader_test DISCOVERY_TIMEOUT 60)

  add_executable(reverse_module_test reverse_module_test.cpp)
  target_include_directories(reverse_module_test PRIVATE ${PROJECT_SOURCE_DIR}/include
    ${PROJECT_SOURCE_DIR}/encodings)
  target_link_libraries(reverse_module_test PRIVATE icv_ksx1001)
  target_compile_definitions(reverse_module_test PRIVATE
    ICV_BUILD_MODULE_DIR="${ICV_BUILD_MODULE_DIR}")
  target_link_libraries(reverse_module_test PRIVATE icv_test_support GTest::gtest_main
    ${CMAKE_DL_LIBS})
  add_dependencies(reverse_module_test module_iso2022kr_ucs2be module_ucs2be_iso2022kr)
  gtest_discover_tests(reverse_module_test DISCOVERY_TIMEOUT 60)
endif()
