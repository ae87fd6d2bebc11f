#!/usr/bin/env bash
# SPDX-FileCopyrightText: 2027 The Quorvex developers
# SPDX-License-Identifier: MIT
# The gate's benchmark: builds the release configuration, then, in a network namespace of its
# own (loopback only, bounded in count and time), measures `quorvex-ed2k gate --check hard` with
# its decision log beside HAProxy in `mode tcp` (started here with its own configuration, never as
# a service, nbthread matched) and a direct connection, round after round so that the machine's
# drift touches every path alike, and prints the table with min, median and max over the rounds:
#
#   hellos    peers that connect, send a hello (or the obfuscation handshake and then the hello),
#             wait for the client's first byte through the relay and close, --in-flight at a time:
#             hellos per second, the relay's CPU per hello, the 99th percentile of the peers'
#             latency under that flood; the relay at each --threads the cores allow beside the
#             generator and the stand-in client (each pinned to cores of its own)
#   syscalls  system calls per hello (perf stat on the system-call tracepoints of every thread of
#             the relay), clear and obfuscated, one thread
#   memory    resident bytes per relayed idle connection, and per connection still waiting for its
#             hello, with as many connections as the hard descriptor limit allows
#   bulk      one transfer and 16 through the relay: HAProxy stock and with 64 KiB buffers
#
# The generator and the stand-in client are small C programs (ed2k/bench/gate_peers.c and
# gate_client.c); a row says when either was busy most of its time, so that it, not the relay,
# may be the limit. --compare PROGRAM adds another quorvex-ed2k (an older build, say) as "gate
# before" to every part; --gate PROGRAM measures another one in the place of this build's.
#
#   bash tools/bench-gate.sh [--rounds N] [--hellos N] [--in-flight N] [--threads "1 2 4 8"]
#                            [--hold N] [--bulk-bytes N] [--compare PROGRAM] [--gate PROGRAM]
#                            [--skip "hellos syscalls memory bulk"]
#   bash tools/bench-gate.sh --faults [ARGS]    the fault run (ed2k/bench/gate_load.cpp): every
#                            connection logged once, idle connections closed at the deadline,
#                            malformed openings refused, the client going away, the fuzz corpus
#   bash tools/bench-gate.sh --bans N [--compare PROGRAM]   the ban table (gate_load.cpp)
#
# Installs missing Debian packages when run as root; the namespace needs root.
set -euo pipefail
cd "$(dirname "$0")/.."
# shellcheck source=ci/lib.sh
source tools/ci/lib.sh

build=build/release
gate=$build/ed2k/command/quorvex-ed2k

if [ -z "${QUORVEX_BENCH_GATE_INSIDE:-}" ]; then
  need_groups base build ed2k bench
  cmake --preset release >/dev/null
  cmake --build --preset release -j "$(jobs_for_build)" --target quorvex-ed2k quorvex_ed2k_gate_load \
    quorvex_ed2k_gate_peers quorvex_ed2k_gate_client >/dev/null
  case "${1:-}" in
    --faults)
      shift
      exec "$build/ed2k/bench/quorvex_ed2k_gate_load" --gate "$gate" --corpus fuzz/corpus/ed2k_stream "$@"
      ;;
    --bans) exec "$build/ed2k/bench/quorvex_ed2k_gate_load" --gate "$gate" "$@" ;;
  esac
  [ "$(id -u)" -eq 0 ] || { echo "bench-gate.sh: the network namespace of its own needs root" >&2; exit 1; }
  # A namespace of no name, gone with its last process; --kill-child ends everything in it.
  exec unshare --net --fork --kill-child env QUORVEX_BENCH_GATE_INSIDE=1 bash "$0" "$@"
fi

rounds=3
hellos=20000
in_flight=128
thread_counts="1 2 4 8"
hold=50000
bulk_bytes=$((2 << 30))
compare=""
skip=""
while [ $# -gt 0 ]; do
  case "$1" in
    --rounds) rounds=$2 ;;
    --hellos) hellos=$2 ;;
    --in-flight) in_flight=$2 ;;
    --threads) thread_counts=$2 ;;
    --hold) hold=$2 ;;
    --bulk-bytes) bulk_bytes=$2 ;;
    --compare) compare=$(realpath "$2") ;;
    --gate) gate=$(realpath "$2") ;;
    --skip) skip=$2 ;;
    *) echo "bench-gate.sh: unknown argument $1" >&2; exit 2 ;;
  esac
  shift 2
