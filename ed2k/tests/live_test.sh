#!/usr/bin/env bash
# SPDX-FileCopyrightText: 2026 The Quorvex developers
# SPDX-License-Identifier: MIT
# The real-client test: makes a new capture with aMule daemons in network namespaces of the
# test's own (ed2k/testbed), then checks that it decodes and is judged as the table of
# expected.py says, and that tshark reads the same names, hashes and tag numbers.
#   live_test.sh QUORVEX_ED2K QUORVEX_CHECK
# Exits 77 (skipped) with the reason when this machine cannot make namespaces or has no aMule.
set -euo pipefail
decoder="$1"
check="$2"
here="$(cd "$(dirname "$0")" && pwd)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
nicks=()
while IFS= read -r nick; do nicks+=(--nick "$nick"); done < <(
  python3 -c "import sys; sys.path.insert(0, '$here'); import expected; print('\n'.join(expected.NICKS))")
status=0
python3 "$here/../testbed/testbed.py" capture --out "$work/live.pcap" --sharer-nick "Quorvex sharer" "${nicks[@]}" \
  >"$work/report.json" || status=$?
if [ "$status" -eq 77 ]; then exit 77; fi
if [ "$status" -ne 0 ]; then
  echo "the test bed failed (exit $status):" >&2
  cat "$work/report.json" >&2
  exit 1
fi
python3 "$here/check_capture.py" --decoder "$decoder" --check "$check" "$work/live.pcap"
python3 "$here/tshark_compare.py" --decoder "$decoder" --port 4662 "$work/live.pcap"
