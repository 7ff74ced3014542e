# The EUC-KR modules against glibc's iconv(3) and Python's codecs, loaded
# with dlopen() from the build tree.
if(TARGET module_euckr_iso2022kr AND TARGET module_iso2022kr_euckr)
  # Debian's own Python where there is one: any user can run it, and CI
  # installs it (an interpreter under a home directory may be closed to others).
  if(EXISTS /usr/bin/python3 AND NOT DEFINED CACHE{Python3_EXECUTABLE})
    set(Python3_EXECUTABLE /usr/bin/python3 CACHE FILEPATH "Python interpreter of the test oracles")
  endif()
  find_package(Python3 COMPONENTS Interpreter)
  add_executable(euckr_oracle_test euckr_oracle_test.cpp)
  target_include_directories(euckr_oracle_test PRIVATE ${PROJECT_SOURCE_DIR}/include)
  target_link_libraries(euckr_oracle_test PRIVATE icv_ksx1001 icv_test_support GTest::gtest_main ${CMAKE_DL_LIBS})
  target_compile_definitions(euckr_oracle_test PRIVATE
    ICV_BUILD_MODULE_DIR="${ICV_BUILD_MODULE_DIR}")
  if(Python3_Interpreter_FOUND)
    target_compile_definitions(euckr_oracle_test PRIVATE ICV_PYTHON="${Python3_EXECUTABLE}"
      ICV_PYTHON_CODEC="${CMAKE_CURRENT_LIST_DIR}/oracles/python_codec.py")
  endif()
  add_dependencies(euckr_oracle_test module_euckr_iso2022kr module_iso2022kr_euckr
    module_iso2022kr_ucs2be module_ucs2be_iso2022kr)
  gtest_discover_tests(euckr_oracle_test DISCOVERY_TIMEOUT 60 PROPERTIES LABELS oracle)
endif()
