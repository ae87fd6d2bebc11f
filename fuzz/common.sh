# SPDX-FileCopyrightText: 2026 The Quorvex developers
# SPDX-License-Identifier: MIT
# Building and running the fuzz targets; used by tools/ci/30-fuzz.sh and fuzz/run-long.sh.
# Needs tools/ci/lib.sh (jobs_for_build) and the repository root as working directory.
# shellcheck shell=bash

mapfile -t FUZZ_TARGETS < <(grep -E '^[a-z0-9_]+$' fuzz/targets)
FUZZ_BIN=build/fuzz/fuzz

# Every report is fatal, leaks included; symbolized stacks when llvm-symbolizer is there.
export ASAN_OPTIONS="detect_leaks=1:halt_on_error=1:abort_on_error=1:strict_string_checks=1"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"
if [ -z "${ASAN_SYMBOLIZER_PATH:-}" ] && command -v llvm-symbolizer >/dev/null; then
  ASAN_SYMBOLIZER_PATH=$(command -v llvm-symbolizer)
  export ASAN_SYMBOLIZER_PATH
fi

fuzz_build() {
  cmake --preset fuzz >/dev/null && cmake --build --preset fuzz -j "$(jobs_for_build)"
}

# The longest input a target is given, in bytes: four bytes make a tag number; texts get up to
# 4096 code units (the adversarial runs go far beyond that on purpose).
fuzz_max_len() {
  case $1 in
    tags) echo 4 ;;
    # Both halves of the handshake (at most 528 bytes) and the packets behind them.
    ed2k_obfuscation) echo 2048 ;;
    *) echo 8192 ;;
  esac
}

# Runs one target for $2 seconds in work folder $3: the committed corpus is read, new inputs go
# to the work folder's own corpus, and any crashing input is kept there as an artifact.
fuzz_one() {
  local target=$1 seconds=$2 work=$3/$1
  mkdir -p "$work/corpus"
  "$FUZZ_BIN/fuzz_$target" "$work/corpus" "fuzz/corpus/$target" \
    -dict="$FUZZ_BIN/dict/$target.dict" -max_len="$(fuzz_max_len "$target")" -max_total_time="$seconds" \
    -timeout=10 -rss_limit_mb=2048 -use_value_profile=1 -print_final_stats=1 -artifact_prefix="$work/" \
    >"$work/log" 2>&1
}

# One line per target: executions, speed, coverage and corpus, from libFuzzer's final report.
fuzz_report() {
  local work=$1 target log
  printf '%-14s %12s %10s %8s %8s %8s  %s\n' target executions "exec/s" cov ft corpus status
  for target in "${FUZZ_TARGETS[@]}"; do
    log=$work/$target/log
    [ -f "$log" ] || continue
    local execs speed cov ft corp verdict
    execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
    speed=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -1)
    cov=$(grep -o 'cov: [0-9]*' "$log" | tail -1 | cut -d' ' -f2)
    ft=$(grep -o 'ft: [0-9]*' "$log" | tail -1 | cut -d' ' -f2)
    corp=$(grep -o 'corp: [0-9]*' "$log" | tail -1 | cut -d' ' -f2)
    verdict=ok
    if grep -qE '^==[0-9]+==ERROR|invariant broken|deadly signal|Test unit written' "$log"; then verdict=FINDING; fi
    printf '%-14s %12s %10s %8s %8s %8s  %s\n' "$target" "${execs:-?}" "${speed:-?}" "${cov:-?}" "${ft:-?}" \
      "${corp:-?}" "$verdict"
  done
}

# Runs every target for $1 seconds each in work folder $2, as many at once as there are cores.
fuzz_all() {
  local seconds=$1 work=$2 target status=0 running=0 parallel
  parallel=$(jobs_for_build)
  for target in "${FUZZ_TARGETS[@]}"; do
    if [ "$running" -ge "$parallel" ]; then
      wait -n
      running=$((running - 1))
    fi
    mkdir -p "$work/$target"
    (
      fuzz_one "$target" "$seconds" "$work"
      echo $? >"$work/$target/status"
    ) &
    running=$((running + 1))
  done
  wait
  fuzz_report "$work"
  for target in "${FUZZ_TARGETS[@]}"; do
    [ "$(cat "$work/$target/status" 2>/dev/null)" = 0 ] && continue
    status=1
    echo "--- $target failed: $work/$target/log"
    grep -E -A25 '^==[0-9]+==ERROR|invariant broken|deadly signal|ALARM' "$work/$target/log" | head -60
    ls "$work/$target"/crash-* "$work/$target"/leak-* "$work/$target"/timeout-* 2>/dev/null
  done
  return $status
}

# Texts of $1 code units made of near-misses of the rule tables' patterns (and long runs of what
# the structural tests scan for), run once each with a time limit of $3 seconds per input, one
# target per core. Prints the time of every input, so that two sizes can be compared.
fuzz_adversarial_one() {
  local target=$1 units=$2 work=$3 limit=$4
  local dir=$work/adversarial-$units/$target
  rm -rf "$dir"
  # The near-misses are texts for the classifiers; the ed2k decoder reads bytes of a stream.
  case $target in ed2k_*) return 0 ;; esac
  "$FUZZ_BIN/quorvex_make_fuzz_inputs" adversarial "$target" "$units" "$dir" 2>/dev/null || return 1
  [ -n "$(ls -A "$dir" 2>/dev/null)" ] || return 0
  "$FUZZ_BIN/fuzz_$target" -timeout="$limit" -rss_limit_mb=4096 -artifact_prefix="$dir/" "$dir"/* >"$dir.log" 2>&1
}

fuzz_adversarial() {
  local units=$1 work=$2 limit=$3 target status=0 running=0 parallel
  parallel=$(jobs_for_build)
  mkdir -p "$work/adversarial-$units"
  for target in "${FUZZ_TARGETS[@]}"; do
    if [ "$running" -ge "$parallel" ]; then
      wait -n
      running=$((running - 1))
    fi
    (
      fuzz_adversarial_one "$target" "$units" "$work" "$limit"
      echo $? >"$work/adversarial-$units/$target.status"
    ) &
    running=$((running + 1))
  done
  wait
  for target in "${FUZZ_TARGETS[@]}"; do
    local log=$work/adversarial-$units/$target.log
    if [ "$(cat "$work/adversarial-$units/$target.status")" != 0 ]; then
      status=1
      echo "--- $target: an adversarial input failed or took longer than $limit s" >&2
      grep -E -A20 'ERROR|ALARM|invariant broken|deadly signal' "$log" | head -40 >&2
    fi
    [ -f "$log" ] && sed -n 's|^Executed .*/\([^/]*\) in \([0-9]*\) ms$|\1 \2|p' "$log"
  done
  return $status
}
