#!/bin/sh
# SPDX-License-Identifier: MIT
# Builds the product alone the way a distribution would (tests off, no
# GoogleTest, Google Benchmark, ICU or Python to be found, prefix /usr),
# makes the Debian package with cpack, unpacks it with dpkg-deb -x and
# converts the shipped sample with the unpacked program only.
#
# Usage: package_test.sh CMAKE CPACK SOURCE_DIR REFERENCE_ICVCONV
# (the icvconv of the tested build, whose output the package must match).
set -eu

cmake=$1
cpack=$2
src=$3
reference=$4

# shellcheck source=support/script_support.sh
. "$(dirname "$0")/support/script_support.sh"
script_begin package_test

command -v dpkg-deb >/dev/null 2>&1 || { echo "package_test: no dpkg-deb; skipped"; exit 0; }

logged configure.log "the product alone does not configure" \
  "$cmake" -S "$src" -B "$tmp/build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DBUILD_TESTING=OFF -DCMAKE_INSTALL_PREFIX=/usr \
  -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON -DCMAKE_DISABLE_FIND_PACKAGE_benchmark=ON \
  -DCMAKE_DISABLE_FIND_PACKAGE_ICU=ON -DCMAKE_DISABLE_FIND_PACKAGE_Python3=ON
logged build.log build "$cmake" --build "$tmp/build"
(cd "$tmp/build" && logged cpack.log cpack "$cpack" -G DEB)
deb=$(ls "$tmp/build"/*.deb 2>/dev/null | head -n 1)
[ -n "$deb" ] || fail "no .deb made"

dpkg-deb -c "$deb" >"$tmp/contents"
for f in ./usr/bin/icvconv ./usr/lib/iconv/UCS-2BE@ISO2022-KR.so ./usr/lib/iconv/ISO2022-KR@UCS-2BE.so \
    ./usr/lib/iconv/64/cjkv_translit.so.1 ./usr/include/icv/icv_host.h \
    ./usr/share/man/man1/icvconv.1; do
  grep -q " $f\$" "$tmp/contents" || fail "the package lacks $f"
done
grep -q ' ./usr/lib/.*/libicvhost\.so\.1' "$tmp/contents" || fail "the package lacks libicvhost.so.1"
[ "$(dpkg-deb -f "$deb" Package)" = icvconv ] || fail "package name"

dpkg-deb -x "$deb" "$tmp/root"
run_unpacked() {
  env -i PATH=/usr/bin:/bin LD_DEBUG=files LD_DEBUG_OUTPUT="$tmp/ld" "$tmp/root/usr/bin/icvconv" "$@"
}
run_unpacked -f UCS-2BE -t ISO-2022-KR -o "$tmp/out" "$src/samples/korean.ucs2be" 2>"$tmp/err" ||
  { cat "$tmp/err" >&2; fail "the unpacked icvconv failed"; }
[ -s "$tmp/out" ] || fail "the unpacked icvconv wrote nothing"
LC_ALL=C grep -q "$(printf '\033\$)C')" "$tmp/out" || fail "no ISO-2022-KR designator in the output"
"$reference" -f UCS-2BE -t ISO-2022-KR -o "$tmp/expected" "$src/samples/korean.ucs2be" 2>/dev/null
cmp -s "$tmp/out" "$tmp/expected" || fail "the unpacked icvconv's output differs from the tested build's"
run_unpacked -f ISO-2022-KR -t UCS-2BE -o "$tmp/back" "$tmp/out" 2>"$tmp/err" ||
  { cat "$tmp/err" >&2; fail "the unpacked icvconv failed back"; }
"$reference" -f ISO-2022-KR -t UCS-2BE -o "$tmp/expected_back" "$tmp/expected"
cmp -s "$tmp/back" "$tmp/expected_back" || fail "the unpacked reverse module differs from the tested build's"
root_real=$(cd "$tmp/root" && pwd -P)
grep -h 'file=.*UCS-2BE@ISO2022-KR.so' "$tmp"/ld.* | grep -q "$root_real/usr/lib/iconv/" ||
  fail "the module was not loaded from the unpacked package"
echo "package_test: $(basename "$deb") builds, installs under /usr and converts"
