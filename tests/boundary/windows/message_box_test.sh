#!/usr/bin/env bash
# SPDX-FileCopyrightText: 2026 The Quorvex developers
# SPDX-License-Identifier: MIT
# TestFunc's message box, driven from outside the Windows program that calls it.
#
#   message_box_test.sh with-display OUTPUT_DIR HOST_COMMAND...
#     Starts Xvfb on a free display, runs the host, waits for the window captioned "Wux", saves a
#     screenshot (OUTPUT_DIR/message_box.xwd), presses Return and expects the answer 1 (OK).
#   message_box_test.sh no-display OUTPUT_DIR HOST_COMMAND...
#     Runs the host with no display at all and expects the answer 0 at once: the box cannot be
#     shown, and the call must not wait for a box nobody can close.
#
# HOST_COMMAND runs message_box_host.exe (under the emulator when cross-compiled); the host prints
# "TestFunc answered N". Every wait is bounded. Exit 77 means the X tools are missing (skipped).
set -u

readonly kHostSeconds=120   # the whole host run, Wine start-up included
readonly kWindowSeconds=60  # until the box is on screen
readonly kDisplaySeconds=10 # until Xvfb has picked its display

mode=${1:?mode}
out=${2:?output directory}
shift 2
mkdir -p "$out"

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

timed_out() { [ "$1" -eq 124 ] || [ "$1" -eq 137 ]; }

answer_in() { sed -n 's/^TestFunc answered \(-\{0,1\}[0-9]\{1,\}\).*/\1/p' "$1" | head -n 1; }

expect_answer() {
  local log=$1 want=$2 got
  got=$(answer_in "$log")
  echo "--- host output:"
  cat "$log"
  [ -n "$got" ] || fail "the host printed no answer"
  [ "$got" = "$want" ] || fail "TestFunc answered $got, expected $want"
  echo "TestFunc answered $got as expected"
}

if [ "$mode" = no-display ]; then
  log=$out/no-display.log
  env -u DISPLAY -u WAYLAND_DISPLAY timeout -k 5 "$kHostSeconds" "$@" >"$log" 2>&1
  status=$?
  timed_out $status && fail "TestFunc did not return within ${kHostSeconds} s without a display"
  [ $status -eq 0 ] || { cat "$log"; fail "the host exited with status $status"; }
  expect_answer "$log" 0
  exit 0
fi

[ "$mode" = with-display ] || fail "unknown mode '$mode'"

missing=()
for tool in Xvfb xdotool xwd; do command -v "$tool" >/dev/null || missing+=("$tool"); done
if [ ${#missing[@]} -gt 0 ]; then
  echo "skipped: ${missing[*]} not installed (Debian packages xvfb, xdotool, x11-apps)"
  exit 77
fi

xvfb=""
host=""
cleanup() {
  [ -n "$host" ] && kill "$host" 2>/dev/null
  [ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null
  wait 2>/dev/null
}
trap cleanup EXIT

# Xvfb picks a free display itself and writes its number to the descriptor it is given.
display_file=$out/display
: >"$display_file"
Xvfb -displayfd 3 -screen 0 800x600x24 -nolisten tcp 3>"$display_file" >"$out/xvfb.log" 2>&1 &
xvfb=$!
for ((i = 0; i < kDisplaySeconds * 10; i++)); do
  [ -s "$display_file" ] && break
  kill -0 "$xvfb" 2>/dev/null || { cat "$out/xvfb.log"; fail "Xvfb did not start"; }
  sleep 0.1
done
number=$(tr -dc '0-9' <"$display_file")
[ -n "$number" ] || fail "Xvfb picked no display within ${kDisplaySeconds} s"
export DISPLAY=:$number
echo "Xvfb on $DISPLAY"

# Under Wine every program of one prefix shares a desktop, owned by the first program that
# needed it and bound to that program's display. Let the prefix's server go idle first (nothing
# else runs beside this test), so that the host starts a desktop of its own on this display.
if command -v wineserver >/dev/null && [[ " $* " == *wine* ]]; then
  prefix_env=()
  for word in "$@"; do [[ $word == WINEPREFIX=* ]] && prefix_env+=("$word"); done
  env "${prefix_env[@]}" timeout 60 wineserver -w || fail "the Wine server did not go idle within 60 s"
fi

log=$out/with-display.log
timeout -k 5 "$kHostSeconds" "$@" >"$log" 2>&1 &
host=$!

window=""
for ((i = 0; i < kWindowSeconds * 5; i++)); do
  window=$(xdotool search --onlyvisible --name '^Wux$' 2>/dev/null | head -n 1)
  [ -n "$window" ] && break
  kill -0 "$host" 2>/dev/null || break
  sleep 0.2
done
if [ -z "$window" ]; then
  cat "$log"
  fail "no window captioned \"Wux\" appeared within ${kWindowSeconds} s"
fi
echo "window $window: \"$(xdotool getwindowname "$window")\""

sleep 1 # Wine maps the box before it paints the text and the button
timeout 10 xwd -root -silent -out "$out/message_box.xwd" || fail "xwd could not take the screenshot"
echo "screenshot: $out/message_box.xwd"
kill -0 "$host" 2>/dev/null || fail "TestFunc returned while its box was still open"

# Return presses the box's one button. Send it again if the first key arrived before the box
# took the keyboard.
for ((try = 0; try < 5; try++)); do
  timeout 5 xdotool key --window "$window" Return 2>/dev/null
  for ((i = 0; i < 20; i++)); do
    kill -0 "$host" 2>/dev/null || break 2
    sleep 0.1
  done
done
wait "$host"
status=$?
host=""
timed_out $status && fail "the box did not close within ${kHostSeconds} s"
[ $status -eq 0 ] || { cat "$log"; fail "the host exited with status $status"; }
expect_answer "$log" 1
