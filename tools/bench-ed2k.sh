#!/usr/bin/env bash
# SPDX-FileCopyrightText: 2026 The Quorvex developers
# SPDX-License-Identifier: MIT
# The ed2k decoding benchmark, beside tools/bench.sh: generates captures of 256 Ki and 1 Mi
# hellos (about 270 MiB and 1 GiB; one TCP connection per hello, 64 connections open at a time)
# into build/release/ed2k-bench/ (not checked in; kept for the next run), then on each runs
#   floor   libpcap's own read of the file, a pcap_next_ex loop touching every byte
#   decode  quorvex-ed2k decode FILE > /dev/null
#   judge   quorvex-ed2k judge FILE > /dev/null (decoding, plus quorvex-check in a second process)
# and prints the best wall time of three runs and the peak RSS of each. The file is read once
# first so that every run reads it from the page cache.
#   QUORVEX_ED2K_BENCH_SIZES="262144 1048576"  the numbers of hellos
set -euo pipefail
cd "$(dirname "$0")/.."
# shellcheck source=ci/lib.sh
source tools/ci/lib.sh

need_groups base build ed2k
cmake --preset release >/dev/null
cmake --build --preset release -j "$(jobs_for_build)" --target quorvex-ed2k quorvex-check \
  quorvex_ed2k_make_bench_capture quorvex_ed2k_pcap_floor >/dev/null
bin=build/release
dir=$bin/ed2k-bench
mkdir -p "$dir"

# Best wall time of three runs and the largest peak RSS, as "SECONDS KIB".
measure() {
  local best="" rss=0 line t m
  for _ in 1 2 3; do
    /usr/bin/time -o "$dir/time.txt" -f '%e %M' "$@" >/dev/null 2>&1
    line=$(tail -1 "$dir/time.txt")
    t=${line% *}
    m=${line#* }
    if [ -z "$best" ] || awk "BEGIN{exit !($t < $best)}"; then best=$t; fi
    [ "$m" -gt "$rss" ] && rss=$m
  done
  echo "$best $rss"
}

printf '%-10s %9s | %8s %8s | %8s %7s %10s | %8s %7s %10s\n' hellos MiB "floor s" "RSS KiB" "decode s" ratio \
  "RSS KiB" "judge s" ratio "RSS KiB"
for hellos in ${QUORVEX_ED2K_BENCH_SIZES:-262144 1048576}; do
  file=$dir/hellos-$hellos.pcap
  [ -s "$file" ] || "$bin/ed2k/bench/quorvex_ed2k_make_bench_capture" "$file" "$hellos" 64
  cat "$file" >/dev/null
  read -r floor floorRss < <(measure "$bin/ed2k/bench/quorvex_ed2k_pcap_floor" "$file")
  read -r decode decodeRss < <(measure "$bin/ed2k/command/quorvex-ed2k" decode --quiet "$file")
  read -r judge judgeRss < <(measure "$bin/ed2k/command/quorvex-ed2k" judge --quiet "$file")
  mib=$(($(stat -c %s "$file") / 1048576))
  printf '%-10s %9s | %8s %8s | %8s %7s %10s | %8s %7s %10s\n' "$hellos" "$mib" "$floor" "$floorRss" \
    "$decode" "$(awk "BEGIN{printf \"%.1fx\", $decode / $floor}")" "$decodeRss" \
    "$judge" "$(awk "BEGIN{printf \"%.1fx\", $judge / $floor}")" "$judgeRss"
done
