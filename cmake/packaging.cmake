# SPDX-License-Identifier: MIT
# A Debian package of the product: `cpack -G DEB` in a build configured with
# -DCMAKE_INSTALL_PREFIX=/usr puts the program and libicvhost under /usr, the
# modules in /usr/lib/iconv and the transliteration library at the path the
# modules look for it (/usr/lib/iconv/64/cjkv_translit.so.1).
set(CPACK_PACKAGE_NAME icvconv)
set(CPACK_PACKAGE_VENDOR "The icv_iso2022kr authors")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
  "Korean character-set conversion: ISO-2022-KR, EUC-KR, UTF-8, UTF-16 and UCS-2BE")
set(CPACK_PACKAGE_DESCRIPTION
  "iconv-style conversion modules between ISO-2022-KR and UCS-2BE, UTF-8, UTF-16 and EUC-KR, \
the libicvhost library that loads them, the icvconv command and the cjkv_translit \
transliteration library.")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "The icv_iso2022kr authors <icv@localhost>")
set(CPACK_DEBIAN_PACKAGE_SECTION text)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS OFF)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6 (>= 2.34), libstdc++6 (>= 12)")
set(CPACK_GENERATOR DEB)
include(CPack)
