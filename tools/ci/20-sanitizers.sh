# The whole suite under AddressSanitizer with leak checking and UndefinedBehaviorSanitizer,
# then under ThreadSanitizer (which is where the concurrency tests earn their keep). Every
# report stops the test that made it; the test presets set the sanitizer options.
# shellcheck shell=bash
need_groups base build || exit 1

sanitized() {
  local preset=$1
  cmake --preset "$preset" >/dev/null && cmake --build --preset "$preset" -j "$(jobs_for_build)" &&
    ctest --preset "$preset" -j "$(jobs_for_build)"
}

status=0
timed asan sanitized asan || status=1
timed tsan sanitized tsan || status=1
[ $status -eq 0 ]
