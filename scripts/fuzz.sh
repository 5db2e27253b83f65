#!/usr/bin/env bash
# Builds the fuzz targets with Clang's libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer (build-fuzz/) and runs each for SECONDS (default
# 60), one after another. docs/fuzzing.md says what each target checks.
#
# Usage: scripts/fuzz.sh [SECONDS]
#   FUZZ_TARGETS  the targets to run (default: all), e.g. "answer_match fsrs_card"
#   FUZZ_JOBS     parallel compile jobs (default: every core)
# Each target starts from its committed seeds (fuzz/corpus/TARGET) and keeps
# what it finds new in build-fuzz/corpus/TARGET, so later runs go on from
# there. A crash, a broken invariant or a hang leaves the input in
# build-fuzz/crashes/ and stops the run with a failure. Run it at low
# priority on a shared machine: nice -n 19 scripts/fuzz.sh 600
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
[[ "$seconds" =~ ^[1-9][0-9]*$ ]] || { echo "fuzz: SECONDS must be a whole number above 0" >&2; exit 2; }
all_targets=(csv_course service_json session_action answer_match fsrs_card)
read -r -a targets <<<"${FUZZ_TARGETS:-${all_targets[*]}}"
for t in "${targets[@]}"; do
    [[ " ${all_targets[*]} " == *" $t "* ]] || { echo "fuzz: no target $t (${all_targets[*]})" >&2; exit 2; }
done
scripts/install-deps.sh fuzz
launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
CC=clang-14 CXX=clang++-14 cmake -S . -B build-fuzz -G Ninja "${launcher[@]}" \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -g1" \
    "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O1 -g1" -DPRAXILUNE_FUZZ=ON -DPRAXILUNE_SANITIZE=ON \
    -DPRAXILUNE_TESTS=OFF -DPRAXILUNE_BENCHMARKS=OFF >/dev/null
cmake --build build-fuzz --parallel "${FUZZ_JOBS:-$(nproc)}" \
    --target "${targets[@]/#/praxilune_fuzz_}"

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
mkdir -p build-fuzz/crashes build-fuzz/logs
summary=build-fuzz/logs/summary.tsv
[ -f "$summary" ] || printf 'date\ttarget\tseconds\texecutions\texec_per_s\tedges\tfeatures\tcorpus\tresult\n' >"$summary"
status=0
for t in "${targets[@]}"; do
    mkdir -p "build-fuzz/corpus/$t"
    log="build-fuzz/logs/$t-$(date +%Y%m%dT%H%M%S).log"
    echo "== $t: $seconds s (log: $log)"
    set +e
    "build-fuzz/bin/praxilune_fuzz_$t" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
        -print_final_stats=1 -artifact_prefix="build-fuzz/crashes/$t-" \
        "build-fuzz/corpus/$t" "fuzz/corpus/$t" >"$log" 2>&1
    rc=$?
    set -e
    # The last status line holds the coverage: "#N ... cov: EDGES ft: FEATURES corp: UNITS/..."
    last=$(grep -E '^#[0-9]+' "$log" | tail -n1)
    edges=$(sed -nE 's/.* cov: ([0-9]+).*/\1/p' <<<"$last")
    features=$(sed -nE 's/.* ft: ([0-9]+).*/\1/p' <<<"$last")
    corpus=$(sed -nE 's/.* corp: ([0-9]+).*/\1/p' <<<"$last")
    execs=$(sed -nE 's/^stat::number_of_executed_units:[[:space:]]+([0-9]+)/\1/p' "$log")
    rate=$(sed -nE 's/^stat::average_exec_per_sec:[[:space:]]+([0-9]+)/\1/p' "$log")
    result=ok
    [ "$rc" -eq 0 ] || { result="failed ($rc)"; status=1; }
    printf '%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\n' "$(date -Is)" "$t" "$seconds" "${execs:-?}" \
        "${rate:-?}" "${edges:-?}" "${features:-?}" "${corpus:-?}" "$result" >>"$summary"
    echo "   $result: ${execs:-?} executions, ${rate:-?}/s, ${edges:-?} edges, ${features:-?} features, corpus ${corpus:-?}"
    if [ "$rc" -ne 0 ]; then
        grep -E 'ERROR|invariant broken|SUMMARY|Test unit written' "$log" | head -n 5 || true
    fi
done
echo "summary of every run: $summary"
exit "$status"
