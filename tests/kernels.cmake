# Each kernel of the directly compiled pairs' run loops, run explicitly
# through the modules' static twins.
add_executable(forward_kernels_test forward_kernels_test.cpp)
target_link_libraries(forward_kernels_test PRIVATE module_ucs2be_iso2022kr_static GTest::gtest_main)
gtest_discover_tests(forward_kernels_test DISCOVERY_TIMEOUT 60)
