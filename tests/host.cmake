# SPDX-License-Identifier: MIT
# Tests of libicvhost and icvconv. Included from tests/CMakeLists.txt after
# find_package(GTest) and include(GoogleTest).

find_package(Threads REQUIRED)

set(_host_tests_dir ${CMAKE_CURRENT_LIST_DIR})
set(HOST_TEST_MODULE_ROOT ${CMAKE_CURRENT_BINARY_DIR}/host_modules)

# Stand-in modules, one directory each, all named TEST-A@TEST-B.so.
set(_host_test_modules)
foreach(variant good v2 noicvstr nosym)
  set(_target host_test_module_${variant})
  add_library(${_target} MODULE ${_host_tests_dir}/host_test_module.cpp)
  target_include_directories(${_target} PRIVATE ${PROJECT_SOURCE_DIR}/include)
  target_compile_options(${_target} PRIVATE ${ICV_MODULE_CXX_FLAGS})
  set_target_properties(${_target} PROPERTIES
    PREFIX "" OUTPUT_NAME "TEST-A@TEST-B"
    LIBRARY_OUTPUT_DIRECTORY ${HOST_TEST_MODULE_ROOT}/${variant})
  list(APPEND _host_test_modules ${_target})
endforeach()
target_compile_definitions(host_test_module_v2 PRIVATE HOST_TEST_LIB_VERSION=2)
target_compile_definitions(host_test_module_noicvstr PRIVATE HOST_TEST_NO_ICVSTR)
target_compile_definitions(host_test_module_nosym PRIVATE HOST_TEST_NO_SYMBOLS)

set(_host_test_defs
  HOST_TEST_MODULE_ROOT="${HOST_TEST_MODULE_ROOT}"
  ICV_BUILD_MODULE_DIR="${ICV_BUILD_MODULE_DIR}")

add_executable(host_test ${_host_tests_dir}/host_test.cpp)
target_link_libraries(host_test PRIVATE icvhost icv_ksx1001 icv_test_support GTest::gtest_main ${CMAKE_DL_LIBS}
  Threads::Threads)
target_compile_definitions(host_test PRIVATE ${_host_test_defs})
add_dependencies(host_test ${_host_test_modules})
gtest_discover_tests(host_test PROPERTIES LABELS host)

add_executable(icvconv_test ${_host_tests_dir}/icvconv_test.cpp)
target_link_libraries(icvconv_test PRIVATE icvhost icv_test_support GTest::gtest_main)
target_compile_definitions(icvconv_test PRIVATE ${_host_test_defs}
  ICVCONV_PATH="$<TARGET_FILE:icvconv>" ICV_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
  ICV_PROJECT_VERSION="${PROJECT_VERSION}"
  ICV_BUILD_TRANSLIT_LIB="${ICV_BUILD_TRANSLIT_DIR}/cjkv_translit.so.1")
icv_python_oracle(icvconv_test)
add_dependencies(icvconv_test icvconv cjkv_translit ${_host_test_modules})
gtest_discover_tests(icvconv_test PROPERTIES LABELS icvconv TIMEOUT 300)

# A C program with its own encoding_desc and engine names, built against
# the host header alone (the installed one is tried by icvconv_install).
add_executable(host_header_consumer ${_host_tests_dir}/host_header_consumer.c)
set_target_properties(host_header_consumer PROPERTIES C_STANDARD 99 C_EXTENSIONS OFF)
target_link_libraries(host_header_consumer PRIVATE icvhost)
add_dependencies(host_header_consumer ${_host_test_modules})
add_test(NAME host_header_consumer
  COMMAND sh -c "\"$1\" < \"$2\" > /dev/null" sh $<TARGET_FILE:host_header_consumer>
    ${PROJECT_SOURCE_DIR}/samples/korean.ucs2be)
set_tests_properties(host_header_consumer PROPERTIES LABELS host)

# Installs into a scratch prefix and uses the installation only.
add_test(NAME icvconv_install
  COMMAND sh ${_host_tests_dir}/icvconv_install_test.sh
    ${CMAKE_COMMAND} ${CMAKE_BINARY_DIR} ${CMAKE_INSTALL_LIBDIR} ${CMAKE_INSTALL_BINDIR}
    ${ICV_MODULE_SUBDIR} ${CMAKE_INSTALL_MANDIR})
# Programs built against a sanitized libicvhost need the same compiler and
# sanitizers, and link the runtime as the build does.
list(JOIN ICV_SANITIZE "," _host_test_sanitize)
list(JOIN ICV_SANITIZE_LINK_OPTIONS " " _host_test_sanitize_link)
set_tests_properties(icvconv_install PROPERTIES LABELS install TIMEOUT 300
  ENVIRONMENT "ICV_TEST_CC=${CMAKE_C_COMPILER};ICV_TEST_SANITIZE=${_host_test_sanitize};ICV_TEST_SANITIZE_LINK=${_host_test_sanitize_link}")

# The product alone, packaged with cpack and unpacked with dpkg-deb. It
# makes its own product build, the same whatever the build under test, so a
# sanitized build leaves it to the plain one.
if(NOT ICV_SANITIZE)
  add_test(NAME package COMMAND sh ${_host_tests_dir}/package_test.sh
    ${CMAKE_COMMAND} ${CMAKE_CPACK_COMMAND} ${PROJECT_SOURCE_DIR} $<TARGET_FILE:icvconv>)
  set_tests_properties(package PROPERTIES LABELS install TIMEOUT 900)
endif()

# Every source file names its licence.
add_test(NAME spdx_headers COMMAND sh ${_host_tests_dir}/spdx_check.sh ${PROJECT_SOURCE_DIR})

# The manual page lists every encoding of the registry, with its names.
add_test(NAME manual_encodings COMMAND sh ${_host_tests_dir}/manual_encodings_test.sh
  ${ICV_REGISTRY_FILE} ${PROJECT_SOURCE_DIR}/doc/icvconv.1)
set_tests_properties(manual_encodings PROPERTIES LABELS icvconv TIMEOUT 60)
