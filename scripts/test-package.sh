#!/usr/bin/env bash
# Installs the Debian package on a bare Debian 12 and starts it there: the
# test of scripts/package.sh's output that CI does not run (it takes a few
# minutes and needs root).
#
# In a copy of a debootstrap minbase system (built once and kept, as
# ../shared/tools/fresh-ci builds its own), `apt install ./praxilune_*.deb`
# must pull every runtime dependency from the archive; then
# `praxilune --version` runs, the menu entry, the icons, the metainfo and the
# manual page are in place, the installed app finds its built-in library,
# and the demo starts from the installed files
# (praxilune-demo under a virtual display: the installed service serves the
# installed content, and the app's panel mounts and shows its first lesson).
#
# The machine it runs on is left as it was: debootstrap and the check run in
# mount namespaces of their own with private propagation, and the chroot has
# its own /dev (scripts/in-chroot.sh), so no mount, unmount or device node
# made for them reaches the host's; the copy is removed at the end.
#
# Usage (as root, from the project root):  scripts/test-package.sh [DEB]
# (default: build-release/praxilune_*.deb, made by scripts/package.sh)
#   PACKAGE_TEST_BASE  where the bare base is kept (default /var/tmp/praxilune-package-base);
#                      debootstrap's log is written beside it (BASE.debootstrap.log)
#   PACKAGE_TEST_WORK  the copy the test runs in, removed afterwards (default
#                      /var/tmp/praxilune-package-run); the test's log is kept beside it
#                      (WORK.log)
set -euo pipefail
cd "$(dirname "$0")/.."
deb=${1:-$(ls build-release/praxilune_*.deb 2>/dev/null | head -n1)}
[ -f "$deb" ] || { echo "test-package: no package; run scripts/package.sh first" >&2; exit 1; }
[ "$(id -u)" -eq 0 ] || { echo "test-package: run as root (it uses chroot)" >&2; exit 1; }
base=$(realpath -m "${PACKAGE_TEST_BASE:-/var/tmp/praxilune-package-base}")
work=$(realpath -m "${PACKAGE_TEST_WORK:-/var/tmp/praxilune-package-run}")

if [ ! -x "$base/bin/bash" ]; then
    command -v debootstrap >/dev/null || apt-get install -y -qq debootstrap >/dev/null
    mirror=$(awk '/^URIs:/ {print $2; exit}' /etc/apt/sources.list.d/debian.sources 2>/dev/null || true)
    [ -n "$mirror" ] || mirror=$(awk '/^deb / {print $2; exit}' /etc/apt/sources.list)
    log="$base.debootstrap.log"
    echo "building a bare Debian 12 base in $base (log: $log) ..."
    # Built beside its place and moved there whole, so a failed run leaves no
    # half base behind to be taken for a finished one. debootstrap mounts
    # /proc and may bind device nodes into its target: in a namespace of its
    # own none of that reaches the host.
    rm -rf --one-file-system "$base.partial"
    mkdir -p "$(dirname "$base")"
    if ! unshare --mount --propagation private -- \
        debootstrap --variant=minbase bookworm "$base.partial" "$mirror" >"$log" 2>&1; then
        echo "test-package: debootstrap failed; see $log" >&2
        rm -rf --one-file-system "$base.partial"
        exit 1
    fi
    mv "$base.partial" "$base"
fi

inside=$(mktemp)
trap 'rm -f "$inside"' EXIT
cat >"$inside" <<'INSIDE'
set -euo pipefail
export DEBIAN_FRONTEND=noninteractive
step() { echo "== $*"; }
# The host's resolver and archive, as the outside sees them.
[ -f /tmp/resolv.conf ] && cp /tmp/resolv.conf /etc/resolv.conf
if [ -f /tmp/debian.sources ]; then
    cp /tmp/debian.sources /etc/apt/sources.list.d/ && rm -f /etc/apt/sources.list
