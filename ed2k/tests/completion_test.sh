#!/usr/bin/env bash
# SPDX-FileCopyrightText: 2027 The Quorvex developers
# SPDX-License-Identifier: MIT
# The bash completion of quorvex-ed2k, against the command itself: subcommands at each level,
# options, choices, folders and files.
#   completion_test.sh COMPLETION QUORVEX_ED2K
set -uo pipefail
# shellcheck source=cli/tests/completion_expect.sh
source "$(dirname "$0")/../../cli/tests/completion_expect.sh"
completion=$1
program=$2
# shellcheck disable=SC1090 # the completion under test
source "$completion" || exit 1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/client"
touch "$work/capture.pcap" "$work/gate.conf"
cd "$work" || exit 1
expect() { expect_completion _quorvex_ed2k "$program" "$@"; }
expect "" -- bans decode gate judge report
expect b -- bans
expect bans "" -- add export list remove
expect bans export --format "" -- ipfilter nft plain
expect gate --check h -- hard
expect gate --obfuscated "" -- forward refuse
expect gate --trans -- --transparent
expect gate --client-config c -- client
expect gate --listen "" --
expect --config g -- gate.conf
expect decode --quiet c -- capture.pcap client
expect decode --max -- --max-packet
[ "$(complete -p quorvex-ed2k)" = "complete -F _quorvex_ed2k quorvex-ed2k" ] || {
  echo "quorvex-ed2k is not bound to its completion" >&2
  failures=$((failures + 1))
}
[ "$failures" -eq 0 ] && echo "the completion completes"
exit "$failures"
