#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The gconv module against glibc's own ISO-2022-KR module through glibc's
# iconv(1), both ways, on about 16 MB of the Korean sample (the sample's
# lines without the characters ISO-2022-KR lacks, repeated), best of five
# runs of each; then open + 16 characters + flush + close through iconv(3)
# (best of five rounds of 200000, and, where valgrind is installed, the
# instructions it takes, which do not depend on the machine's load), with
# GCONV_PATH and, when run as root, installed as the package installs it
# (in gconv-modules.d of a copy of glibc's gconv directory, with
# iconvconfig's cache, mounted over the real one in a private mount
# namespace: the system's directory is not changed). Needs the default
# build (build/default/lib/gconv), cc and python3.
#   bench/gconv_iconv.sh [BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/default}
export GCONV_PATH=$PWD/$build/lib/gconv
[ -e "$GCONV_PATH/ICV-KOREAN.so" ] || { echo "no $GCONV_PATH/ICV-KOREAN.so: build first" >&2; exit 2; }
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

python3 - "$tmp/korean.utf8" <<'PY'
import sys
t = open("samples/korean.txt", encoding="utf-8").read().replace("똠", "").replace("é", "")
n = 16_000_000 // len(t.encode()) + 1
open(sys.argv[1], "w", encoding="utf-8").write(t * n)
PY
iconv -f UTF-8 -t ISO-2022-KR "$tmp/korean.utf8" >"$tmp/korean.iso"
cmp -s <(iconv -f UTF-8 -t ISO-2022-KR-ICV "$tmp/korean.utf8" | iconv -f ISO-2022-KR-ICV -t UTF-8) \
  "$tmp/korean.utf8" || { echo "the module does not read its output back" >&2; exit 1; }

best() {  # best of five wall times of "$@" (output discarded), in seconds
  local b=999 t s e
  for _ in 1 2 3 4 5; do
    s=$(date +%s.%N); "$@" >/dev/null; e=$(date +%s.%N)
    t=$(echo "$e - $s" | bc -l)
    b=$(echo "if ($t < $b) $t else $b" | bc -l)
  done
  echo "$b"
}
mb() { echo "scale=0; $(stat -c %s "$1") / $2 / 1000000" | bc -l; }

printf '%-44s %10s %8s\n' "iconv(1), 16 MB" "MB/s" "ratio"
row() {  # label, input file, glibc seconds, ours seconds
  printf '%-44s %10s %8s\n' "$1" "$(mb "$2" "$4")" "$(echo "scale=1; $3 / $4" | bc -l)"
}
g=$(best iconv -f UTF-8 -t ISO-2022-KR "$tmp/korean.utf8")
printf '%-44s %10s\n' "UTF-8 -> ISO-2022-KR (glibc)" "$(mb "$tmp/korean.utf8" "$g")"
row "UTF-8 -> ISO-2022-KR-ICV (pivot)" "$tmp/korean.utf8" "$g" \
  "$(best iconv -f UTF-8 -t ISO-2022-KR-ICV "$tmp/korean.utf8")"
row "UTF-8 -> ISO-2022-KR-ICV-QM (direct)" "$tmp/korean.utf8" "$g" \
  "$(best iconv -f UTF-8 -t ISO-2022-KR-ICV-QM "$tmp/korean.utf8")"
g=$(best iconv -f ISO-2022-KR -t UTF-8 "$tmp/korean.iso")
printf '%-44s %10s\n' "ISO-2022-KR -> UTF-8 (glibc)" "$(mb "$tmp/korean.iso" "$g")"
row "ISO-2022-KR-ICV -> UTF-8 (direct)" "$tmp/korean.iso" "$g" \
  "$(best iconv -f ISO-2022-KR-ICV -t UTF-8 "$tmp/korean.iso")"
row "ISO-2022-KR-ICV -> UTF-32 (direct)" "$tmp/korean.iso" \
  "$(best iconv -f ISO-2022-KR -t UTF-32 "$tmp/korean.iso")" \
  "$(best iconv -f ISO-2022-KR-ICV -t UTF-32 "$tmp/korean.iso")"

