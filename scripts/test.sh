#!/usr/bin/env bash
# Installs the dependencies, builds everything into build/ with
# AddressSanitizer and UndefinedBehaviorSanitizer, and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
# Unoptimised, with line tables only: sanitizer reports keep file and line,
# and the tree builds in half the time it takes at -O1 (most of a test run's
# time is the build; the tests themselves take a few minutes either way).
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O0 -g1" \
    "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O0 -g1" -DPRAXILUNE_SANITIZE=ON -DPRAXILUNE_TESTS=ON
cmake --build build --parallel "$(nproc)"
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
ctest --test-dir build --output-on-failure --parallel "$(nproc)" "$@"
