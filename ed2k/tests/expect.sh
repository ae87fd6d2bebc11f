# SPDX-FileCopyrightText: 2026 The Quorvex developers
# SPDX-License-Identifier: MIT
# shellcheck shell=bash disable=SC2154
# The checks the command tests share, sourced by them. The caller sets `work` (a folder of its
# own) and `failed=0`; `fail WHAT...` marks the run failed, and `expect STATUS WHAT COMMAND...`
# runs COMMAND with its standard output in $work/out and its standard error in $work/err and
# checks its exit status.
fail() {
  echo "FAILED: $*" >&2
  # shellcheck disable=SC2034  # the caller's
  failed=1
}
expect() {
  local want="$1" what="$2"
  shift 2
  "$@" >"$work/out" 2>"$work/err"
  local got=$?
  if [ "$got" -ne "$want" ]; then
    fail "$what: exit $got, expected $want"
    cat "$work/err" >&2
  fi
}
