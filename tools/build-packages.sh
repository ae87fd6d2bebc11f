#!/usr/bin/env bash
# SPDX-FileCopyrightText: 2027 The Quorvex developers
# SPDX-License-Identifier: MIT
# Builds the Debian packages of debian/ into build/packages/: libquorvex1, libquorvex-dev,
# quorvex-tools and quorvex-gate, their debug symbols, the source package and the .changes file
# that lintian reads. Prints the path of each .deb, one a line (everything else goes to standard
# error).
#
# The build runs with dpkg-buildpackage on a copy of the files git tracks, as they are in the work
# tree (a new file is in once added), outside the repository, and its results are cached there
# (QUORVEX_PACKAGES_CACHE, default ~/.cache/quorvex/packages) under a key of those files and of
# the versions of the packages that build them: a repeated run copies the packages built before.
# DEB_BUILD_OPTIONS is honoured; parallel=N defaults to QUORVEX_JOBS or the cores. With nocheck
# the tests do not run (a cached build that ran them serves too); otherwise they run as
# debian/rules says, all but the real clients'. QUORVEX_PACKAGES_TIMEOUT bounds the build
# (default 3600 s). As root, missing build dependencies (debian/control) are installed.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
cache=${QUORVEX_PACKAGES_CACHE:-${XDG_CACHE_HOME:-${HOME:-/var/tmp}/.cache}/quorvex/packages}
out=$root/build/packages
limit=${QUORVEX_PACKAGES_TIMEOUT:-3600}
jobs=${QUORVEX_JOBS:-$(nproc 2>/dev/null || echo 2)}

say() { echo "build-packages: $*" >&2; }
hash_of() { sha256sum | cut -c1-16; }

read -ra options <<<"${DEB_BUILD_OPTIONS:-}"
case " ${options[*]} " in *" parallel="*) ;; *) options+=("parallel=$jobs") ;; esac
export DEB_BUILD_OPTIONS="${options[*]}"
nocheck=false
case " $DEB_BUILD_OPTIONS " in *" nocheck "*) nocheck=true ;; esac
# The build profile that leaves out the tests' build dependencies goes with nocheck.
profiles=()
$nocheck && profiles=(--build-profiles=nocheck)

mkdir -p "$cache"
exec 9>"$cache/lock"
flock 9  # one build at a time per cache

# --- What goes in: the tree's files, and the packages that build them -------------------------

cd "$root"
files=$cache/files.$$
trap 'rm -f "$files"' EXIT
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  git ls-files -z --cached
else
  find . -path ./build -prune -o -path ./.git -prune -o -type f -printf '%P\0'
fi | sort -zu | while IFS= read -r -d '' file; do
  if [ -f "$file" ]; then printf '%s\0' "$file"; fi  # a tracked file deleted in the work tree is not
done >"$files"

check_profiles=()
$nocheck && check_profiles=(-P nocheck)
if ! dpkg-checkbuilddeps "${check_profiles[@]}" 2>/dev/null; then
  if [ "$(id -u)" -ne 0 ]; then
    dpkg-checkbuilddeps "${check_profiles[@]}" || true
    say "install the build dependencies above (as root this script does it)"
    exit 1
  fi
  say "installing the build dependencies of debian/control"
  apt-get update -qq >/dev/null
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends dpkg-dev >/dev/null
  DEBIAN_FRONTEND=noninteractive apt-get build-dep -y -qq --no-install-recommends "${profiles[@]}" "$root" >/dev/null
fi

# The packages named in Build-Depends, and the tools that turn the tree into packages.
build_depends=$(sed -n '/^Build-Depends:/,/^[A-Z]/p' debian/control | sed -e 's/^Build-Depends://' -e '/^[A-Z]/d' |
  tr ',' '\n' | sed -e 's/[[(<].*//' -e 's/|.*//' | awk 'NF { print $1 }')
source_key=$(xargs -0 stat -c '%a %n' <"$files" | cat - <(xargs -0 sha256sum <"$files") | hash_of)
# shellcheck disable=SC2086
tools_key=$({ dpkg-query -W -f='${Package} ${Version}\n' $build_depends dpkg-dev debhelper gcc g++ 2>/dev/null || true; } |
  hash_of)  # the tests' own are not there with nocheck
key=$source_key-$tools_key
built=$cache/built/$key
version=$(dpkg-parsechangelog -l debian/changelog -S Version)

# The packages of the build into build/packages/, and their paths.
publish() {
  rm -rf "$out"
  mkdir -p "$out"
  find "$built" -maxdepth 1 -type f ! -name 'done' ! -name 'tested' ! -name build.log -exec cp {} "$out/" \;
  find "$out" -name '*.deb' | sort
}

if [ -f "$built/done" ] && { $nocheck || [ -f "$built/tested" ]; }; then
  say "cached build $key$([ -f "$built/tested" ] && echo ', tests passed' || echo ', tests not run'); its log: $built/build.log"
  publish
  exit 0
fi

# --- The build ---------------------------------------------------------------------------------

work=$cache/work/$key
rm -rf "$cache/work"
mkdir -p "$work/quorvex-$version"
tar -C "$root" --null -T "$files" -cf - | tar -C "$work/quorvex-$version" -xf -
say "building quorvex $version ($DEB_BUILD_OPTIONS) in $work"
start=$SECONDS
status=0
(cd "$work/quorvex-$version" && timeout --kill-after=30 "$limit" dpkg-buildpackage -us -uc "${profiles[@]}") \
  >"$work/build.log" 2>&1 || status=$?
if [ "$status" -ne 0 ]; then
  [ "$status" -eq 124 ] && say "the build ran out of its $limit s"
  tail -n 60 "$work/build.log" >&2
  say "failed (exit $status); the whole log: $work/build.log"
  exit 1
fi
say "built in $((SECONDS - start)) s"

rm -rf "$built.new"
mkdir -p "$built.new"
find "$work" -maxdepth 1 -type f \( -name '*.deb' -o -name '*.dsc' -o -name '*.tar.*' -o -name '*.buildinfo' \
  -o -name '*.changes' \) -exec cp {} "$built.new/" \;
cp "$work/build.log" "$built.new/"  # kept with the build, not published
$nocheck || touch "$built.new/tested"
touch "$built.new/done"
rm -rf "$built" "$work"
mv "$built.new" "$built"
# Keep the three newest builds.
find "$cache/built" -mindepth 1 -maxdepth 1 -type d -printf '%T@ %p\n' | sort -rn | tail -n +4 | cut -d' ' -f2- |
  xargs -r rm -rf
publish
