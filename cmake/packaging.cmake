# SPDX-License-Identifier: MIT
# Debian packages of the product, made by `cpack -G DEB` in a built tree,
# split as Debian splits a library and its users:
#   libicvhost1     libicvhost.so.1 (install component "library")
#   libicvhost-dev  the libicvhost.so link, the headers, pkg-config and CMake
#                   files, icv_host(3) ("development")
#   icvconv         the program, the modules in /usr/lib/iconv and the
#                   transliteration library beside them ("program")
# Their files go under /usr whatever CMAKE_INSTALL_PREFIX says; a build
# configured with -DCMAKE_INSTALL_PREFIX=/usr also puts the library in
# Debian's multiarch directory and compiles /usr/lib/iconv in as the module
# directory. Each package has its copyright file and changelog, stripped
# objects, compressed manual pages and dependencies computed by
# dpkg-shlibdeps; libicvhost1 has its shlibs and symbols files and the
# ldconfig trigger. A plain `cmake --install` installs none of the files
# that only the packages carry (EXCLUDE_FROM_ALL) and the uncompressed
# manual pages and LICENSE instead (component "documentation").

# The packages' maintainer, named here only: control files, changelog and
# copyright file take it from this setting.
set(ICV_PACKAGE_MAINTAINER "icv_iso2022kr maintainers <maintainers@icv-iso2022kr.org>"
  CACHE STRING "Maintainer of the Debian packages (name <address>)")
set(ICV_PACKAGE_PREFIX /usr)
set(ICV_PACKAGE_SOURCE icvconv)  # the source package the three come from
get_target_property(_icvhost_soversion icvhost SOVERSION)
set(ICV_LIBRARY_PACKAGE libicvhost${_icvhost_soversion})

find_program(ICV_GZIP gzip)
if(NOT ICV_GZIP)
  message(STATUS "No gzip: no Debian packages (cpack) for this build")
  return()
endif()

set(_pkg_dir ${CMAKE_BINARY_DIR}/packaging)
file(MAKE_DIRECTORY ${_pkg_dir})

# The copyright file (machine-readable format 1.0) from LICENSE: its
# copyright line and its permission text as the licence paragraph.
file(READ ${PROJECT_SOURCE_DIR}/LICENSE _license)
if(NOT _license MATCHES "\nCopyright \\(c\\) ([^\n]+)\n\n(.+)$")
  message(FATAL_ERROR "LICENSE has no \"Copyright (c) ...\" line followed by the licence text")
endif()
set(ICV_COPYRIGHT "${CMAKE_MATCH_1}")
string(STRIP "${CMAKE_MATCH_2}" _text)
string(REGEX REPLACE "\n[ \t]*\n" "\n.\n" _text "${_text}")
string(REPLACE "\n" "\n " _text "${_text}")
set(ICV_LICENSE_TEXT " ${_text}")
configure_file(${CMAKE_CURRENT_LIST_DIR}/debian/copyright ${_pkg_dir}/copyright @ONLY)

# The changelog, whose first entry must be this version's.
file(STRINGS ${CMAKE_CURRENT_LIST_DIR}/debian/changelog _top LIMIT_COUNT 1)
if(NOT _top MATCHES "^${ICV_PACKAGE_SOURCE} \\(${PROJECT_VERSION}\\) ")
  message(FATAL_ERROR "cmake/debian/changelog: the first entry is not ${PROJECT_VERSION}'s: ${_top}")
endif()
configure_file(${CMAKE_CURRENT_LIST_DIR}/debian/changelog ${_pkg_dir}/changelog @ONLY)

# Compressed as Debian wants them (gzip -9, no name or time stamp).
set(_gzipped)
foreach(pair "${_pkg_dir}/changelog;changelog.gz" "${PROJECT_SOURCE_DIR}/doc/icvconv.1;icvconv.1.gz"
             "${PROJECT_SOURCE_DIR}/doc/icv_host.3;icv_host.3.gz")
  list(GET pair 0 _in)
  list(GET pair 1 _out)
  add_custom_command(OUTPUT ${_pkg_dir}/${_out}
    COMMAND sh -c "\"$1\" -9n -c \"$2\" > \"$3\"" sh ${ICV_GZIP} ${_in} ${_pkg_dir}/${_out}
    DEPENDS ${_in} VERBATIM)
  list(APPEND _gzipped ${_pkg_dir}/${_out})
