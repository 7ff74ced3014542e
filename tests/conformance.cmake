# SPDX-License-Identifier: MIT
# The conformance table and the properties of every module of the registry,
# against the module files of the build tree.
file(GLOB _conformance_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/conformance/*.cpp)
add_executable(conformance_test ${_conformance_sources})
target_include_directories(conformance_test PRIVATE ${CMAKE_CURRENT_LIST_DIR}
  ${PROJECT_SOURCE_DIR}/include)
list(JOIN ICV_MODULE_PAIRS "\\;" _conformance_pairs)
target_compile_definitions(conformance_test PRIVATE
  ICV_BUILD_MODULE_DIR="${ICV_BUILD_MODULE_DIR}" "ICV_MODULE_PAIRS=\"${_conformance_pairs}\"")
target_link_libraries(conformance_test PRIVATE icv_ksx1001 icvhost icv_test_support GTest::gtest_main
  ${CMAKE_DL_LIBS})
get_property(_conformance_modules GLOBAL PROPERTY ICV_MODULE_TARGETS)
add_dependencies(conformance_test ${_conformance_modules})
gtest_discover_tests(conformance_test DISCOVERY_TIMEOUT 60 PROPERTIES LABELS conformance)
