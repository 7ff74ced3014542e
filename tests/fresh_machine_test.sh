#!/bin/sh
# SPDX-License-Identifier: MIT
# The README's two commands on a fresh Debian machine: a minimal root made
# by debootstrap (from this machine's apt mirror, of its Debian release),
# the repository's committed files copied in with git archive, then
# scripts/run-sample.sh and scripts/run-tests.sh run in it through chroot,
# and the sample's output checked against Python's and glibc's codecs on
# this machine. Not part of the ctest suite: it needs root and the mirror,
# a few GB in /var/tmp, and takes minutes.
#
# Usage: tests/fresh_machine_test.sh [--keep]
#   --keep  leave the root in /var/tmp (its path is printed)
# CMAKE_BUILD_PARALLEL_LEVEL, when set, goes to the builds in the root.
# Exits 77 (skipped) when not run as root.
set -eu
cd "$(dirname "$0")/.."
src=$(pwd)

keep=false
for a in "$@"; do
  case $a in
    --keep) keep=true ;;
    *) echo "usage: $0 [--keep]" >&2; exit 2 ;;
  esac
done

say() { echo "fresh_machine: $*"; }
fail() { say "FAIL: $*" >&2; exit 1; }
now() { date +%s; }

if [ "$(id -u)" -ne 0 ]; then
  say "needs root (debootstrap, chroot, mounts); skipped"
  exit 77
fi
command -v python3 >/dev/null 2>&1 || fail "no python3 here: its codec checks the sample"
command -v git >/dev/null 2>&1 && git rev-parse --verify -q HEAD >/dev/null ||
  fail "not a git checkout: the committed files are what is tested"
[ -z "$(git status --porcelain --untracked-files=no)" ] ||
  say "note: uncommitted changes are not tested, only HEAD ($(git rev-parse --short HEAD))"

# This machine's release and the mirror its apt uses for it.
. /etc/os-release
suite=${VERSION_CODENAME:?no VERSION_CODENAME in /etc/os-release}
mirror=$(cat /etc/apt/sources.list.d/*.sources 2>/dev/null | awk -v suite="$suite" '
  /^[[:space:]]*$/ { if (uris != "" && has) { print uris; exit } uris = ""; has = 0; next }
  /^URIs:/ { uris = $2 }
  /^Suites:/ { for (i = 2; i <= NF; i++) if ($i == suite) has = 1 }
  END { if (uris != "" && has) print uris }' | head -n 1)
if [ -z "$mirror" ]; then
  mirror=$(awk -v suite="$suite" '$1 == "deb" && $0 ~ " " suite " " {
      for (i = 2; i <= NF; i++) if ($i ~ /^[a-z]+:\/\//) { print $i; exit } }' \
    /etc/apt/sources.list 2>/dev/null | head -n 1)
fi
[ -n "$mirror" ] || fail "no apt mirror for $suite in /etc/apt/sources.list(.d)"
scripts/apt-install.sh debootstrap

root=$(mktemp -d /var/tmp/icv-fresh-machine.XXXXXX)
chmod 755 "$root"  # it is /, which other users (apt's _apt, the tests' other user) go through
# Mounts live in a mount namespace of their own, gone when it ends; the
# root is removed only when nothing is mounted below it.
cleanup() {
  if findmnt -rn -o TARGET | grep -F "$root" >/dev/null; then
    say "something is still mounted below $root: left in place"
  elif [ "$keep" = true ]; then
    say "root kept: $root"
  else
    rm -rf "$root"
  fi
}
trap cleanup EXIT
trap 'exit 130' INT TERM

say "debootstrap --variant=minbase $suite from $mirror into $root"
t0=$(now)
debootstrap --variant=minbase "$suite" "$root" "$mirror" >"$root.debootstrap.log" 2>&1 || {
  tail -n 20 "$root.debootstrap.log" >&2
  fail "debootstrap failed (log: $root.debootstrap.log)"
}
rm -f "$root.debootstrap.log"
t1=$(now)

mkdir "$root/src"
git archive --format=tar HEAD | tar -x -C "$root/src"
cp /etc/resolv.conf "$root/etc/resolv.conf"

# In the root: itself as a mount (a machine's / is one, which tests that
# make their mounts private need), proc, a pty instance of its own, shared
# memory; the commands with the environment of a fresh login (C locale,
# root's home).
jobs=${CMAKE_BUILD_PARALLEL_LEVEL:-}
in_root() {
  log=$1
  shift
  unshare --mount --propagation private sh -eu -c '
    root=$1; jobs=$2; shift 2
    mount --bind "$root" "$root"
    mount -t proc proc "$root/proc"
    mount -t devpts -o newinstance,ptmxmode=0666,mode=0620 devpts "$root/dev/pts"
    rm -f "$root/dev/ptmx"
    ln -s pts/ptmx "$root/dev/ptmx"
    mount -t tmpfs -o mode=1777 tmpfs "$root/dev/shm"
    exec chroot "$root" /usr/bin/env -i HOME=/root TERM=dumb \
      PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
      ${jobs:+CMAKE_BUILD_PARALLEL_LEVEL=$jobs} sh -c "cd /src && exec \"\$@\"" sh "$@"
  ' sh "$root" "$jobs" "$@" >"$log" 2>&1
}

say "the first command: scripts/run-sample.sh"
log1=$root/src/run-sample.log
in_root "$log1" scripts/run-sample.sh || { tail -n 40 "$log1" >&2; fail "scripts/run-sample.sh failed"; }
t2=$(now)

# The sample: what the first command wrote and printed.
out=$root/src/build/default/korean.iso2022kr
[ -s "$out" ] || fail "no $out"
warning='icvconv: warning: 3 characters that ISO-2022-KR lacks were written as "?"'
grep -Fx "$warning" "$log1" >/dev/null || fail "the sample's warning is not in the log"
# Each character of the sample as Python's codec writes it in ISO-2022-KR,
# "?" where it has none; the output read by glibc must be that text, and
# the script's read-back too.
expected=$root/expected.txt
python3 -c '
import sys
text = open(sys.argv[1], encoding="utf-8").read()
def kept(c):
    try:
        c.encode("iso2022_kr")
        return c
    except UnicodeError:
        return "?"
sys.stdout.write("".join(kept(c) for c in text))
' samples/korean.txt >"$expected"
iconv -f ISO-2022-KR -t UTF-8 "$out" | cmp - "$expected" ||
  fail "the sample's output does not read back as the sample with \"?\" for what it lacks"
lines=$(wc -l <"$expected")
tail -n "$lines" "$log1" | cmp - "$expected" || fail "the read-back the script printed differs"

say "the second command: scripts/run-tests.sh"
log2=$root/src/run-tests.log
in_root "$log2" scripts/run-tests.sh || { tail -n 60 "$log2" >&2; fail "scripts/run-tests.sh failed"; }
t3=$(now)
grep -E '^[0-9]+% tests passed' "$log2" | tail -n 1
say "$(grep -cE '^\s+[0-9]+ - .*\((Skipped|Not Run)\)' "$log2" || true) tests skipped (the list: --keep, then $log2)"

echo
echo "--- what the first command printed (from the configure on) ---"
sed -n '/^==> cmake --preset default/,$p' "$log1" | grep -v '^-- ' | grep -v '^\[[0-9]*/[0-9]*\]'
echo "---"
say "debootstrap $((t1 - t0)) s, first command $((t2 - t1)) s, second command $((t3 - t2)) s"
say "the two commands work on a fresh $suite root"
