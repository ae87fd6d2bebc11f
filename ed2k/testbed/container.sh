#!/bin/sh
# SPDX-FileCopyrightText: 2027 The Quorvex developers
# SPDX-License-Identifier: MIT
# Installs Debian packages into a copy of a clean root and boots it with systemd as PID 1, inside
# a host's network namespace of the test bed. Run by container.py in a mount namespace of its own
# (unshare -m --propagation private), so every mount here goes when the container does:
#
#   container.sh ROOT WORK NETNS PACKAGE.deb...
#
# ROOT is the clean root (never written: it is the lower layer of an overlay whose upper layer is
# on a tmpfs); WORK a folder of the test's own; NETNS the network namespace's file. The packages
# are installed with apt-get from a chroot, before the boot, where the archive is reachable, so a
# missing dependency shows; then this process becomes systemd-nspawn, which SIGTERM halts.
set -eu
root=$1
work=$2
netns=$3
shift 3

layers=$work/layers
merged=$layers/root
mkdir -p "$layers"
mount -t tmpfs -o mode=0755 quorvex-container "$layers"
mkdir "$layers/upper" "$layers/work" "$merged" "$layers/packages"
mount -t overlay overlay -o "lowerdir=$root,upperdir=$layers/upper,workdir=$layers/work" "$merged"

# As an operator installs them: apt-get install ./NAME.deb, in the root's own apt.
mkdir "$merged/tmp/packages"
cp "$@" "$merged/tmp/packages/"
mount -t proc proc "$merged/proc"
mount --rbind /dev "$merged/dev"
in_root() {
  chroot "$merged" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin LC_ALL=C.UTF-8 DEBIAN_FRONTEND=noninteractive "$@"
}
in_root apt-get -q update
names=""
for package in "$@"; do
  names="$names ./$(basename "$package")"
done
# shellcheck disable=SC2086
in_root sh -c "cd /tmp/packages && apt-get -q -y --no-install-recommends install $names"
rm -rf "$merged/tmp/packages"
umount -R "$merged/dev"
umount "$merged/proc"
echo "container: installed$names"

# systemd-nspawn wants /run/systemd/nspawn on a tmpfs; a tmpfs over /run here keeps it off the
# host's /run. The network namespace is reached through a file below the work folder. Its root
# may configure that network, as root on a real host may (nspawn grants CAP_NET_ADMIN only to
# networks it makes itself).
touch "$layers/netns"
mount --bind "$netns" "$layers/netns"
mount -t tmpfs -o mode=0755 quorvex-container-run /run
export SYSTEMD_NSPAWN_UNIFIED_HIERARCHY=1
exec systemd-nspawn --quiet --directory="$merged" --boot --network-namespace-path="$layers/netns" \
  --capability=CAP_NET_ADMIN --register=no --keep-unit --console=pipe --link-journal=no
