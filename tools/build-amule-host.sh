#!/usr/bin/env bash
# SPDX-FileCopyrightText: 2026 The Quorvex developers
# SPDX-License-Identifier: MIT
# Builds aMule from Debian's aMule 2.3.3 source with the series of hosts/amule/ (a host that loads
# the Quorvex library), the way Debian's own build would take it: the series appended to
# debian/patches/series and applied with quilt, configure regenerated, --enable-quorvex.
#
#   build-amule-host.sh             the daemon and its command alone, into build/amule-host/bin/;
#                                   prints the paths of the two programs, one a line
#   build-amule-host.sh --packages  dpkg-buildpackage -b of the whole source (the GUI client,
#                                   the daemon, the tools), version 1:2.3.3-3+quorvex1, into
#                                   build/amule-host/packages/; prints the paths of the .debs
#
# Everything else goes to standard error. The library's header and ban journal come through
# pkg-config from a staged install of this checkout's own build (build/amule-host/stage), so
# the host always matches the code beside it.
#
# The source package is fetched with apt-get through a source list and state of this script's
# own, in the cache folder: the machine's apt configuration is only read (for its mirror).
# Builds are cached outside the repository (QUORVEX_AMULE_CACHE, default
# ~/.cache/quorvex/amule-host) under a key of the source package's hash, the series' and hook
# files' hash, the staged header and ban journal, the compiler and the flags: a repeated run
# copies them, a run after a change to the hook files alone rebuilds only what includes them,
# and a change to the other patches, the compiler or the flags builds a fresh tree. Needs the
# Debian packages of the amule-host group of tools/ci/packages.
set -euo pipefail

mode=daemon
case "${1:-}" in
  "") ;;
  --packages) mode=packages ;;
  *) echo "usage: $0 [--packages]" >&2; exit 2 ;;
esac

root=$(cd "$(dirname "$0")/.." && pwd)
cache=${QUORVEX_AMULE_CACHE:-${XDG_CACHE_HOME:-${HOME:-/var/tmp}/.cache}/quorvex/amule-host}
work=$root/build/amule-host
jobs=${QUORVEX_JOBS:-$(nproc 2>/dev/null || echo 2)}
host_dir=$root/hosts/amule
CC=${CC:-gcc}
CXX=${CXX:-g++}
flags="-O2"
# Debian's own choice: Boost.Asio for the sockets. With wxWidgets' sockets, a download here stalled
# once the source had accepted the upload request.
cppflags="-DASIO_SOCKETS=1"
# The daemon and its command alone: no GUI, web server, statistics tools or translations.
configure_flags=(--enable-quorvex --with-boost --disable-embedded-crypto --enable-amule-daemon --enable-amulecmd
  --disable-monolithic --disable-amule-gui --disable-webserver --disable-cas --disable-wxcas --disable-alc
  --disable-alcc --disable-ed2k --disable-fileview --disable-upnp --disable-nls --disable-debug
  --enable-dependency-tracking)
version_suffix="+quorvex1"

say() { echo "build-amule-host: $*" >&2; }
hash_of() { sha256sum | cut -c1-16; }

mkdir -p "$cache" "$work"
exec 9>"$cache/lock"
flock 9  # one build at a time per cache

# --- The library's header and ban journal: a staged install of this checkout ------------------

stage=$work/stage
say "staging the library's header and ban journal"
cmake -S "$root" -B "$work/quorvex" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUORVEX_TESTS=OFF -DQUORVEX_BENCH=OFF -DQUORVEX_TOOLS=ON \
  -DCMAKE_INSTALL_PREFIX=/usr >"$work/quorvex-configure.log" 2>&1 || { tail -n 30 "$work/quorvex-configure.log" >&2; exit 1; }
cmake --build "$work/quorvex" -j "$jobs" --target quorvex quorvex_bans >"$work/quorvex-build.log" 2>&1 ||
  { tail -n 30 "$work/quorvex-build.log" >&2; exit 1; }
rm -rf "$stage"
for component in runtime development; do
  DESTDIR=$stage cmake --install "$work/quorvex" --component "$component" >/dev/null
done
pc_dir=$(dirname "$(find "$stage" -name quorvex.pc | head -n1)")
# The .pc files name their prefix relative to themselves, so the staged tree is found where it is.
export PKG_CONFIG_PATH=$pc_dir${PKG_CONFIG_PATH:+:$PKG_CONFIG_PATH}
pkg-config --exists quorvex quorvex-bans || { say "the staged install has no quorvex.pc or quorvex-bans.pc"; exit 1; }
library_key=$(find "$stage" -path '*include*' -type f -print0 | sort -z | xargs -0 cat |
  cat - "$(find "$stage" -name libquorvex-bans.a)" | hash_of)

# --- The source package ------------------------------------------------------------------------

