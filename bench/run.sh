#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Speed of every module against glibc and ICU, in two builds: the default
# preset's (RelWithDebInfo, -O2) and a Release build (-O3, in
# build/release). For each build it builds what it measures and runs:
#
#   icv_bench, in process: every pair x corpus (Korean, ASCII, web text, 1%
#     and 10% characters the target lacks; ASCII also against memcpy), the
#     small calls (16, 64 and 256 bytes per call), open + 16 characters with
#     one transliteration + close (with the library and without it), and
#     the threads (1, 2, 4, ... up to the usable cores);
#   whole programs: icvconv against iconv(1) and uconv on the same corpora
#     for the pairs people run most, from a file and through a pipe, and
#     icvconv -s beside it (no counting of characters for the messages).
#
# Each converter's output is checked against the expected text first (see
# bench/matrix_bench.cpp); a peer that differs is named in the notes, a
# module that differs fails the run. Then bench/tables.py prints the
# Markdown tables, one column group per build, with each row's target and
# whether it is met. The raw results stay in build/bench-results/.
#
#   bench/run.sh [--quick] [icv_bench option]...
#
#   --quick             smaller corpora, shorter measurements, one run per
#                       program (about a third of the time; for trying)
#   ICV_BENCH_BUILDS    the builds to measure (default "default release")
#   ICV_MATRIX_BYTES    in-process corpus size, as UCS-2BE bytes (default 1 MiB)
#   ICV_MATRIX_MIN_TIME minimum seconds of each in-process benchmark (0.02)
#   ICV_BENCH_BYTES     the threads' Korean corpus in bytes (default 4 MiB)
#   ICV_THREADS_MIN_TIME  minimum seconds of each thread benchmark (0.1)
#   ICV_PROCESS_BYTES   whole-program corpus size, as UCS-2BE bytes (2 MiB)
#   ICV_BENCH_RUNS      timed runs of each program, the median kept (5)
#   ICV_BENCH_OUT       where the raw results go (build/bench-results)
#   ICV_BENCH_JOBS      parallel build jobs (4)
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
quick=0
args=()
for a in "$@"; do
  if [[ $a == --quick ]]; then quick=1; else args+=("$a"); fi
done
if ((quick)); then
  : "${ICV_MATRIX_BYTES:=262144}" "${ICV_MATRIX_MIN_TIME:=0.01}" "${ICV_BENCH_BYTES:=1048576}"
  : "${ICV_THREADS_MIN_TIME:=0.05}" "${ICV_PROCESS_BYTES:=1048576}" "${ICV_BENCH_RUNS:=1}"
fi
matrix_bytes=${ICV_MATRIX_BYTES:-1048576}
matrix_min_time=${ICV_MATRIX_MIN_TIME:-0.02}
bench_bytes=${ICV_BENCH_BYTES:-4194304}
threads_min_time=${ICV_THREADS_MIN_TIME:-0.1}
process_bytes=${ICV_PROCESS_BYTES:-2097152}
runs=${ICV_BENCH_RUNS:-5}
out_dir=${ICV_BENCH_OUT:-$root/build/bench-results}
read -r -a builds <<<"${ICV_BENCH_BUILDS:-default release}"
work=$(mktemp -d "${TMPDIR:-/tmp}/icv_bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir -p "$out_dir"
cd "$root"

# The pairs timed as whole programs: the first module, and those people
# run most.
process_pairs=(UCS-2BE@ISO2022-KR UTF-8@ISO2022-KR ISO2022-KR@UTF-8 EUC-KR@UTF-8 UTF-8@EUC-KR
  CP949@UTF-8 UTF-8@CP949 UTF-16LE@CP949)
process_corpora=(korean ascii web lack1 lack10)

# configure_build NAME: the default preset, or a Release build in build/release.
configure_build() {
  case $1 in
    default) cmake --preset default ;;
    release) cmake -S "$root" -B "$root/build/release" -G Ninja -DCMAKE_BUILD_TYPE=Release ;;
    *) echo "unknown build '$1' (default, release)" >&2; return 1 ;;
  esac
}

