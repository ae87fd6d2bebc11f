# SPDX-FileCopyrightText: 2027 The Quorvex developers
# SPDX-License-Identifier: MIT
# For the tests of the bash completions: runs a completion function on a command line and holds
# its replies to the expected ones. Sourced; counts the mismatches in `failures`.
# shellcheck shell=bash
failures=0

# expect_completion FUNCTION WORD... -- REPLY...: the replies to the last word, in any order.
expect_completion() {
  local function=$1 words=()
  shift
  while [ "$1" != "--" ]; do
    words+=("$1")
    shift
  done
  shift
  COMP_WORDS=("${words[@]}")
  COMP_CWORD=$((${#words[@]} - 1))
  COMPREPLY=()
  "$function"
  local got
  got=$(printf '%s\n' "${COMPREPLY[@]}" | sort | tr '\n' ' ' | sed 's/ $//')
  if [ "$got" != "$*" ]; then
    echo "completing '${words[*]}': got '$got', expected '$*'" >&2
    failures=$((failures + 1))
  fi
}