# The Debian mirror this machine uses for bookworm, read from its apt sources (both formats).
mirror() {
  python3 - /etc/apt/sources.list /etc/apt/sources.list.d/* <<'EOF'
import re, sys
for path in sys.argv[1:]:
    try:
        text = open(path, encoding="utf-8").read()
    except OSError:
        continue
    if path.endswith(".sources"):
        for stanza in re.split(r"\n\s*\n", text):
            fields = dict(re.findall(r"^([A-Za-z-]+):\s*(.*)$", stanza, re.M))
            if "bookworm" in fields.get("Suites", "").split() and fields.get("URIs"):
                print(fields["URIs"].split()[0]); sys.exit()
    elif path.endswith(".list"):
        for line in text.splitlines():
            words = re.sub(r"\[.*?\]", "", line.split("#")[0]).split()
            if len(words) >= 3 and words[0] in ("deb", "deb-src") and words[2] == "bookworm":
                print(words[1]); sys.exit()
print("http://deb.debian.org/debian")
EOF
}

source_dir=$cache/source
if ! ls "$source_dir"/amule_2.3.3-*.dsc >/dev/null 2>&1; then
  apt_dir=$cache/apt
  rm -rf "$apt_dir" "$source_dir.new"
  mkdir -p "$apt_dir/sources" "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial" "$source_dir.new"
  url=$(mirror)
  say "fetching Debian's aMule source from $url"
  printf 'Types: deb-src\nURIs: %s\nSuites: bookworm\nComponents: main\nSigned-By: %s\n' "$url" \
    /usr/share/keyrings/debian-archive-keyring.gpg >"$apt_dir/sources/bookworm-src.sources"
  apt=(apt-get -q -o Dir::Etc::SourceList=/dev/null -o "Dir::Etc::SourceParts=$apt_dir/sources"
    -o "Dir::State::Lists=$apt_dir/lists" -o "Dir::Cache=$apt_dir/cache" -o APT::Sandbox::User="$(id -un)")
  "${apt[@]}" update >&2
  (cd "$source_dir.new" && "${apt[@]}" --download-only source amule=1:2.3.3-3 >&2)
  rm -rf "$source_dir" "$apt_dir"
  mv "$source_dir.new" "$source_dir"
fi
dscs=("$source_dir"/amule_2.3.3-*.dsc)
dsc=${dscs[0]}

# --- The key ----------------------------------------------------------------------------------

source_key=$(hash_of <"$dsc")  # the .dsc holds the hashes of the tarballs it names
mapfile -t patches < <(grep -v -e '^#' -e '^$' "$host_dir/series")
# The first patch is made from the hook files (make_files_patch.py): they are keyed on their own,
# so that a change to them alone rebuilds what includes them in the tree as it is (the daemon's
# tree takes the files themselves). The packages are built from the series as it stands, so there
# it must be what the files make.
if [ "$mode" = packages ]; then python3 "$host_dir/make_files_patch.py" --check; fi
tree_patches_key=$(cd "$host_dir/patches" && cat ../series "${patches[@]:1}" | hash_of)
hooks_key=$(cat "$host_dir"/src/* | hash_of)
compiler_key=$({ "$CC" --version | head -n1; "$CXX" --version | head -n1; } | hash_of)

# Debian's source tree with the series added to its own: unpacked by dpkg-source, which applies
# Debian's patches with quilt, then the rest pushed with quilt as Debian's build would.
unpack() {
  local into=$1
  # apt has checked the files against the signed index already; the .dsc signature is not checked again.
  dpkg-source --no-check -x "$dsc" "$into" >&2
  for patch in "${patches[@]}"; do
    cp "$host_dir/patches/$patch" "$into/debian/patches/"
    echo "$patch" >>"$into/debian/patches/series"
  done
  (cd "$into" && QUILT_PATCHES=debian/patches quilt push -a -q >&2)
}

# ------------------------------------------------------------------------------------------------
if [ "$mode" = packages ]; then
  out=$work/packages
  # The package's own changes to debian/ are made below: this script is part of the key.
  recipe_key=$(hash_of <"$0")
  packages_key=$source_key-$tree_patches_key-$hooks_key-$compiler_key-$library_key-$recipe_key
  built=$cache/packages/$packages_key
  if ! ls "$built"/*.deb >/dev/null 2>&1; then
    tree=$cache/package-tree
    rm -rf "$tree"
    mkdir -p "$tree"
    say "extracting $(basename "$dsc") with Debian's patches and the series"
    unpack "$tree/amule-2.3.3"
    src=$tree/amule-2.3.3
    # The package's own changes: a version above Debian's (with its epoch, so apt takes it for an
    # upgrade), the switch, and configure made anew from the patched configure.ac and Makefile.am.
    current=$(dpkg-parsechangelog -l "$src/debian/changelog" -S Version)
    { printf 'amule (%s%s) bookworm; urgency=medium\n\n' "$current" "$version_suffix"
      printf '  * The Quorvex host: aMule and amuled load the Quorvex library (--enable-quorvex).\n\n'
      printf ' -- The Quorvex developers <quorvex@localhost>  %s\n\n' "$(date -R -d @"${SOURCE_DATE_EPOCH:-$(stat -c %Y "$dsc")}")"
      cat "$src/debian/changelog"; } >"$src/debian/changelog.new"
    mv "$src/debian/changelog.new" "$src/debian/changelog"
    sed -i -e 's/^\(\s*--with-denoise-level=0 --with-boost\)$/\1 --enable-quorvex/' \
      -e 's/^configure:$/configure: configure.ac src\/Makefile.am/' "$src/debian/rules"
    grep -q -- '--enable-quorvex' "$src/debian/rules" || { say "debian/rules: no configure line to add --enable-quorvex to"; exit 1; }
    say "dpkg-buildpackage -b (DEB_BUILD_OPTIONS=parallel=$jobs)"
    (cd "$src" && DEB_BUILD_OPTIONS="parallel=$jobs ${DEB_BUILD_OPTIONS:-}" CC=$CC CXX=$CXX \
      dpkg-buildpackage -b -uc -us >"$tree/build.log" 2>&1) ||
      { grep -B2 -A8 -m5 -e 'error' "$tree/build.log" >&2; tail -n 20 "$tree/build.log" >&2; exit 1; }
    mkdir -p "$built.new"
    cp "$tree"/*.deb "$built.new/"
    rm -rf "$built"
    mv "$built.new" "$built"
    find "$cache/packages" -mindepth 1 -maxdepth 1 -type d -printf '%T@ %p\n' | sort -rn | tail -n +3 | cut -d' ' -f2- |
      xargs -r rm -rf
    say "built $packages_key"
  else
    say "cached packages $packages_key"
  fi
  rm -rf "$out"
  mkdir -p "$out"
  cp "$built"/*.deb "$out/"
  ls "$out"/*.deb
  exit 0
fi

# --- The daemon -------------------------------------------------------------------------------

out=$work/bin
flags_key=$(printf '%s\n' "$flags" "$cppflags" "${configure_flags[@]}" | hash_of)
tree_key=$source_key-$tree_patches_key-$compiler_key-$flags_key
key=$tree_key-$hooks_key-$library_key
binaries=$cache/bin/$key

install_binaries() {
  mkdir -p "$out"
  for program in amuled amulecmd; do
    cp "$binaries/$program" "$out/$program.new"
    mv "$out/$program.new" "$out/$program"
    echo "$out/$program"
  done
}

if [ -x "$binaries/amuled" ] && [ -x "$binaries/amulecmd" ]; then
  say "cached build $key"
  install_binaries
  exit 0
fi

tree=$cache/tree/$tree_key
if [ ! -f "$tree/configured" ]; then
  rm -rf "$cache/tree"
  mkdir -p "$tree"
  say "extracting $(basename "$dsc") with Debian's patches and the series"
  unpack "$tree/src"
  say "regenerating configure"
  (cd "$tree/src" && ./autogen.sh >"$tree/autogen.log" 2>&1) || { tail -n 30 "$tree/autogen.log" >&2; exit 1; }
  mkdir -p "$tree/obj"
  say "configuring (daemon and command only)"
  (cd "$tree/obj" && CC=$CC CXX=$CXX CFLAGS=$flags CXXFLAGS=$flags CPPFLAGS=$cppflags ../src/configure "${configure_flags[@]}" \
    >configure.log 2>&1) || { tail -n 30 "$tree/obj/configure.log" >&2; exit 1; }
  touch "$tree/configured"
fi

# The hook files, copied only where they changed (they are what the first patch adds), so that
# make rebuilds just what includes them. A new ban journal is linked anew.
for file in "$host_dir"/src/*; do
  cmp -s "$file" "$tree/src/src/$(basename "$file")" || cp "$file" "$tree/src/src/$(basename "$file")"
done
if [ "$(cat "$tree/library_key" 2>/dev/null)" != "$library_key" ]; then
  rm -f "$tree/obj/src/amuled"
  echo "$library_key" >"$tree/library_key"
fi

say "building with $jobs jobs"
make -C "$tree/obj" -j"$jobs" >"$tree/make.log" 2>&1 || { grep -B2 -A8 -m5 'error' "$tree/make.log" >&2; exit 1; }

mkdir -p "$binaries.new"
cp "$tree/obj/src/amuled" "$tree/obj/src/amulecmd" "$binaries.new/"
rm -rf "$binaries"
mv "$binaries.new" "$binaries"
# Keep the five newest builds.
find "$cache/bin" -mindepth 1 -maxdepth 1 -type d -printf '%T@ %p\n' | sort -rn | tail -n +6 | cut -d' ' -f2- |
  xargs -r rm -rf
say "built $key"
install_binaries
