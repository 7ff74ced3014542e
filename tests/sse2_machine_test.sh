#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The modules on x86-64 CPUs without AVX2 or without AVX-512, emulated by
# qemu-x86_64 (which has no AVX-512): each CPU model must pick the kernel
# named (sse2 unless MODEL:KERNEL says otherwise), and every module's
# output must be the native run's byte for byte (the native machine may
# pick AVX2 or AVX-512).
#
#   sse2_machine_test.sh PROBE MODULE_DIR SAMPLE_UCS2BE MODEL[:KERNEL]...
#
# Exits 77 (skipped) when qemu-x86_64 is not installed, or with the reason
# in ICV_SSE2_MACHINE_SKIP when the build cannot run under it.
set -euo pipefail
probe=$1 module_dir=$2 sample=$3
shift 3

if [[ -n ${ICV_SSE2_MACHINE_SKIP:-} ]]; then
  echo "SKIP: $ICV_SSE2_MACHINE_SKIP"
  exit 77
fi
if ! command -v qemu-x86_64 >/dev/null; then
  echo "SKIP: qemu-x86_64 is not installed (Debian package qemu-user); no run on a CPU without AVX2"
  exit 77
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/sse2_machine.XXXXXX")
trap 'rm -rf "$work"' EXIT

"$probe" "$module_dir" "$sample" "$work/native" >"$work/native.txt"
echo "native: $(cat "$work/native.txt")"
count=$(find "$work/native" -type f | wc -l)
((count > 0)) || { echo "FAIL: the native run wrote no output"; exit 1; }

failed=0
for cpu in "$@"; do
  model=${cpu%%:*}
  want=sse2
  [[ $cpu == *:* ]] && want=${cpu#*:}
  if ! qemu-x86_64 -cpu "$model" "$probe" "$module_dir" "$sample" "$work/$model" \
    >"$work/$model.txt" 2>"$work/$model.err"; then
    echo "FAIL: $model: the probe fails under qemu-x86_64:"
    cat "$work/$model.txt" "$work/$model.err"
    failed=1
    continue
  fi
  kernel=$(sed -n 's/^kernel: //p' "$work/$model.txt")
  if [[ $kernel != "$want" ]]; then
    echo "FAIL: $model: picks the '$kernel' kernel, not $want"
    failed=1
  fi
  if diff -r "$work/native" "$work/$model" >"$work/$model.diff"; then
    echo "$model: kernel $kernel; $count outputs the same as the native run's"
  else
    echo "FAIL: $model: outputs differ from the native run's:"
    cat "$work/$model.diff"
    failed=1
  fi
done
exit "$failed"
