#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Throughput of the UCS-2BE -> ISO-2022-KR and ISO-2022-KR -> UCS-2BE
# modules, and of the other pairs with ISO-2022-KR, against glibc and ICU,
# in two builds: the default preset's
# (RelWithDebInfo, -O2) and a Release build (-O3, in build/release).
#
# For each build it builds what it measures, runs icv_bench (in-process
# conversion of three corpora each way, and open/convert/close), then times
# whole programs on a Korean file: icvconv (when built) vs iconv(1) vs
# uconv(1), with their peak RSS, and last runs icv_bench's thread
# benchmarks (1, 2, 4, ... threads up to the usable cores, each with its
# own converter, on one Korean corpus) with a short minimum time. Prints
# two Markdown tables per build: the throughput and the thread scaling,
# the latter with the machine's load (uptime), since other work on the
# machine takes cores from the threads.
#
#   bench/run.sh [icv_bench option]...
#
#   ICV_BENCH_BUILDS    the builds to measure (default "default release")
#   ICV_BENCH_BYTES     in-process corpus size in bytes (default 4194304)
#   ICV_PROCESS_BYTES   whole-process file size in bytes (default 16777216)
#   ICV_BENCH_RUNS      timed runs of each program (default 5)
#   ICV_THREADS_MIN_TIME  minimum seconds of each thread benchmark (default 0.1)
#   ICV_BENCH_NO_HYPERFINE=1  time with the icv_maxrss loop even if hyperfine
#                       is installed
#
# Timing uses hyperfine when installed, else a loop over bench/maxrss.c's
# icv_maxrss; peak RSS always comes from icv_maxrss (getrusage).
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
process_bytes=${ICV_PROCESS_BYTES:-16777216}
runs=${ICV_BENCH_RUNS:-5}
read -r -a builds <<<"${ICV_BENCH_BUILDS:-default release}"
work=$(mktemp -d "${TMPDIR:-/tmp}/icv_bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$root"

# configure_build NAME: the default preset, or a Release build in build/release.
configure_build() {
  case $1 in
    default) cmake --preset default ;;
    release) cmake -S "$root" -B "$root/build/release" -G Ninja -DCMAKE_BUILD_TYPE=Release ;;
    *) echo "unknown build '$1' (default, release)" >&2; return 1 ;;
  esac
}

