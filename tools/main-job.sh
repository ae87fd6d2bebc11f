#!/usr/bin/env bash
# The main job: builds the release configuration and runs the bundled peer records through
# the library, printing the summary (records read, verdicts per label and per rule, errors).
# Installs missing Debian packages when run as root.
set -euo pipefail
cd "$(dirname "$0")/.."
# shellcheck source=ci/lib.sh
source tools/ci/lib.sh

need_groups base build
cmake --preset release >/dev/null
cmake --build --preset release --target quorvex-check -j "$(jobs_for_build)" >/dev/null
exec build/release/cli/quorvex-check --summary examples/peers.jsonl
