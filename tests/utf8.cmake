# SPDX-License-Identifier: MIT
# UTF-8: its codec, and the modules UTF-8@ISO2022-KR and ISO2022-KR@UTF-8
# loaded with dlopen() from the build tree, against glibc and Python.
if(TARGET module_utf8_iso2022kr AND TARGET module_iso2022kr_utf8)
  add_executable(utf8_oracle_test utf8_oracle_test.cpp)
  target_include_directories(utf8_oracle_test PRIVATE ${PROJECT_SOURCE_DIR}/include
    ${PROJECT_SOURCE_DIR}/encodings ${PROJECT_SOURCE_DIR}/generic_iconv)
  target_compile_definitions(utf8_oracle_test PRIVATE
    ICV_BUILD_MODULE_DIR="${ICV_BUILD_MODULE_DIR}")
  icv_python_oracle(utf8_oracle_test)
  target_link_libraries(utf8_oracle_test PRIVATE icv_ksx1001 icv_test_support GTest::gtest_main ${CMAKE_DL_LIBS})
  add_dependencies(utf8_oracle_test module_utf8_iso2022kr module_iso2022kr_utf8)
  gtest_discover_tests(utf8_oracle_test DISCOVERY_TIMEOUT 60 PROPERTIES LABELS oracle)
endif()
