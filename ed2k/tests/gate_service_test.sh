#!/usr/bin/env bash
# SPDX-FileCopyrightText: 2026 The Quorvex developers
# SPDX-License-Identifier: MIT
# The gate as an operator installs it: the unit, the configuration and the firewall script land
# where the unit says, the unit passes systemd's own check, a second install keeps the operator's
# configuration, and (as root, in a network namespace of the test's own) the firewall is applied
# and removed twice each with the same result.
# Then, between two namespaces, the firewall's arrangement for a gate that connects to the client
# from a peer's own address and port: the client sees the peer as it is.
#   gate_service_test.sh BUILD_DIR
set -euo pipefail
build=$1
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
ns=""
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  [ -z "$ns" ] || ip netns del "$ns" 2>/dev/null || true
  [ -z "$ns" ] || ip netns del "$ns-peer" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*" >&2
  exit 1
}

prefix=$work/prefix
cmake --install "$build" --prefix "$prefix" >/dev/null
unit=$prefix/lib/systemd/system/quorvex-gate.service
firewall=$prefix/libexec/quorvex/quorvex-gate-firewall
config=$prefix/etc/quorvex/gate.conf
docdir=$(sed -n 's/^CMAKE_INSTALL_DOCDIR:[A-Z]*=//p' "$build/CMakeCache.txt")
for file in "$unit" "$firewall" "$prefix/libexec/quorvex/quorvex-gate.nft" "$config" \
  "$prefix/${docdir:-share/doc/quorvex}/gate.conf.example"; do
  [ -e "$file" ] || fail "not installed: $file"
done
grep -qx "ExecStart=$prefix/bin/quorvex-ed2k gate --config $config" "$unit" || fail "the unit does not start the installed gate"
grep -qx "ExecStopPost=+$firewall remove $config" "$unit" || fail "the unit does not remove the firewall on stop"

# Into /usr, as a package installs it: the unit where systemd keeps the units of installed
# software, the configuration in /etc, and the unit naming those paths.
units=$(pkg-config --variable=systemdsystemunitdir systemd 2>/dev/null || echo /usr/lib/systemd/system)
DESTDIR=$work/root cmake --install "$build" --prefix /usr --component gate >/dev/null
system_unit=$work/root$units/quorvex-gate.service
[ -f "$system_unit" ] || fail "installed into /usr, the unit is not in $units: $(cd "$work/root" && find . -type f)"
[ -f "$work/root/etc/quorvex/gate.conf" ] || fail "installed into /usr, the configuration is not in /etc/quorvex"
grep -qx "ExecStart=/usr/bin/quorvex-ed2k gate --config /etc/quorvex/gate.conf" "$system_unit" ||
  fail "installed into /usr, the unit does not start /usr/bin/quorvex-ed2k with /etc/quorvex/gate.conf"
grep -qx "ExecStartPre=+/usr/libexec/quorvex/quorvex-gate-firewall apply /etc/quorvex/gate.conf" "$system_unit" ||
  fail "installed into /usr, the unit does not apply /usr/libexec/quorvex/quorvex-gate-firewall"

if command -v systemd-analyze >/dev/null; then
  # The man page is checked by the install test; systemd's look-up does not search the prefix.
  systemd-analyze verify --man=no "$unit" || fail "systemd-analyze verify"
else
  echo "systemd-analyze not found: the unit is not verified"
fi

# The installed configuration, with addresses of this host, starts the gate; the command line
# wins over the file; a key or a value the gate does not know is an error before it listens.
gate=$prefix/bin/quorvex-ed2k
sed -e 's/^listen = .*/listen = "127.0.0.1:0"/' -e 's/^forward = .*/forward = "127.0.0.1:9"/' \
  -e 's/^transparent = .*/transparent = false/' -e 's|^ban-file = .*|ban-file = "'"$work"'/gate.bans"|' \
  -e 's|^log = .*|log = "'"$work"'/gate.log"|' "$config" >"$work/local.conf"
run_gate() {
  local status=0
  timeout -s TERM 2 "$gate" gate --config "$@" 2>"$work/gate.err" || status=$?
  echo "$status"
}
[ "$(run_gate "$work/local.conf")" -eq 124 ] || fail "the installed configuration: $(cat "$work/gate.err")"
grep -Eq 'listening on 127.0.0.1:[1-9][0-9]*, forwarding to 127.0.0.1:9, hard checks' "$work/gate.err" ||
  fail "the installed configuration: $(cat "$work/gate.err")"
