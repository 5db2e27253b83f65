#!/usr/bin/env bash
# scripts/in-chroot.sh (the package test's chroot) leaves the machine's
# mounts and device nodes as they were, on a host whose mounts are shared as
# systemd makes them: the check runs in a mount namespace with shared
# propagation standing in for such a host, and the script inside the chroot
# does what package scripts may do to /dev (remove and recreate nodes, make
# new ones, mount over /dev/shm, unmount /dev/pts). Afterwards the stand-in
# host's mount table and /dev are exactly as before, and the work copy is
# gone.
# Usage: check-chroot-isolation.sh PROJECT_DIR   (as root; skipped otherwise)
set -euo pipefail
project=$1
[ "$(id -u)" -eq 0 ] || { echo "SKIP: needs root (mount namespaces, chroot, mknod)"; exit 77; }
for tool in unshare chroot mknod findmnt ldd; do
    command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed"; exit 77; }
done
unshare --mount true 2>/dev/null || { echo "SKIP: this machine allows no mount namespace"; exit 77; }

if [ -z "${ISOLATION_STAND_IN_HOST:-}" ]; then
    # The stand-in host: a mount namespace whose mounts are all shared.
    exec env ISOLATION_STAND_IN_HOST=1 unshare --mount --propagation shared -- "$0" "$@"
fi

# The stand-in host gets a /dev of its own, shared like the rest, so that
# even a chroot script that did reach it would change nothing of the real
# machine's.
mount -t tmpfs -o mode=0755 stand-in-dev /dev
for spec in "null 1 3" "zero 1 5" "full 1 7" "random 1 8" "urandom 1 9" "tty 5 0"; do
    set -- $spec
    mknod -m 666 "/dev/$1" c "$2" "$3"
done
ln -s /proc/self/fd /dev/fd
mkdir /dev/pts /dev/shm
mount -t devpts -o newinstance,ptmxmode=0666 devpts /dev/pts
ln -s pts/ptmx /dev/ptmx
mount -t tmpfs -o mode=1777 shm /dev/shm
mount --make-rshared /
set -- "$project"

temp=$(mktemp -d)
trap 'rm -rf --one-file-system "$temp"' EXIT
failed=0
check() {  # check DESCRIPTION COMMAND...
    local what=$1; shift
    if "$@"; then echo "ok: $what"; else echo "FAIL: $what"; failed=1; fi
}

# A small root file system: bash and the tools the script below uses, with
# their libraries, laid out as Debian 12's merged /usr.
base="$temp/base"
mkdir -p "$base/usr/bin" "$base/usr/lib" "$base/usr/lib64" "$base/etc" "$base/root"
ln -s usr/bin "$base/bin"; ln -s usr/bin "$base/sbin"; ln -s usr/lib "$base/lib"; ln -s usr/lib64 "$base/lib64"
for tool in bash env mknod rm ls cat mount umount touch mkdir stat; do
    path=$(command -v "$tool")
    cp -L "$path" "$base/usr/bin/$tool"
    for lib in $(ldd "$path" | grep -o '/[^ ]*'); do
        target="$base/usr${lib#/usr}"
        mkdir -p "$(dirname "$target")"
        [ -e "$target" ] || cp -L "$lib" "$target"
    done
done

# What the stand-in host has: every mount (target, source, type, options,
# propagation) and every name in /dev with its type, inode and mode (what
# other programs make in /dev/pts and /dev/shm meanwhile is theirs: those two
# are checked by their mounts and by the names the script below makes).
snapshot() {
    findmnt -rn -o TARGET,SOURCE,FSTYPE,OPTIONS,PROPAGATION | sort
    find /dev -xdev -printf '%p %y %i %m\n' 2>/dev/null | sort
    stat -c '%n %F %t:%T %i' /dev/null /dev/zero /dev/ptmx 2>/dev/null
}
before=$(snapshot)

cat >"$temp/inside.sh" <<'INSIDE'
set -u
# Recreate a node, make a new one, cover /dev/shm and leave a file there,
# unmount /dev/pts: all inside the chroot's own /dev.
rm -f /dev/null && mknod -m 666 /dev/null c 1 3
mknod -m 600 /dev/praxilune-test c 1 5
touch /dev/shm/praxilune-test
mount -t tmpfs tmpfs /dev/shm && touch /dev/shm/covered
umount /dev/pts
# A shared mount made inside would carry further mounts out: try it.
mount --make-rshared / 2>/dev/null
mount -t tmpfs tmpfs /tmp 2>/dev/null
ls /dev >/dev/null
echo inside-ran
exit 3
INSIDE

work="$temp/work"
set +e
output=$("$project/scripts/in-chroot.sh" "$base" "$work" "$temp/inside.sh" 2>&1)
rc=$?
set -e
check "the script ran inside and its status came back" test "$rc" = 3 -a -n "$(grep -x inside-ran <<<"$output")"
after=$(snapshot)
if [ "$before" = "$after" ]; then
    echo "ok: the host's mounts and /dev are as before"
else
    echo "FAIL: the host's mounts or /dev changed:"
    diff <(echo "$before") <(echo "$after") | head -n 20
    failed=1
fi
check "nothing of the chroot's in the host's /dev/shm" \
    test ! -e /dev/shm/praxilune-test -a ! -e /dev/shm/covered
mounted() { findmnt -rn "$1" >/dev/null; }
check "the host's /dev/pts still mounted" mounted /dev/pts
check "the host's /dev/shm still mounted" mounted /dev/shm
check "the work copy is removed" test ! -e "$work"
check "the log is kept beside it" grep -qx inside-ran "$work.log"
check "the base is untouched" test ! -e "$base/dev/praxilune-test"
exit $failed
