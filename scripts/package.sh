#!/usr/bin/env bash
# Builds the Debian package build-release/praxilune_VERSION_ARCH.deb with
# CPack from an optimised tree without sanitizers or tests (build-release/),
# with Debian's hardening flags (scripts/hardening-flags.sh), then checks it:
# lintian must report no error and no hardening-no-* tag, every program in
# it must read as hardened (scripts/check-hardening.sh), and no file in it
# may hold the path of the folder it was built in.
#   PRAXILUNE_JOBS   parallel compile jobs (default: every core)
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh package
source scripts/hardening-flags.sh
cmake -S . -B build-release -G Ninja -DCMAKE_BUILD_TYPE=Release -DPRAXILUNE_TESTS=OFF \
    -DPRAXILUNE_BENCHMARKS=OFF -DCMAKE_INSTALL_PREFIX=/usr "${hardening_cmake_args[@]}" >/dev/null
cmake --build build-release --parallel "${PRAXILUNE_JOBS:-$(nproc)}"
rm -f build-release/praxilune_*.deb
(cd build-release && cpack -G DEB >/dev/null)
deb=$(ls build-release/praxilune_*.deb)

# Errors fail the build; warnings and notes are shown. Hardening tags are
# informational in lintian, so they are asked for and refused here.
lintian_out=$(lintian --fail-on error --display-info --tag-display-limit 0 "$deb") || {
    echo "$lintian_out"; exit 1; }
[ -z "$lintian_out" ] || echo "$lintian_out"
if grep -q 'hardening-no-' <<<"$lintian_out"; then
    echo "package: lintian finds programs built without hardening" >&2
    exit 1
fi

contents=$(mktemp -d)
trap 'rm -rf "$contents"' EXIT
dpkg-deb -x "$deb" "$contents"
mapfile -t programs < <(find "$contents" -type f -exec sh -c 'head -c4 "$1" | grep -q "^.ELF"' _ {} \; -print)
scripts/check-hardening.sh "${programs[@]}"
# The package does not depend on where it was built: none of its files
# names the project folder (a path compiled in would only work here).
if grep -rlF "$PWD" "$contents"; then
    echo "package: the files above hold the build folder's path $PWD" >&2
    exit 1
fi
echo "package: $deb"
