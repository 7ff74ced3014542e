# Each kernel of the directly compiled pairs' run loops, run explicitly
# through the modules' static twins.
add_executable(forward_kernels_test forward_kernels_test.cpp)
target_link_libraries(forward_kernels_test PRIVATE module_ucs2be_iso2022kr_static GTest::gtest_main)
gtest_discover_tests(forward_kernels_test DISCOVERY_TIMEOUT 60)

if(TARGET module_iso2022kr_ucs2be_static)
  add_executable(reverse_kernels_test reverse_kernels_test.cpp)
  target_link_libraries(reverse_kernels_test PRIVATE module_iso2022kr_ucs2be_static
    GTest::gtest_main)
  gtest_discover_tests(reverse_kernels_test DISCOVERY_TIMEOUT 60)
endif()
