# SPDX-License-Identifier: MIT
# CP949 and UTF-32 against glibc, ICU and Python; Hangul in pieces (make-up
# sequences, conjoining jamo) through ISO-2022-KR and back with the
# transliteration library of the build tree. They convert through the
# engine and the descriptors (the static twin of ISO2022-KR@UTF-8 brings
# the engine, the full KS X 1001 table and the entry points), or through
# the module files of the build tree.
if(TARGET module_iso2022kr_utf8_static AND TARGET icv_encoding_utf32 AND TARGET icv_encoding_cp949)
  find_package(ICU REQUIRED COMPONENTS uc)
  add_executable(hangul_encodings_test cp949_oracle_test.cpp utf32_oracle_test.cpp
    hangul_round_trip_test.cpp $<TARGET_OBJECTS:icv_encoding_ucs2>
    $<TARGET_OBJECTS:icv_encoding_cp949> $<TARGET_OBJECTS:icv_encoding_utf16>
    $<TARGET_OBJECTS:icv_encoding_utf32> $<TARGET_OBJECTS:icv_encoding_euckr>)
  target_link_libraries(hangul_encodings_test PRIVATE module_iso2022kr_utf8_static
    icv_test_support GTest::gtest_main ICU::uc)
  target_compile_definitions(hangul_encodings_test PRIVATE
    ICV_REAL_TRANSLIT="${ICV_BUILD_TRANSLIT_DIR}/cjkv_translit.so.1"
    ICV_BUILD_MODULE_DIR="${ICV_BUILD_MODULE_DIR}")
  icv_python_oracle(hangul_encodings_test)
  get_property(_hangul_modules GLOBAL PROPERTY ICV_MODULE_TARGETS)
  add_dependencies(hangul_encodings_test cjkv_translit ${_hangul_modules})
  gtest_discover_tests(hangul_encodings_test DISCOVERY_TIMEOUT 60 PROPERTIES LABELS oracle)
endif()