cat >"$tmp/open.c" <<'C'
#include <iconv.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
static double now(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec + t.tv_nsec * 1e-9;
}
/* open TO FROM TEXT [N]: the best of five rounds of 200000 opens in µs;
   with N, N opens once (for counting instructions). */
int main(int argc, char **argv) {
  const char *text = argv[3]; /* 16 characters */
  char out[256];
  double best = 1e9;
  const int once = argc > 4;
  const int n = once ? atoi(argv[4]) : 200000;
  for (int rep = 0; rep < (once ? 1 : 5); rep++) {
    double t0 = now();
    for (int i = 0; i < n; i++) {
      iconv_t cd = iconv_open(argv[1], argv[2]);
      if (cd == (iconv_t)-1) { perror(argv[1]); return 1; }
      char *ip = (char *)text, *op = out;
      size_t il = strlen(text), ol = sizeof out;
      iconv(cd, &ip, &il, &op, &ol);
      iconv(cd, NULL, NULL, &op, &ol);
      iconv_close(cd);
    }
    double t = (now() - t0) / n * 1e6;
    if (t < best) best = t;
  }
  if (!once) printf("%.2f\n", best);
  return 0;
}
C
cc -O2 -o "$tmp/open" "$tmp/open.c"
utf8="가나다 ABC 라마바사 아자"
iso=$(printf '%s' "$utf8" | iconv -f UTF-8 -t ISO-2022-KR)
cat >"$tmp/open_table.sh" <<'SH'
#!/usr/bin/env bash
# The open table: OPEN UTF8 ISO
open=$1 utf8=$2 iso=$3
instructions() {  # per open: the difference of 2010 and 10 opens, over 2000
  command -v valgrind >/dev/null || { echo "-"; return; }
  local a b
  a=$(valgrind --tool=callgrind --callgrind-out-file=/dev/null "$open" "$@" 10 2>&1 | awk '/Collected/ {gsub(",", "", $4); print $4}')
  b=$(valgrind --tool=callgrind --callgrind-out-file=/dev/null "$open" "$@" 2010 2>&1 | awk '/Collected/ {gsub(",", "", $4); print $4}')
  echo $(( (b - a) / 2000 ))
}
printf '%-44s %10s %14s\n' "open + 16 characters + flush + close" "µs" "instructions"
for pair in "ISO-2022-KR UTF-8 utf8" "ISO-2022-KR-ICV UTF-8 utf8" "ISO-2022-KR-ICV-QM UTF-8 utf8" \
            "UTF-8 ISO-2022-KR iso" "UTF-8 ISO-2022-KR-ICV iso" "UTF-8 ISO-2022-KR-ICV-QM iso"; do
  set -- $pair
  eval "text=\$$3"
  printf '%-44s %10s %14s\n' "$2 -> $1" "$("$open" "$1" "$2" "$text")" "$(instructions "$1" "$2" "$text")"
done
SH
printf '\nWith GCONV_PATH=%s\n' "$GCONV_PATH"
bash "$tmp/open_table.sh" "$tmp/open" "$utf8" "$iso"

# Installed: glibc finds the module through its cache, as after the
# package's install.
sys=/usr/lib/$(gcc -print-multiarch 2>/dev/null || true)/gconv
if [ "$(id -u)" -ne 0 ] || ! command -v unshare >/dev/null || [ ! -d "$sys/gconv-modules.d" ]; then
  echo "installed: skipped (needs root, unshare and $sys/gconv-modules.d)"
  exit 0
fi
copy="$tmp/gconv"
mkdir "$copy"
cp -a "$sys/." "$copy/"
cp "$GCONV_PATH/ICV-KOREAN.so" "$copy/"
cp "$GCONV_PATH/gconv-modules" "$copy/gconv-modules.d/icv-korean.conf"
printf '\nInstalled (glibc'"'"'s cache, no GCONV_PATH)\n'
env -u GCONV_PATH unshare -m bash -c 'mount --bind "$1" "$2" && iconvconfig && bash "$3" "$4" "$5" "$6"' \
  sh "$copy" "$sys" "$tmp/open_table.sh" "$tmp/open" "$utf8" "$iso"
