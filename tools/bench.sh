#!/usr/bin/env bash
# SPDX-FileCopyrightText: 2026 The Quorvex developers
# SPDX-License-Identifier: MIT
# The benchmark: builds the release configuration and runs every export on the corpora
# (bench/data/, bench/data/traffic/, and bench/data/mods/ for the mod-string exports) through its
# one-pass path, the reference evaluator, the read-and-fold floor and Vectorscan, then near misses
# at 1 KiB, 64 KiB and 1 MiB, and prints the table of ratios with the processor it ran on.
# Installs missing Debian packages when run as root (Vectorscan is for the comparison only; the
# library never links it). Arguments go to the benchmark (e.g. --benchmark_repetitions=15).
# Decoding and judging ed2k captures is measured beside it by tools/bench-ed2k.sh.
set -euo pipefail
cd "$(dirname "$0")/.."
# shellcheck source=ci/lib.sh
source tools/ci/lib.sh

need_groups base build bench
cmake --preset release >/dev/null
cmake --build --preset release --target quorvex_bench -j "$(jobs_for_build)" >/dev/null
exec build/release/bench/quorvex_bench "$@"
