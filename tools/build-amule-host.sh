#!/usr/bin/env bash
# SPDX-FileCopyrightText: 2026 The Quorvex developers
# SPDX-License-Identifier: MIT
# Builds aMule's daemon and its command from Debian's aMule 2.3.3 source with the patches of
# hosts/amule/ (a host that loads the Quorvex library) and leaves them in build/amule-host/bin/;
# prints the paths of the two programs, one a line (everything else goes to standard error).
#
# The source package is fetched with apt-get through a source list and state of this script's
# own, in the cache folder: the machine's apt configuration is only read (for its mirror).
# Built programs are cached outside the repository (QUORVEX_AMULE_CACHE, default
# ~/.cache/quorvex/amule-host) under a key of the source package's hash, the patches' and hook
# files' hash, the compiler and the flags: a repeated run copies them, a run after a change to
# the hook files alone rebuilds only what includes them, and a change to the patches, the
# compiler or the flags builds a fresh tree. Needs the Debian packages of the amule-host group
# of tools/ci/packages.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
cache=${QUORVEX_AMULE_CACHE:-${XDG_CACHE_HOME:-${HOME:-/var/tmp}/.cache}/quorvex/amule-host}
out=$root/build/amule-host/bin
jobs=${QUORVEX_JOBS:-$(nproc 2>/dev/null || echo 2)}
host_dir=$root/hosts/amule
CC=${CC:-gcc}
CXX=${CXX:-g++}
flags="-O2"
# Debian's own choice: Boost.Asio for the sockets. With wxWidgets' sockets, a download here stalled
# once the source had accepted the upload request.
cppflags="-DASIO_SOCKETS=1"
# The daemon and its command alone: no GUI, web server, statistics tools or translations.
configure_flags=(--with-boost --disable-embedded-crypto --enable-amule-daemon --enable-amulecmd --disable-monolithic --disable-amule-gui
  --disable-webserver --disable-cas --disable-wxcas --disable-alc --disable-alcc --disable-ed2k
  --disable-fileview --disable-upnp --disable-nls --disable-debug --enable-dependency-tracking)

say() { echo "build-amule-host: $*" >&2; }
hash_of() { sha256sum | cut -c1-16; }

mkdir -p "$cache"
exec 9>"$cache/lock"
flock 9  # one build at a time per cache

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

# The version header that CMake makes from the project's version, made here the same way.
version=$(sed -n 's/^project(Quorvex VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")
rule_set=$(sed -n 's/^set(QUORVEX_RULE_SET \([0-9]*\))/\1/p' "$root/CMakeLists.txt")
IFS=. read -r major minor patch_level <<<"$version"
sed -e "s/@PROJECT_VERSION_MAJOR@/$major/" -e "s/@PROJECT_VERSION_MINOR@/$minor/" \
  -e "s/@PROJECT_VERSION_PATCH@/$patch_level/" -e "s/@PROJECT_VERSION@/$version/" \
  -e "s/@QUORVEX_RULE_SET@/$rule_set/" "$root/cmake/quorvex_version.h.in" >"$cache/quorvex_version.h"

source_key=$(hash_of <"$dsc")  # the .dsc holds the hashes of the tarballs it names
mapfile -t patches < <(grep -v -e '^#' -e '^$' "$host_dir/series")
patches_key=$(cd "$host_dir/patches" && cat ../series "${patches[@]}" | hash_of)
hooks_key=$(cat "$host_dir"/src/* "$root/include/quorvex.h" "$root/include/quorvex_catalog.h" "$cache/quorvex_version.h" |
  hash_of)
compiler_key=$({ "$CC" --version | head -n1; "$CXX" --version | head -n1; } | hash_of)
flags_key=$(printf '%s\n' "$flags" "$cppflags" "${configure_flags[@]}" | hash_of)
tree_key=$source_key-$patches_key-$compiler_key-$flags_key
key=$tree_key-$hooks_key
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

# --- The tree: extracted and patched once per source, patches, compiler and flags -------------

tree=$cache/tree/$tree_key
if [ ! -f "$tree/configured" ]; then
  rm -rf "$cache/tree"
  mkdir -p "$tree"
  say "extracting $(basename "$dsc") with Debian's patches"
  # apt has checked the files against the signed index already; the .dsc signature is not checked again.
  dpkg-source --no-check -x "$dsc" "$tree/src" >&2
  for patch in "${patches[@]}"; do
    say "applying $patch"
    patch -d "$tree/src" -p1 --quiet --forward <"$host_dir/patches/$patch" >&2
  done
  mkdir -p "$tree/obj"
  say "configuring (daemon and command only)"
  (cd "$tree/obj" && CC=$CC CXX=$CXX CFLAGS=$flags CXXFLAGS=$flags CPPFLAGS=$cppflags ../src/configure "${configure_flags[@]}" \
    >configure.log 2>&1) || { tail -n 30 "$tree/obj/configure.log" >&2; exit 1; }
  touch "$tree/configured"
fi

# The hook files and the public headers, copied only where they changed, so that make rebuilds
# just what includes them.
copy_if_changed() {
  if ! cmp -s "$1" "$2"; then cp "$1" "$2"; fi
}
for file in "$host_dir"/src/*; do
  copy_if_changed "$file" "$tree/src/src/$(basename "$file")"
done
copy_if_changed "$root/include/quorvex.h" "$tree/src/src/quorvex.h"
copy_if_changed "$root/include/quorvex_catalog.h" "$tree/src/src/quorvex_catalog.h"
copy_if_changed "$cache/quorvex_version.h" "$tree/src/src/quorvex_version.h"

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
