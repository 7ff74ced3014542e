#!/bin/sh
# SPDX-License-Identifier: MIT
# Installs the build into a scratch prefix, moves the installation elsewhere
# and checks that it works on its own: icvconv with no ICV_MODULE_PATH and
# no build-tree paths, a C program built through pkg-config, and one built
# through find_package(icvhost). glibc's iconv(1) gives the expected bytes.
#
# Usage: icvconv_install_test.sh CMAKE BUILD_DIR LIBDIR BINDIR MODULE_SUBDIR MANDIR
# ICV_TEST_SANITIZE, when set, lists the sanitizers the build used
# ("address,undefined"), ICV_TEST_SANITIZE_LINK how it linked their runtime;
# the test programs are built with them too, by ICV_TEST_CC (default cc).
set -eu

cmake=$1
build=$2
libdir=$3
bindir=$4
modsubdir=$5
mandir=$6

# shellcheck source=support/script_support.sh
. "$(dirname "$0")/support/script_support.sh"
script_begin icvconv_install

unset ICV_MODULE_PATH LD_LIBRARY_PATH PKG_CONFIG_PATH CMAKE_PREFIX_PATH || true
cc=${ICV_TEST_CC:-cc}
san_flags=
if [ -n "${ICV_TEST_SANITIZE:-}" ]; then
  san_flags="-fsanitize=$ICV_TEST_SANITIZE ${ICV_TEST_SANITIZE_LINK:-}"
fi

logged install.log "cmake --install failed" "$cmake" --install "$build" --prefix "$tmp/prefix"

# Nothing may depend on the place of installation: move it first.
mv "$tmp/prefix" "$tmp/moved"
p=$(cd "$tmp/moved" && pwd -P)
build_real=$(cd "$build" && pwd -P)

for f in "$bindir/icvconv" "$libdir/libicvhost.so" "$modsubdir/UCS-2BE@ISO2022-KR.so" \
    include/icv/icv_host.h include/icv/generic_iconv.h "$libdir/pkgconfig/icvhost.pc" \
    "$libdir/cmake/icvhost/icvhostConfig.cmake" "$mandir/man1/icvconv.1" "$mandir/man3/icv_host.3"; do
  [ -e "$p/$f" ] || fail "not installed: $f"
done

# The sample and the expected bytes.
printf '안녕하세요, 세계!\n한국어 ISO-2022-KR 변환 시험입니다. 漢字 「인용」 ±×÷\nASCII too.\n' |
  iconv -f UTF-8 -t UCS-2BE >"$tmp/sample.ucs2"
iconv -f UCS-2BE -t ISO-2022-KR "$tmp/sample.ucs2" >"$tmp/expected"
[ -s "$tmp/expected" ] || fail "no reference output"

# icvconv from the moved installation; the loader's trace shows which
# files it loaded.
if ! LD_DEBUG=files LD_DEBUG_OUTPUT="$tmp/ld" "$p/$bindir/icvconv" -f UCS-2BE "$tmp/sample.ucs2" \
    >"$tmp/out" 2>"$tmp/err"; then
  cat "$tmp/err" >&2
  fail "installed icvconv failed"
fi
cmp "$tmp/out" "$tmp/expected" || fail "installed icvconv: output differs from iconv(1)"
cat "$tmp"/ld.* >"$tmp/ld.all"
grep -F "file=$p/$modsubdir/UCS-2BE@ISO2022-KR.so" "$tmp/ld.all" >/dev/null ||
  fail "the module was not loaded from the installation"
host_lib=$(sed -n 's/.*calling init: \(.*libicvhost\.so[.0-9]*\)$/\1/p' "$tmp/ld.all" | head -n 1)
[ -n "$host_lib" ] || fail "libicvhost was not loaded"
case $(realpath "$host_lib") in
  "$p/$libdir"/libicvhost.so*) ;;
  *) fail "libicvhost was loaded from $host_lib, not from the installation" ;;
esac
if grep -F "$build_real" "$tmp/ld.all" >/dev/null; then
  grep -F "$build_real" "$tmp/ld.all" >&2
  fail "a file of the build tree was loaded"
fi
# Run paths and compiled-in strings (not the debug information, which
# records where the sources were compiled, nor the names of source files,
# which a sanitizer's checks carry for their reports) must not point into
# the build.
for f in "$bindir/icvconv" "$libdir/libicvhost.so"; do
  if readelf -d "$p/$f" | grep -E 'R(UN)?PATH' | grep -F "$build_real" >/dev/null; then
    fail "$f has a run path into the build tree"
  fi
  objcopy --strip-debug "$p/$f" "$tmp/stripped"
  if strings -a "$tmp/stripped" | grep -F "$build_real" |
      grep -vE '^[^ ]*\.(c|cpp|h|hpp|inc)$' >/dev/null; then
    fail "$f has a build-tree path compiled in"
  fi
