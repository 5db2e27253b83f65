#!/usr/bin/env bash
# Builds the Debian package build-release/praxilune_VERSION_ARCH.deb with
# CPack from an optimised tree without sanitizers or tests (build-release/),
# then checks it with lintian, which must report no error.
#   PRAXILUNE_JOBS   parallel compile jobs (default: every core)
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake -S . -B build-release -G Ninja -DCMAKE_BUILD_TYPE=Release -DPRAXILUNE_TESTS=OFF \
    -DPRAXILUNE_BENCHMARKS=OFF -DCMAKE_INSTALL_PREFIX=/usr >/dev/null
cmake --build build-release --parallel "${PRAXILUNE_JOBS:-$(nproc)}"
rm -f build-release/praxilune_*.deb
(cd build-release && cpack -G DEB >/dev/null)
deb=$(ls build-release/praxilune_*.deb)
# Errors fail the build; warnings and notes are shown.
lintian --fail-on error --tag-display-limit 0 "$deb"
echo "package: $deb"
