#!/usr/bin/env bash
# SPDX-FileCopyrightText: 2026 The Quorvex developers
# SPDX-License-Identifier: MIT
# The gate's load and fault run: builds the release configuration, then starts `quorvex-ed2k
# gate` on loopback in front of a stand-in client and drives it (ed2k/bench/gate_load.cpp):
# 10,000 hellos (half of them flagged) as fast as the generator can, added latency against a
# direct connection, 1,000 idle connections, malformed first packets, the client going away
# mid-relay, and the gate's memory. Loopback only, bounded in count and time. Installs missing
# Debian packages when run as root. Arguments go to the run (e.g. --connections 20000).
set -euo pipefail
cd "$(dirname "$0")/.."
# shellcheck source=ci/lib.sh
source tools/ci/lib.sh

need_groups base build ed2k
cmake --preset release >/dev/null
cmake --build --preset release --target quorvex-ed2k quorvex_ed2k_gate_load -j "$(jobs_for_build)" >/dev/null
exec build/release/ed2k/bench/quorvex_ed2k_gate_load --gate build/release/ed2k/command/quorvex-ed2k \
  --corpus fuzz/corpus/ed2k_stream "$@"
