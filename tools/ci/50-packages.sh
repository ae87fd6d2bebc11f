# SPDX-FileCopyrightText: 2027 The Quorvex developers
# SPDX-License-Identifier: MIT
# The Debian packages: built (with nocheck: the release stage ran the tests already), checked by
# lintian, then installed into a clean Debian root booted with systemd and run there in front of a
# real aMule (ed2k_gate_package, label package). A further package build is one more timed step.
# shellcheck shell=bash
need_groups base build ed2k packages || exit 1

status=0
# shellcheck disable=SC2016 # expanded by the inner shell
timed packages-build bash -c 'DEB_BUILD_OPTIONS="nocheck ${DEB_BUILD_OPTIONS:-}" bash tools/build-packages.sh >/dev/null' ||
  exit 1
# Every warning mended; an override only for a false positive (debian/*.lintian-overrides).
timed lintian lintian --fail-on error,warning --display-info build/packages/quorvex_*.changes || status=1
timed package-test bash -c "cmake --preset release >/dev/null &&
  ctest --test-dir build/release -L package --output-on-failure --no-tests=error" || status=1
[ $status -eq 0 ]
