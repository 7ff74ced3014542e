# SPDX-License-Identifier: MIT
# Every module on long structured text, in one call and in pieces, against
# glibc's iconv(3) and Python's codecs; the module files loaded from the
# build tree.
if(TARGET module_iso2022kr_ucs2be AND TARGET module_utf8_iso2022kr)
  add_executable(long_text_test long_text_test.cpp)
  target_link_libraries(long_text_test PRIVATE icv_ksx1001 icv_test_support GTest::gtest_main
    ${CMAKE_DL_LIBS})
  list(JOIN ICV_MODULE_PAIRS "\\;" _long_text_pairs)
  target_compile_definitions(long_text_test PRIVATE
    ICV_BUILD_MODULE_DIR="${ICV_BUILD_MODULE_DIR}" "ICV_MODULE_PAIRS=\"${_long_text_pairs}\"")
  icv_python_oracle(long_text_test)
  get_property(_long_text_modules GLOBAL PROPERTY ICV_MODULE_TARGETS)
  foreach(module ${_long_text_modules})
    if(TARGET ${module} AND NOT module MATCHES "_static$")
      add_dependencies(long_text_test ${module})
    endif()
  endforeach()
  # A conversion that does not return fails by its own time limit first.
  if(ICV_SANITIZE)
    set(_long_text_timeout 1200)
  else()
    set(_long_text_timeout 300)
  endif()
  gtest_discover_tests(long_text_test DISCOVERY_TIMEOUT 60
    PROPERTIES LABELS oracle TIMEOUT ${_long_text_timeout})
endif()
