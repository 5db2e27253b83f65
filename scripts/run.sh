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
# With a named service the app runs in the learner's own profile.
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

if [ -n "$named_service" ]; then
    exec build-run/bin/praxilune "${args[@]}"
fi

profile="$PWD/build-run/demo-profile"
export XDG_CONFIG_HOME="$profile/config" XDG_CACHE_HOME="$profile/cache" XDG_DATA_HOME="$profile/data"
mkdir -p "$XDG_CONFIG_HOME" "$XDG_CACHE_HOME" "$XDG_DATA_HOME"
chmod 700 "$profile"

app_pid=""
devservice_pid=""
stop() {
    [ -n "$app_pid" ] && kill "$app_pid" 2>/dev/null || true
    [ -n "$devservice_pid" ] && kill "$devservice_pid" 2>/dev/null || true
}
trap stop EXIT
trap 'exit 130' INT
trap 'exit 143' TERM HUP

# The service prints its port on the first line of its standard output.
port_file="$profile/devservice.out"
: >"$port_file"
build-run/bin/praxilune-devservice --port 0 --content samples \
    --progress-db "$profile/devservice-progress.db" >"$port_file" &
devservice_pid=$!
port=""
for _ in $(seq 100); do
    port=$(head -n1 "$port_file")
    [[ "$port" =~ ^[0-9]+$ ]] && break
    kill -0 "$devservice_pid" 2>/dev/null || { echo "run: the development service did not start" >&2; exit 1; }
    sleep 0.1
done
[[ "$port" =~ ^[0-9]+$ ]] || { echo "run: the development service gave no port" >&2; exit 1; }
echo "development service with the demo content on http://127.0.0.1:$port"

key_file="$XDG_CONFIG_HOME/org.praxilune.desktop/api-key"
if [ ! -s "$key_file" ]; then
    mkdir -p "$(dirname "$key_file")"
    (umask 077 && grep -m1 '^px_ak_' samples/api-keys.txt | tr -d '\n' >"$key_file")
    echo "demo profile in $profile (demo API key from samples/api-keys.txt)"
fi

build-run/bin/praxilune --api-base "http://127.0.0.1:$port" "${args[@]}" &
app_pid=$!
# The app's own exit status is the script's.
set +e
wait "$app_pid"
status=$?
app_pid=""
exit "$status"
