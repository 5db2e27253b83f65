#!/usr/bin/env bash
# Fails on a C or C++ source file that is not laid out as the repository's
# .clang-format says (clang-format from Debian), naming each file and the
# first lines it would change. `scripts/check-format.sh --fix` lays them out
# instead. The files are the ones git tracks (every source file but build
# trees and installed packages where this is not a git work tree).
# Usage: check-format.sh [--fix] [SOURCE_DIR]
set -euo pipefail
fix=false
if [ "${1:-}" = --fix ]; then fix=true; shift; fi
cd "${1:-$(dirname "$0")/..}"
command -v clang-format >/dev/null || { echo "check-format: clang-format is missing (scripts/install-deps.sh)" >&2; exit 1; }
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    mapfile -d '' files < <(git ls-files -z -- '*.c' '*.h' '*.cpp' '*.hpp')
else
    mapfile -d '' files < <(find . \( -name '.git' -o -name 'build*' -o -name node_modules \) -prune -o \
        -type f \( -name '*.c' -o -name '*.h' -o -name '*.cpp' -o -name '*.hpp' \) -print0)
fi
if $fix; then
    clang-format -i "${files[@]}"
    exit 0
fi
failed=0
for f in "${files[@]}"; do
    if ! out=$(clang-format --dry-run -Werror "$f" 2>&1); then
        echo "$out" | head -n 6
        failed=1
    fi
done
[ $failed = 0 ] && echo "ok: ${#files[@]} files laid out as .clang-format says" ||
    echo "FAIL: lay the files above out with scripts/check-format.sh --fix"
exit $failed
