#!/bin/sh
# SPDX-License-Identifier: MIT
# Installs the Debian packages named on the command line that are not
# installed yet, with apt-get (through sudo when not run as root); does
# nothing when all of them are there.
#
# Usage: scripts/apt-install.sh PACKAGE...
set -eu
missing=
for p in "$@"; do
  dpkg-query -W -f='${Status}\n' "$p" 2>/dev/null | grep -q '^install ok installed$' ||
    missing="$missing $p"
done
[ -n "$missing" ] || exit 0

as_root=
if [ "$(id -u)" -ne 0 ]; then
  if ! command -v sudo >/dev/null 2>&1; then
    echo "apt-install: these packages are missing:$missing" >&2
    echo "apt-install: install them as root (apt-get install$missing), or install sudo" >&2
    exit 1
  fi
  as_root=sudo
fi
echo "apt-install: installing$missing"
$as_root apt-get update -q
# shellcheck disable=SC2086 # one word per package
$as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends $missing