fi
step "apt install ./$(basename /tmp/praxilune_*.deb)"
apt-get update -qq
apt-get install -y -qq --no-install-recommends /tmp/praxilune_*.deb >/tmp/apt.log 2>&1 || { cat /tmp/apt.log; exit 1; }
step "no library left unresolved"
! ldd /usr/bin/praxilune /usr/libexec/praxilune/praxilune-devservice | grep 'not found'
step "praxilune --version"
version=$(praxilune --version)
echo "$version"
[ "$version" = "praxilune $(dpkg-query -W -f='${Version}' praxilune)" ]
step "menu entry, icons, metainfo, manual page"
test -f /usr/share/applications/org.praxilune.desktop.desktop
grep -qx 'Icon=org.praxilune.desktop' /usr/share/applications/org.praxilune.desktop.desktop
test -f /usr/share/icons/hicolor/scalable/apps/org.praxilune.desktop.svg
for size in 16 22 24 32 48 64 128 256 512; do
    test -f /usr/share/icons/hicolor/${size}x${size}/apps/org.praxilune.desktop.png
done
test -f /usr/share/metainfo/org.praxilune.desktop.metainfo.xml
zcat /usr/share/man/man1/praxilune.1.gz | grep -q '^\.TH PRAXILUNE 1'

# The built-in library beside the installed program, found by it: with no
# key and no service the first start goes to the library's first lesson.
step "the installed app finds its built-in library"
test -f /usr/share/praxilune/library/library.json
test -f /usr/share/praxilune/library/a1/01.json
mkdir -p /tmp/library-check
library_run=$(echo '{"invoke":"panel_mount"}' | HOME=/tmp/library-check \
    XDG_CONFIG_HOME=/tmp/library-check/config XDG_CACHE_HOME=/tmp/library-check/cache \
    praxilune --headless --api-base http://127.0.0.1:9)
grep -q '"status":"stageIntro"' <<<"$library_run"
grep -q '"level":"local:library:a1"' <<<"$library_run"

# The demo from the installed files, on a virtual display (the display
# server and the window tool are the test's, installed after the check
# above that the package alone pulled what it needs).
step "praxilune-demo on a virtual display"
apt-get install -y -qq --no-install-recommends xvfb fonts-noto-cjk >/tmp/apt-test.log 2>&1 || { cat /tmp/apt-test.log; exit 1; }
export HOME=/root PRAXILUNE_BRIDGE_TRACE=1 PRAXILUNE_AUDIO_SINK=fakesink PRAXILUNE_SPEECH_PROGRAM=true
exec 3>/tmp/display
Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 2>/tmp/xvfb.log &
xvfb=$!
for _ in $(seq 100); do [ -s /tmp/display ] && break; sleep 0.1; done
export DISPLAY=":$(head -n1 /tmp/display)"
praxilune-demo >/tmp/demo.out 2>/tmp/demo.err &
demo=$!
ok=""
for _ in $(seq 600); do
    if grep -q 'event: panel-frame to main {.*"status":"stageIntro"' /tmp/demo.err 2>/dev/null; then ok=yes; break; fi
    kill -0 "$demo" 2>/dev/null || break
    sleep 0.1
done
cat /tmp/demo.out
grep -E 'bridge: panel_mount|^icon:' /tmp/demo.err | head -n 3 || true
# The demo script stops the app and the service when it is stopped.
kill -TERM "$demo" 2>/dev/null || true
wait "$demo" || true
kill -TERM "$xvfb" 2>/dev/null || true
wait "$xvfb" || true
[ -n "$ok" ] || { echo "the demo did not show its first lesson"; tail -n 30 /tmp/demo.err; exit 1; }
grep -q '^development service with the demo content on http://127.0.0.1:' /tmp/demo.out
grep -q '^icon: org.praxilune.desktop$' /tmp/demo.err
step "all passed"
INSIDE

start=$(date +%s)
files=("$deb")
[ -f /etc/resolv.conf ] && files+=(/etc/resolv.conf)
[ -f /etc/apt/sources.list.d/debian.sources ] && files+=(/etc/apt/sources.list.d/debian.sources)
set +e
scripts/in-chroot.sh "$base" "$work" "$inside" "${files[@]}"
rc=$?
set -e
echo "package test on a bare Debian 12: exit $rc after $(( $(date +%s) - start )) s (log: $work.log)"
exit "$rc"