done
[ "$rounds" -ge 1 ] && [ "$hellos" -ge 1 ]

ip link set lo up
# The namespace's own port range and TIME_WAIT reuse on loopback: the peers, and the relays'
# connections to the client, go through tens of thousands of ports a run.
sysctl -qw net.ipv4.ip_local_port_range="1024 60999" net.ipv4.tcp_tw_reuse=1 net.core.somaxconn=65535 \
  net.ipv4.tcp_max_syn_backlog=65535

work=$(mktemp -d -t quorvex-bench-gate.XXXXXX)
pids=()
cleanup() {
  local p
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

peers_program=$build/ed2k/bench/quorvex_ed2k_gate_peers
client_program=$build/ed2k/bench/quorvex_ed2k_gate_client
relay_at=127.0.0.1:5000
client_at=127.0.0.1:5001
hash=FDFC71C63B0E743FC07824FFB99D6FC7

# The cores this run may use, in order; the relay takes the first N, the generator and the
# client the ones after (up to 4 and 3), so that none of the three takes another's core.
mapfile -t cores < <(taskset -pc $$ | sed 's/.*: //' | tr ',' '\n' |
  awk -F- '{ if (NF == 2) for (i = $1; i <= $2; ++i) print i; else print $1 }')
core_list() { local from=$1 count=$2; local IFS=,; echo "${cores[*]:from:count}"; }
hard_limit=$(ulimit -Hn)
ulimit -n "$hard_limit"

# ----------------------------------------------------------------------------------------------
# Processes

cpu_of() { # the CPU seconds of a process so far, all its threads
  awk -v tick="$(getconf CLK_TCK)" '{ sub(/.*\) /, ""); split($0, f, " "); printf "%.4f\n", (f[12] + f[13]) / tick }' \
    "/proc/$1/stat"
}
rss_kib_of() { awk '/^VmRSS:/ { print $2 }' "/proc/$1/status"; }
switches_of() { cat /proc/"$1"/task/*/status | awk '/ctxt_switches/ { n += $2 } END { print n }'; }

wait_for_listener() { # until something listens on the port, 10 s at most
  local port=$1
  for _ in $(seq 500); do
    [ -n "$(ss -Hltn "sport = :$port")" ] && return 0
    sleep 0.02
  done
  echo "bench-gate.sh: nothing listens on port $port" >&2
  return 1
}

client_pid=""
start_client() { # [--obfuscated] [--bulk BYTES]
  taskset -c "$load_client_cores" "$client_program" --listen "$client_at" --threads "$client_threads" "$@" \
    >"$work/client.out" &
  client_pid=$!
  pids+=("$client_pid")
  wait_for_listener 5001
}
stop_client() { # prints the client's line
  kill -TERM "$client_pid"
  wait "$client_pid" || true
  grep '^connections=' "$work/client.out"
}

relay_pid=""
# start_relay KIND THREADS [--obfuscated] [--buffer BYTES]; KIND is direct, haproxy, gate or
# before. "direct" starts nothing: the peers go to the client itself.
start_relay() {
  local kind=$1 threads=$2 obfuscated="" buffer=""
  shift 2
  while [ $# -gt 0 ]; do
    case "$1" in
      --obfuscated) obfuscated=1 ;;
      --buffer) buffer=$2; shift ;;
    esac
    shift
  done
  relay_pid=""
  local max=$(((hard_limit - 64) / 2))
  case "$kind" in
    direct) return 0 ;;
    haproxy)
      {
        echo "global"
        echo "  nbthread $threads"
        echo "  maxconn $max"
        [ -n "$buffer" ] && echo "  tune.bufsize $buffer"
        echo "defaults"
        echo "  mode tcp"
        echo "  timeout connect 5s"
        echo "  timeout client 60s"
        echo "  timeout server 60s"
        echo "listen relay"
        echo "  bind $relay_at"
        echo "  server client $client_at"
      } >"$work/haproxy.cfg"
      taskset -c "$relay_cores" haproxy -f "$work/haproxy.cfg" -db >"$work/relay.err" 2>&1 &
      ;;
    gate | before)
      local program=$gate
      [ "$kind" = before ] && program=$compare
      local args=(gate --listen "$relay_at" --forward "$client_at" --check hard --log "$work/decisions.log"
        --max-connections "$max")
      [ "$threads" -gt 1 ] && args+=(--threads "$threads")
      [ -n "$obfuscated" ] && args+=(--client-hash "$hash")
      rm -f "$work/decisions.log"
      taskset -c "$relay_cores" "$program" "${args[@]}" >"$work/relay.err" 2>&1 &
      ;;
  esac
  relay_pid=$!
  pids+=("$relay_pid")
  wait_for_listener 5000
  sleep 0.1
}
stop_relay() {
  [ -n "$relay_pid" ] || return 0
  kill -TERM "$relay_pid"
  wait "$relay_pid" || true
  relay_pid=""
}
relay_target() { if [ "$1" = direct ]; then echo "$client_at"; else echo "$relay_at"; fi; }

# Places the three for a relay of N threads; answers 1 when the cores are too few to keep them
# apart (then nothing is pinned).
place() {
  local n=$1 total=${#cores[@]}
  if [ "$total" -ge $((n + 2)) ]; then
    local rest=$((total - n))
    generator_threads=$((rest >= 7 ? 4 : (rest + 1) / 2))
    client_threads=$((rest >= 7 ? 3 : rest - generator_threads))
    relay_cores=$(core_list 0 "$n")
    load_generator_cores=$(core_list "$n" "$generator_threads")
    load_client_cores=$(core_list $((n + generator_threads)) "$client_threads")
    return 0
  fi
  generator_threads=1
  client_threads=1
  relay_cores=$(core_list 0 "$total")
  load_generator_cores=$relay_cores
  load_client_cores=$relay_cores
  return 1
}

# ----------------------------------------------------------------------------------------------
# The parts. Each measurement is one line of key=value in $work/results.

results=$work/results
: >"$results"
source_byte=16
next_source() { source_byte=$(((source_byte + 8) % 200 + 16)); }

# One load point: path, kind, threads, clear|obfuscated, round.
hello_point() {
  local path=$1 kind=$2 threads=$3 layer=$4 round=$5
  local flag=()
  [ "$layer" = obfuscated ] && flag=(--obfuscated)
  place "$threads" || true
  start_client "${flag[@]}"
  start_relay "$kind" "$threads" "${flag[@]}"
  local cpu_before=0
  [ -n "$relay_pid" ] && cpu_before=$(cpu_of "$relay_pid")
  next_source
  local line
  line=$(taskset -c "$load_generator_cores" "$peers_program" --to "$(relay_target "$kind")" --count "$hellos" \
    --in-flight "$in_flight" --threads "$generator_threads" --source "$source_byte" --limit 120 "${flag[@]}") ||
    echo "FAILED: $path, round $round: $line" >&2
  local cpu_after=0
  [ -n "$relay_pid" ] && cpu_after=$(cpu_of "$relay_pid")
  stop_relay
  local client
  client=$(stop_client)
  local logged=""
  if [ "$kind" = gate ] || [ "$kind" = before ]; then
    logged=$(grep -c '"action": "forwarded"' "$work/decisions.log" || true)
    [ "$logged" -eq "$hellos" ] || echo "FAILED: $path, round $round: $logged of $hellos hellos logged forwarded" >&2
  fi
  echo "part=hellos path=$path kind=$kind threads=$threads layer=$layer round=$round relay_cpu=$(
    awk -v a="$cpu_before" -v b="$cpu_after" 'BEGIN { print b - a }') gthreads=$generator_threads $line $(
    echo "$client" | sed 's/\([a-z]*\)=/client_\1=/g')" \
    >>"$results"
}

syscall_point() { # path kind layer
  local path=$1 kind=$2 layer=$3 count=$((hellos < 10000 ? hellos : 10000))
  local flag=()
  [ "$layer" = obfuscated ] && flag=(--obfuscated)
  place 1 || true
  start_client "${flag[@]}"
  start_relay "$kind" 1 "${flag[@]}"
  # perf stat counts the kernel's system-call tracepoints on every thread of the relay: it slows
  # the relay little, so that what depends on the rate (the decision log's batches, reads that
  # find nothing yet) stays as it is under load. Every call is in the total; the named ones are
  # shown one by one.
  local names=(accept accept4 bind close connect epoll_ctl epoll_wait fcntl futex getsockopt ioctl lseek
    newfstatat poll read recvfrom recvmsg sendmsg sendto setsockopt shutdown socket splice write writev
    timerfd_settime clock_gettime)
  local events=raw_syscalls:sys_enter name
  for name in "${names[@]}"; do events+=",syscalls:sys_enter_$name"; done
  perf stat -e "$events" -p "$relay_pid" -o "$work/syscalls.out" >/dev/null 2>&1 &
  local counter=$!
  pids+=("$counter")
  sleep 1
  next_source
  taskset -c "$load_generator_cores" "$peers_program" --to "$relay_at" --count "$count" --in-flight "$in_flight" \
    --threads "$generator_threads" --source "$source_byte" --limit 120 "${flag[@]}" >/dev/null ||
    echo "FAILED: $path: syscall run" >&2
  kill -INT "$counter"
  wait "$counter" || true
  stop_relay
  stop_client >/dev/null
  awk -v path="$path" -v layer="$layer" -v n="$count" '
    { gsub(/,/, "", $1) }
    $2 == "raw_syscalls:sys_enter" { total = $1 }
    $2 ~ /^syscalls:sys_enter_/ { name = $2; sub(/^syscalls:sys_enter_/, "", name); calls[name] = $1 }
    END {
      printf "part=syscalls path=%s layer=%s per_hello=%.2f", path, layer, total / n
      for (c in calls) if (calls[c] / n >= 0.05) printf " %s=%.2f", c, calls[c] / n
      printf "\n"
    }' "$work/syscalls.out" >>"$results"
}

memory_point() { # path kind mode(hold|silent) count
  local path=$1 kind=$2 mode=$3 count=$4
  place 1 || true
  start_client
  start_relay "$kind" 1
  sleep 0.3
  local before after
  before=$(rss_kib_of "$relay_pid")
  next_source
  "$peers_program" --to "$relay_at" --mode "$mode" --count "$count" --threads 1 --source "$source_byte" \
    --hold-seconds 4 --limit 60 >"$work/hold.out" &
  local holder=$!
  pids+=("$holder")
  for _ in $(seq 3000); do
    grep -q '^held=' "$work/hold.out" && break
    sleep 0.02
  done
  sleep 1
  after=$(rss_kib_of "$relay_pid")
  local held
  held=$(sed -n 's/^held=\([0-9]*\).*/\1/p' "$work/hold.out")
  wait "$holder" || echo "FAILED: $path: $(cat "$work/hold.out")" >&2
  stop_relay
  stop_client >/dev/null
  echo "part=memory path=$path mode=$mode held=${held:-0} before_kib=$before after_kib=$after" >>"$results"
}

bulk_point() { # path kind transfers buffer round
  local path=$1 kind=$2 transfers=$3 buffer=$4 round=$5
  local each=$((bulk_bytes / transfers))
  place 1 || true
  start_client --bulk "$each"
  start_relay "$kind" 1 ${buffer:+--buffer "$buffer"}
  local cpu_before=0 switches_before=0
  if [ -n "$relay_pid" ]; then
    cpu_before=$(cpu_of "$relay_pid")
    switches_before=$(switches_of "$relay_pid")
  fi
  next_source
  local line threads=$((transfers < generator_threads ? transfers : generator_threads))
  line=$(taskset -c "$load_generator_cores" "$peers_program" --to "$(relay_target "$kind")" --mode bulk \
    --bytes "$each" --count "$transfers" --in-flight "$transfers" --threads "$threads" --source "$source_byte" \
    --limit 120) || echo "FAILED: $path bulk: $line" >&2
  local cpu_after=0 switches_after=0
  if [ -n "$relay_pid" ]; then
    cpu_after=$(cpu_of "$relay_pid")
    switches_after=$(switches_of "$relay_pid")
  fi
  stop_relay
  stop_client >/dev/null
  echo "part=bulk path=$path transfers=$transfers round=$round relay_cpu=$(
    awk -v a="$cpu_before" -v b="$cpu_after" 'BEGIN { print b - a }') switches=$((switches_after - switches_before)) $line" \
    >>"$results"
}

