# SPDX-License-Identifier: MIT
# Loading of the transliteration library: files that must not be loaded,
# or loaded but not called. Included from tests/CMakeLists.txt after
# find_package(GTest) and include(GoogleTest).

set(_translit_load_dir ${CMAKE_CURRENT_LIST_DIR})
set(_translit_load_fakes ${CMAKE_CURRENT_BINARY_DIR}/translit_load_fakes)

add_executable(translit_load_test ${_translit_load_dir}/translit_load_test.cpp)
target_link_libraries(translit_load_test PRIVATE module_ucs2be_iso2022kr_static icv_test_support
  GTest::gtest_main)

icv_translit_stand_ins(fake_translit_broken ${_translit_load_dir}/fake_translit_broken.cpp
  BROKEN_KIND ${_translit_load_fakes} translit_load_test 1 2 3 4 5)
# The working stand-in of fake_translit.cpp (é -> e), built by engine.cmake,
# the real library, whose cut copies the tests make, and the module file of
# the same pair, copied beside stand-ins.
add_dependencies(translit_load_test fake_translit_6 cjkv_translit module_ucs2be_iso2022kr)
target_compile_definitions(translit_load_test PRIVATE
  ICV_BUILD_MODULE_DIR="${ICV_BUILD_MODULE_DIR}"
  ICV_BROKEN_TRANSLIT_DIR="${_translit_load_fakes}"
  ICV_WORKING_TRANSLIT="$<TARGET_FILE:fake_translit_6>"
  ICV_REAL_TRANSLIT="${ICV_BUILD_TRANSLIT_DIR}/cjkv_translit.so.1")
gtest_discover_tests(translit_load_test DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 120)