done
if grep -F "$build_real" "$p/$libdir/pkgconfig/icvhost.pc" >/dev/null; then
  fail "icvhost.pc mentions the build tree"
fi

"$p/$bindir/icvconv" -l >"$tmp/list" || fail "icvconv -l failed"
grep -F "UCS-2BE -> ISO2022-KR	$p/$modsubdir/UCS-2BE@ISO2022-KR.so" "$tmp/list" >/dev/null ||
  fail "icvconv -l does not show the installed module: $(cat "$tmp/list")"

# The installed host header declares only names of its own: macros that
# begin with ICV_, and no identifier that begins with an underscore other
# than the compiler's own (__cplusplus, __GNUC__, __attribute__).
# Comments are taken out first (they may name the module entry points).
cc -fpreprocessed -dD -E -P "$p/include/icv/icv_host.h" >"$tmp/header" ||
  fail "cannot read icv_host.h"
header="$tmp/header"
bad_macros=$(sed -n 's/^#define \([A-Za-z0-9_]*\).*/\1/p' "$header" | grep -v '^ICV_' || true)
[ -z "$bad_macros" ] || fail "icv_host.h defines names not its own: $bad_macros"
bad_names=$(grep -oE '(^|[^A-Za-z0-9_])_[A-Za-z0-9_]+' "$header" | sed 's/^[^_]//' |
  grep -vxE '__cplusplus|__GNUC__|__attribute__' | sort -u || true)
[ -z "$bad_names" ] || fail "icv_host.h uses reserved identifiers: $bad_names"
if grep -E '#include' "$header" | grep -v '<stddef.h>' >/dev/null; then
  fail "icv_host.h includes more than <stddef.h>: $(grep -E '#include' "$header")"
fi

# A C program against the installed header and library, with its own
# encoding_desc and engine names beside the host's.
cp "$(dirname "$0")/host_header_consumer.c" "$tmp/prog.c"
export PKG_CONFIG_LIBDIR="$p/$libdir/pkgconfig"
cflags=$(pkg-config --cflags icvhost) || fail "pkg-config --cflags icvhost"
libs=$(pkg-config --libs icvhost) || fail "pkg-config --libs icvhost"
# shellcheck disable=SC2086
"$cc" -std=c99 -Wall -Wextra -Wpedantic -Werror $san_flags $cflags "$tmp/prog.c" $libs \
  -Wl,-rpath,"$p/$libdir" -o "$tmp/prog" || fail "cannot build against the installation"
"$tmp/prog" <"$tmp/sample.ucs2" >"$tmp/prog.out" || fail "pkg-config program failed"
cmp "$tmp/prog.out" "$tmp/expected" || fail "pkg-config program: output differs"
unset PKG_CONFIG_LIBDIR

# The same program through the CMake package.
mkdir "$tmp/cmake-src"
cp "$tmp/prog.c" "$tmp/cmake-src/prog.c"
cat >"$tmp/cmake-src/CMakeLists.txt" <<'EOF'
cmake_minimum_required(VERSION 3.25)
project(use_icvhost C)
find_package(icvhost 1 REQUIRED)
add_executable(prog prog.c)
target_link_libraries(prog PRIVATE icvhost::icvhost)
EOF
generator=
if command -v ninja >/dev/null 2>&1; then generator="-GNinja"; fi
# shellcheck disable=SC2086
logged cmake.log "find_package(icvhost) failed" \
  "$cmake" -S "$tmp/cmake-src" -B "$tmp/cmake-build" $generator -DCMAKE_PREFIX_PATH="$p" \
  -DCMAKE_C_COMPILER="$cc" -DCMAKE_C_FLAGS="$san_flags" -DCMAKE_EXE_LINKER_FLAGS="$san_flags"
logged cmake-build.log "cannot build with find_package(icvhost)" \
  "$cmake" --build "$tmp/cmake-build"
"$tmp/cmake-build/prog" <"$tmp/sample.ucs2" >"$tmp/cmake.out" || fail "CMake program failed"
cmp "$tmp/cmake.out" "$tmp/expected" || fail "CMake program: output differs"

echo "icvconv_install: installed icvconv, pkg-config and find_package(icvhost) all work"
