#!/usr/bin/env bash
# SPDX-FileCopyrightText: 2026 The Quorvex developers
# SPDX-License-Identifier: MIT
# What the obfuscation layer costs the gate: builds the release configuration, then
#   1. judging one hello behind the layer against the same hello in the clear, as the gate does
#      it (key derivation, the 1024 discarded keystream bytes, the half, decryption, decoding,
#      the library's exports), and the key derivation alone (Google Benchmark);
#   2. the gate's load and fault run on loopback (tools/bench-gate.sh --faults), once in the clear
#      and once with every latency and load hello through the layer, side by side.
# Loopback only, bounded in count and time. Installs missing Debian packages when run as root.
# Arguments go to both load runs (e.g. --connections 20000).
set -euo pipefail
cd "$(dirname "$0")/.."
# shellcheck source=ci/lib.sh
source tools/ci/lib.sh

need_groups base build ed2k
cmake --preset release >/dev/null
cmake --build --preset release --target quorvex-ed2k quorvex_ed2k_gate_load quorvex_ed2k_obfuscation_bench \
  -j "$(jobs_for_build)" >/dev/null
build/release/ed2k/bench/quorvex_ed2k_obfuscation_bench --benchmark_repetitions=5 \
  --benchmark_report_aggregates_only=true --benchmark_filter='.*' 2>/dev/null | grep -E '_median|Benchmark|---'
gate=build/release/ed2k/command/quorvex-ed2k
load=build/release/ed2k/bench/quorvex_ed2k_gate_load
echo
"$load" --gate "$gate" "$@" 2>/dev/null
echo
"$load" --gate "$gate" --obfuscated "$@" 2>/dev/null
