#!/usr/bin/env bash
# SPDX-FileCopyrightText: 2026 The Quorvex developers
# SPDX-License-Identifier: MIT
# The bash completion of quorvex-check: options, the summary forms, and files.
set -uo pipefail
completion=$1
source "$completion" || exit 1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
touch "$work/peers.jsonl" "$work/peers.jsonl.gz"
cd "$work" || exit 1
failures=0
expect() { # words... -- expected replies (sorted, space-separated)
  local words=()
  while [ "$1" != "--" ]; do
    words+=("$1")
    shift
  done
  shift
  COMP_WORDS=("${words[@]}")
  COMP_CWORD=$((${#words[@]} - 1))
  COMPREPLY=()
  _quorvex_check
  local got
  got=$(printf '%s\n' "${COMPREPLY[@]}" | sort | tr '\n' ' ' | sed 's/ $//')
  if [ "$got" != "$*" ]; then
    echo "completing '${words[*]}': got '$got', expected '$*'" >&2
    failures=$((failures + 1))
  fi
}
expect quorvex-check --ex -- --explain
expect quorvex-check --s -- --soft --summary --summary=json
expect quorvex-check --summary=j -- json
expect quorvex-check --only-flagged pe -- peers.jsonl peers.jsonl.gz
expect quorvex-check --max-errors "" --
[ "$(complete -p quorvex-check)" = "complete -F _quorvex_check quorvex-check" ] || {
  echo "quorvex-check is not bound to its completion" >&2
  failures=$((failures + 1))
}
[ "$failures" -eq 0 ] && echo "the completion completes"
exit "$failures"
