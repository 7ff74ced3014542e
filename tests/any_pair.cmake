# SPDX-License-Identifier: MIT
# Every pair of the registry's encodings, through its module file and the
# host library, against glibc's iconv(3).
if(TARGET icvhost)
  list(JOIN ICV_MODULE_PAIRS "\\;" _any_pairs)
  add_executable(any_pair_test ${CMAKE_CURRENT_LIST_DIR}/any_pair_test.cpp)
  target_link_libraries(any_pair_test PRIVATE icvhost icv_ksx1001 icv_test_support GTest::gtest_main
    ${CMAKE_DL_LIBS})
  target_compile_definitions(any_pair_test PRIVATE ICV_BUILD_MODULE_DIR="${ICV_BUILD_MODULE_DIR}"
    "ICV_MODULE_PAIRS=\"${_any_pairs}\"")
  get_property(_any_pair_modules GLOBAL PROPERTY ICV_MODULE_TARGETS)
  add_dependencies(any_pair_test ${_any_pair_modules})
  gtest_discover_tests(any_pair_test DISCOVERY_TIMEOUT 60 PROPERTIES LABELS conformance)
endif()
