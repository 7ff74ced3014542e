#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The gconv module against glibc's own ISO-2022-KR module through glibc's
# iconv(1), both ways, on about 16 MB of the Korean sample (the sample's
# lines without the characters ISO-2022-KR lacks, repeated), best of five
# runs of each; then open + 16 characters + flush + close through iconv(3)
# (best of five rounds of 200000). Needs the default build
# (build/default/lib/gconv), cc and python3.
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
row "ISO-2022-KR-ICV -> UTF-32 (pivot)" "$tmp/korean.iso" \
  "$(best iconv -f ISO-2022-KR -t UTF-32 "$tmp/korean.iso")" \
  "$(best iconv -f ISO-2022-KR-ICV -t UTF-32 "$tmp/korean.iso")"

cat >"$tmp/open.c" <<'C'
#include <iconv.h>
#include <stdio.h>
#include <string.h>
#include <time.h>
static double now(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec + t.tv_nsec * 1e-9;
}
int main(int argc, char **argv) {
  const char *text = argv[3]; /* 16 characters */
  char out[256];
  double best = 1e9;
  for (int rep = 0; rep < 5; rep++) {
    double t0 = now();
    for (int i = 0; i < 200000; i++) {
      iconv_t cd = iconv_open(argv[1], argv[2]);
      char *ip = (char *)text, *op = out;
      size_t il = strlen(text), ol = sizeof out;
      iconv(cd, &ip, &il, &op, &ol);
      iconv(cd, NULL, NULL, &op, &ol);
      iconv_close(cd);
    }
    double t = (now() - t0) / 200000 * 1e6;
    if (t < best) best = t;
  }
  printf("%.2f\n", best);
  return 0;
}
C
cc -O2 -o "$tmp/open" "$tmp/open.c"
utf8="가나다 ABC 라마바사 아자"
iso=$(printf '%s' "$utf8" | iconv -f UTF-8 -t ISO-2022-KR)
printf '\n%-44s %10s\n' "open + 16 characters + flush + close" "µs"
for pair in "ISO-2022-KR UTF-8 utf8" "ISO-2022-KR-ICV UTF-8 utf8" "ISO-2022-KR-ICV-QM UTF-8 utf8" \
            "UTF-8 ISO-2022-KR iso" "UTF-8 ISO-2022-KR-ICV iso"; do
  set -- $pair
  eval "text=\$$3"
  printf '%-44s %10s\n' "$2 -> $1" "$("$tmp/open" "$1" "$2" "$text")"
done
