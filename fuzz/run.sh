#!/usr/bin/env bash
# Builds the "fuzz" preset and runs every libFuzzer target for the given
# number of seconds (default 60), starting from its seed corpus
# fuzz/corpus/<target>/. Inputs the fuzzers find go to build/fuzz/corpus/
# (kept between runs); an input that breaks something goes to
# build/fuzz/findings/ and makes the script fail after all targets ran.
#
# Replay a finding with ICV_FUZZ_VERBOSE=1 build/fuzz/fuzz/<target> <file>
# to see what it decodes to.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-60}
case $seconds in '' | *[!0-9]*) echo "usage: $0 [seconds]" >&2; exit 2 ;; esac

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz

bin=build/fuzz/fuzz
work=build/fuzz/corpus
findings=build/fuzz/findings
mkdir -p "$work" "$findings"

status=0
while read -r target; do
  [ -n "$target" ] || continue
  mkdir -p "$work/$target"
  seeds=()
  [ -d "fuzz/corpus/$target" ] && seeds=("fuzz/corpus/$target")
  log=build/fuzz/$target.log
  echo "== $target (${seconds}s)"
  if "$bin/$target" -max_total_time="$seconds" -print_final_stats=1 -timeout=20 \
      -rss_limit_mb=2048 -max_len=4096 -artifact_prefix="$findings/$target-" \
      "$work/$target" "${seeds[@]}" >"$log" 2>&1; then
    grep -E '^stat::number_of_executed_units|^stat::new_units_added' "$log" | sed 's/^/   /'
  else
    echo "   FINDING ($log):"
    grep -vE '^(INFO|#[0-9])' "$log" | tail -40 | sed 's/^/   /'
    status=1
  fi
done <"$bin/targets.txt"
exit $status
