# SPDX-License-Identifier: MIT
# The six UTF-16 modules, loaded from the build tree: their descriptors'
# readers and writers, and glibc's iconv(3) and Python's codecs as oracles.
if(TARGET module_utf16_iso2022kr)
  add_executable(utf16_oracle_test utf16_oracle_test.cpp)
  target_include_directories(utf16_oracle_test PRIVATE ${PROJECT_SOURCE_DIR}/include)
  target_link_libraries(utf16_oracle_test PRIVATE icv_ksx1001 icv_test_support GTest::gtest_main
    ${CMAKE_DL_LIBS})
  target_compile_definitions(utf16_oracle_test PRIVATE
    ICV_BUILD_MODULE_DIR="${ICV_BUILD_MODULE_DIR}")
  icv_python_oracle(utf16_oracle_test)
  if(TARGET icvhost)
    target_link_libraries(utf16_oracle_test PRIVATE icvhost)
    target_compile_definitions(utf16_oracle_test PRIVATE ICV_HAVE_HOST)
  endif()
  add_dependencies(utf16_oracle_test module_utf16_iso2022kr module_iso2022kr_utf16
    module_utf16be_iso2022kr module_iso2022kr_utf16be module_utf16le_iso2022kr
    module_iso2022kr_utf16le)
  gtest_discover_tests(utf16_oracle_test DISCOVERY_TIMEOUT 60 PROPERTIES LABELS oracle)
endif()

# A character beyond the BMP through the engine with a transliteration
# library: the stand-ins and the real one of tests/engine.cmake.
if(TARGET module_utf16_iso2022kr_static AND TARGET fake_translit_6)
  add_executable(utf16_translit_test utf16_translit_test.cpp)
  target_link_libraries(utf16_translit_test PRIVATE module_utf16_iso2022kr_static icv_test_support
    GTest::gtest_main)
  target_compile_definitions(utf16_translit_test PRIVATE
    ICV_FAKE_TRANSLIT_DIR="${CMAKE_CURRENT_BINARY_DIR}/fakes"
    ICV_REAL_TRANSLIT="${ICV_BUILD_TRANSLIT_DIR}/cjkv_translit.so.1")
  add_dependencies(utf16_translit_test fake_translit_1 fake_translit_2 fake_translit_3
    fake_translit_6 cjkv_translit)
  gtest_discover_tests(utf16_translit_test DISCOVERY_TIMEOUT 60)
endif()