# measure NAME [icv_bench option]...: builds, runs and prints the table of one build.
measure() {
local name=$1
shift
local build=$root/build/$name
local bin=$build/bin
echo "== build ($name)" >&2
configure_build "$name" >"$work/configure.log" 2>&1 || {
  cat "$work/configure.log" >&2
  exit 1
}
# Only what is measured: the rest of the tree may be mid-change.
cmake --build "$build" --target icv_bench icv_maxrss >&2
have_icvconv=0
if cmake --build "$build" --target help | grep '^icvconv:' >/dev/null; then
  if cmake --build "$build" --target icvconv module_ucs2be_iso2022kr >&2; then
    have_icvconv=1
  else
    echo "note: icvconv does not build; the module has no whole-process figures" >&2
  fi
fi

# --- in process -------------------------------------------------------------
echo "== icv_bench ($name)" >&2
# The thread benchmarks have a run of their own, below.
"$bin/icv_bench" --benchmark_filter=-^threads/ --benchmark_out="$work/bench.json" \
  --benchmark_out_format=json "$@"

# json file, full name -> bytes_per_second, preferring the median aggregate
# when repeated.
rate_in() {
  awk -v want="$2" '
    /"name":/ { n = $0; sub(/.*"name": "/, "", n); sub(/".*/, "", n) }
    /"bytes_per_second":/ {
      v = $0; sub(/.*: /, "", v); sub(/,.*/, "", v)
      if (n == want) plain = v
      if (n == want "_median") median = v
    }
    END { if (median != "") print median; else if (plain != "") print plain }
  ' "$1"
}
rate_of() { rate_in "$work/bench.json" "$1/real_time"; }

# --- whole process ----------------------------------------------------------
echo "== whole process ($name): ${process_bytes}-byte Korean file, $runs runs each" >&2
corpus=$work/korean.ucs2be
"$bin/icv_bench" --write-corpus="korean:$process_bytes:$corpus"

tools=()
declare -A cmd
if ((have_icvconv)); then
  tools+=(module)
  cmd[module]=$(printf '%q ' "$bin/icvconv" --module-dir="$build/lib/iconv" -f UCS-2BE \
    -t ISO-2022-KR "$corpus")
else
  echo "note: no icvconv; the module has no whole-process figures" >&2
fi
tools+=(glibc icu)
cmd[glibc]=$(printf '%q ' iconv -f UCS-2BE -t ISO-2022-KR "$corpus")
cmd[icu]=$(printf '%q ' uconv -f UTF-16BE -t ISO-2022-KR "$corpus")

# Each program's output must decode (with glibc) back to the input, and be
# glibc's bytes once the ESC $ ) C designator and a final SI are set aside
# (uconv(1) ends a text that ends in Hangul without its SI).
strip_designator() { perl -0777 -pe 's/\e\$\)C//; s/\x0f\z//' "$1"; }
iconv -f UCS-2BE -t ISO-2022-KR "$corpus" >"$work/out.ref"
strip_designator "$work/out.ref" >"$work/body.ref"
check_failed=0
declare -A check
for t in "${tools[@]}"; do
  eval "${cmd[$t]}" >"$work/out.$t"
  if ! iconv -f ISO-2022-KR -t UCS-2BE "$work/out.$t" | cmp -s - "$corpus"; then
    check[$t]="does not decode back to the input"
    check_failed=1
  elif ! strip_designator "$work/out.$t" | cmp -s - "$work/body.ref"; then
    check[$t]="differs from glibc's bytes"
    check_failed=1
  else
    check[$t]=ok
  fi
  echo "check $t: ${check[$t]}" >&2
done

median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

declare -A seconds rss
if [[ -z ${ICV_BENCH_NO_HYPERFINE:-} ]] && command -v hyperfine >/dev/null; then
  timer=hyperfine
  args=()
  for t in "${tools[@]}"; do args+=(-n "$t" "${cmd[$t]}"); done
  hyperfine -N --warmup 1 --runs "$runs" --export-csv "$work/hf.csv" "${args[@]}" >&2
  # command,mean,stddev,median,user,system,min,max
  for t in "${tools[@]}"; do
    seconds[$t]=$(awk -F, -v t="$t" '$1 == t { print $4 }' "$work/hf.csv")
  done
else
  timer="icv_maxrss loop"
  for t in "${tools[@]}"; do
    eval "${cmd[$t]}" >/dev/null  # warm-up
    for ((i = 0; i < runs; ++i)); do
      eval "$(printf '%q ' "$bin/icv_maxrss" "$work/t") ${cmd[$t]}" >/dev/null
      cut -d' ' -f1 "$work/t"
    done | median >"$work/median"
    seconds[$t]=$(cat "$work/median")
    echo "$t: median ${seconds[$t]} s" >&2
  done
fi
for t in "${tools[@]}"; do
  eval "$(printf '%q ' "$bin/icv_maxrss" "$work/t") ${cmd[$t]}" >/dev/null
  rss[$t]=$(cut -d' ' -f2 "$work/t")
done

# --- the table --------------------------------------------------------------
# shellcheck disable=SC2317  # the formatters are called through row's $5
mbs() { awk -v r="$1" 'BEGIN { if (r == "") print "n/a"; else printf "%.1f", r / 1e6 }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (a == "" || b == "" || b == 0) print "n/a"; else printf "%.2f", a / b }'; }
row() {  # case, module, glibc, icu (bytes/s or other numbers), formatter
  local fmt=$5
  printf '| %s | %s | %s | %s | %s | %s |\n' "$1" "$($fmt "$2")" "$($fmt "$3")" "$($fmt "$4")" \
    "$(ratio "$2" "$3")" "$(ratio "$2" "$4")"
}
per_op() {  # bytes/s of a 32-byte op -> "MB/s (µs/op)"
  awk -v r="$1" 'BEGIN { if (r == "") print "n/a"; else printf "%.1f (%.2f µs/op)", r / 1e6, 32 / r * 1e6 }'
}
in_bytes=${ICV_BENCH_BYTES:-4194304}
process_rate() {
  [[ -n ${seconds[$1]:-} ]] && awk -v b="$process_bytes" -v s="${seconds[$1]}" 'BEGIN { print b / s }'
}
kib_to_mib() { awk -v k="$1" 'BEGIN { if (k == "") print "n/a"; else printf "%.1f", k / 1024 }'; }

echo
echo "### $name build ($(awk -F= '/^CMAKE_BUILD_TYPE:/ { print $2 }' "$build/CMakeCache.txt"))"
echo
echo "| case | module MB/s | glibc MB/s | ICU MB/s | module/glibc | module/ICU |"
echo "| --- | ---: | ---: | ---: | ---: | ---: |"
for c in korean ascii mixed runs; do
  row "in process: $c, $in_bytes B" "$(rate_of "convert/$c/module")" \
    "$(rate_of "convert/$c/glibc")" "$(rate_of "convert/$c/icu")" mbs
done
for c in korean ascii runs; do
  row "in process, ISO-2022-KR -> UCS-2BE: $c" "$(rate_of "reverse/$c/module")" \
    "$(rate_of "reverse/$c/glibc")" "$(rate_of "reverse/$c/icu")" mbs
done
for e in UTF-8 EUC-KR UTF-16 UTF-16BE UTF-16LE; do
  for pair in "$e->ISO2022-KR" "ISO2022-KR->$e"; do
    for c in korean ascii runs; do
      row "in process, $pair: $c" "$(rate_of "pair/$pair/$c/module")" \
        "$(rate_of "pair/$pair/$c/glibc")" "$(rate_of "pair/$pair/$c/icu")" mbs
    done
  done
done
row "in process: open + 16 chars + flush + close" "$(rate_of open_close/module)" \
  "$(rate_of open_close/glibc)" "$(rate_of open_close/icu)" per_op
row "whole process: korean, $process_bytes B, median of $runs" "$(process_rate module || true)" \
  "$(process_rate glibc)" "$(process_rate icu)" mbs
echo "| whole process: peak RSS (MiB; ratios are module/peer) | $(kib_to_mib "${rss[module]:-}") |" \
  "$(kib_to_mib "${rss[glibc]}") | $(kib_to_mib "${rss[icu]}") |" \
  "$(ratio "${rss[module]:-}" "${rss[glibc]}") | $(ratio "${rss[module]:-}" "${rss[icu]}") |"
echo
echo "MB/s = 10^6 input bytes per second; a throughput ratio above 1 means the module is"
echo "faster. In process: module via _icv_iconv, glibc iconv(3) (mixed: //TRANSLIT), ICU"
echo "ucnv_convertEx UTF-16BE -> ISO-2022-KR; ISO-2022-KR -> UCS-2BE: the ISO2022-KR@UCS-2BE.so"
echo "module file, on the corpora as glibc writes them; the other pairs: their module files, on"
echo "the corpora in the source encoding (UTF-16 with a mark). Whole process timed with $timer:"
for t in "${tools[@]}"; do echo "  $t: ${cmd[$t]}> /dev/null (output check: ${check[$t]})"; done
echo

# --- threads ----------------------------------------------------------------
echo "== threads ($name)" >&2
local load_before load_after
load_before=$(uptime)
"$bin/icv_bench" --benchmark_filter=^threads/ --benchmark_min_time="${ICV_THREADS_MIN_TIME:-0.1}" \
  --benchmark_out="$work/threads.json" --benchmark_out_format=json >&2 || check_failed=1
load_after=$(uptime)
local counts
counts=$(grep -o '"name": "threads/[^"]*/threads:[0-9]*"' "$work/threads.json" |
  sed 's/.*threads://; s/"//' | sort -un)
thread_rate() { rate_in "$work/threads.json" "threads/$1/$2/real_time/threads:$3"; }
echo "### $name build: threads at once, each with its own converter"
echo
echo "| direction | threads | module MB/s | module scaling | glibc MB/s | glibc scaling |"
echo "| --- | ---: | ---: | ---: | ---: | ---: |"
for dir in 'UCS-2BE->ISO-2022-KR' 'ISO-2022-KR->UCS-2BE'; do
  local m1 g1
  m1=$(thread_rate "$dir" module 1)
  g1=$(thread_rate "$dir" glibc 1)
  for n in $counts; do
    local m g
    m=$(thread_rate "$dir" module "$n")
    g=$(thread_rate "$dir" glibc "$n")
    printf '| %s | %s | %s | %s | %s | %s |\n' "$dir" "$n" "$(mbs "$m")" "$(ratio "$m" "$m1")" \
      "$(mbs "$g")" "$(ratio "$g" "$g1")"
  done
done
echo
echo "Aggregate MB/s = 10^6 input bytes per second of all threads together, real time; scaling"
echo "= that over one thread's. Each thread converts the same read-only $in_bytes-byte Korean"
echo "corpus (ISO-2022-KR -> UCS-2BE: as glibc writes it) with a converter and an output buffer"
echo "of its own, through the module files as a host loads them, and through glibc iconv(3);"
echo "minimum time ${ICV_THREADS_MIN_TIME:-0.1} s each. Usable cores: $(nproc)."
echo "Load before: $load_before"
echo "Load after:  $load_after"
echo
((check_failed == 0)) || failed=1
}

failed=0
for b in "${builds[@]}"; do measure "$b" "$@"; done
exit "$failed"
