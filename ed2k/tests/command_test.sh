#!/usr/bin/env bash
# SPDX-FileCopyrightText: 2026 The Quorvex developers
# SPDX-License-Identifier: MIT
# quorvex-ed2k's exit statuses, as quorvex-check has them: 0 all good, 1 faults in a capture (the
# rest still read), 2 bad options or a file that cannot be read.
#   command_test.sh QUORVEX_ED2K FIXTURE.pcap OBFUSCATED.pcap
set -uo pipefail
decoder="$1"
fixture="$2"
obfuscated="$3"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
failed=0
# shellcheck source=ed2k/tests/expect.sh
source "$(dirname "$0")/expect.sh"
head -c 30000 "$fixture" >"$work/cut.pcap"
printf 'not a capture' >"$work/junk.pcap"

expect 0 "the fixture" "$decoder" decode "$fixture"
[ "$(wc -l <"$work/out")" -eq 10 ] || { echo "FAILED: the fixture gives $(wc -l <"$work/out") records" >&2; failed=1; }
expect 0 "the fixture from the standard input" sh -c "\"$decoder\" decode - <\"$fixture\""
expect 1 "a capture cut inside a frame" "$decoder" decode "$work/cut.pcap"
grep -q "^$work/cut.pcap: after packet " "$work/err" || { echo "FAILED: no 'file: reason' line" >&2; failed=1; }
[ -s "$work/out" ] || { echo "FAILED: nothing read before the cut" >&2; failed=1; }
expect 2 "a file that is no capture, beside a good one" "$decoder" decode "$work/junk.pcap" "$fixture"
[ "$(wc -l <"$work/out")" -eq 10 ] || { echo "FAILED: the good file after the bad one was not read" >&2; failed=1; }
expect 2 "a missing file" "$decoder" decode "$work/missing.pcap"
expect 2 "no subcommand" "$decoder"
expect 2 "an unknown option" "$decoder" decode --frobnicate "$fixture"
expect 0 "judge of the fixture" "$decoder" judge "$fixture"
expect 1 "judge of a cut capture" "$decoder" judge "$work/cut.pcap"
expect 2 "judge of a missing file" "$decoder" judge "$work/missing.pcap"
# A copy of the first ed2k frame right behind it with one byte changed: the first copy is decoded,
# the other named as a fault.
python3 - "$fixture" "$work/differing.pcap" <<'EOF'
import struct
import sys

data = open(sys.argv[1], "rb").read()
out, at, done = bytearray(data[:24]), 24, False
while at < len(data):
    head = data[at:at + 16]
    frame = data[at + 16:at + 16 + struct.unpack("<I", head[8:12])[0]]
    at += 16 + len(frame)
    out += head + frame
    tcp = 14 + (frame[14] & 0x0F) * 4
    payload = tcp + (frame[tcp + 12] >> 4) * 4
    if not done and frame[12:14] == b"\x08\x00" and frame[23] == 6 and len(frame) > payload + 8 and frame[payload] == 0xE3:
        copy = bytearray(frame)
        copy[payload + 8] ^= 0xFF
        out += head + copy
        done = True
open(sys.argv[2], "wb").write(out)
EOF
expect 1 "a retransmission with other bytes" "$decoder" decode "$work/differing.pcap"
without_ids() { sed 's/"id":"[^"]*"//' "$@"; }
"$decoder" decode --quiet "$fixture" 2>/dev/null | without_ids >"$work/fixture.out"
without_ids "$work/out" | cmp -s "$work/fixture.out" - || fail "a differing copy changed the records"
grep -Eq ': 1 segment with other bytes than another copy of the same stretch, dropped \((client|server): 1, from byte 8\)$' \
  "$work/err" || { fail "the differing copy is not named:"; cat "$work/err" >&2; }
grep -q '; 1 segment differing from another copy$' "$work/err" || fail "the count line does not count the differing copy"
# Real obfuscated aMule streams are named, not judged, and are no fault.
expect 0 "the obfuscated capture" "$decoder" decode "$obfuscated"
[ ! -s "$work/out" ] || { echo "FAILED: records from obfuscated streams" >&2; failed=1; }
[ "$(grep -c ' → 10.203.0.3:4662: obfuscated stream, not judged$' "$work/err")" -eq 2 ] ||
  { echo "FAILED: the two obfuscated streams are not named:" >&2; cat "$work/err" >&2; failed=1; }
exit "$failed"
