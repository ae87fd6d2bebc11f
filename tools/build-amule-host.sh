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
# Everything else goes to standard error.
#
# The packages are built as a packager's build would: in a clean bookworm root (made by
# mmdebstrap with the build dependencies of Debian's aMule source, cached by key) where
# libquorvex1 and libquorvex-dev from build/packages/ (QUORVEX_PACKAGES_DIR; made with
# tools/build-packages.sh when missing) are installed with apt, so the header and the ban journal
# come through pkg-config from the installed libquorvex-dev, and dpkg-checkbuilddeps holds the
# source's Build-Depends (which gain libquorvex-dev) to what is installed there. The daemon for
# development and the real-client tests takes them from a staged install of this checkout's own
# build (build/amule-host/stage) instead: it is rebuilt on every change to the library or the
# hooks in seconds, and never needs the packages made first.
#
# The source package is fetched with apt-get through a source list and state of this script's
# own, in the cache folder: the machine's apt configuration is only read (for its mirror, and for
# the clean root's sources and settings). Builds are cached outside the repository
# (QUORVEX_AMULE_CACHE, default ~/.cache/quorvex/amule-host): the daemon under a key of the
# source package's hash, the series' and hook files' hash, the staged header and ban journal, the
# compiler and the flags (a repeated run copies it, a run after a change to the hook files alone
# rebuilds only what includes them, and a change to the other patches, the compiler or the flags
# builds a fresh tree); the packages under a key of the source package, the series and hook
# files, the clean root's key, the .debs of ours they build against and this script. Needs the
# Debian packages of the amule-host group of tools/ci/packages (and amule-packages, mmdebstrap
# and root for --packages).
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

# For the daemon: the staged install's .pc files on PKG_CONFIG_PATH, and library_key their hash.
stage_library() {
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
}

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

# --- The packages ------------------------------------------------------------------------------

# The clean root's sources and settings are this machine's (read, never changed): it fetches from
# where and how this machine does.
apt_sources() {
  [ -f /etc/apt/sources.list ] && echo /etc/apt/sources.list
  find /etc/apt/sources.list.d -maxdepth 1 -type f \( -name '*.list' -o -name '*.sources' \) 2>/dev/null | sort
}
apt_settings() {
  [ -f /etc/apt/apt.conf ] && echo /etc/apt/apt.conf
  find /etc/apt/apt.conf.d -maxdepth 1 -type f 2>/dev/null | sort
}

# A clean bookworm (mmdebstrap's buildd variant: the essential packages, apt and build-essential)
# with the build dependencies that Debian's aMule source names, as apt-get build-dep gives them;
# cached under a key of mmdebstrap, the source package and this machine's apt sources and
# settings. Sets build_root and root_key.
make_build_root() {
  command -v mmdebstrap >/dev/null || { say "--packages needs mmdebstrap (tools/ci/packages, group packages)"; exit 1; }
  [ "$(id -u)" -eq 0 ] || { say "--packages needs root (the build runs in a clean root of its own)"; exit 1; }
  mapfile -t sources < <(apt_sources)
  mapfile -t settings < <(apt_settings)
  root_key=$({ mmdebstrap --version; cat "$dsc"; for f in "${sources[@]}" "${settings[@]}"; do echo "$f"; cat "$f"; done; } |
    hash_of)
  build_root=$cache/build-root/$root_key
  [ -f "$build_root/etc/os-release" ] && return
  local building=$build_root.new control=$cache/build-root/control
  rm -rf "$building" "$control"
  mkdir -p "$control/debian"
  # apt-get build-dep reads Debian's own control file (ours adds libquorvex-dev, which no mirror has).
  dpkg-source --no-check -x "$dsc" "$control/src" >/dev/null
  cp "$control/src/debian/control" "$control/debian/control"
  rm -rf "$control/src"
  say "making the clean build root $root_key (bookworm, buildd, aMule's build dependencies)"
  # shellcheck disable=SC2016 # the hooks' $1 is the root, expanded by mmdebstrap's shell
  mmdebstrap --quiet --variant=buildd "${settings[@]/#/--aptopt=}" \
    --customize-hook="mkdir -p \"\$1/tmp/control\" && cp -r '$control/debian' \"\$1/tmp/control/\"" \
    --customize-hook='chroot "$1" env DEBIAN_FRONTEND=noninteractive apt-get -y -q build-dep /tmp/control' \
    --customize-hook='chroot "$1" apt-get clean' --customize-hook='rm -rf "$1/tmp/control"' \
    bookworm "$building" "${sources[@]}" >"$cache/build-root/mmdebstrap.log" 2>&1 ||
    { tail -n 30 "$cache/build-root/mmdebstrap.log" >&2; rm -rf "$building"; exit 1; }
  rm -rf "$control"
  mv "$building" "$build_root"
  # Keep the two newest roots.
  find "$cache/build-root" -mindepth 1 -maxdepth 1 -type d ! -name '*.new' -printf '%T@ %p\n' | sort -rn | tail -n +3 |
    cut -d' ' -f2- | xargs -r rm -rf
}

