# The whole suite under AddressSanitizer with leak checking and UndefinedBehaviorSanitizer,
# then under ThreadSanitizer (which is where the concurrency tests earn their keep). Every
# report stops the test that made it; the test presets set the sanitizer options.
# shellcheck shell=bash
need_groups base build || exit 1

status=0
timed asan preset_build_and_test asan || status=1
timed tsan preset_build_and_test tsan || status=1
[ $status -eq 0 ]
