# SPDX-License-Identifier: MIT
# cjkv_translit.so.1, loaded with dlopen() from the build tree as the engine
# loads it, checked against glibc's EUC-KR and JOHAB converters.
add_executable(translit_test translit_test.cpp)
target_include_directories(translit_test PRIVATE ${PROJECT_SOURCE_DIR}/include)
target_compile_definitions(translit_test PRIVATE
  ICV_TRANSLIT_TEST_LIBRARY="${ICV_BUILD_TRANSLIT_DIR}/cjkv_translit.so.1")
target_link_libraries(translit_test PRIVATE icv_test_support GTest::gtest_main ${CMAKE_DL_LIBS})
add_dependencies(translit_test cjkv_translit)
gtest_discover_tests(translit_test)
