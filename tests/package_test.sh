#!/bin/sh
# SPDX-License-Identifier: MIT
# Builds the product alone the way a distribution would (tests off, no
# GoogleTest, Google Benchmark, ICU or Python to be found, prefix /usr),
# makes the three Debian packages with cpack and checks them as Debian
# would: the files of each package, computed dependencies, stripped
# objects, copyright files, changelogs, compressed manual pages, the
# library's shlibs, symbols and trigger, and lintian where it is installed.
# Then it unpacks them with dpkg-deb -x and uses the unpacked files only:
# icvconv converts (and transliterates with the library beside its
# modules), and the example of icv_host(3) builds through pkg-config and
# through find_package(icvhost) and converts. Last, the same tree
# configured with the default prefix must still package under /usr, and
# configured with another fixed path for the transliteration library, its
# modules must look there.
#
# Usage: package_test.sh CMAKE CPACK SOURCE_DIR REFERENCE_ICVCONV
# (the icvconv of the tested build, whose output the packages must match
# and whose module directory names the modules they must carry).
set -eu

cmake=$1
cpack=$2
src=$3
reference=$4

# shellcheck source=support/script_support.sh
. "$(dirname "$0")/support/script_support.sh"
script_begin package_test

for tool in dpkg-deb dpkg-shlibdeps dpkg-architecture; do
  command -v "$tool" >/dev/null 2>&1 || { echo "package_test: no $tool (dpkg-dev); skipped"; exit 0; }
done
unset ICV_MODULE_PATH LD_LIBRARY_PATH || true

logged configure.log "the product alone does not configure" \
  "$cmake" -S "$src" -B "$tmp/build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DBUILD_TESTING=OFF -DCMAKE_INSTALL_PREFIX=/usr \
  -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON -DCMAKE_DISABLE_FIND_PACKAGE_benchmark=ON \
  -DCMAKE_DISABLE_FIND_PACKAGE_ICU=ON -DCMAKE_DISABLE_FIND_PACKAGE_Python3=ON
logged build.log build "$cmake" --build "$tmp/build"
(cd "$tmp/build" && logged cpack.log cpack "$cpack" -G DEB)

arch=$(dpkg --print-architecture)
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
version=$(sed -n 's/^set(CPACK_PACKAGE_VERSION "\(.*\)")$/\1/p' "$tmp/build/CPackConfig.cmake")
[ -n "$version" ] || fail "no CPACK_PACKAGE_VERSION"
lib_deb=$tmp/build/libicvhost1_${version}_$arch.deb
dev_deb=$tmp/build/libicvhost-dev_${version}_$arch.deb
prog_deb=$tmp/build/icvconv_${version}_$arch.deb
for deb in "$lib_deb" "$dev_deb" "$prog_deb"; do
  [ -f "$deb" ] || fail "cpack did not make $(basename "$deb"): $(ls "$tmp/build"/*.deb 2>/dev/null)"
done
libdir=usr/lib/$multiarch
so_file=libicvhost.so.1.${version#*.}

# --- The control fields.
maintainer=$(dpkg-deb -f "$prog_deb" Maintainer)
for deb in "$lib_deb" "$dev_deb" "$prog_deb"; do
  name=$(basename "$deb" | sed 's/_.*//')
  [ "$(dpkg-deb -f "$deb" Package)" = "$name" ] || fail "$name: Package field"
  [ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "$name: Version field"
  [ "$(dpkg-deb -f "$deb" Source)" = icvconv ] || fail "$name: Source field"
  [ "$(dpkg-deb -f "$deb" Maintainer)" = "$maintainer" ] || fail "$name: another Maintainer"
done
case $maintainer in
  *localhost*) fail "maintainer at localhost: $maintainer" ;;
  *' <'?*'@'?*.?*'>') ;;
  *) fail "maintainer not a name and an address: $maintainer" ;;
esac

