#!/usr/bin/env bash
# SPDX-FileCopyrightText: 2027 The Quorvex developers
# SPDX-License-Identifier: MIT
# The bash completion of quorvex-ed2k, against the command itself: subcommands at each level,
# options, choices, folders and files.
#   completion_test.sh COMPLETION QUORVEX_ED2K
set -uo pipefail
completion=$1
program=$2
# shellcheck disable=SC1090 # the completion under test
source "$completion" || exit 1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/client"
touch "$work/capture.pcap" "$work/gate.conf"
cd "$work" || exit 1
failures=0
expect() { # words... -- expected replies (sorted, space-separated)
  local words=("$program")
  while [ "$1" != "--" ]; do
    words+=("$1")
    shift
  done
  shift
  COMP_WORDS=("${words[@]}")
  COMP_CWORD=$((${#words[@]} - 1))
  COMPREPLY=()
  _quorvex_ed2k
  local got
  got=$(printf '%s\n' "${COMPREPLY[@]}" | sort | tr '\n' ' ' | sed 's/ $//')
  if [ "$got" != "$*" ]; then
    echo "completing 'quorvex-ed2k ${words[*]:1}': got '$got', expected '$*'" >&2
    failures=$((failures + 1))
  fi
}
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
