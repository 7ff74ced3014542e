#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the "fuzz" preset and runs every libFuzzer target, starting from its
# seed corpus fuzz/corpus/<target>/, within one total budget of seconds
# (default 300) that the targets share: each gets an equal part of what is
# left when it starts, so time a target does not use goes to the ones after
# it. Inputs the fuzzers find go to build/fuzz/corpus/ (kept between runs);
# an input that breaks something goes to build/fuzz/findings/ and makes the
# script fail after all targets ran.
#
# Replay a finding with ICV_FUZZ_VERBOSE=1 build/fuzz/fuzz/<target> <file>
# to see what it decodes to.
set -euo pipefail
cd "$(dirname "$0")/.."

budget=${1:-300}
case $budget in '' | *[!0-9]*) echo "usage: $0 [total seconds]" >&2; exit 2 ;; esac

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz

bin=build/fuzz/fuzz
work=build/fuzz/corpus
findings=build/fuzz/findings
mkdir -p "$work" "$findings"

targets=()
while read -r target; do
  [ -n "$target" ] && targets+=("$target")
done <"$bin/targets.txt"

status=0
start=$SECONDS
for i in "${!targets[@]}"; do
  target=${targets[$i]}
  left=$((budget - (SECONDS - start)))
  seconds=$((left / (${#targets[@]} - i)))
  [ "$seconds" -ge 1 ] || seconds=1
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
done
echo "== all targets: $((SECONDS - start))s of a budget of ${budget}s"
exit $status