# ----------------------------------------------------------------------------------------------
# The run

relays=(haproxy gate)
[ -n "$compare" ] && relays=(haproxy before gate)
label() { # kind threads layer
  local name
  case "$1" in
    direct) name="direct to the client" ;;
    haproxy) name="HAProxy, nbthread $2" ;;
    gate) name="gate --threads $2" ;;
    before) name="gate before, --threads $2" ;;
  esac
  [ "$3" = obfuscated ] && name="$name, obfuscated"
  echo "$name"
}

runnable=()
skipped=()
for n in $thread_counts; do
  if [ "$n" -eq 1 ] || [ "${#cores[@]}" -ge $((n + 2)) ]; then runnable+=("$n"); else skipped+=("$n"); fi
done
# What the run was on and what it left out, said first and again above the tables.
preamble=$work/preamble
{
  echo "bench-gate: ${#cores[@]} cores ($(grep -m1 'model name' /proc/cpuinfo | sed 's/.*: //')), load average" \
    "$(cut -d' ' -f1-3 /proc/loadavg) at the start, hard descriptor limit $hard_limit;" \
    "$(haproxy -v | head -1 | cut -d' ' -f1-3); gate $gate${compare:+, before $compare}"
  place 1 || echo "bench-gate: ${#cores[@]} cores: the relay, the generator and the client share them, unpinned"
  [ ${#skipped[@]} -eq 0 ] || echo "bench-gate: skipped --threads ${skipped[*]}: fewer than N + 2 cores"
  echo "bench-gate: the relay on cores of its own (N), the generator on up to 4 and the client on up to 3 others"
} >"$preamble"
cat "$preamble" >&2

case " $skip " in *" hellos "*) ;; *)
  for round in $(seq "$rounds"); do
    echo "round $round of $rounds: hellos" >&2
    for layer in clear obfuscated; do
      hello_point "$(label direct 1 "$layer")" direct 1 "$layer" "$round"
      for n in "${runnable[@]}"; do
        for kind in "${relays[@]}"; do hello_point "$(label "$kind" "$n" "$layer")" "$kind" "$n" "$layer" "$round"; done
      done
    done
  done
