#!/usr/bin/env bash
# Installs everything Praxilune needs to build, test and run on Debian 12.
# Idempotent: does nothing when every package is already there.
#
# Usage: scripts/install-deps.sh [GROUP...]
# Without a group it installs what building, running and the whole test
# suite need. The groups add what only one other script needs, so that a test
# run (and CI) does not download and unpack them:
#   fuzz     Clang with its sanitizer and libFuzzer run-time (scripts/fuzz.sh)
#   package  the package checker (scripts/package.sh)
#   ime      a Chinese input method for the opt-in typing test
#            (-DPRAXILUNE_DESKTOP_IME_TEST=ON); its pinyin engine alone brings
#            a browser engine of its own, some 150 MB
set -euo pipefail

packages=(
    build-essential cmake ninja-build pkg-config git ca-certificates
    # The layout check of the C and C++ sources (scripts/check-format.sh).
    clang-format
    libicu-dev nlohmann-json3-dev
    libgtest-dev libgmock-dev libbenchmark-dev
    libsqlite3-dev sqlite3 libcurl4-openssl-dev libssl-dev libcpp-httplib-dev zlib1g-dev
    # praxilune-server: Argon2id password hashing and constant-time comparison.
    libsodium-dev
    # praxilune-server on PostgreSQL: libpq, and the server its tests start a
    # cluster of (PostgreSQL 15, Debian 12's).
    libpq-dev postgresql
    # systemd-analyze, which checks praxilune-server's unit (nothing is run
    # under systemd).
    systemd
    espeak-ng lame xdg-utils
    # The system voice (praxilune-speak): libflite and its US voices.
    flite1-dev
    # The built-in library: its lint's hunspell with the American English
    # dictionary, and the Opus encoder its recordings are made with.
    libhunspell-dev hunspell-en-us opus-tools
    # The time zones the statistics' tests set (the local day, clock changes).
    tzdata
    # The desktop shell: GTK 3 on X11, WebKitGTK, the status-bar item, audio.
    libgtk-3-dev libwebkit2gtk-4.1-dev libayatana-appindicator3-dev
    libgstreamer1.0-dev gstreamer1.0-plugins-base gstreamer1.0-plugins-good
    libglib2.0-dev-bin
    # The desktop audio test: a sound server of its own with a null sink
    # whose monitor it records, and GStreamer's output to it.
    pulseaudio pulseaudio-utils gstreamer1.0-pulseaudio
    # The desktop smoke test: a virtual display, a window manager, window
    # inspection and input, a screenshot tool, a font with Chinese glyphs and
    # a legacy system tray.
    xvfb openbox xdotool x11-utils x11-apps imagemagick fonts-noto-cjk trayer
    # A private session bus for the single-instance and portal tests.
    dbus-daemon
    # The desktop files' validators and the icon renderer (their tests, and
    # scripts/make-icons.sh).
    desktop-file-utils appstream librsvg2-bin
    # The page tests: Node.js runs playwright-core, which drives Debian's
    # Chromium (it never downloads a browser of its own).
    nodejs chromium
)

for group in "$@"; do
    case "$group" in
        fuzz) packages+=(clang-14 libclang-rt-14-dev) ;;
        package) packages+=(lintian) ;;
        # fcitx5, its pinyin engine and its GTK 3 module.
        ime) packages+=(fcitx5 fcitx5-chinese-addons fcitx5-frontend-gtk3) ;;
        *) echo "install-deps: no group $group (fuzz, package, ime)" >&2; exit 2 ;;
    esac
done

missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
# Debian's npm package; a Node.js build that brings its own npm conflicts
# with it, so it is only asked for when there is no npm at all.
command -v npm >/dev/null || missing+=(npm)
if [ ${#missing[@]} -gt 0 ]; then
    sudo=""
    if [ "$(id -u)" -ne 0 ]; then
        command -v sudo >/dev/null || { echo "install-deps: run as root (missing: ${missing[*]})" >&2; exit 1; }
        sudo=sudo
    fi
    export DEBIAN_FRONTEND=noninteractive
    apt_options=()
    # A CI machine is thrown away after its run: dpkg need not sync every
    # file it unpacks to disk, which costs much of an install's time there.
    [ "${CI:-}" = true ] && apt_options=(-o Dpkg::Options::=--force-unsafe-io)
    $sudo apt-get update -qq
    $sudo apt-get install -y -qq --no-install-recommends "${apt_options[@]}" "${missing[@]}"
fi

# The page tests' npm packages, exactly as locked; nothing to do (and no
# network needed) while the installed tree matches the lock file.
web_tests="$(cd "$(dirname "$0")/.." && pwd)/ui/tests/web"
# Without the npm registry (a network that refuses it, or a proxy whose
# certificate this machine does not trust) the app still builds and runs:
# the page tests then report themselves skipped, saying why.
if ! cmp -s "$web_tests/package-lock.json" "$web_tests/node_modules/.installed-lock.json" 2>/dev/null; then
    if ! (cd "$web_tests" && npm ci --no-audit --no-fund --loglevel=error &&
        cp package-lock.json node_modules/.installed-lock.json); then
        echo "install-deps: could not install the page tests' npm packages; the page tests will be skipped" >&2
    fi
fi