# The names iconv(1) and uconv give an encoding, read or written as the
# module does (UTF-16 and UTF-32 written big-endian without a mark).
glibc_name() {  # NAME source|target
  case $1 in
    ISO2022-KR) echo ISO-2022-KR ;;
    UTF-16 | UTF-32) if [[ $2 == target ]]; then echo "${1}BE"; else echo "$1"; fi ;;
    *) echo "$1" ;;
  esac
}
icu_name() {
  case $1 in
    UCS-2BE) echo UTF-16BE ;;
    CP949) echo windows-949 ;;
    *) glibc_name "$@" ;;
  esac
}

# ISO-2022-KR without its designators (written at the start, before the
# first SO, or again after a transliteration).
comparable() {  # TARGET FILE
  if [[ $1 == ISO2022-KR ]]; then perl -0777 -pe 's/\e\$\)C//g' "$2"; else cat "$2"; fi
}

median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

failed=0

# measure NAME: builds, runs and keeps the results of one build.
measure() {
  local name=$1
  local build=$root/build/$name
  local bin=$build/bin
  echo "== build ($name)" >&2
  configure_build "$name" >"$work/configure.log" 2>&1 || {
    cat "$work/configure.log" >&2
    exit 1
  }
  # Only what is measured (icv_bench depends on every module and the
  # transliteration library): the rest of the tree may be mid-change.
  cmake --build "$build" -j "${ICV_BENCH_JOBS:-4}" --target icv_bench icv_maxrss icvconv >&2

  echo "== icv_bench ($name): pairs, small calls, open" >&2
  # ICV_BENCH_BYTES small: the other groups' corpora, made at the start, are
  # not timed here.
  ICV_BENCH_BYTES=65536 ICV_MATRIX_BYTES=$matrix_bytes "$bin/icv_bench" \
    --benchmark_filter='^(matrix|small|open_translit)/' --benchmark_min_time="$matrix_min_time" \
    --benchmark_out="$out_dir/$name.bench.json" --benchmark_out_format=json "${args[@]}" \
    >"$work/$name.bench.txt" 2>"$work/$name.bench.err" || {
    failed=1
    grep -E 'MISMATCH|FAILED|ERROR' "$work/$name.bench.err" "$work/$name.bench.txt" >&2 || true
  }
  grep -c '^check .*: ok' "$work/$name.bench.err" | sed 's/^/checks passed: /' >&2 || true

  echo "== icv_bench ($name): threads" >&2
  local load_before load_after
  load_before=$(uptime)
  ICV_BENCH_BYTES=$bench_bytes "$bin/icv_bench" --benchmark_filter='^threads/' \
    --benchmark_min_time="$threads_min_time" --benchmark_out="$out_dir/$name.threads.json" \
    --benchmark_out_format=json >"$work/$name.threads.txt" 2>&1 || failed=1
  load_after=$(uptime)
  echo "load before the threads: $load_before; after: $load_after" >"$out_dir/$name.load"

  echo "== whole programs ($name): ${process_bytes}-byte corpora, median of $runs" >&2
  # In the C locale iconv(1)'s //TRANSLIT writes "?" for what it cannot
  # spell in ASCII, as the module does (another locale's tables spell é as e).
  local -x LC_ALL=C
  local tsv=$out_dir/$name.process.tsv
  : >"$tsv"
  local pair corpus from to file tool mode
  for pair in "${process_pairs[@]}"; do
    from=${pair%@*}
    to=${pair#*@}
    for corpus in "${process_corpora[@]}"; do
      file=$work/in.$pair.$corpus
      # A pair whose source has nothing the target lacks has no such corpus.
      "$bin/icv_bench" --write-matrix-corpus="$pair:$corpus:$process_bytes:$file" 2>/dev/null ||
        continue
      local lack=""
      [[ $corpus == lack* ]] && lack=//TRANSLIT
      declare -A cmd=(
        [icvconv]="$(printf '%q ' "$bin/icvconv" --module-dir="$build/lib/iconv" -f "$from" -t "$to")"
        [icvconv_s]="$(printf '%q ' "$bin/icvconv" -s --module-dir="$build/lib/iconv" -f "$from" -t "$to")"
        [iconv]="$(printf '%q ' iconv -f "$(glibc_name "$from" source)" -t "$(glibc_name "$to" target)$lack")"
        [uconv]="$(printf '%q ' uconv ${lack:+--to-callback substitute} -f "$(icu_name "$from" source)" -t "$(icu_name "$to" target)")"
      )
      # Each program's output from the file is compared with the expected
      # text ("?" for what the target lacks); icvconv's must be it.
      # icvconv -s counts no characters for its messages: the difference is
      # what the counting costs.
      for tool in icvconv icvconv_s iconv uconv; do
        # A program that is not installed has no figures (uconv: icu-devtools).
        [[ $tool == icvconv* ]] || command -v "$tool" >/dev/null || continue
        local check=ok
        eval "${cmd[$tool]} $(printf '%q' "$file")" >"$work/out" 2>/dev/null || check="exit status $?"
        if ! comparable "$to" "$work/out" | cmp -s - "$file.expected"; then
          if [[ $tool == icvconv* ]]; then
            check="FAILED: output differs from the expected text"
            echo "check $pair $corpus: icvconv: MISMATCH" >&2
            failed=1
          elif [[ $to == ISO2022-KR ]] &&
            { comparable "$to" "$work/out"; printf '\017'; } | cmp -s - "$file.expected"; then
            check="output differs (no SI at the end of a text that ends in Hangul)"
          elif [[ $corpus == lack* ]]; then
            check="output differs (it writes otherwise for the characters the target lacks)"
          else
            check="output differs"
          fi
        fi
        for mode in file pipe; do
          local c
          if [[ $mode == file ]]; then
            c="${cmd[$tool]} $(printf '%q' "$file") >/dev/null 2>&1"
          else
            c="cat $(printf '%q' "$file") | ${cmd[$tool]} 2>/dev/null | cat >/dev/null"
          fi
          local i seconds
          seconds=$(for ((i = 0; i < runs; ++i)); do
            "$bin/icv_maxrss" "$work/t" sh -c "$c" || true
            cut -d' ' -f1 "$work/t"
          done | median)
          printf '%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\n' "$name" "$pair" "$corpus" "$mode" "$tool" \
            "$seconds" "$(stat -c %s "$file")" "$check" >>"$tsv"
        done
      done
      unset cmd
    done
  done
  {
    echo "$name: $(awk -F= '/^CMAKE_BUILD_TYPE:/ { print $2 }' "$build/CMakeCache.txt"), in-process corpora $matrix_bytes B (UCS-2BE; the same characters in each source encoding), min time $matrix_min_time s; threads $bench_bytes B, min time $threads_min_time s; programs $process_bytes B, median of $runs"
    cat "$out_dir/$name.load"
  } >"$out_dir/$name.about"
}

for b in "${builds[@]}"; do measure "$b"; done

# The machine, as lscpu(1) gives it (awk reads all of it: no SIGPIPE under pipefail).
machine=$(lscpu | awk -F': *' '
  /^Model name:/ && !m { m = $2 } /^CPU family:/ && !f { f = $2 } /^Hypervisor vendor:/ { h = ", " $2 }
  /^Flags:/ { v = ($0 ~ / avx512f /) ? ", AVX-512" : ($0 ~ / avx2 /) ? ", AVX2" : "" }
  END { printf "%s (family %s)%s%s", m, f, h, v }')
echo "## Speed ($(date -u +%Y-%m-%d), $machine, $(nproc) cores)"
echo
echo "Command: \`bench/run.sh${args[*]:+ ${args[*]}}$( ((quick)) && echo ' --quick')\`"
echo
for b in "${builds[@]}"; do echo "- $(head -1 "$out_dir/$b.about")"; echo "  $(tail -1 "$out_dir/$b.about")"; done
echo
python3 "$root/bench/tables.py" "$out_dir" "${builds[@]}"
echo "MB/s = 10^6 input bytes per second. Ratios: the module over the faster of glibc and ICU"
echo "(in process), icvconv over each of iconv(1) and uconv (programs). In process the module"
echo "writes \"?\" for characters the target lacks (no flags), glibc is asked for //TRANSLIT and ICU"
echo "for \"?\"; on those corpora iconv(1) is given //TRANSLIT, uconv --to-callback substitute (ICU's"
echo "substitution byte). Programs run in the C locale."
exit "$failed"