esac

case " $skip " in *" syscalls "*) ;; *)
  if command -v perf >/dev/null; then
    echo "system calls" >&2
    for layer in clear obfuscated; do
      for kind in "${relays[@]}"; do syscall_point "$(label "$kind" 1 "$layer")" "$kind" "$layer"; done
    done
  fi
esac

case " $skip " in *" memory "*) ;; *)
  # Each relayed connection is two descriptors in the relay, one in the generator and one in the
  # client: the relay's hard limit is the bound.
  held=$(((hard_limit - 64) / 2))
  [ "$held" -le "$hold" ] || held=$hold
  echo "memory: $held connections (hard descriptor limit $hard_limit)" >&2
  for kind in "${relays[@]}"; do memory_point "$(label "$kind" 1 clear)" "$kind" hold "$held"; done
  for kind in "${relays[@]}"; do memory_point "$(label "$kind" 1 clear)" "$kind" silent "$held"; done
esac

case " $skip " in *" bulk "*) ;; *)
  for round in $(seq "$rounds"); do
    echo "round $round of $rounds: bulk" >&2
    for transfers in 1 16; do
      bulk_point "direct to the client" direct "$transfers" "" "$round"
      bulk_point "HAProxy, stock buffers" haproxy "$transfers" "" "$round"
      bulk_point "HAProxy, 64 KiB buffers" haproxy "$transfers" 65536 "$round"
      [ -n "$compare" ] && bulk_point "gate before" before "$transfers" "" "$round"
      bulk_point "gate" gate "$transfers" "" "$round"
    done
  done
