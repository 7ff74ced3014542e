# SPDX-License-Identifier: MIT
# The EUC-KR modules against glibc's iconv(3) and Python's codecs, loaded
# with dlopen() from the build tree.
if(TARGET module_euckr_iso2022kr AND TARGET module_iso2022kr_euckr)
  add_executable(euckr_oracle_test euckr_oracle_test.cpp)
  target_include_directories(euckr_oracle_test PRIVATE ${PROJECT_SOURCE_DIR}/include)
  target_link_libraries(euckr_oracle_test PRIVATE icv_ksx1001 icv_test_support GTest::gtest_main ${CMAKE_DL_LIBS})
  target_compile_definitions(euckr_oracle_test PRIVATE
    ICV_BUILD_MODULE_DIR="${ICV_BUILD_MODULE_DIR}")
  icv_python_oracle(euckr_oracle_test)
  add_dependencies(euckr_oracle_test module_euckr_iso2022kr module_iso2022kr_euckr
    module_iso2022kr_ucs2be module_ucs2be_iso2022kr)
  gtest_discover_tests(euckr_oracle_test DISCOVERY_TIMEOUT 60 PROPERTIES LABELS oracle)
endif()