run_gate "$work/local.conf" --check soft >/dev/null
grep -q ', soft checks' "$work/gate.err" || fail "the command line does not win: $(cat "$work/gate.err")"
for bad in 'bogus = 1' 'check = "medium"' 'max-connections = -1'; do
  printf 'listen = "127.0.0.1:0"\nforward = "127.0.0.1:9"\n%s\n' "$bad" >"$work/bad.conf"
  [ "$(run_gate "$work/bad.conf")" -eq 2 ] || fail "$bad: not refused: $(cat "$work/gate.err")"
  grep -q listening "$work/gate.err" && fail "$bad: the gate listened"
done
[ "$(run_gate "$work/missing.conf")" -eq 2 ] || fail "a missing configuration file is not refused"
# The options it shows commented out are taken as they are written there.
sed -e 's/^# metrics = .*/metrics = "127.0.0.1:0"/' "$work/local.conf" >"$work/metrics.conf"
[ "$(run_gate "$work/metrics.conf")" -eq 124 ] || fail "metrics: $(cat "$work/gate.err")"
grep -Eq ', counters at http://127.0.0.1:[1-9][0-9]*/metrics$' "$work/gate.err" ||
  fail "metrics: $(cat "$work/gate.err")"

echo '# kept' >>"$config"
cmake --install "$build" --prefix "$prefix" >/dev/null
grep -qx '# kept' "$config" || fail "a second install replaced the operator's configuration"

if [ "$(id -u)" -ne 0 ] || ! command -v nft >/dev/null; then
  echo "not root, or no nft: the firewall is not applied"
  exit 0
fi
ns=qvsvc$$
ip netns add "$ns" || {
  echo "cannot make a network namespace: the firewall is not applied"
  exit 0
}
in_ns() { ip netns exec "$ns" "$@"; }
# The configuration as the gate reads it: a comment after a value, as the gate takes it.
printf 'listen = "10.0.0.1:4662"  # the gate\nforward = "10.0.0.1:4663" # the client\n' >"$work/gate.conf"
printf 'listen = "10.0.0.1:4672"\nforward = "10.0.0.1:4673"\n' >"$work/other.conf"
in_ns "$firewall" status "$work/gate.conf" && fail "status says applied before apply"
for round in 1 2; do
  in_ns "$firewall" apply "$work/gate.conf" || fail "apply, round $round"
  in_ns "$firewall" status "$work/gate.conf" || fail "status after apply, round $round"
done
rules=$(in_ns nft list table ip quorvex_gate)
# status checks what apply made for this configuration: the rules for its ports, the policy
# rule and the route; each taken away in turn (and put back) makes it fail.
in_ns "$firewall" status "$work/other.conf" 2>"$work/err" && fail "status says applied for another configuration's ports"
grep -q 'has no "tcp sport 4673 meta mark set 0x00000001"' "$work/err" || fail "status for other ports: $(cat "$work/err")"
QUORVEX_GATE_ZONE=2 in_ns "$firewall" status "$work/gate.conf" 2>/dev/null && fail "status says applied for another zone"
in_ns ip route del local 0.0.0.0/0 dev lo table 100
in_ns "$firewall" status "$work/gate.conf" 2>"$work/err" && fail "status says applied without the local route"
grep -q 'no local route in table 100' "$work/err" || fail "status without the route: $(cat "$work/err")"
in_ns ip route replace local 0.0.0.0/0 dev lo table 100
in_ns ip rule del fwmark 1 lookup 100
in_ns "$firewall" status "$work/gate.conf" 2>/dev/null && fail "status says applied without the policy rule"
in_ns ip rule add fwmark 1 lookup 100
in_ns nft delete table ip quorvex_gate
in_ns nft add table ip quorvex_gate
in_ns "$firewall" status "$work/gate.conf" 2>/dev/null && fail "status says applied for an empty table of that name"
in_ns "$firewall" apply "$work/gate.conf" || fail "apply again"
in_ns "$firewall" status "$work/gate.conf" || fail "status after apply again"
# The gate hands its bans to the set that the firewall file defines, named as its configuration
# shows it.
sed -e 's/^# nft-set = /nft-set = /' "$work/local.conf" >"$work/nft.conf"
status=0
timeout -s TERM 2 ip netns exec "$ns" "$gate" gate --config "$work/nft.conf" 2>"$work/gate.err" || status=$?
[ "$status" -eq 124 ] || fail "nft-set: exit $status: $(cat "$work/gate.err")"
grep -q 'listening on' "$work/gate.err" || fail "nft-set: $(cat "$work/gate.err")"
grep -q 'tcp dport 4663 redirect to :4662' <<<"$rules" || fail "no redirect of the client's port: $rules"
grep -q 'tcp sport 4663 meta mark set 0x00000001' <<<"$rules" || fail "no mark on the client's replies: $rules"
grep -q 'tcp dport 4663 ct zone set 1' <<<"$rules" || fail "the gate's connections are not in a zone of their own: $rules"
[ "$(in_ns ip rule list fwmark 1 lookup 100 | wc -l)" -eq 1 ] || fail "the policy rule is not there exactly once"
in_ns ip route show table 100 | grep -q '^local default dev lo' || fail "no local route in table 100"
for round in 1 2; do
  in_ns "$firewall" remove "$work/gate.conf" || fail "remove, round $round"
