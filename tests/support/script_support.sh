# SPDX-License-Identifier: MIT
# shellcheck shell=sh
# Sourced by the shell tests. `script_begin NAME` makes the scratch
# directory $tmp, removed when the script exits, for the test NAME that
# `fail` reports; `logged LOG WHAT COMMAND...` runs COMMAND with its output
# in $tmp/LOG and, if it fails, shows the end of that log and fails with
# WHAT.

script_begin() {
  script_name=$1
  tmp=$(mktemp -d "${TMPDIR:-/tmp}/$1.XXXXXX")
  trap 'rm -rf "$tmp"' EXIT INT TERM
}

fail() {
  echo "$script_name: FAIL: $*" >&2
  exit 1
}

logged() {
  logged_file=$tmp/$1
  logged_what=$2
  shift 2
  "$@" >"$logged_file" 2>&1 || {
    tail -n 80 "$logged_file" >&2
    fail "$logged_what"
  }
}
