#!/usr/bin/env bash
# The desktop entry and the AppStream metadata pass their validators and say
# what the app is (its id, its version, its window class); the committed
# icon sizes are the source drawing's rendering.
# Usage: check-desktop-files.sh DATA_DIR VERSION
set -euo pipefail
data=$1
version=$2
for tool in desktop-file-validate appstreamcli rsvg-convert compare identify; do
    command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed"; exit 77; }
done
failed=0
check() {  # check DESCRIPTION COMMAND...
    local what=$1; shift
    if "$@"; then echo "ok: $what"; else echo "FAIL: $what"; failed=1; fi
}
entry="$data/org.praxilune.desktop.desktop"
metainfo="$data/org.praxilune.desktop.metainfo.xml"

check "desktop-file-validate" desktop-file-validate "$entry"
# key=value of the main group
value() { sed -n '/^\[Desktop Entry\]/,/^\[/p' "$entry" | sed -n "s/^$1=//p"; }
check "Name" test "$(value Name)" = Praxilune
check "Categories" test "$(value Categories)" = "Education;Languages;"
check "Icon is the installed icon's name" test "$(value Icon)" = org.praxilune.desktop
check "Chinese GenericName and Comment" test -n "$(value 'GenericName\[zh_CN\]')" -a -n "$(value 'Comment\[zh_CN\]')"
check "one main window" test "$(value X-GNOME-SingleWindow)" = true
check "actions" test "$(value Actions)" = "toggle;settings;"
check "toggle action runs --toggle" grep -qx 'Exec=praxilune --toggle' "$entry"
check "settings action runs --settings" grep -qx 'Exec=praxilune --settings' "$entry"

check "appstreamcli validate" appstreamcli validate --no-net "$metainfo"
check "metainfo launches the desktop entry" \
    grep -q '<launchable type="desktop-id">org.praxilune.desktop.desktop</launchable>' "$metainfo"
check "metainfo has a release of version $version" grep -q "<release version=\"$version\"" "$metainfo"
check "metainfo has Chinese summary and description" \
    test "$(grep -c 'xml:lang="zh-CN"' "$metainfo")" -ge 3

rendered=$(mktemp -d)
trap 'rm -rf "$rendered"' EXIT
"$data/../scripts/make-icons.sh" "$rendered"
for size in 16 22 24 32 48 64 128 256 512; do
    committed="$data/icons/hicolor/${size}x${size}/apps/org.praxilune.desktop.png"
    check "icon ${size}px is ${size}x${size}" test "$(identify -format '%wx%h' "$committed")" = "${size}x${size}"
    # Pixels that differ by more than 1 % of a channel: none.
    differ=$(compare -metric AE -fuzz 1% "$committed" "$rendered/${size}x${size}/apps/org.praxilune.desktop.png" null: 2>&1 || true)
    check "icon ${size}px is the drawing's rendering (pixels off: $differ)" test "$differ" = 0
done
exit $failed
