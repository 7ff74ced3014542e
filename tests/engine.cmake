# Engine, encodings and the UCS-2BE@ISO2022-KR module.
add_executable(engine_tests
  abi_test.cpp abi_c_check.c conversion_test.cpp mapping_test.cpp chunking_test.cpp)
target_link_libraries(engine_tests PRIVATE module_ucs2be_iso2022kr_static GTest::gtest_main)
target_compile_definitions(engine_tests PRIVATE
  ICV_FORWARD_MODULE="${ICV_BUILD_MODULE_DIR}/UCS-2BE@ISO2022-KR.so")
add_dependencies(engine_tests module_ucs2be_iso2022kr)
gtest_discover_tests(engine_tests DISCOVERY_TIMEOUT 60)