if [ "$mode" = packages ]; then
  out=$work/packages
  debs_dir=${QUORVEX_PACKAGES_DIR:-$root/build/packages}
  find_debs() { find "$debs_dir" -maxdepth 1 \( -name 'libquorvex1_*.deb' -o -name 'libquorvex-dev_*.deb' \) 2>/dev/null | sort; }
  if [ "$(find_debs | wc -l)" -ne 2 ]; then
    say "no libquorvex1 and libquorvex-dev in $debs_dir: building them (tools/build-packages.sh)"
    DEB_BUILD_OPTIONS="nocheck ${DEB_BUILD_OPTIONS:-}" bash "$root/tools/build-packages.sh" >/dev/null
  fi
  mapfile -t our_debs < <(find_debs)
  [ ${#our_debs[@]} -eq 2 ] || { say "$debs_dir holds no single libquorvex1 and libquorvex-dev"; exit 1; }
  debs_key=$(cat "${our_debs[@]}" | hash_of)
  make_build_root
  # The package's own changes to debian/ are made below: this script is part of the key.
  recipe_key=$(hash_of <"$0")
  packages_key=$source_key-$tree_patches_key-$hooks_key-$root_key-$debs_key-$recipe_key
  built=$cache/packages/$packages_key
  if ! ls "$built"/*.deb >/dev/null 2>&1; then
    tree=$cache/package-tree
    rm -rf "$tree"
    mkdir -p "$tree/debs" "$tree/overlay/upper" "$tree/overlay/work" "$tree/overlay/root"
    cp "${our_debs[@]}" "$tree/debs/"
    say "extracting $(basename "$dsc") with Debian's patches and the series"
    unpack "$tree/amule-2.3.3"
    src=$tree/amule-2.3.3
    # The package's own changes: a version above Debian's (with its epoch, so apt takes it for an
    # upgrade), the library's development package among the build dependencies, the switch, and
    # configure made anew from the patched configure.ac and Makefile.am.
    current=$(dpkg-parsechangelog -l "$src/debian/changelog" -S Version)
    { printf 'amule (%s%s) bookworm; urgency=medium\n\n' "$current" "$version_suffix"
      printf '  * The Quorvex host: aMule and amuled load the Quorvex library (--enable-quorvex).\n\n'
      printf ' -- The Quorvex developers <quorvex@localhost>  %s\n\n' "$(date -R -d @"${SOURCE_DATE_EPOCH:-$(stat -c %Y "$dsc")}")"
      cat "$src/debian/changelog"; } >"$src/debian/changelog.new"
    mv "$src/debian/changelog.new" "$src/debian/changelog"
    # The header and the ban journal through pkg-config (patch 0003's configure asks it).
    sed -i 's/^Build-Depends: autoconf,$/Build-Depends: autoconf,\n               libquorvex-dev (>= 1.0.0),\n               pkg-config,/' \
      "$src/debian/control"
    grep -q 'libquorvex-dev (>= 1.0.0)' "$src/debian/control" || { say "debian/control: no Build-Depends to add libquorvex-dev to"; exit 1; }
    sed -i -e 's/^\(\s*--with-denoise-level=0 --with-boost\)$/\1 --enable-quorvex/' \
      -e 's/^configure:$/configure: configure.ac src\/Makefile.am/' "$src/debian/rules"
    grep -q -- '--enable-quorvex' "$src/debian/rules" || { say "debian/rules: no configure line to add --enable-quorvex to"; exit 1; }
    # In a mount namespace of its own, so every mount ends with it: the clean root as the lower
    # layer of an overlay (it is never written), the tree at /build. apt installs our two .debs
    # from the tree (their dependencies are in the root already: nothing is fetched), then
    # dpkg-checkbuilddeps and dpkg-buildpackage run as a packager's build would.
    say "dpkg-buildpackage -b in the clean root, with libquorvex-dev installed (DEB_BUILD_OPTIONS=parallel=$jobs)"
    # shellcheck disable=SC2016 # expanded by the inner shell
    unshare --mount --propagation private --fork bash -euc '
      lower=$1 tree=$2 options=$3
      merged=$tree/overlay/root
      mount -t overlay overlay -o "lowerdir=$lower,upperdir=$tree/overlay/upper,workdir=$tree/overlay/work" "$merged"
      mount -t proc proc "$merged/proc"
      mount --rbind /dev "$merged/dev"
      mkdir -p "$merged/build"
      mount --bind "$tree" "$merged/build"
      chroot "$merged" sh -c "DEBIAN_FRONTEND=noninteractive apt-get -y -q --no-install-recommends install /build/debs/*.deb"
      chroot "$merged" sh -c "cd /build/amule-2.3.3 && dpkg-checkbuilddeps &&
        DEB_BUILD_OPTIONS=\"$options\" dpkg-buildpackage -b -uc -us"
    ' build "$build_root" "$tree" "parallel=$jobs ${DEB_BUILD_OPTIONS:-}" >"$tree/build.log" 2>&1 ||
      { grep -B2 -A8 -m5 -e 'error' "$tree/build.log" >&2; tail -n 20 "$tree/build.log" >&2; exit 1; }
    mkdir -p "$built.new"
    cp "$tree"/*.deb "$built.new/"
    rm -rf "$built" "$tree/overlay"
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

stage_library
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
