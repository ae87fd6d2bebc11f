# SPDX-FileCopyrightText: 2026 The Quorvex developers
# SPDX-License-Identifier: MIT
# The whole suite under AddressSanitizer with leak checking and UndefinedBehaviorSanitizer,
# then under ThreadSanitizer (which is where the concurrency tests earn their keep). Every
# report stops the test that made it; the test presets set the sanitizer options. The real-client
# test (aMule daemons in network namespaces) runs once, in the normal build.
# shellcheck shell=bash
need_groups base build || exit 1

status=0
timed asan preset_build_and_test asan || status=1
timed tsan preset_build_and_test tsan || status=1
[ $status -eq 0 ]
