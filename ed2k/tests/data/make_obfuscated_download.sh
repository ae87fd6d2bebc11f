#!/usr/bin/env bash
# SPDX-FileCopyrightText: 2026 The Quorvex developers
# SPDX-License-Identifier: MIT
# Makes amule_obfuscated_download.pcap with the real-client test bed: the test ed2k server offers
# obfuscation and hands out the sharer with its user hash, so each downloading aMule reaches the
# sharing aMule through the obfuscation layer and fetches a small file. The sharer's
# preferences.dat is kept in amule_obfuscated_download_sharer/, as --client-config reads it. Needs root,
# iproute2, amule-daemon, amule-utils and tcpdump; what the capture decodes to is in
# obfuscated_stream_test.cpp.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
testbed="$here/../../testbed/testbed.py"
work="$(mktemp -d /tmp/qvtb-obfuscated-XXXXXX)"
trap 'rm -rf "$work"' EXIT
python3 "$testbed" download --obfuscation --file-size 3000 --seed 19 --sharer-nick "Quorvex sharer" \
  --nick "Ærøskøbing" \
  --nick "plain obfuscated" \
  --out "$here/amule_obfuscated_download.pcap" --workdir "$work/bed" >"$here/make_obfuscated_download.report.json"
cp "$work/bed/sharer/config/preferences.dat" "$here/amule_obfuscated_download_sharer/preferences.dat"
