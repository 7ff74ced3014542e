# SPDX-License-Identifier: MIT
# Engine, encodings and the UCS-2BE@ISO2022-KR module.
add_executable(engine_tests
  abi_test.cpp abi_c_check.c conversion_test.cpp mapping_test.cpp chunking_test.cpp
  flags_test.cpp oneshot_hex_test.cpp translit_compose_test.cpp assertion_sites_test.cpp
  support_test.cpp)
target_link_libraries(engine_tests PRIVATE module_ucs2be_iso2022kr_static icv_test_support
  GTest::gtest_main)
target_compile_definitions(engine_tests PRIVATE
  ICV_FORWARD_MODULE="${ICV_BUILD_MODULE_DIR}/UCS-2BE@ISO2022-KR.so")
add_dependencies(engine_tests module_ucs2be_iso2022kr)
gtest_discover_tests(engine_tests DISCOVERY_TIMEOUT 60)

# Stand-ins for the transliteration library, one behaviour each.
icv_translit_stand_ins(fake_translit fake_translit.cpp FAKE_KIND ${CMAKE_CURRENT_BINARY_DIR}/fakes
  engine_tests 1 2 3 4 5 6)
add_dependencies(engine_tests cjkv_translit)
target_compile_definitions(engine_tests PRIVATE
  ICV_FAKE_TRANSLIT_DIR="${CMAKE_CURRENT_BINARY_DIR}/fakes"
  ICV_REAL_TRANSLIT="${ICV_BUILD_TRANSLIT_DIR}/cjkv_translit.so.1")
