# SPDX-License-Identifier: MIT
# icvconv's output file, compiled into its own test: the named temporary
# files and the signal handler that removes them, the room reserved in a
# file written in place. Included from
# tests/CMakeLists.txt after find_package(GTest) and include(GoogleTest).
add_executable(icvconv_output_test ${CMAKE_CURRENT_LIST_DIR}/icvconv_output_test.cpp
  ${PROJECT_SOURCE_DIR}/icvconv/output_file.cpp)
target_include_directories(icvconv_output_test PRIVATE ${PROJECT_SOURCE_DIR}/icvconv)
target_link_libraries(icvconv_output_test PRIVATE icv_test_support GTest::gtest_main)
gtest_discover_tests(icvconv_output_test PROPERTIES LABELS icvconv TIMEOUT 120)
