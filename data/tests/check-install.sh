#!/usr/bin/env bash
# `cmake --install` of a built tree into a temporary prefix: every file in
# its FHS place, the validators passing on the installed files, and the
# installed development service serving the installed demo content.
# Usage: check-install.sh BUILD_DIR VERSION
set -euo pipefail
build=$1
version=$2
for tool in desktop-file-validate appstreamcli; do
    command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed"; exit 77; }
done
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" >/dev/null

failed=0
check() {  # check DESCRIPTION COMMAND...
    local what=$1; shift
    if "$@"; then echo "ok: $what"; else echo "FAIL: $what"; failed=1; fi
}
check "bin/praxilune" test -x "$prefix/bin/praxilune"
check "installed praxilune --version" test "$("$prefix/bin/praxilune" --version)" = "praxilune $version"
check "bin/praxilune-speak beside it" test -x "$prefix/bin/praxilune-speak"
check "installed praxilune-speak --version" test "$("$prefix/bin/praxilune-speak" --version)" = "praxilune-speak $version"
check "bin/praxilune-demo" test -x "$prefix/bin/praxilune-demo"
check "the service in libexec/praxilune" test -x "$prefix/libexec/praxilune/praxilune-devservice"
check "menu entry" test -f "$prefix/share/applications/org.praxilune.desktop.desktop"
check "metainfo" test -f "$prefix/share/metainfo/org.praxilune.desktop.metainfo.xml"
check "scalable icon" test -f "$prefix/share/icons/hicolor/scalable/apps/org.praxilune.desktop.svg"
for size in 16 22 24 32 48 64 128 256 512; do
    check "icon ${size}px" test -f "$prefix/share/icons/hicolor/${size}x${size}/apps/org.praxilune.desktop.png"
done
check "manual page" gzip -t "$prefix/share/man/man1/praxilune.1.gz"
check "praxilune-speak manual page" gzip -t "$prefix/share/man/man1/praxilune-speak.1.gz"
for page in praxilune praxilune-speak; do
    check "$page manual page says version $version" \
        grep -q "^\.TH .* \"praxilune $version\"" <(gzip -dc "$prefix/share/man/man1/$page.1.gz")
done
check "praxilune-demo manual page" test "$(gzip -dc "$prefix/share/man/man1/praxilune-demo.1.gz")" = ".so man1/praxilune.1"
check "copyright" test -f "$prefix/share/doc/praxilune/copyright"
check "demo catalogue" test -f "$prefix/share/praxilune/demo/catalogue.json"
check "demo key" grep -q '^px_ak_' "$prefix/share/praxilune/demo/api-keys.txt"
check "demo recordings" test -n "$(find "$prefix/share/praxilune/demo/audio" -name '*.mp3' -print -quit)"
check "no scripts among the demo content" test -z "$(find "$prefix/share/praxilune" -name '*.sh')"
check "no voice measure list among the demo content" test ! -e "$prefix/share/praxilune/demo/voice-sentences.txt"

check "built-in library" test -f "$prefix/share/praxilune/library/library.json"
check "built-in library's lessons" test -f "$prefix/share/praxilune/library/b1/26.json"
# Every recording of the library, and nothing that is only the lint's.
source_recordings=$(find "$(dirname "$0")/../library" -name '*.opus' | wc -l)
installed_recordings=$(find "$prefix/share/praxilune/library" -name '*.opus' | wc -l)
check "built-in library's recordings ($source_recordings)" test "$installed_recordings" = "$source_recordings" -a "$source_recordings" -gt 0
check "no recorded-texts list among the library" test -z "$(find "$prefix/share/praxilune/library" -name 'sentences.tsv')"
# The installed program finds the library beside it: with no key and no
# service its first start goes to the library's first lesson.
library_run=$(echo '{"invoke":"panel_mount"}' | env -u PRAXILUNE_LIBRARY_DIR HOME="$prefix/home" \
    XDG_CONFIG_HOME="$prefix/home/config" XDG_CACHE_HOME="$prefix/home/cache" \
    "$prefix/bin/praxilune" --headless --api-base http://127.0.0.1:9 2>/dev/null || true)
check "installed app starts on the library's first lesson" grep -q '"level":"local:library:a1"' <<<"$library_run"

check "installed menu entry validates" desktop-file-validate "$prefix/share/applications/org.praxilune.desktop.desktop"
check "installed metainfo validates" appstreamcli validate --no-net "$prefix/share/metainfo/org.praxilune.desktop.metainfo.xml"

# The installed service reads the installed content: its sentences are
# listed without --content, and are gone with the installed catalogue.
service="$prefix/libexec/praxilune/praxilune-devservice"
listed=$("$service" --list-sentences 2>&1 || true)
check "installed service lists the demo sentences" grep -q "$(printf '^[a-z0-9-]*\t')" <<<"$listed"
mv "$prefix/share/praxilune/demo/catalogue.json" "$prefix/catalogue.json"
if "$service" --list-sentences >/dev/null 2>&1; then moved=served; else moved=refused; fi
check "installed service reads nothing but the installed content" test "$moved" = refused
exit $failed