esac

# ----------------------------------------------------------------------------------------------
# The tables

cp "$results" "${QUORVEX_BENCH_GATE_RESULTS:-/dev/null}" 2>/dev/null || true
cat "$preamble"
awk -v rounds="$rounds" -v hellos="$hellos" -v in_flight="$in_flight" '
  function field(line, key,    re, m) {
    if (match(line, "(^| )" key "=[^ ]*")) { m = substr(line, RSTART, RLENGTH); sub(/^ /, "", m); sub(/^[^=]*=/, "", m); return m }
    return ""
  }
  function path(line,    m) { m = line; sub(/.* path=/, "", m); sub(/ kind=.*| layer=.*| mode=.*| transfers=.*/, "", m); return m }
  function sorted(list, n, out,    i, j, t) {
    for (i = 1; i <= n; ++i) out[i] = list[i]
    for (i = 2; i <= n; ++i) for (j = i; j > 1 && out[j - 1] + 0 > out[j] + 0; --j) { t = out[j]; out[j] = out[j - 1]; out[j - 1] = t }
  }
  function spread(key, scale, format,    n, s, i, v) {
    n = count[key]; if (n == 0) return "";
    for (i = 1; i <= n; ++i) v[i] = values[key, i] * scale
    sorted(v, n, s)
    return sprintf(format " / " format " / " format, s[1], s[int((n + 1) / 2)], s[n])
  }
  function median(key, scale,    n, s, i, v) {
    n = count[key]; if (n == 0) return 0;
    for (i = 1; i <= n; ++i) v[i] = values[key, i] * scale
    sorted(v, n, s)
    return s[int((n + 1) / 2)]
  }
  function add(key, value) { values[key, ++count[key]] = value }
  /part=hellos/ {
    p = path($0); r = field($0, "round"); k = field($0, "kind"); t = field($0, "threads"); l = field($0, "layer")
    if (!(p in seen)) { seen[p] = 1; order[++paths] = p; kindOf[p] = k; threadsOf[p] = t; layerOf[p] = l }
    rate = field($0, "peers") / field($0, "seconds")
    add(p SUBSEP "rate", rate)
    add(p SUBSEP "p99", field($0, "p99_ms"))
    add(p SUBSEP "cpu", field($0, "relay_cpu") * 1e6 / field($0, "peers"))
    add(p SUBSEP "gbusy", field($0, "cpu") / (field($0, "seconds") * field($0, "gthreads")))
    add(p SUBSEP "cbusy", field($0, "client_cpu") / (field($0, "seconds") * field($0, "client_threads")))
    add(p SUBSEP "rbusy", field($0, "relay_cpu") / (field($0, "seconds") * t))
    rateAt[p, r] = rate; p99At[p, r] = field($0, "p99_ms")
    if (k == "haproxy") { haproxyOf[t, l, r] = rate; haproxyP99[t, l, r] = field($0, "p99_ms") }
    roundsOf[p, ++roundCount[p]] = r
  }
  /part=syscalls/ { s = $0; sub(/^part=syscalls /, "", s); syscalls[++syscallRows] = s }
  /part=memory/ { memory[++memoryRows] = $0 }
  /part=bulk/ {
    p = path($0); tr = field($0, "transfers"); key = p SUBSEP tr
    if (!(key in bulkSeen)) { bulkSeen[key] = 1; bulkOrder[++bulkRows] = key }
    gib = field($0, "bytes") / 1073741824; add(key SUBSEP "rate", gib / field($0, "seconds"))
    if (gib > 0 && field($0, "relay_cpu") > 0) add(key SUBSEP "cpu", field($0, "relay_cpu") / gib)
    if (gib > 0) add(key SUBSEP "switches", field($0, "switches") / gib)
    bulkAt[key, field($0, "round")] = gib / field($0, "seconds")
  }
  END {
    printf "\n### Hellos: %d peers a run, %d in flight, %d rounds (min / median / max)\n\n", hellos, in_flight, rounds
    print "| path | hellos/s | ratio to HAProxy | relay CPU µs per hello | p99 ms | p99 ratio to HAProxy | note |"
    print "|---|---|---|---|---|---|---|"
    for (i = 1; i <= paths; ++i) {
      p = order[i]; k = kindOf[p]; ratio = "1"; p99ratio = "1"
      if (k == "direct") { ratio = ""; p99ratio = "" }
      if (k == "gate" || k == "before") {
        delete rr; delete pr; n = 0
        for (j = 1; j <= roundCount[p]; ++j) {
          r = roundsOf[p, j]
          if ((threadsOf[p], layerOf[p], r) in haproxyOf) { ++n; rr[n] = rateAt[p, r] / haproxyOf[threadsOf[p], layerOf[p], r]; pr[n] = p99At[p, r] / haproxyP99[threadsOf[p], layerOf[p], r] }
        }
        sorted(rr, n, sr); sorted(pr, n, sp)
        ratio = n ? sprintf("%.2f / %.2f / %.2f", sr[1], sr[int((n + 1) / 2)], sr[n]) : ""
        p99ratio = n ? sprintf("%.2f / %.2f / %.2f", sp[1], sp[int((n + 1) / 2)], sp[n]) : ""
      }
      note = ""
      note = k == "direct" ? "" : sprintf("relay %.0f %% of its cores", 100 * median(p SUBSEP "rbusy", 1))
      if (median(p SUBSEP "gbusy", 1) > 0.85) note = note (note == "" ? "" : "; ") "the generator may be the limit (busy " sprintf("%.0f %%", 100 * median(p SUBSEP "gbusy", 1)) ")"
      if (median(p SUBSEP "cbusy", 1) > 0.85) note = note (note == "" ? "" : "; ") "the client may be the limit (busy " sprintf("%.0f %%", 100 * median(p SUBSEP "cbusy", 1)) ")"
      cpu = k == "direct" ? "" : spread(p SUBSEP "cpu", 1, "%.0f")
      printf "| %s | %s | %s | %s | %s | %s | %s |\n", p, spread(p SUBSEP "rate", 1, "%.0f"), ratio, cpu,
        spread(p SUBSEP "p99", 1, "%.2f"), p99ratio, note
    }
    if (syscallRows) {
      printf "\n### System calls per hello (perf stat on the system-call tracepoints, every thread of the relay, %d hellos, %d in flight, one thread)\n\n", (hellos < 10000 ? hellos : 10000), in_flight
      print "| path | calls per hello | of which (0.05 a hello or more) |"
      print "|---|---|---|"
      for (i = 1; i <= syscallRows; ++i) {
        s = syscalls[i]; p = s; sub(/^path=/, "", p); sub(/ layer=.*/, "", p)
        n = field(s, "per_hello"); rest = s; sub(/.* per_hello=[^ ]* ?/, "", rest); gsub(/=/, " ", rest)
        printf "| %s | %s | %s |\n", p, n, rest
      }
    }
    if (memoryRows) {
      print "\n### Memory (resident, one thread)\n"
      print "| path | connections | KiB before | KiB with them open | bytes per connection |"
      print "|---|---|---|---|---|"
      for (i = 1; i <= memoryRows; ++i) {
        m = memory[i]; p = m; sub(/^part=memory path=/, "", p); sub(/ mode=.*/, "", p)
        what = field(m, "mode") == "hold" ? "relayed, idle" : "waiting for its hello"
        held = field(m, "held"); b = field(m, "before_kib"); a = field(m, "after_kib")
        printf "| %s, %s | %d | %d | %d | %.0f |\n", p, what, held, b, a, (held > 0 ? (a - b) * 1024 / held : 0)
      }
    }
    if (bulkRows) {
      printf "\n### Bulk relay, one thread, %d rounds (min / median / max)\n\n", rounds
      print "| path | transfers | GiB/s | ratio to HAProxy with 64 KiB buffers | relay CPU s per GiB | context switches per GiB |"
      print "|---|---|---|---|---|---|"
      for (i = 1; i <= bulkRows; ++i) {
        key = bulkOrder[i]; split(key, kp, SUBSEP); ref = "HAProxy, 64 KiB buffers" SUBSEP kp[2]
        delete rr; n = 0
        for (r = 1; r <= rounds; ++r) if ((key, r) in bulkAt && (ref, r) in bulkAt) rr[++n] = bulkAt[key, r] / bulkAt[ref, r]
        sorted(rr, n, sr)
        ratio = n ? sprintf("%.2f / %.2f / %.2f", sr[1], sr[int((n + 1) / 2)], sr[n]) : ""
        printf "| %s | %s | %s | %s | %s | %s |\n", kp[1], kp[2], spread(key SUBSEP "rate", 1, "%.2f"), ratio,
          count[key SUBSEP "cpu"] ? sprintf("%.2f", median(key SUBSEP "cpu", 1)) : "",
          count[key SUBSEP "switches"] ? sprintf("%.0f", median(key SUBSEP "switches", 1)) : ""
      }
    }
  }' "$results"