endforeach()
add_custom_target(icv_package_files ALL DEPENDS ${_gzipped})

# The files only the packages carry.
set(_docroot ${CMAKE_INSTALL_DATAROOTDIR}/doc)
foreach(pair "library;${ICV_LIBRARY_PACKAGE}" "development;libicvhost-dev" "program;icvconv")
  list(GET pair 0 _component)
  list(GET pair 1 _package)
  install(FILES ${_pkg_dir}/copyright ${_pkg_dir}/changelog.gz
    DESTINATION ${_docroot}/${_package} COMPONENT ${_component} EXCLUDE_FROM_ALL)
endforeach()
install(FILES ${_pkg_dir}/icvconv.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1
  COMPONENT program EXCLUDE_FROM_ALL)
install(FILES ${_pkg_dir}/icv_host.3.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man3
  COMPONENT development EXCLUDE_FROM_ALL)

# libicvhost1's control files: shlibs (the library's dependency for
# dpkg-shlibdeps' older path), symbols (the exported functions and the
# version that brought each), and the trigger that runs ldconfig once
# after the installation, in place of maintainer scripts.
file(WRITE ${_pkg_dir}/shlibs
  "libicvhost ${_icvhost_soversion} ${ICV_LIBRARY_PACKAGE} (>= ${PROJECT_VERSION})\n")
configure_file(${CMAKE_CURRENT_LIST_DIR}/debian/libicvhost.symbols ${_pkg_dir}/symbols COPYONLY)
configure_file(${CMAKE_CURRENT_LIST_DIR}/debian/libicvhost.triggers ${_pkg_dir}/triggers COPYONLY)

# The files dpkg-shlibdeps reads at cpack time (packaging_config.cmake.in):
# the built objects of each package.
get_property(_modules GLOBAL PROPERTY ICV_MODULE_TARGETS)
set(ICV_LIBRARY_OBJECTS "$<TARGET_FILE:icvhost>")
set(ICV_PROGRAM_OBJECTS "$<TARGET_FILE:icvconv>;$<TARGET_FILE:cjkv_translit>")
foreach(m ${_modules})
  string(APPEND ICV_PROGRAM_OBJECTS ";$<TARGET_FILE:${m}>")
endforeach()
if(TARGET icv_gconv)
  string(APPEND ICV_PROGRAM_OBJECTS ";$<TARGET_FILE:icv_gconv>")
endif()
configure_file(${CMAKE_CURRENT_LIST_DIR}/packaging_config.cmake.in
  ${_pkg_dir}/packaging_config.cmake.genex @ONLY)
file(GENERATE OUTPUT ${_pkg_dir}/packaging_config.cmake
  INPUT ${_pkg_dir}/packaging_config.cmake.genex)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ${ICV_PACKAGE_SOURCE})
# Each package's description begins with its own synopsis; cpack would put
# a common summary in front.
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "")
set(CPACK_PACKAGE_VENDOR "The icv_iso2022kr authors")
set(CPACK_PACKAGE_CONTACT "${ICV_PACKAGE_MAINTAINER}")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_PACKAGING_INSTALL_PREFIX ${ICV_PACKAGE_PREFIX})
set(CPACK_STRIP_FILES ON)
set(CPACK_PROJECT_CONFIG_FILE ${_pkg_dir}/packaging_config.cmake)
set(CPACK_COMPONENTS_ALL library development program)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${ICV_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SOURCE ${ICV_PACKAGE_SOURCE})
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# Dependencies come from packaging_config.cmake: cpack's own dpkg-shlibdeps
# run would also write ldconfig calls into maintainer scripts of every
# package with a shared object under /usr/lib (the modules too).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS OFF)