# --- Each package's files, exactly (directories aside).
contents() {
  dpkg-deb -c "$1" | awk '$1 !~ /^d/ { print $6 }' | sed 's|^\./||' | sort
}
{
  echo "$libdir/libicvhost.so.1"
  echo "$libdir/$so_file"
  echo usr/share/doc/libicvhost1/changelog.gz
  echo usr/share/doc/libicvhost1/copyright
} | sort >"$tmp/want.lib"
{
  for h in "$src"/include/icv/*.h; do echo "usr/include/icv/$(basename "$h")"; done
  for f in icvhostConfig.cmake icvhostConfigVersion.cmake icvhostTargets.cmake \
      icvhostTargets-release.cmake; do
    echo "$libdir/cmake/icvhost/$f"
  done
  echo "$libdir/libicvhost.so"
  echo "$libdir/pkgconfig/icvhost.pc"
  echo usr/share/doc/libicvhost-dev/changelog.gz
  echo usr/share/doc/libicvhost-dev/copyright
  echo usr/share/man/man3/icv_host.3.gz
} | sort >"$tmp/want.dev"
{
  echo usr/bin/icvconv
  for m in "$(dirname "$reference")"/../lib/iconv/*@*.so; do echo "usr/lib/iconv/$(basename "$m")"; done
  echo usr/lib/iconv/libicvcore.so.1
  echo usr/lib/iconv/64/cjkv_translit.so.1
  # The product build here has the gconv module wherever glibc allows it,
  # also when the build under test (a sanitized one) leaves it out.
  if [ -e "$tmp/build/lib/gconv/ICV-KOREAN.so" ]; then
    echo "$libdir/gconv/ICV-KOREAN.so"
    echo "$libdir/gconv/gconv-modules.d/icv-korean.conf"
  fi
  echo usr/share/doc/icvconv/changelog.gz
  echo usr/share/doc/icvconv/copyright
  echo usr/share/man/man1/icvconv.1.gz
} | sort >"$tmp/want.prog"
grep -q 'gconv/ICV-KOREAN.so$' "$tmp/want.prog" && : >"$tmp/want.gconv"
for kind in lib dev prog; do
  eval deb=\$${kind}_deb
  contents "$deb" >"$tmp/have.$kind"
  if ! cmp -s "$tmp/have.$kind" "$tmp/want.$kind"; then
    diff "$tmp/want.$kind" "$tmp/have.$kind" >&2 || true
    fail "$(basename "$deb"): not the files it should carry (- wanted, + found)"
  fi
done

# --- Unpacked, one tree per package and all three together.
for kind in lib dev prog; do
  eval deb=\$${kind}_deb
  dpkg-deb -x "$deb" "$tmp/$kind"
  dpkg-deb -e "$deb" "$tmp/$kind/DEBIAN"
  dpkg-deb -x "$deb" "$tmp/root"
  for script in preinst postinst prerm postrm; do
    # icvconv's gconv module: glibc's cache rebuilt after install and removal.
    [ "$kind/$script" = prog/postinst ] && [ -e "$tmp/want.gconv" ] && continue
    [ "$kind/$script" = prog/postrm ] && [ -e "$tmp/want.gconv" ] && continue
    [ ! -e "$tmp/$kind/DEBIAN/$script" ] || fail "$(basename "$deb") has a $script script"
  done
done
if [ -e "$tmp/want.gconv" ]; then
  for script in postinst postrm; do
    grep -q '^ *iconvconfig$' "$tmp/prog/DEBIAN/$script" || fail "icvconv's $script runs no iconvconfig"
  done
  [ "$(cat "$tmp/prog/DEBIAN/triggers")" = "interest-noawait /$libdir/gconv" ] ||
    fail "icvconv's triggers: $(cat "$tmp/prog/DEBIAN/triggers")"
fi
root=$(cd "$tmp/root" && pwd -P)

# The library: its SONAME is the package's name, its control files.
soname=$(readelf -d "$tmp/lib/$libdir/$so_file" | sed -n 's/.*(SONAME).*\[\(.*\)\]$/\1/p')
[ "$soname" = libicvhost.so.1 ] || fail "SONAME $soname, not libicvhost.so.1 (package libicvhost1)"
[ "$(readlink "$tmp/lib/$libdir/libicvhost.so.1")" = "$so_file" ] || fail "libicvhost.so.1 link"
[ "$(readlink "$tmp/dev/$libdir/libicvhost.so")" = libicvhost.so.1 ] || fail "libicvhost.so link"
[ "$(cat "$tmp/lib/DEBIAN/shlibs")" = "libicvhost 1 libicvhost1 (>= $version)" ] ||
  fail "shlibs: $(cat "$tmp/lib/DEBIAN/shlibs")"
[ "$(cat "$tmp/lib/DEBIAN/triggers")" = "activate-noawait ldconfig" ] ||
  fail "triggers: $(cat "$tmp/lib/DEBIAN/triggers")"
[ "$(head -n 1 "$tmp/lib/DEBIAN/symbols")" = "libicvhost.so.1 libicvhost1 #MINVER#" ] ||
  fail "symbols: first line $(head -n 1 "$tmp/lib/DEBIAN/symbols")"
sed -n 's/^ \([^@]*\)@Base .*/\1/p' "$tmp/lib/DEBIAN/symbols" | sort >"$tmp/symbols.listed"
nm -D --defined-only "$tmp/lib/$libdir/$so_file" | awk '{ print $3 }' | sort >"$tmp/symbols.exported"
if ! cmp -s "$tmp/symbols.listed" "$tmp/symbols.exported"; then
  diff "$tmp/symbols.listed" "$tmp/symbols.exported" >&2 || true
  fail "the symbols file does not list what libicvhost exports (- listed, + exported)"
fi

# Depends: what dpkg-shlibdeps says of the unpacked (stripped) objects,
# libicvhost.so.1 known by the shlibs line of libicvhost1.
mkdir -p "$tmp/shlibdeps/debian"
: >"$tmp/shlibdeps/debian/control"
cp "$tmp/lib/DEBIAN/shlibs" "$tmp/shlibdeps/debian/shlibs.local"
# The modules' shared core, a private library of icvconv's package.
echo "libicvcore 1 icvconv" >>"$tmp/shlibdeps/debian/shlibs.local"
shlibdeps() {
  (cd "$tmp/shlibdeps" && dpkg-shlibdeps -O -xicvconv -l"$root/$libdir" "$@" 2>/dev/null) |
    sed 's/^shlibs:Depends=//'
}
want=$(shlibdeps "$tmp/lib/$libdir/$so_file")
[ "$(dpkg-deb -f "$lib_deb" Depends)" = "$want" ] ||
  fail "libicvhost1 Depends: $(dpkg-deb -f "$lib_deb" Depends), dpkg-shlibdeps says $want"
gconv_objects=
[ -e "$tmp/want.gconv" ] && gconv_objects="$tmp/prog/$libdir/gconv/ICV-KOREAN.so"
want=$(shlibdeps "$tmp/prog/usr/bin/icvconv" "$tmp/prog/usr/lib/iconv"/*.so \
  "$tmp/prog/usr/lib/iconv/64/cjkv_translit.so.1" $gconv_objects)
[ "$(dpkg-deb -f "$prog_deb" Depends)" = "$want" ] ||
  fail "icvconv Depends: $(dpkg-deb -f "$prog_deb" Depends), dpkg-shlibdeps says $want"
for dep in libc6 libstdc++6 libgcc-s1; do
  dpkg-deb -f "$lib_deb" Depends | grep -q "$dep (" || fail "libicvhost1 does not depend on $dep"
done
dpkg-deb -f "$prog_deb" Depends | grep -q "libicvhost1 (>= $version)" ||
  fail "icvconv does not depend on libicvhost1"
[ "$(dpkg-deb -f "$dev_deb" Depends)" = "libicvhost1 (= $version)" ] ||
  fail "libicvhost-dev Depends: $(dpkg-deb -f "$dev_deb" Depends)"

# Stripped objects: no symbol table, no debugging sections.
unstripped=$(find "$root/usr" -type f \( -name '*.so*' -o -path '*/bin/*' \) | while read -r f; do
  if readelf -S "$f" | grep -E '\.(symtab|debug_[a-z]+)' >/dev/null; then echo "${f#"$root"/}"; fi
done)
[ -z "$unstripped" ] || fail "not stripped: $unstripped"

# Copyright file (machine-readable format), changelog and manual pages.
for pkg in libicvhost1 libicvhost-dev icvconv; do
  doc=$root/usr/share/doc/$pkg
  head -n 1 "$doc/copyright" |
    grep -qx 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' ||
    fail "$pkg: the copyright file is not in the machine-readable format"
  grep -qx 'License: Expat' "$doc/copyright" || fail "$pkg: no licence paragraph"
  grep -q "^Copyright: $(sed -n 's/^Copyright (c) //p' "$src/LICENSE")\$" "$doc/copyright" ||
    fail "$pkg: copyright line differs from LICENSE's"
  grep -q "^ $(grep -m 1 '^Permission' "$src/LICENSE")\$" "$doc/copyright" ||
    fail "$pkg: no licence text"
  gzip -t "$doc/changelog.gz" || fail "$pkg: changelog.gz is not gzip"
  gzip -cd "$doc/changelog.gz" | head -n 1 | grep -q "^icvconv ($version) " ||
    fail "$pkg: the changelog's first entry is not $version's"
  gzip -cd "$doc/changelog.gz" | grep -q "^ -- $maintainer  " ||
    fail "$pkg: the changelog is not signed by the maintainer"
done
for page in man1/icvconv.1 man3/icv_host.3; do
  gzip -cd "$root/usr/share/man/$page.gz" | cmp -s - "$src/doc/$(basename "$page")" ||
    fail "$page.gz is not doc/$(basename "$page") compressed"
done

# --- lintian: no error and no warning.
if command -v lintian >/dev/null 2>&1; then
  as_root=
  [ "$(id -u)" -ne 0 ] || as_root=--allow-root
  lintian $as_root "$lib_deb" "$dev_deb" "$prog_deb" >"$tmp/lintian" 2>&1 || true
  if grep -E '^[EW]: ' "$tmp/lintian" >/dev/null; then
    cat "$tmp/lintian" >&2
    fail "lintian finds errors or warnings"
  fi
  lint="lintian finds no error or warning"
else
  echo "package_test: no lintian; the packages are not linted"
  lint="not linted (no lintian)"
fi

# --- The unpacked files at work.
run_unpacked() {
  env -i PATH=/usr/bin:/bin LD_DEBUG=files LD_DEBUG_OUTPUT="$tmp/ld" "$root/usr/bin/icvconv" "$@"
}
run_unpacked -f UCS-2BE -t ISO-2022-KR -o "$tmp/out" "$src/samples/korean.ucs2be" 2>"$tmp/err" ||
  { cat "$tmp/err" >&2; fail "the unpacked icvconv failed"; }
[ -s "$tmp/out" ] || fail "the unpacked icvconv wrote nothing"
LC_ALL=C grep -q "$(printf '\033\$)C')" "$tmp/out" || fail "no ISO-2022-KR designator in the output"
"$reference" -f UCS-2BE -t ISO-2022-KR -o "$tmp/expected" "$src/samples/korean.ucs2be" 2>/dev/null
cmp -s "$tmp/out" "$tmp/expected" || fail "the unpacked icvconv's output differs from the tested build's"
run_unpacked -f ISO-2022-KR -t UCS-2BE -o "$tmp/back" "$tmp/out" 2>"$tmp/err" ||
  { cat "$tmp/err" >&2; fail "the unpacked icvconv failed back"; }
"$reference" -s -f ISO-2022-KR -t UCS-2BE -o "$tmp/expected_back" "$tmp/expected"
cmp -s "$tmp/back" "$tmp/expected_back" || fail "the unpacked reverse module differs from the tested build's"
grep -h 'file=.*UCS-2BE@ISO2022-KR.so' "$tmp"/ld.* | grep -q "$root/usr/lib/iconv/" ||
  fail "the module was not loaded from the unpacked package"
host_lib=$(sed -n 's/.*calling init: \(.*libicvhost\.so\.1\)$/\1/p' "$tmp"/ld.* | head -n 1)
if [ -z "$host_lib" ] || [ "$(realpath "$host_lib")" != "$root/$libdir/$so_file" ]; then
  fail "libicvhost was loaded from ${host_lib:-nowhere}, not from the unpacked package"
fi
rm -f "$tmp"/ld.*

# Transliteration through the library beside the unpacked modules, when
# none is at the fixed path (which would come first).
if [ -e /usr/lib/iconv/64/cjkv_translit.so.1 ]; then
  echo "package_test: /usr/lib/iconv/64/cjkv_translit.so.1 is installed; the unpacked one is not tried"
else
  printf '\000c\000a\000f\000\351\000\n' >"$tmp/cafe"
  run_unpacked -f UCS-2BE -t ISO-2022-KR//TRANSLIT "$tmp/cafe" >"$tmp/translit" 2>"$tmp/err" ||
    { cat "$tmp/err" >&2; fail "the unpacked icvconv failed to transliterate"; }
  [ ! -s "$tmp/err" ] || { cat "$tmp/err" >&2; fail "the unpacked icvconv warned while transliterating"; }
  [ "$(cat "$tmp/translit")" = cafe ] || fail "//TRANSLIT gave $(od -An -c "$tmp/translit")"
  grep -h 'file=.*cjkv_translit.so.1 ' "$tmp"/ld.* | grep -q "$root/usr/lib/iconv/64/" ||
    fail "the transliteration library was not loaded from the unpacked package"
fi

# The example of icv_host(3), built against the unpacked development files:
# UTF-8 in (a few kilobytes, so that reads cut characters), ISO-2022-KR out.
gzip -cd "$root/usr/share/man/man3/icv_host.3.gz" | sed -n '/^\.EX$/,/^\.EE$/p' | sed '1d;$d' |
  sed 's/\\-/-/g; s/\\e/\\/g' >"$tmp/example.c"
grep -q 'icv_host_convert(h, NULL, NULL' "$tmp/example.c" || fail "no example in icv_host(3)"
cp "$src/samples/korean.txt" "$tmp/one.utf8"
: >"$tmp/sample.utf8"
n=0
while [ "$n" -lt 30 ]; do
  cat "$tmp/one.utf8" >>"$tmp/sample.utf8"
  n=$((n + 1))
done
"$reference" -s -f UTF-8 -t ISO-2022-KR "$tmp/sample.utf8" >"$tmp/example.expected"
cc_flags="-I$root/usr/include -L$root/$libdir -licvhost"
if command -v pkg-config >/dev/null 2>&1; then
  cc_flags=$(PKG_CONFIG_LIBDIR="$root/$libdir/pkgconfig" pkg-config --cflags --libs icvhost) ||
    fail "pkg-config does not know the unpacked icvhost.pc"
fi
# shellcheck disable=SC2086
cc -std=c99 -Wall -Wextra -Werror "$tmp/example.c" $cc_flags -Wl,-rpath,"$root/$libdir" \
  -o "$tmp/example" 2>"$tmp/cc.log" || { cat "$tmp/cc.log" >&2; fail "the example of icv_host(3) does not build"; }
env -i "$tmp/example" <"$tmp/sample.utf8" >"$tmp/example.out" || fail "the example failed"
cmp -s "$tmp/example.out" "$tmp/example.expected" || fail "the example's output differs from icvconv's"

mkdir "$tmp/cmake-src"
cp "$tmp/example.c" "$tmp/cmake-src/example.c"
cat >"$tmp/cmake-src/CMakeLists.txt" <<'EOF'
cmake_minimum_required(VERSION 3.25)
project(use_icvhost C)
find_package(icvhost 1 REQUIRED)
add_executable(example example.c)
target_link_libraries(example PRIVATE icvhost::icvhost)
EOF
logged example-cmake.log "find_package(icvhost) fails with the unpacked development files" \
  "$cmake" -S "$tmp/cmake-src" -B "$tmp/cmake-build" -G Ninja -DCMAKE_PREFIX_PATH="$root/usr"
logged example-build.log "the example does not build through find_package(icvhost)" \
  "$cmake" --build "$tmp/cmake-build"
env -i "$tmp/cmake-build/example" <"$tmp/sample.utf8" >"$tmp/example2.out" ||
  fail "the example built through find_package(icvhost) failed"
cmp -s "$tmp/example2.out" "$tmp/example.expected" ||
  fail "the example built through find_package(icvhost) converts differently"

# --- Configured with the default prefix (/usr/local), packaged under /usr.
logged configure-local.log "reconfiguring with /usr/local fails" \
  "$cmake" -S "$src" -B "$tmp/build" -DCMAKE_INSTALL_PREFIX=/usr/local
logged build-local.log "build with /usr/local" "$cmake" --build "$tmp/build"
(cd "$tmp/build" && logged cpack-local.log cpack "$cpack" -G DEB -B "$tmp/local")
for deb in "$tmp/local"/*.deb; do
  contents "$deb" >"$tmp/have.local"
  grep -v '^usr/' "$tmp/have.local" >&2 && fail "$(basename "$deb") from /usr/local: files outside /usr"
  grep '^usr/local/' "$tmp/have.local" >&2 && fail "$(basename "$deb") from /usr/local: files in /usr/local"
  dpkg-deb -x "$deb" "$tmp/local-root"
done
set -- "$tmp/local"/*.deb
[ "$#" -eq 3 ] || fail "not three packages from /usr/local: $*"
env -i "$tmp/local-root/usr/bin/icvconv" -s -f UCS-2BE -t ISO-2022-KR "$src/samples/korean.ucs2be" \
  >"$tmp/local.out" || fail "icvconv packaged from /usr/local failed"
cmp -s "$tmp/local.out" "$tmp/expected" || fail "icvconv packaged from /usr/local converts differently"

# --- Another fixed path for the transliteration library (-DICV_TRANSLIT_LIB_PATH):
# the build's copies of the two headers name it, the engine looks there
# first. A module on its own, with no library beside it, transliterates
# with the library put at that path.
fixed=$tmp/fixed/cjkv_translit.so.1
logged configure-fixed.log "configuring with ICV_TRANSLIT_LIB_PATH fails" \
  "$cmake" -S "$src" -B "$tmp/build" -DICV_TRANSLIT_LIB_PATH="$fixed"
for h in generic_iconv.h icv_host.h; do
  grep -q "\"$fixed\"" "$tmp/build/include/icv/$h" || fail "the build's $h does not name $fixed"
  grep -q "$tmp/build/include/icv/$h" "$tmp/build/cmake_install.cmake" ||
    fail "the build's $h is not the one installed"
done
logged build-fixed.log "build with ICV_TRANSLIT_LIB_PATH" \
  "$cmake" --build "$tmp/build" --target module_ucs2be_iso2022kr cjkv_translit
mkdir -p "$tmp/fixed" "$tmp/alone"
cp "$tmp/build/lib/iconv/64/cjkv_translit.so.1" "$fixed"
cp "$tmp/build/lib/iconv/UCS-2BE@ISO2022-KR.so" "$tmp/alone/"
cat >"$tmp/load.c" <<'EOF'
#include <dlfcn.h>
#include <stdio.h>
int main(int argc, char **argv) {
  void *m = argc == 2 ? dlopen(argv[1], RTLD_NOW) : NULL;
  if (m == NULL) return 2;
  void *(*open_attr)(int, const void *) = (void *(*)(int, const void *))dlsym(m, "_icv_open_attr");
  size_t (*conv)(void *, const char **, size_t *, char **, size_t *) =
      (size_t(*)(void *, const char **, size_t *, char **, size_t *))dlsym(m, "_icv_iconv");
  void *cd = open_attr(0x4000, NULL); /* GENERIC_NON_ID_TRANSLIT */
  const char in[] = {0x00, (char)0xE9};
  const char *ip = in;
  size_t inleft = sizeof in;
  char out[16];
  char *op = out;
  size_t outleft = sizeof out;
  if (conv(cd, &ip, &inleft, &op, &outleft) == (size_t)-1) return 3;
  fwrite(out, 1, (size_t)(op - out), stdout);
  return 0;
}
EOF
cc -std=c99 "$tmp/load.c" -ldl -o "$tmp/load" || fail "cannot build the module loader"
[ "$("$tmp/load" "$tmp/alone/UCS-2BE@ISO2022-KR.so")" = e ] ||
  fail "a module built with ICV_TRANSLIT_LIB_PATH=$fixed does not use the library there"

sizes=
for deb in "$lib_deb" "$dev_deb" "$prog_deb"; do
  sizes="$sizes $(dpkg-deb -f "$deb" Package) $(dpkg-deb -f "$deb" Installed-Size) KiB,"
done
echo "package_test: three packages of $version under /usr (installed:${sizes%,}); $lint;" \
  "the unpacked files convert and the icv_host(3) example builds and converts"
