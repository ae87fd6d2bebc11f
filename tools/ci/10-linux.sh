# SPDX-FileCopyrightText: 2026 The Quorvex developers
# SPDX-License-Identifier: MIT
# The normal build: every target, every test; then the same with Clang, which the library
# promises to build with as well. First the patched aMule daemon that the host's real-client tests
# of the release build run (cached outside the clone: rebuilt only when its source, patches,
# hook files, the staged header and ban journal, the compiler or the flags change).
# shellcheck shell=bash
need_groups base build clang ed2k amule-host || exit 1

status=0
timed amule-host bash tools/build-amule-host.sh || status=1
timed release preset_build_and_test release || status=1
timed clang preset_build_and_test clang || status=1
[ $status -eq 0 ]
