#!/usr/bin/env bash
# Builds an optimised, unsanitised tree in build-bench/ and runs the benchmarks.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DPRAXILUNE_TESTS=OFF -DPRAXILUNE_BENCHMARKS=ON
cmake --build build-bench --parallel "$(nproc)"
for b in build-bench/bin/*_bench; do
    "$b" --benchmark_repetitions=5 --benchmark_report_aggregates_only=true "$@"
done
