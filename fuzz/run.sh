#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the "fuzz" preset and runs every libFuzzer target, starting from its
# seed corpus fuzz/corpus/<target>/, within one total budget of seconds of
# wall time (default 300). The targets run in lanes, one process per lane at
# a time (ICV_FUZZ_JOBS lanes, default the number of CPUs up to 2); in its
# lane each target gets its weight's share of the time the lane has left
# when it starts, so time a target does not use goes to the ones after it.
# Inputs the fuzzers find go to build/fuzz/corpus/ (kept between runs); an
# input that breaks something goes to build/fuzz/findings/ and makes the
# script fail after all targets ran.
#
# Replay a finding with ICV_FUZZ_VERBOSE=1 build/fuzz/fuzz/<target> <file>
# to see what it decodes to.
set -euo pipefail
cd "$(dirname "$0")/.."

budget=${1:-300}
case $budget in '' | *[!0-9]*) echo "usage: $0 [total seconds]" >&2; exit 2 ;; esac

# Weight and -max_len of each target. The run loops' faults need long
# runs: the targets whose input describes structured text (*_runs_fuzzer)
# make them from short inputs, the others take text up to 256 KiB as it
# stands. Targets not listed get weight 1 and 4096.
declare -A weight=(
  [reverse_runs_fuzzer]=4 [modules_runs_fuzzer]=4 [forward_runs_fuzzer]=2
  [reverse_fuzzer]=2 [modules_fuzzer]=2 [forward_fuzzer]=1
  [iconvstr_fuzzer]=1 [hex_restore_fuzzer]=1 [host_names_fuzzer]=1 [gconv_fuzzer]=1
)
declare -A max_len=(
  [reverse_runs_fuzzer]=1024 [modules_runs_fuzzer]=1024 [forward_runs_fuzzer]=1024
  [reverse_fuzzer]=262144 [modules_fuzzer]=262144 [forward_fuzzer]=262144
)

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

lanes=${ICV_FUZZ_JOBS:-$(nproc 2>/dev/null || echo 1)}
case $lanes in '' | *[!0-9]* | 0) lanes=1 ;; esac
[ -n "${ICV_FUZZ_JOBS:-}" ] || [ "$lanes" -le 2 ] || lanes=2

# Targets into lanes, heaviest first, each to the lane with the least weight.
declare -a lane_weight lane_targets
for ((l = 0; l < lanes; ++l)); do lane_weight[l]=0; lane_targets[l]=""; done
while read -r w target; do
  best=0
  for ((l = 1; l < lanes; ++l)); do
    [ "${lane_weight[l]}" -lt "${lane_weight[best]}" ] && best=$l
  done
  lane_weight[best]=$((lane_weight[best] + w))
  lane_targets[best]+="$target "
done < <(for t in "${targets[@]}"; do echo "${weight[$t]:-1} $t"; done | sort -k1,1nr -k2)

# One lane: its targets one after another; a target's status in
# build/fuzz/<target>.status.
run_lane() {
  local left_weight=$1; shift
  local start=$SECONDS target w seconds left len
  for target in "$@"; do
    w=${weight[$target]:-1}
    left=$((budget - (SECONDS - start)))
    seconds=$((left * w / left_weight))
    [ "$seconds" -ge 1 ] || seconds=1
    left_weight=$((left_weight - w))
    len=${max_len[$target]:-4096}
    mkdir -p "$work/$target"
    seeds=()
    [ -d "fuzz/corpus/$target" ] && seeds=("fuzz/corpus/$target")
    echo "== $target: ${seconds}s, -max_len=$len"
    if "$bin/$target" -max_total_time="$seconds" -print_final_stats=1 -timeout=20 \
        -rss_limit_mb=2048 -max_len="$len" -artifact_prefix="$findings/$target-" \
        "$work/$target" "${seeds[@]}" >"build/fuzz/$target.log" 2>&1; then
      echo 0 >"build/fuzz/$target.status"
    else
      echo 1 >"build/fuzz/$target.status"
    fi
  done
}

start=$SECONDS
pids=()
for ((l = 0; l < lanes; ++l)); do
  [ -n "${lane_targets[l]}" ] || continue
  # shellcheck disable=SC2086  # the list is of target names
  run_lane "${lane_weight[l]}" ${lane_targets[l]} &
  pids+=($!)
done
for pid in "${pids[@]}"; do wait "$pid"; done

status=0
for target in "${targets[@]}"; do
  log=build/fuzz/$target.log
  if [ "$(cat "build/fuzz/$target.status" 2>/dev/null)" = 0 ]; then
    echo "== $target"
    { grep -E '^stat::number_of_executed_units|^stat::new_units_added|^stat::peak_rss_mb' "$log" || true; } |
      sed 's/^/   /'
    { grep -E '^longest text' "$log" || true; } | tail -1 | sed 's/^/   /'
  else
    echo "== $target: FINDING ($log):"
    { grep -vE '^(INFO|#[0-9])' "$log" || true; } | tail -40 | sed 's/^/   /'
    status=1
  fi
done
echo "== all targets: $((SECONDS - start))s of a budget of ${budget}s in $lanes lane(s)"
exit $status
