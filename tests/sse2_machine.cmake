# SPDX-License-Identifier: MIT
# The modules on x86-64 CPUs without AVX2 (Nehalem; qemu64, the bare
# x86-64 baseline) and without AVX-512 (Haswell), emulated by qemu-x86_64:
# they must pick the SSE2 kernel, the AVX2 one on Haswell, and write what
# the native run writes. Skipped when qemu-x86_64 is not installed.
if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64)$" AND TARGET module_ucs2be_iso2022kr_static)
  add_executable(sse2_machine_probe ${CMAKE_CURRENT_LIST_DIR}/sse2_machine_probe.cpp)
  target_link_libraries(sse2_machine_probe PRIVATE module_ucs2be_iso2022kr_static icv_test_support)
  get_property(_sse2_modules GLOBAL PROPERTY ICV_MODULE_TARGETS)
  add_dependencies(sse2_machine_probe ${_sse2_modules})
  add_test(NAME sse2_machine COMMAND ${CMAKE_CURRENT_LIST_DIR}/sse2_machine_test.sh
    $<TARGET_FILE:sse2_machine_probe> ${ICV_BUILD_MODULE_DIR}
    ${PROJECT_SOURCE_DIR}/samples/korean.ucs2be Nehalem qemu64 Haswell:avx2)
  set_tests_properties(sse2_machine PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 120)
  if(ICV_SANITIZE)
    # A sanitizer build's probe does not finish under qemu-x86_64 (ASan's
    # ran into the timeout; its shadow memory is the likely cause).
    list(JOIN ICV_SANITIZE "," _sse2_san)
    set_tests_properties(sse2_machine PROPERTIES ENVIRONMENT
      "ICV_SSE2_MACHINE_SKIP=a ${_sse2_san} sanitizer build does not run under qemu-x86_64 (the default build runs this test)")
  endif()
endif()
