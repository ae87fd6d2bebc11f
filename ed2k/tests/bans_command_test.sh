#!/usr/bin/env bash
# SPDX-FileCopyrightText: 2026 The Quorvex developers
# SPDX-License-Identifier: MIT
# quorvex-ed2k bans on a ban file, alone and beside a running gate that keeps the same file; and
# the gate's --allow, --allow-file and --max-bans, on the command line and in its configuration.
#   bans_command_test.sh QUORVEX_ED2K
set -uo pipefail
q="$1"
work="$(mktemp -d)"
gate_pid=
trap '[ -n "$gate_pid" ] && kill -9 "$gate_pid" 2>/dev/null; rm -rf "$work"' EXIT
failed=0
# shellcheck source=ed2k/tests/expect.sh
source "$(dirname "$0")/expect.sh"
# The command's own errors are one line on standard error.
one_line() { [ "$(wc -l <"$work/err")" -eq 1 ] || fail "$1: not one line: $(cat "$work/err")"; }
bans="$work/gate.bans"

# Errors: exit 2, the file left as it was.
printf 'listen = "127.0.0.1:1"\n' >"$work/no-ban-file.conf"
printf '[settings]\nPort=4662\n' >"$work/other.file"
expect 2 "no file named" "$q" bans list
one_line "no file named"
expect 2 "a key that is neither address nor hash" "$q" bans add 10.0.0.300 --label x --ban-file "$bans"
one_line "a bad key"
expect 2 "an address with a port" "$q" bans remove 10.0.0.1:4662 --ban-file "$bans"
expect 2 "an add without a label" "$q" bans add 10.0.0.1 --ban-file "$bans"
expect 2 "a ban of no seconds" "$q" bans add 10.0.0.1 --label x --seconds 0 --ban-file "$bans"
expect 2 "an unknown format" "$q" bans export --format csv --ban-file "$bans"
expect 2 "a configuration without ban-file" "$q" bans list --config "$work/no-ban-file.conf"
one_line "a configuration without ban-file"
expect 2 "a configuration that is not there" "$q" bans list --config "$work/missing.conf"
# A file the gate refuses, for it gives ban-file twice: refused here too, whichever it would take.
printf 'ban-file = "%s"\nban-file = "%s"\n' "$work/one.bans" "$work/two.bans" >"$work/twice.conf"
expect 2 "a configuration with ban-file twice" "$q" bans add 10.0.0.1 --label x --config "$work/twice.conf"
one_line "a configuration with ban-file twice"
grep -q "ban-file is given more than once" "$work/err" || fail "ban-file twice: $(cat "$work/err")"
[ ! -e "$work/one.bans" ] && [ ! -e "$work/two.bans" ] || fail "a ban file was made from a configuration the gate refuses"
printf 'listen = "127.0.0.1:0"\nforward = "127.0.0.1:9"\n' >>"$work/twice.conf"
timeout -s TERM 2 "$q" gate --config "$work/twice.conf" >/dev/null 2>"$work/err"
[ $? -eq 2 ] || fail "the gate takes ban-file twice: $(cat "$work/err")"
expect 2 "a file that is no ban file" "$q" bans add 10.0.0.1 --label x --ban-file "$work/other.file"
one_line "a file that is no ban file"
[ "$(cat "$work/other.file")" = "$(printf '[settings]\nPort=4662')" ] || fail "another program's file was changed"
[ ! -e "$bans" ] || fail "a refused change made the ban file"

# The file alone, no gate running.
expect 0 "the list of a file not made yet" "$q" bans list --ban-file "$bans"
[ ! -s "$work/out" ] || fail "bans listed from nothing"
expect 0 "an address ban" "$q" bans add 10.0.0.5 --label "Bad USERNAME" --ban-file "$bans"
expect 0 "an IPv6 ban" "$q" bans add 2001:db8::7 --label "by hand" --seconds 600 --ban-file "$bans"
expect 0 "a hash ban" "$q" bans add 0123456789abcdef0123456789abcdef --label "by hand" --ban-file "$bans"
expect 0 "the list" "$q" bans list --ban-file "$bans"
[ "$(wc -l <"$work/out")" -eq 3 ] || fail "the list: $(cat "$work/out")"
grep -q '^10\.0\.0\.5  20[0-9-]*T[0-9:.]*Z  "Bad USERNAME"$' "$work/out" || fail "the list's line: $(cat "$work/out")"
expect 0 "the list of one label" "$q" bans list --label "by hand" --ban-file "$bans"
[ "$(cut -d' ' -f1 "$work/out" | tr '\n' ' ')" = "2001:db8::7 0123456789ABCDEF0123456789ABCDEF " ] ||
  fail "the bans of one label: $(cat "$work/out")"