set(CPACK_DEBIAN_LIBRARY_PACKAGE_NAME ${ICV_LIBRARY_PACKAGE})
set(CPACK_DEBIAN_LIBRARY_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_LIBRARY_PACKAGE_CONTROL_EXTRA
  "${_pkg_dir}/shlibs;${_pkg_dir}/symbols;${_pkg_dir}/triggers")
set(CPACK_DEBIAN_LIBRARY_DESCRIPTION "loader of iconv-style Korean conversion modules
libicvhost finds conversion modules (FROM@TO.so, every pair of ISO-2022-KR,
UCS-2BE, UTF-8, UTF-16, UTF-32, EUC-KR and CP949) by encoding name, loads
them and converts through an iconv(3)-like C interface, with a flag word
for what is done with illegal input and with characters the target lacks.

This package contains the shared library; the modules are in icvconv.")

set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME libicvhost-dev)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_DEPENDS "${ICV_LIBRARY_PACKAGE} (= ${PROJECT_VERSION})")
set(CPACK_DEBIAN_DEVELOPMENT_DESCRIPTION "loader of iconv-style Korean conversion modules - development files
libicvhost finds conversion modules (FROM@TO.so, every pair of ISO-2022-KR,
UCS-2BE, UTF-8, UTF-16, UTF-32, EUC-KR and CP949) by encoding name, loads
them and converts through an iconv(3)-like C interface.

This package contains the header, the libicvhost.so link, the pkg-config
and CMake package files, the manual page icv_host(3), and the headers of
the module interface for those who write or load modules themselves.")

set(CPACK_DEBIAN_PROGRAM_PACKAGE_NAME icvconv)
set(CPACK_DEBIAN_PROGRAM_PACKAGE_SECTION text)
set(CPACK_DEBIAN_PROGRAM_DESCRIPTION "Korean character-set conversion: ISO-2022-KR, EUC-KR, CP949, UTF-8/16/32
icvconv converts text between ISO-2022-KR, the 7-bit Korean encoding of
mail and news (RFC 1557), EUC-KR, CP949 (Unified Hangul Code), UCS-2BE,
UTF-8, UTF-16 and UTF-32 (either byte order), in any pair, in the manner
of iconv(1), with options for illegal input and for characters the target
lacks (replaced, dropped, written as hex text or transliterated).

This package contains the program, the conversion modules in
/usr/lib/iconv and the transliteration library cjkv_translit.so.1.")

# With the gconv module, icvconv's package rebuilds glibc's gconv cache
# (iconvconfig) when it is installed or removed, and by a trigger on the
# multiarch gconv directory whenever another package changes it.
if(TARGET icv_gconv)
  set(_gconv_dir ${ICV_PACKAGE_PREFIX}/${ICV_GCONV_INSTALL_DIR})
  file(WRITE ${_pkg_dir}/program_triggers "interest-noawait ${_gconv_dir}\n")
  configure_file(${CMAKE_CURRENT_LIST_DIR}/debian/icvconv.postinst ${_pkg_dir}/postinst COPYONLY)
  configure_file(${CMAKE_CURRENT_LIST_DIR}/debian/icvconv.postrm ${_pkg_dir}/postrm COPYONLY)
  file(MAKE_DIRECTORY ${_pkg_dir}/program)
  file(COPY_FILE ${_pkg_dir}/program_triggers ${_pkg_dir}/program/triggers)
  set(CPACK_DEBIAN_PROGRAM_PACKAGE_CONTROL_EXTRA
    "${_pkg_dir}/postinst;${_pkg_dir}/postrm;${_pkg_dir}/program/triggers")
  string(APPEND CPACK_DEBIAN_PROGRAM_DESCRIPTION "

It also contains ICV-KOREAN.so, a gconv module through which glibc's
iconv(3), iconv(1) and the programs that use them convert with this
engine under names of its own: ISO-2022-KR-ICV, EUC-KR-ICV, UTF-8-ICV and
the other encodings with -ICV (strict), -ICV-QM (a question mark for
what cannot be converted) and -ICV-TRANSLIT.")
endif()

include(CPack)
