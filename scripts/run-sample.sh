#!/bin/sh
# SPDX-License-Identifier: MIT
# The first command on a fresh Debian machine: installs what the product
# needs when it is missing (a C and C++ compiler, CMake 3.25 or later,
# Ninja), builds the product alone in the default preset's tree
# (build/default) and converts the shipped sample, UCS-2BE Korean text, to
# ISO-2022-KR. Nothing that only the tests use is installed or built.
#
# Usage: scripts/run-sample.sh
set -eu
cd "$(dirname "$0")/.."

step() {
  echo "==> $*"
  "$@"
}

# CMake as new as the presets need.
cmake_new_enough() {
  command -v cmake >/dev/null 2>&1 || return 1
  v=$(cmake --version | sed -n '1s/^cmake version \([0-9][0-9.]*\).*/\1/p')
  [ -n "$v" ] && [ "$(printf '%s\n3.25\n' "$v" | sort -V | head -n 1)" = 3.25 ]
}

need=
{ command -v cc && command -v c++; } >/dev/null 2>&1 || need="$need g++"
cmake_new_enough || need="$need cmake"
command -v ninja >/dev/null 2>&1 || need="$need ninja-build"
# shellcheck disable=SC2086 # one word per package
[ -z "$need" ] || scripts/apt-install.sh $need

step cmake --preset default
step cmake --build --preset product

out=build/default/korean.iso2022kr
echo
step build/default/bin/icvconv -f UCS-2BE -o "$out" samples/korean.ucs2be
echo "(The warning is meant: the sample holds the syllable 똠, twice, and é, which"
echo "ISO-2022-KR lacks, to show that they become \"?\" and are counted.)"
echo
echo "$out, $(wc -c <"$out") bytes; the first of them in hex:"
od -A x -t x1 "$out" | head -n 6
echo
echo "The same, read back with icvconv -f ISO-2022-KR (to the locale's charset):"
build/default/bin/icvconv -f ISO-2022-KR "$out"
