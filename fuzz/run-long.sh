#!/usr/bin/env bash
# SPDX-FileCopyrightText: 2026 The Quorvex developers
# SPDX-License-Identifier: MIT
# Runs the fuzz targets for longer than CI does: fuzz/run-long.sh [SECONDS] [TARGET...]
# (default 600 seconds each, every target, side by side on the cores). The grown corpora stay
# in build/fuzz-long/ between runs, so runs add up. With QUORVEX_FUZZ_MERGE=1 the inputs that
# add coverage are merged into the committed seed corpora afterwards (review before committing).
set -u
cd "$(dirname "$0")/.." || exit 1
# shellcheck source=../tools/ci/lib.sh
source tools/ci/lib.sh
# shellcheck source=common.sh
source fuzz/common.sh

seconds=${1:-600}
[ $# -gt 0 ] && shift
[ $# -gt 0 ] && FUZZ_TARGETS=("$@")
work=build/fuzz-long
mkdir -p "$work"
timed fuzz-build fuzz_build || exit 1
status=0
timed fuzz-long fuzz_all "$seconds" "$work" || status=1
# Texts of one and four mebi code units of near-misses, each with a generous time limit.
timed fuzz-adversarial-1M bash -c "source tools/ci/lib.sh; source fuzz/common.sh; fuzz_adversarial 1048576 '$work' 600" ||
  status=1
timed fuzz-adversarial-4M bash -c "source tools/ci/lib.sh; source fuzz/common.sh; fuzz_adversarial 4194304 '$work' 2400" ||
  status=1
if [ "${QUORVEX_FUZZ_MERGE:-0}" = 1 ]; then
  for target in "${FUZZ_TARGETS[@]}"; do
    "$FUZZ_BIN/fuzz_$target" -merge=1 -max_len="$(fuzz_max_len "$target")" "fuzz/corpus/$target" "$work/$target/corpus" \
      >"$work/$target/merge.log" 2>&1 || status=1
  done
fi
exit $status
