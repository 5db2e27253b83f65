#!/usr/bin/env bash
# Runs a script as root in a chroot of a throw-away copy of a root file
# system, without touching the mounts or device nodes of the machine it runs
# on (scripts/test-package.sh uses it; data/tests/check-chroot-isolation.sh
# shows it).
#
# Usage (as root):  scripts/in-chroot.sh BASE WORK SCRIPT [FILE...]
#   BASE    the root file system to copy (read only; kept as it is)
#   WORK    the folder for the copy: made afresh, removed at the end
#   SCRIPT  run in the chroot with bash as /tmp/inside.sh, with a bare
#           environment (PATH, LANG=C.UTF-8); FILEs are copied to its /tmp
# Exits with the script's status. What the script prints goes to standard
# output and to WORK.log (beside WORK, kept).
#
# Everything runs in a mount namespace of its own with private propagation
# (unshare): on a host whose mounts are shared (systemd makes / shared), a
# mount made for the chroot never reaches the host, and leaving the
# namespace undoes every one of them. The chroot gets its own /dev (a tmpfs
# with the handful of device nodes programs expect, a devpts instance of its
# own, its own /dev/shm), never a bind of the host's, so nothing run inside
# can remove, replace or cover a device node of the host.
set -euo pipefail
[ "$#" -ge 3 ] || { echo "usage: in-chroot.sh BASE WORK SCRIPT [FILE...]" >&2; exit 2; }
[ "$(id -u)" -eq 0 ] || { echo "in-chroot: run as root (it uses chroot and mounts)" >&2; exit 1; }
base=$(realpath -e "$1")
work=$(realpath -m "$2")
script=$(realpath -e "$3")
shift 3
[ -x "$base/bin/bash" ] || [ -x "$base/usr/bin/bash" ] || { echo "in-chroot: no bash in $base" >&2; exit 1; }
case "$work" in
    / | "$base" | "$base"/*) echo "in-chroot: WORK must be a folder of its own, not $work" >&2; exit 2 ;;
esac

if [ "${PRAXILUNE_IN_CHROOT_NAMESPACE:-}" != "$work" ]; then
    # The host's side: run this script again in a new mount namespace, then
    # remove the copy. The namespace's mounts ended with it (and were never
    # visible here), so the removal sees plain folders only.
    command -v unshare >/dev/null || { echo "in-chroot: unshare is missing (util-linux)" >&2; exit 1; }
    set +e
    PRAXILUNE_IN_CHROOT_NAMESPACE="$work" unshare --mount --propagation private -- \
        "$0" "$base" "$work" "$script" "$@"
    rc=$?
    set -e
    rm -rf --one-file-system "$work"
    exit "$rc"
fi

# From here on: inside the private mount namespace.
rm -rf --one-file-system "$work"
mkdir -p "$work"
r="$work/root"
cp -a "$base" "$r"
mkdir -p "$r/proc" "$r/sys" "$r/dev" "$r/tmp"
for f in "$@"; do cp -- "$f" "$r/tmp/"; done
cp "$script" "$r/tmp/inside.sh"

mount -t proc proc "$r/proc"
mount -t sysfs -o ro sysfs "$r/sys"
# A /dev of its own: new nodes for the standard character devices (the same
# kernel devices, but inodes of this tmpfs: removing or recreating one inside
# changes nothing outside), pseudo-terminals from a devpts instance of its
# own, and shared memory on a tmpfs of its own.
mount -t tmpfs -o mode=0755,size=16m,nosuid dev "$r/dev"
node() { mknod -m "$1" "$r/dev/$2" c "$3" "$4"; }
node 666 null 1 3
node 666 zero 1 5
node 666 full 1 7
node 666 random 1 8
node 666 urandom 1 9
node 666 tty 5 0
ln -s /proc/self/fd "$r/dev/fd"
ln -s /proc/self/fd/0 "$r/dev/stdin"
ln -s /proc/self/fd/1 "$r/dev/stdout"
ln -s /proc/self/fd/2 "$r/dev/stderr"
mkdir "$r/dev/pts" "$r/dev/shm"
mount -t devpts -o newinstance,ptmxmode=0666,mode=0620 devpts "$r/dev/pts"
ln -s pts/ptmx "$r/dev/ptmx"
mount -t tmpfs -o mode=1777,nosuid,nodev shm "$r/dev/shm"

set +e
chroot "$r" /usr/bin/env -i PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
    LANG=C.UTF-8 HOME=/root bash /tmp/inside.sh 2>&1 | tee "$work.log"
rc=${PIPESTATUS[0]}
set -e
exit "$rc"
