# SPDX-License-Identifier: MIT
# KS X 1001 tables checked against glibc's EUC-KR converter.
add_executable(ksx1001_table_test ksx1001_table_test.cpp $<TARGET_OBJECTS:icv_ksx1001_decode>)
target_include_directories(ksx1001_table_test PRIVATE ${PROJECT_SOURCE_DIR}/include)
target_link_libraries(ksx1001_table_test PRIVATE icv_ksx1001 icv_test_support GTest::gtest_main)
gtest_discover_tests(ksx1001_table_test)
