#!/usr/bin/env bash
# SPDX-FileCopyrightText: 2027 The Quorvex developers
# SPDX-License-Identifier: MIT
# The gate benchmark's generator and stand-in client (tools/bench-gate.sh) against each other and
# through the gate, a few hundred peers each way on loopback, in the clear and behind the
# obfuscation layer: every peer gets the client's byte, the client takes every hello whole and
# none else, and the gate logs each peer forwarded once. Ports of the system's choice.
#
#   gate_bench_test.sh QUORVEX-ED2K GATE_PEERS GATE_CLIENT
set -uo pipefail
gate=$1 peers=$2 client=$3
work=$(mktemp -d -t quorvex-gate-bench-test.XXXXXX)
pids=()
cleanup() {
  local p
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done
  wait 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
failures=0
fail() {
  echo "FAILED: $*" >&2
  failures=$((failures + 1))
}
count=300

# Waits for `pattern` in `file` (5 s at most) and prints the line.
line_of() {
  local file=$1 pattern=$2
  for _ in $(seq 250); do
    grep -m1 -- "$pattern" "$file" 2>/dev/null && return 0
    sleep 0.02
  done
  return 1
}

# run LAYER THROUGH: the client, then the peers to it directly or through a gate.
run() {
  local layer=$1 through=$2 flag=() source=$3
  [ "$layer" = obfuscated ] && flag=(--obfuscated)
  "$client" --listen 127.0.0.1:0 "${flag[@]}" >"$work/client.out" &
  local client_pid=$!
  pids+=("$client_pid")
  local client_port
  client_port=$(line_of "$work/client.out" '^listening ' | cut -d' ' -f2) || { fail "$layer: no client"; return; }
  local to=127.0.0.1:$client_port gate_pid=""
  if [ "$through" = gate ]; then
    local args=(gate --listen 127.0.0.1:0 --forward "$to" --check hard --log "$work/decisions.log")
    [ "$layer" = obfuscated ] && args+=(--client-hash FDFC71C63B0E743FC07824FFB99D6FC7)
    rm -f "$work/decisions.log"
    "$gate" "${args[@]}" 2>"$work/gate.err" &
    gate_pid=$!
    pids+=("$gate_pid")
    to=$(line_of "$work/gate.err" 'listening on ' | sed 's/.*listening on \([0-9.:]*\),.*/\1/') ||
      { fail "$layer: the gate does not listen: $(cat "$work/gate.err")"; return; }
  fi
  local said
  said=$("$peers" --to "$to" --count "$count" --in-flight 16 --source "$source" --limit 60 "${flag[@]}") ||
    fail "$layer through $through: $said"
  case "$said" in *"done=$count failed=0 "*) ;; *) fail "$layer through $through: $said" ;; esac
  if [ -n "$gate_pid" ]; then
    kill -TERM "$gate_pid"
    wait "$gate_pid" || fail "$layer: the gate exits non-zero: $(cat "$work/gate.err")"
    local forwarded
    forwarded=$(grep -c '"action": "forwarded"' "$work/decisions.log")
    [ "$forwarded" -eq "$count" ] || fail "$layer: $forwarded of $count peers logged forwarded"
  fi
  kill -TERM "$client_pid"
  wait "$client_pid"
  local took
  took=$(grep '^connections=' "$work/client.out")
  case "$took" in "connections=$count hellos=$count bad=0 "*) ;; *) fail "$layer through $through: the client: $took" ;; esac
}

run clear direct 20
run obfuscated direct 30
run clear gate 40
run obfuscated gate 50
[ "$failures" -eq 0 ] && echo "all checks passed"
exit $((failures > 0))
