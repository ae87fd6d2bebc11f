# The whole suite under AddressSanitizer with leak checking and UndefinedBehaviorSanitizer,
# then under ThreadSanitizer (which is where the concurrency tests earn their keep). Every
# report stops the test that made it; the test presets set the sanitizer options. The real-client
# test (aMule daemons in network namespaces) runs once, in the normal build.
# shellcheck shell=bash
need_packages cmake ninja-build g++ libgtest-dev libgmock-dev python3 unicode-data libicu-dev binutils || exit 1

sanitized() {
  local preset=$1
  cmake --preset "$preset" >/dev/null && cmake --build --preset "$preset" -j "$(jobs_for_build)" &&
    ctest --preset "$preset" -j "$(jobs_for_build)" -LE real-client
}

status=0
timed asan sanitized asan || status=1
timed tsan sanitized tsan || status=1
[ $status -eq 0 ]
