# SPDX-License-Identifier: MIT
# Robustness: bad input at every interface, allocation failure in every
# open, many converters on many threads. Included from tests/CMakeLists.txt
# after find_package(GTest) and include(GoogleTest).

find_package(Threads REQUIRED)

set(_robustness_dir ${CMAKE_CURRENT_LIST_DIR})
set(_robustness_defs ICV_FORWARD_MODULE="${ICV_BUILD_MODULE_DIR}/UCS-2BE@ISO2022-KR.so")
if(TARGET module_utf16_iso2022kr)
  # The modules of the other encodings, for the fuzzers' findings in them.
  list(APPEND _robustness_defs ICV_BUILD_MODULE_DIR="${ICV_BUILD_MODULE_DIR}")
  set(_robustness_more_modules module_utf16_iso2022kr)
endif()
set(_robustness_modules module_ucs2be_iso2022kr)
if(TARGET module_iso2022kr_ucs2be)
  list(APPEND _robustness_defs
    ICV_REVERSE_MODULE="${ICV_BUILD_MODULE_DIR}/ISO2022-KR@UCS-2BE.so")
  list(APPEND _robustness_modules module_iso2022kr_ucs2be)
endif()

# Each executable links the forward module's static twin and loads the
# module files of the build tree with dlopen().
function(icv_robustness_test name source)
  add_executable(${name} ${_robustness_dir}/${source})
  target_link_libraries(${name} PRIVATE module_ucs2be_iso2022kr_static icv_test_support
    GTest::gtest_main ${CMAKE_DL_LIBS} Threads::Threads)
  target_compile_definitions(${name} PRIVATE ${_robustness_defs})
  add_dependencies(${name} ${_robustness_modules} ${_robustness_more_modules})
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES LABELS robustness)
endfunction()

icv_robustness_test(robustness_tests robustness_test.cpp)
icv_robustness_test(alloc_failure_test alloc_failure_test.cpp)
icv_robustness_test(threads_test threads_test.cpp)
if(TARGET icvhost)
  target_link_libraries(alloc_failure_test PRIVATE icvhost)
  target_link_libraries(threads_test PRIVATE icvhost)
  target_compile_definitions(alloc_failure_test PRIVATE ICV_HAVE_HOST
    ICV_BUILD_MODULE_DIR="${ICV_BUILD_MODULE_DIR}")
  target_compile_definitions(threads_test PRIVATE ICV_HAVE_HOST
    ICV_BUILD_MODULE_DIR="${ICV_BUILD_MODULE_DIR}")
endif()
# The real transliteration library, put beside a copy of a module.
target_compile_definitions(threads_test PRIVATE
  ICV_REAL_TRANSLIT="${ICV_BUILD_TRANSLIT_DIR}/cjkv_translit.so.1")
add_dependencies(threads_test cjkv_translit)

# Long runs through every module out of ISO-2022-KR, loaded from the build
# tree.
icv_robustness_test(long_runs_test long_runs_test.cpp)
foreach(pair ${ICV_MODULE_PAIRS})
  icv_module_ends(${pair} from to from_key to_key)
  if(from_key STREQUAL "iso2022kr")
    add_dependencies(long_runs_test module_${from_key}_${to_key})
  endif()
endforeach()
