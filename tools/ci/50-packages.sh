# SPDX-FileCopyrightText: 2027 The Quorvex developers
# SPDX-License-Identifier: MIT
# The packages stage: Debian's whole aMule build with the host's series (every binary package of
# the source, the GUI client included), then the GUI client run under Xvfb with the library.
# The .debs are cached outside the clone under a key of the source package, the series, the hook
# files, the staged header and ban journal and the compiler, so that a run with none of them
# changed copies them (tools/build-amule-host.sh --packages).
# shellcheck shell=bash
need_groups base build ed2k amule-host amule-packages || exit 1

status=0
# dpkg-buildpackage's make jobs: every core (QUORVEX_JOBS on a shared machine).
timed amule-packages env QUORVEX_JOBS="$(jobs_for_build)" bash tools/build-amule-host.sh --packages >/dev/null || status=1
if [ $status -eq 0 ]; then
  library=$(find build/amule-host/stage -name 'libquorvex.so.[0-9]' | head -n1)
  timed amule-gui python3 hosts/amule/tests/amule_gui_test.py --packages build/amule-host/packages \
    --library "$library" || status=1
fi
[ $status -eq 0 ]
