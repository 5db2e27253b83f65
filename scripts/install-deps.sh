#!/usr/bin/env bash
# Installs everything Praxilune needs to build, test and run on Debian 12.
# Idempotent: does nothing when every package is already there.
set -euo pipefail

packages=(
    build-essential cmake ninja-build pkg-config git ca-certificates
    libicu-dev nlohmann-json3-dev
    libgtest-dev libgmock-dev libbenchmark-dev
    libsqlite3-dev sqlite3 libcurl4-openssl-dev libssl-dev libcpp-httplib-dev
    espeak-ng lame xdg-utils
)

missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
if [ "$(id -u)" -ne 0 ]; then
    command -v sudo >/dev/null || { echo "install-deps: run as root (missing: ${missing[*]})" >&2; exit 1; }
    sudo=sudo
fi
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
