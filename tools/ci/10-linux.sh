# The normal build: every target, every test; then the same with Clang, which the library
# promises to build with as well.
# shellcheck shell=bash
need_groups base build clang ed2k || exit 1

status=0
timed release preset_build_and_test release || status=1
timed clang preset_build_and_test clang || status=1
[ $status -eq 0 ]
