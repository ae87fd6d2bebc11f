#!/usr/bin/env bash
# SPDX-FileCopyrightText: 2026 The Quorvex developers
# SPDX-License-Identifier: MIT
# Runs the real-client tests (`ctest -L real-client`) of a build several times in a row, keeps the
# work folders of the runs that failed, and prints a summary. A real-client test that fails once
# in ten runs is a defect: this is how to show it, and how to show it gone.
#
#   tools/real-client-loop.sh [-n RUNS] [-l SECONDS] [-o DIR] [-R REGEX] BUILD_DIR
#
#   -n RUNS     runs in a row (default 10)
#   -l SECONDS  time limit of the whole loop (default 3 hours); the run in progress is stopped
#   -o DIR      where the work folders of failed runs and each run's output go
#               (default /tmp/quorvex-real-client-loop-<date>)
#   -R REGEX    only the real-client tests matching REGEX (ctest -R)
#
# Needs root (the tests make their own network namespaces). Exits 0 when every run passed,
# 1 when any failed or the time ran out, 2 on a usage error.
set -uo pipefail

runs=10
limit=10800
out=""
regex=""
usage() {
  sed -n '2,15p' "$0" | sed 's/^# \{0,1\}//' >&2
  exit 2
}
while getopts "n:l:o:R:h" option; do
  case "$option" in
    n) runs=$OPTARG ;;
    l) limit=$OPTARG ;;
    o) out=$OPTARG ;;
    R) regex=$OPTARG ;;
    *) usage ;;
  esac
done
shift $((OPTIND - 1))
[[ $# -eq 1 ]] || usage
build=$(realpath "$1")
[[ -f "$build/CTestTestfile.cmake" ]] || { echo "not a build folder with tests: $build" >&2; exit 2; }
[[ "$runs" =~ ^[1-9][0-9]*$ && "$limit" =~ ^[1-9][0-9]*$ ]] || usage
out=${out:-/tmp/quorvex-real-client-loop-$(date +%Y%m%d-%H%M%S)}
mkdir -p "$out"

start=$(date +%s)
passed=0
failed=0
results=()
for ((run = 1; run <= runs; run++)); do
  left=$((limit - ($(date +%s) - start)))
  if ((left <= 0)); then
    results+=("run $run: not started, the time limit ran out")
    failed=$((failed + 1))
    break
  fi
  keep="$out/run-$run"
  log="$out/run-$run.log"
  begin=$(date +%s)
  # The test bed moves the work folder of a failed test into QUORVEX_KEEP_FAILED.
  QUORVEX_KEEP_FAILED="$keep" timeout --signal=TERM --kill-after=30 "$left" \
    ctest --test-dir "$build" -L real-client ${regex:+-R "$regex"} --output-on-failure --no-tests=error \
    >"$log" 2>&1
  status=$?
  took=$(($(date +%s) - begin))
  if [[ $status -eq 0 ]] && ! grep -q "Not Run\|\*\*\*Skipped" "$log"; then
    passed=$((passed + 1))
    results+=("run $run: passed in ${took} s")
  else
    failed=$((failed + 1))
    failing=$(grep -E '^\s*[0-9]+ - .*\((Failed|Timeout|Not Run|Skipped|SEGFAULT|Subprocess aborted)' "$log" |
      sed -E 's/^\s*[0-9]+ - //' | paste -sd ';' -)
    results+=("run $run: FAILED (ctest $status) in ${took} s: ${failing:-see $log}; kept $keep")
  fi
  echo "${results[-1]}"
done

echo
echo "real-client loop of $build: $passed of $runs passed, $failed failed, $(($(date +%s) - start)) s; output in $out"
printf '  %s\n' "${results[@]}"
[[ $failed -eq 0 && $passed -eq $runs ]]
