#!/usr/bin/env bash
# Builds Praxilune (optimised, in build-run/) and starts it. Unless a service
# is named (--api-base URL on the command line, or PRAXILUNE_API_BASE), it
# also starts the bundled development service with the demo content on a
# free loopback port and points the app at it; when no API key is stored yet
# it stores the public demo key, so the demo works out of the box.
# Extra arguments are passed to praxilune.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake -S . -B build-run -G Ninja -DCMAKE_BUILD_TYPE=Release -DPRAXILUNE_TESTS=OFF \
    -DPRAXILUNE_BENCHMARKS=OFF >/dev/null
cmake --build build-run --parallel "$(nproc)" --target praxilune praxilune-devservice

args=("$@")
named_service=${PRAXILUNE_API_BASE:-}
for a in "$@"; do
    case "$a" in --api-base|--api-base=*) named_service=yes ;; esac
done

if [ -z "$named_service" ]; then
    coproc DEVSERVICE {
        exec build-run/bin/praxilune-devservice --port 0 --content samples \
            --progress-db build-run/devservice-progress.db
    }
    trap 'kill "$DEVSERVICE_PID" 2>/dev/null || true' EXIT
    read -r port <&"${DEVSERVICE[0]}"
    args+=(--api-base "http://127.0.0.1:$port")
    echo "development service with the demo content on http://127.0.0.1:$port"

    key_file="${XDG_CONFIG_HOME:-$HOME/.config}/org.praxilune.desktop/api-key"
    if [ ! -s "$key_file" ]; then
        mkdir -p "$(dirname "$key_file")"
        (umask 077 && grep -m1 '^px_ak_' samples/api-keys.txt | tr -d '\n' >"$key_file")
        echo "stored the demo API key (samples/api-keys.txt) in $key_file"
    fi
fi

build-run/bin/praxilune "${args[@]}"
