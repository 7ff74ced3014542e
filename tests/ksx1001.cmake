# KS X 1001 tables checked against glibc's EUC-KR converter.
add_executable(ksx1001_table_test
  ksx1001_table_test.cpp
  ${PROJECT_SOURCE_DIR}/encodings/ISO2022-KR_euc2uni_full.cpp)
target_include_directories(ksx1001_table_test PRIVATE
  ${PROJECT_SOURCE_DIR}/encodings
  ${PROJECT_SOURCE_DIR}/include)
target_link_libraries(ksx1001_table_test PRIVATE icv_test_support GTest::gtest_main)
gtest_discover_tests(ksx1001_table_test)
