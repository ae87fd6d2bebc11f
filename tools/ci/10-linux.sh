# The normal build: every target, every test; then the same with Clang, which the library
# promises to build with as well.
# shellcheck shell=bash
need_groups base build clang ed2k || exit 1

configured() {
  local preset=$1
  cmake --preset "$preset" >/dev/null && cmake --build --preset "$preset" -j "$(jobs_for_build)" &&
    ctest --preset "$preset" -j "$(jobs_for_build)"
}

status=0
timed release configured release || status=1
timed clang configured clang || status=1
[ $status -eq 0 ]
