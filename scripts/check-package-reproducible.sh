#!/usr/bin/env bash
# Builds the Debian package twice, from copies of the committed tree in two
# folders of different names and depths, and compares the two packages file
# by file: what is installed must not depend on where it was built. Takes
# two full optimised builds (several minutes each); not part of CI.
# Usage: scripts/check-package-reproducible.sh   (uses the committed HEAD)
#   PRAXILUNE_JOBS   parallel compile jobs for each build (default: every core)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(mktemp -d /var/tmp/praxilune-reproducible-XXXXXX)
trap 'rm -rf "$root"' EXIT
copies=("$root/a" "$root/another/folder/with-a-longer-name")
for i in 0 1; do
    copy=${copies[$i]}
    mkdir -p "$copy"
    git archive HEAD | tar -x -C "$copy"
    echo "building the package in $copy ..."
    if ! (cd "$copy" && scripts/package.sh) >"$root/build-$i.log" 2>&1; then
        tail -n 30 "$root/build-$i.log"
        echo "reproducible: the build in $copy failed" >&2
        exit 1
    fi
    mkdir -p "$root/contents-$i"
    deb=$(ls "$copy"/build-release/praxilune_*.deb)
    dpkg-deb -x "$deb" "$root/contents-$i/files"
    dpkg-deb -e "$deb" "$root/contents-$i/control"
    (cd "$root/contents-$i" && find . -type f -print0 | sort -z | xargs -0 sha256sum) >"$root/sums-$i"
done
if diff -u "$root/sums-0" "$root/sums-1"; then
    echo "reproducible: the two packages hold the same files, byte for byte ($(wc -l <"$root/sums-0") files)"
else
    echo "reproducible: the packages differ in the files above" >&2
    exit 1
fi