expect 0 "the list as JSON" "$q" bans list --json --ban-file "$bans"
python3 -c '
import json, sys
rows = [json.loads(line) for line in open(sys.argv[1])]
assert [r["kind"] for r in rows] == ["address", "address", "hash"], rows
assert rows[0] == {"kind": "address", "key": "10.0.0.5", "until": rows[0]["until"], "label": "Bad USERNAME"}, rows
' "$work/out" || fail "the JSON list"
expect 0 "the plain export" "$q" bans export --ban-file "$bans"
[ "$(wc -l <"$work/out")" -eq 3 ] || fail "the plain export: $(cat "$work/out")"
expect 0 "the IP filter export" "$q" bans export --format ipfilter --ban-file "$bans"
[ "$(cat "$work/out")" = "010.000.000.005 - 010.000.000.005 , 000 , Quorvex: Bad USERNAME" ] ||
  fail "the IP filter export: $(cat "$work/out")"
grep -q "2 bans the format cannot hold" "$work/err" || fail "the bans left out are not said: $(cat "$work/err")"
expect 0 "the nft export" "$q" bans export --format nft --ban-file "$bans"
grep -q '^add element ip quorvex_gate banned { 10\.0\.0\.5 timeout [0-9hms]* }$' "$work/out" ||
  fail "the nft export: $(cat "$work/out")"
expect 0 "a lift" "$q" bans remove 10.0.0.5 --ban-file "$bans"
expect 1 "a lift of what is not banned" "$q" bans remove 10.0.0.5 --ban-file "$bans"
one_line "a lift of what is not banned"
printf 'ban-file = "%s"\nlisten = "127.0.0.1:1"\n' "$bans" >"$work/gate.conf"
expect 0 "the list through the gate's configuration" "$q" bans list --config "$work/gate.conf"
[ "$(wc -l <"$work/out")" -eq 2 ] || fail "the list through the configuration: $(cat "$work/out")"

# Beside a running gate keeping the same file: each change reaches it within a second or so.
"$q" gate --listen 127.0.0.1:0 --forward 127.0.0.1:9 --ban-file "$bans" --log "$work/decisions" \
  2>"$work/gate.err" &
gate_pid=$!
for _ in $(seq 100); do grep -q "listening on" "$work/gate.err" && break; sleep 0.05; done
grep -q "listening on" "$work/gate.err" || fail "the gate did not start: $(cat "$work/gate.err")"
# Waits for the gate's counters (SIGUSR1) to say `want` bans.
gate_says() {
  local want="$1"
  for _ in $(seq 30); do
    kill -USR1 "$gate_pid"
    sleep 0.1
    tail -n 1 "$work/gate.err" | grep -q " open, $want bans," && return 0
  done
  return 1
}
gate_says 2 || fail "the gate does not hold the file's 2 bans: $(tail -n 1 "$work/gate.err")"
expect 0 "an add beside the gate" "$q" bans add 10.0.0.9 --label "by hand" --ban-file "$bans"
gate_says 3 || fail "the ban added is not taken by the gate: $(tail -n 1 "$work/gate.err")"
expect 0 "a lift beside the gate" "$q" bans remove 2001:db8::7 --ban-file "$bans"
gate_says 2 || fail "the ban lifted is not lifted in the gate: $(tail -n 1 "$work/gate.err")"
kill -TERM "$gate_pid"
wait "$gate_pid"
status=$?
gate_pid=
[ "$status" -eq 0 ] || fail "the gate's stop: exit $status: $(cat "$work/gate.err")"
expect 0 "the list after the gate's save" "$q" bans list --ban-file "$bans"
[ "$(cut -d' ' -f1 "$work/out" | tr '\n' ' ')" = "10.0.0.9 0123456789ABCDEF0123456789ABCDEF " ] ||
  fail "the gate's save undid a change: $(cat "$work/out")"

# The gate's allow list and limit, as options and as configuration keys.
run_gate() { timeout -s TERM 1 "$q" gate --listen 127.0.0.1:0 --forward 127.0.0.1:9 --log /dev/null "$@" \
  >/dev/null 2>"$work/err"; }
printf '# friends\n10.0.0.1\n10.0.0.0/33\n' >"$work/allow.bad"
printf '10.0.0.1 # the laptop\nfd00::/8\n' >"$work/allow.good"
run_gate --allow 10.0.0.0/33
status=$?
if [ "$status" -ne 2 ] || ! grep -q -- "--allow: \"10.0.0.0/33\"" "$work/err"; then
  fail "a bad --allow: $(cat "$work/err")"
