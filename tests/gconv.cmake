# SPDX-License-Identifier: MIT
# The gconv module through glibc's iconv(3) and its clients, GCONV_PATH
# pointing at the build tree: iconv(3) (gconv_test), iconv(1), Python's
# ctypes, git and GLib (gconv_clients_test.sh); each client that is
# missing is skipped with a message.
if(TARGET icv_gconv)
  find_package(Threads REQUIRED)
  string(REPLACE ";" "\\;" _gconv_names "${ICV_GCONV_NAMES}")
  add_executable(gconv_test ${CMAKE_CURRENT_LIST_DIR}/gconv_test.cpp)
  target_include_directories(gconv_test PRIVATE ${PROJECT_SOURCE_DIR}/include)
  target_compile_definitions(gconv_test PRIVATE
    ICV_BUILD_MODULE_DIR="${ICV_BUILD_MODULE_DIR}" "ICV_GCONV_NAMES=\"${_gconv_names}\"")
  target_link_libraries(gconv_test PRIVATE icvhost GTest::gtest_main Threads::Threads
    ${CMAKE_DL_LIBS})
  add_dependencies(gconv_test icv_gconv cjkv_translit)
  gtest_discover_tests(gconv_test DISCOVERY_TIMEOUT 60
    PROPERTIES LABELS gconv TIMEOUT 300
    ENVIRONMENT "GCONV_PATH=${ICV_BUILD_GCONV_DIR}")

  if(EXISTS /usr/bin/python3 AND NOT DEFINED CACHE{Python3_EXECUTABLE})
    set(Python3_EXECUTABLE /usr/bin/python3 CACHE FILEPATH "Python interpreter of the test oracles")
  endif()
  find_package(Python3 COMPONENTS Interpreter)
  if(Python3_Interpreter_FOUND)
    add_test(NAME gconv_clients
      COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/gconv_clients_test.py
        ${ICV_BUILD_GCONV_DIR} $<TARGET_FILE:icvconv> ${ICV_BUILD_MODULE_DIR}
        ${PROJECT_SOURCE_DIR}/samples)
    set_tests_properties(gconv_clients PROPERTIES LABELS gconv TIMEOUT 300
      SKIP_REGULAR_EXPRESSION "^SKIP: everything")
  endif()
endif()
