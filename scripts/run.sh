#!/usr/bin/env bash
# Builds Praxilune (optimised, in build-run/) and starts it.
#
# Unless a service is named (--api-base URL on the command line, or
# PRAXILUNE_API_BASE), this is the demo: it starts the bundled development
# service with the demo content on a free loopback port and runs the app
# against it in a separate demo profile (its own configuration, cache and
# data folders under build-run/demo-profile/) holding the public demo key,
# so a learner's own key, settings and progress are never touched. Stopping
# the app (its quit entry, Ctrl+C here, or a signal to this script) stops
# the development service too.
#
# With a named service the app runs in the learner's own profile. The demo
# itself is scripts/praxilune-demo (installed as praxilune-demo), run here on
# the build tree.
# Extra arguments are passed to praxilune.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
# Optimised with Debian's hardening flags, as the package is.
source scripts/hardening-flags.sh
cmake -S . -B build-run -G Ninja -DCMAKE_BUILD_TYPE=Release -DPRAXILUNE_TESTS=OFF \
    -DPRAXILUNE_BENCHMARKS=OFF "${hardening_cmake_args[@]}" >/dev/null
cmake --build build-run --parallel "$(nproc)" --target praxilune praxilune-speak praxilune-devservice

args=("$@")
named_service=${PRAXILUNE_API_BASE:-}
for a in "$@"; do
    case "$a" in --api-base|--api-base=*) named_service=yes ;; esac
done

if [ -n "$named_service" ]; then
    exec build-run/bin/praxilune "${args[@]}"
fi

PRAXILUNE_DEMO_APP="$PWD/build-run/bin/praxilune" \
PRAXILUNE_DEMO_DEVSERVICE="$PWD/build-run/bin/praxilune-devservice" \
PRAXILUNE_DEMO_CONTENT="$PWD/samples" \
PRAXILUNE_DEMO_PROFILE="$PWD/build-run/demo-profile" \
    exec scripts/praxilune-demo "${args[@]}"
