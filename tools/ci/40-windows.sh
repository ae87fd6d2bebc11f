# SPDX-FileCopyrightText: 2026 The Quorvex developers
# SPDX-License-Identifier: MIT
# The Windows DLL, 64-bit and 32-bit: cross-built with MinGW-w64, every test run under Wine, the
# message box under Xvfb.
# shellcheck shell=bash

# wine32 comes from the i386 side of the archive; a new architecture needs a fresh package list.
if ! dpkg --print-foreign-architectures | grep -qx i386; then
  if [ "$(id -u)" -ne 0 ]; then
    echo "the 32-bit Wine needs the i386 architecture: sudo dpkg --add-architecture i386 && sudo apt-get update" >&2
    exit 1
  fi
  dpkg --add-architecture i386 || exit 1
  unset QUORVEX_APT_UPDATED
fi
timed packages need_groups base windows || exit 1

# Both presets run their programs in this prefix (CMAKE_CROSSCOMPILING_EMULATOR in
# CMakePresets.json). Set it up once, before any test starts Wine; the override keeps Wine from
# asking to install its .NET and HTML engines.
export WINEPREFIX=$PWD/build/wine-prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
mkdir -p build
timed wine-prefix bash -c 'env -u DISPLAY timeout 300 wineboot --init && timeout 120 wineserver -w' || exit 1

status=0
for preset in mingw-x64 mingw-x86; do
  timed "$preset" bash -c "cmake --preset $preset >/dev/null && cmake --build --preset $preset -j $(jobs_for_build) &&
    ctest --preset $preset -j $(jobs_for_build)" || status=1
done

# Leave no Wine server behind: it ends by itself a few seconds after its last program.
timeout 60 wineserver -w
exit $status
