#!/usr/bin/env bash
# The project's version is written once, in the top CMakeLists.txt's
# project() call, and everything else takes it from the build. This check
# fails on a copy of it anywhere else in the sources (a copy goes stale at
# the next release) but in the two records of the releases themselves, and
# fails when either record does not begin with the current release.
# Usage: check-version.sh SOURCE_DIR VERSION
set -euo pipefail
source_dir=$1
version=$2
failed=0
check() {  # check DESCRIPTION COMMAND...
    local what=$1; shift
    if "$@"; then echo "ok: $what"; else echo "FAIL: $what"; failed=1; fi
}
cd "$source_dir"
changelog=data/doc/changelog
metainfo=data/org.praxilune.desktop.metainfo.xml
check "the changelog's newest entry is $version" \
    test "$(head -n 1 "$changelog" | sed -n 's/^praxilune (\([^)]*\)).*/\1/p')" = "$version"
check "the metainfo's first release is $version" \
    test "$(grep -m 1 -o '<release version="[^"]*"' "$metainfo")" = "<release version=\"$version\""

# The sources as committed: the tracked files where this is a git work
# tree, every file but build trees and installed packages otherwise.
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    files() { git ls-files -z; }
else
    files() { find . \( -name '.git' -o -name 'build*' -o -name node_modules \) -prune -o -type f -print0; }
fi
copies=$(files | grep -zv -e "^\(\./\)\?CMakeLists.txt$" -e "$changelog\$" -e "$metainfo\$" |
    xargs -0 grep -IlF -- "$version" 2>/dev/null || true)
check "no other file holds the version $version${copies:+ (found in: $(echo $copies))}" test -z "$copies"
exit $failed
