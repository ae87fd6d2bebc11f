# SPDX-FileCopyrightText: 2027 The Quorvex developers
# SPDX-License-Identifier: MIT
# The Debian packages: ours built (with nocheck: the release stage ran the tests already), checked
# by lintian, then installed into a clean Debian root booted with systemd and run there in front
# of a real aMule (ed2k_gate_package, label package). Then Debian's whole aMule build with the
# host's series (every binary package of the source, the GUI client included) in a clean root
# where our libquorvex-dev is installed, and the GUI client run under Xvfb with the library of
# our libquorvex1. The aMule .debs are cached outside the clone under a key of the
# source package, the series, the hook files, the clean root and the .debs of ours it builds against,
# so that a run with none of them changed copies them (tools/build-amule-host.sh --packages).
# shellcheck shell=bash
need_groups base build ed2k packages amule-host amule-packages || exit 1

status=0
# shellcheck disable=SC2016 # expanded by the inner shell
timed packages-build bash -c 'DEB_BUILD_OPTIONS="nocheck ${DEB_BUILD_OPTIONS:-}" bash tools/build-packages.sh >/dev/null' ||
  exit 1
# Every warning mended; an override only for a false positive (debian/*.lintian-overrides).
timed lintian lintian --fail-on error,warning --display-info build/packages/quorvex_*.changes || status=1
timed package-test bash -c "cmake --preset release >/dev/null &&
  ctest --test-dir build/release -L package --output-on-failure --no-tests=error" || status=1

# dpkg-buildpackage's make jobs: every core (QUORVEX_JOBS on a shared machine).
if timed amule-packages env QUORVEX_JOBS="$(jobs_for_build)" bash tools/build-amule-host.sh --packages >/dev/null; then
  # The library as its package installs it (the test copies it where the client may read it).
  unpacked=$(mktemp -d)
  dpkg-deb -x build/packages/libquorvex1_*.deb "$unpacked"
  library=$(find "$unpacked" -name 'libquorvex.so.[0-9]' | head -n1)
  timed amule-gui python3 hosts/amule/tests/amule_gui_test.py --packages build/amule-host/packages \
    --library "$library" || status=1
  rm -rf "$unpacked"
else
  status=1
fi
[ $status -eq 0 ]
