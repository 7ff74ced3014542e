#!/bin/sh
# SPDX-License-Identifier: MIT
# The second command: installs the Debian packages the tests use when they
# are missing, then configures, builds and runs every test of the default
# build (cmake --workflow --preset test). CI runs it too.
#
# Usage: scripts/run-tests.sh
set -eu
cd "$(dirname "$0")/.."

# The product's (compiler, CMake, Ninja); GoogleTest; Google Benchmark and
# ICU (the benchmarks' smoke tests); Python 3 (an oracle); the locales'
# sources (localedef and the EUC-KR charmap); pkg-config (the installed
# host library); qemu-user (the run on CPUs without AVX2); dpkg-dev and
# lintian (the Debian packages made and checked).
scripts/apt-install.sh g++ cmake ninja-build libgtest-dev libbenchmark-dev libicu-dev \
  python3 locales pkg-config qemu-user dpkg-dev lintian

echo "==> cmake --workflow --preset test"
cmake --workflow --preset test
