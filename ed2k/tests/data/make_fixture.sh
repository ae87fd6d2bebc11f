#!/usr/bin/env bash
# SPDX-FileCopyrightText: 2026 The Quorvex developers
# SPDX-License-Identifier: MIT
# Makes amule_hellos.pcap (and its pcapng copy) and amule_obfuscated.pcap with the real-client
# test bed. For the first, five aMule
# daemons with the nicknames below connect to a sharing aMule through a test ed2k server, all in
# network namespaces of their own, and the bridge between them is captured. Needs root, iproute2,
# amule-daemon and amule-utils; the table of what the capture decodes to is ../expected.py. For
# the second, two aMule daemons reach the sharer with protocol obfuscation, so that its streams
# can only be named, not judged.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
testbed="$here/../../testbed/testbed.py"
out="$here/amule_hellos.pcap"
python3 "$testbed" capture --out "$out" --seed 14 --sharer-nick "Quorvex sharer" \
  --nick "Ærøskøbing [KOREA]" \
  --nick "Алиса Applejuice" \
  --nick "plain" \
  --nick "東京 DONKEY2007" \
  --nick "x[ePlus]y[ePlus]" >"$here/make_fixture.report.json"
editcap -F pcapng "$out" "${out%.pcap}.pcapng"
python3 "$testbed" capture --obfuscation --out "$here/amule_obfuscated.pcap" --sharer-nick "Quorvex sharer" \
  --nick "obf one" --nick "obf two" >/dev/null
