#!/bin/sh
# SPDX-License-Identifier: MIT
# Every source file of the tree (code, headers, scripts, build files) names
# its licence in an SPDX line near its top. Generated tables, seed inputs,
# samples and documents are not sources.
#
# Usage: spdx_check.sh SOURCE_DIR
set -eu
cd "$1"
if ! git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  echo "spdx_check: not a git checkout; skipped"
  exit 0
fi
missing=$(git ls-files -- '*.cpp' '*.hpp' '*.h' '*.c' '*.py' '*.sh' '*.cmake' '*.in' \
    'CMakeLists.txt' '*/CMakeLists.txt' '.ci/run' ':!:fuzz/corpus/*' ':!:encodings/registry.txt' |
  while read -r f; do
    head -n 3 "$f" | grep -q 'SPDX-License-Identifier: MIT' || echo "$f"
  done)
if [ -n "$missing" ]; then
  echo "spdx_check: no SPDX-License-Identifier line in:" >&2
  echo "$missing" >&2
  exit 1
fi
echo "spdx_check: every source names its licence"