fi
run_gate --allow-file "$work/allow.bad"
status=$?
if [ "$status" -ne 2 ] || ! grep -q "allow.bad:3: " "$work/err"; then fail "a bad --allow-file line: $(cat "$work/err")"; fi
run_gate --max-bans 0
[ $? -eq 2 ] || fail "--max-bans 0 is taken"
printf 'allow = ["10.0.0.1", "0123456789ABCDEF0123456789ABCDEF"]\nallow-file = "%s"\nmax-bans = 5\n' \
  "$work/allow.good" >"$work/allow.conf"
run_gate --config "$work/allow.conf"
[ $? -eq 124 ] || fail "allow, allow-file and max-bans in the configuration: $(cat "$work/err")"
printf 'allow = ["kestrel"]\n' >"$work/allow-bad.conf"
run_gate --config "$work/allow-bad.conf"
[ $? -eq 2 ] || fail "a bad allow in the configuration is taken"
# Root changing the ban file of the gate's user (a user of its own, as the unit's DynamicUser=
# gives), in the state folder that user owns, reached through its link as the unit has it: a link
# the user left there is never written through, the new file is the user's with its mode, and a
# ban file that is itself a link is refused.
if [ "$(id -u)" -eq 0 ] && command -v setpriv >/dev/null; then
  uid=$((61000 + $$ % 4000))
  while getent passwd "$uid" >/dev/null || getent group "$uid" >/dev/null; do uid=$((uid + 1)); done
  as_user() { setpriv --reuid="$uid" --regid="$uid" --clear-groups "$@"; }
  chmod 711 "$work"
  mkdir -p "$work/private/quorvex-gate"
  chmod 711 "$work/private"
  chown "$uid:$uid" "$work/private/quorvex-gate"
  # The user may not reach the build tree (a clone under a folder only root may enter): it runs a
  # copy of the command and its library from the work folder.
  mkdir -p "$work/bin"
  cp "$q" "$(ldd "$q" | awk '/libquorvex\.so/ { print $3 }')" "$work/bin/"
  chmod 755 "$work/bin" "$work/bin/"*
  ln -s private/quorvex-gate "$work/quorvex-gate"
  state=$work/quorvex-gate
  target=$work/root-only
  echo "root's own" >"$target"
  chmod 600 "$target"
  # A file of version 1 and one whose last line is cut: each is written anew on the next add.
  for old in 'quorvex-ed2k-gate bans 1\naddress 10.0.0.1 1900000000\n' \
    'quorvex-ed2k-gate bans 2\naddress 10.0.0.1 1900000000 x\naddress 10.0.0.'; do
    as_user sh -c "umask 027; printf '$old' >'$state/gate.bans'; ln -sf '$target' '$state/gate.bans.tmp'"
    expect 0 "root's add to the user's file" "$q" bans add 10.0.0.2 --label "by hand" --ban-file "$state/gate.bans"
    [ "$(cat "$target")" = "root's own" ] || fail "root wrote through the user's link: $(cat "$target")"
    [ "$(stat -c '%u %g %a %F' "$work/private/quorvex-gate/gate.bans")" = "$uid $uid 640 regular file" ] ||
      fail "the file written anew: $(stat -c '%u %g %a %F' "$work/private/quorvex-gate/gate.bans")"
    grep -q '^address 10.0.0.2 [0-9]* by hand$' "$state/gate.bans" || fail "the ban is not in: $(cat "$state/gate.bans")"
    as_user env LD_LIBRARY_PATH="$work/bin" "$work/bin/$(basename "$q")" bans list --ban-file "$state/gate.bans" \
      >"$work/out" 2>"$work/err" ||
      fail "the user cannot read its file: $(cat "$work/err")"
    rm -f "$state/gate.bans.tmp"
    [ -z "$(find "$work/private/quorvex-gate" -name 'gate.bans.tmp-*')" ] || fail "a temporary file is left"
  done
  as_user ln -sf "$target" "$state/gate.bans"
  for action in "add 10.0.0.3 --label x" "remove 10.0.0.1" "list"; do
    # shellcheck disable=SC2086
    expect 2 "root's $action on a ban file that is a link" "$q" bans $action --ban-file "$state/gate.bans"
    grep -q "is a symbolic link" "$work/err" || fail "$action on a link: $(cat "$work/err")"
  done
  [ "$(cat "$target")" = "root's own" ] || fail "root wrote through the ban file's link: $(cat "$target")"
else
  echo "not root, or no setpriv: the ban file is not changed as root for another user"
fi
exit "$failed"
