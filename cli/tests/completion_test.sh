#!/usr/bin/env bash
# SPDX-FileCopyrightText: 2026 The Quorvex developers
# SPDX-License-Identifier: MIT
# The bash completion of quorvex-check: options, the summary forms, and files.
set -uo pipefail
# shellcheck source=cli/tests/completion_expect.sh
source "$(dirname "$0")/completion_expect.sh"
completion=$1
source "$completion" || exit 1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
touch "$work/peers.jsonl" "$work/peers.jsonl.gz"
cd "$work" || exit 1
expect() { expect_completion _quorvex_check "$@"; }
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
