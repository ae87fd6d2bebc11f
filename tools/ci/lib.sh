# SPDX-FileCopyrightText: 2026 The Quorvex developers
# SPDX-License-Identifier: MIT
# Shared by the test stages: package installation and timing.
# shellcheck shell=bash

QUORVEX_CI_DIR=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

# Installs the Debian packages that are missing. As root it uses apt-get; otherwise it names
# them and fails, so a developer knows what to install.
need_packages() {
  local missing=()
  local pkg
  for pkg in "$@"; do
    dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed" || missing+=("$pkg")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  if [ "$(id -u)" -ne 0 ]; then
    echo "missing Debian packages: ${missing[*]}" >&2
    echo "install them with: sudo apt-get install ${missing[*]}" >&2
    return 1
  fi
  if [ -z "${QUORVEX_APT_UPDATED:-}" ]; then
    apt-get update -qq >/dev/null
    export QUORVEX_APT_UPDATED=1
  fi
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
}

# The packages of the named groups in tools/ci/packages, one a line.
packages_of() {
  awk -v want=" $* " '{ sub(/#.*/, "") } NF > 1 { for (i = 2; i <= NF; i++) if (index(want, " " $i " ")) { print $1; break } }' \
    "$QUORVEX_CI_DIR/packages"
}

# Installs the packages of the named groups (see need_packages).
need_groups() {
  local packages
  mapfile -t packages < <(packages_of "$@")
  [ ${#packages[@]} -gt 0 ] || { echo "no packages in groups: $*" >&2; return 1; }
  need_packages "${packages[@]}"
}

# Runs a named step and reports how long it took.
timed() {
  local name=$1
  shift
  local start=$SECONDS
  echo "==> $name"
  "$@"
  local status=$?
  echo "<== $name: $((SECONDS - start)) s (status $status)"
  return $status
}

# Jobs for builds and tests: the cores, or QUORVEX_JOBS on a shared machine.
jobs_for_build() { echo "${QUORVEX_JOBS:-$(nproc 2>/dev/null || echo 2)}"; }

# Configures, builds and tests one preset of CMakePresets.json.
preset_build_and_test() {
  local preset=$1
  cmake --preset "$preset" >/dev/null && cmake --build --preset "$preset" -j "$(jobs_for_build)" &&
    ctest --preset "$preset" -j "$(jobs_for_build)"
}
