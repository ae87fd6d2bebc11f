#!/usr/bin/env bash
# SPDX-FileCopyrightText: 2026 The Quorvex developers
# SPDX-License-Identifier: MIT
# The main job: builds the release configuration and runs the bundled peer records through
# the library, printing the summary (records read, verdicts per label and per rule, errors).
# Installs missing Debian packages when run as root.
set -euo pipefail
cd "$(dirname "$0")/.."
# shellcheck source=ci/lib.sh
source tools/ci/lib.sh

need_groups base build
# Quiet while the build succeeds; when it fails, its whole output goes to the error stream.
log=$(mktemp)
if ! { cmake --preset release && cmake --build --preset release --target quorvex-check -j "$(jobs_for_build)"; } \
  >"$log" 2>&1; then
  cat "$log" >&2
  rm -f "$log"
  echo "main-job: the build failed (output above)" >&2
  exit 1
fi
rm -f "$log"
exec build/release/cli/quorvex-check --summary examples/peers.jsonl