done
in_ns "$firewall" status "$work/gate.conf" && fail "status says applied after remove"
[ -z "$(in_ns nft list ruleset)" ] || fail "rules left after remove: $(in_ns nft list ruleset)"
[ -z "$(in_ns ip rule list fwmark 1 lookup 100)" ] || fail "the policy rule is left after remove"

# A configuration the gate would refuse changes nothing, whatever its values try to say to a
# command; the gate's own words say why.
printf 'listen = "10.0.0.1:4662"\nforward = "10.0.0.1:99999"\n' >"$work/bad1.conf"
printf 'listen = "10.0.0.1:4662 -D gate_port=1"\nforward = "10.0.0.1:4663"\n' >"$work/bad2.conf"
printf 'listen = "10.0.0.1:$(touch %s)"\nforward = "10.0.0.1:4663"\n' "$work/touched" >"$work/bad3.conf"
printf 'listen = "10.0.0.1:4662"\n' >"$work/bad4.conf"
for bad in 1 2 3 4; do
  status=0
  in_ns "$firewall" apply "$work/bad$bad.conf" 2>"$work/err" || status=$?
  [ "$status" -eq 2 ] || fail "bad configuration $bad: exit $status, not 2"
  grep -q "bad$bad.conf is not a configuration the gate takes" "$work/err" || fail "bad configuration $bad: $(cat "$work/err")"
  [ -z "$(in_ns nft list ruleset)" ] || fail "bad configuration $bad applied rules"
done
grep -q -- '--forward' <(in_ns "$firewall" apply "$work/bad1.conf" 2>&1) || fail "the gate's reason is not passed on"
[ ! -e "$work/touched" ] || fail "a configuration's value ran a command"

# A peer connects to the client's own port; the firewall sends it to a transparent relay, which
# connects to the client from the peer's address and port: the tuple of the redirected
# connection once more, which connection tracking must not take for it. The stand-in client
# answers with the address it saw.
peer=$ns-peer
ip netns add "$peer"
ip -n "$ns" link set lo up
ip -n "$peer" link set lo up
ip -n "$ns" link add eth0 type veth peer name eth0 netns "$peer"
ip -n "$ns" addr add 10.0.0.1/24 dev eth0
ip -n "$peer" addr add 10.0.0.2/24 dev eth0
ip -n "$ns" link set eth0 up
ip -n "$peer" link set eth0 up
printf 'listen = "10.0.0.1:4663"\nforward = "10.0.0.1:4662"\n' >"$work/gate.conf"
in_ns "$firewall" apply "$work/gate.conf" || fail "apply"
ip netns exec "$ns" python3 -c '
import socket
s = socket.socket()
s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
s.bind(("10.0.0.1", 4662))
s.listen()
while True:
    c, a = s.accept()
    c.recv(100)
    c.sendall(b"%s:%d" % (a[0].encode(), a[1]))
    c.close()
' &
pids+=($!)
ip netns exec "$ns" python3 "$here/../testbed/relay.py" --listen 10.0.0.1:4663 --forward 10.0.0.1:4662 --transparent --keep-port \
  >"$work/relay.out" 2>&1 &
pids+=($!)
for _ in $(seq 50); do
  grep -q listening "$work/relay.out" 2>/dev/null && in_ns ss -Htln | grep -q 10.0.0.1:4662 && break
  sleep 0.1
done
for port in 40001 40002; do
  seen=$(ip netns exec "$peer" timeout 10 python3 -c '
import socket, sys
s = socket.socket()
s.bind(("10.0.0.2", int(sys.argv[1])))
s.settimeout(5)
s.connect(("10.0.0.1", 4662))
s.sendall(b"hello")
print(s.recv(100).decode())' "$port" 2>&1) || fail "from port $port, the client was not reached through the relay: $seen"
  [ "$seen" = "10.0.0.2:$port" ] || fail "from port $port, the client saw $seen"
done
echo "ok"
