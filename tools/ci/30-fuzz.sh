# SPDX-FileCopyrightText: 2026 The Quorvex developers
# SPDX-License-Identifier: MIT
# Fuzzing: every libFuzzer target for a bounded time on its seed corpus and dictionary, then
# texts of one and four mebi code units made of near-misses, each under a time limit.
# QUORVEX_FUZZ_SECONDS sets the time per target (targets run side by side on the cores).
# shellcheck shell=bash
need_groups base fuzz || exit 1
# shellcheck source=../../fuzz/common.sh
source fuzz/common.sh

fuzz_work=build/fuzz-ci
rm -rf "$fuzz_work"
mkdir -p "$fuzz_work"
status=0
timed fuzz-build fuzz_build || exit 1
timed fuzz-targets fuzz_all "${QUORVEX_FUZZ_SECONDS:-60}" "$fuzz_work" || status=1

# The one-pass forms against the sequential reference, on inputs the fuzzer grows from the seeds
# in fuzz/corpus/differential/ (texts of the shapes that once found a slow path of the scan).
differential() {
  mkdir -p "$fuzz_work/differential" &&
    timeout 300 "$FUZZ_BIN/differential/quorvex_differential_fuzz" -max_len=512 \
      -max_total_time="${QUORVEX_FUZZ_SECONDS:-60}" -print_final_stats=1 \
      -artifact_prefix="$fuzz_work/differential/" "$fuzz_work/differential" fuzz/corpus/differential \
      >"$fuzz_work/differential.log" 2>&1 ||
    { tail -40 "$fuzz_work/differential.log" >&2; return 1; }
  grep -E '^stat::number_of_executed_units' "$fuzz_work/differential.log"
}
timed fuzz-differential differential || status=1

# Linear time: the same inputs at two sizes; the time per input should grow about fourfold. Each
# input runs the export and the sequential reference classifier under the sanitizers, so CI
# keeps to 64 Ki and 256 Ki code units; fuzz/run-long.sh runs the mebi-unit sizes.
adversarial() {
  fuzz_adversarial 65536 "$fuzz_work" 60 >"$fuzz_work/adversarial-64K.txt" || return 1
  fuzz_adversarial 262144 "$fuzz_work" 240 >"$fuzz_work/adversarial-256K.txt" || return 1
  printf '%-48s %10s %10s\n' input "64Ki ms" "256Ki ms"
  join <(sort "$fuzz_work/adversarial-64K.txt") <(sort "$fuzz_work/adversarial-256K.txt") | while read -r name small large; do
    printf '%-48s %10s %10s\n' "$name" "$small" "$large"
  done
}
timed fuzz-adversarial adversarial || status=1
[ $status -eq 0 ]
