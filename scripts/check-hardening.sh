#!/usr/bin/env bash
# Reads ELF programs and says whether each was built with Debian's hardening
# (what lintian's hardening-no-* tags and devscripts' hardening-check look
# for): a position-independent executable, read-only relocations bound at
# start (RELRO and BIND_NOW), the stack protector, and fortified C library
# calls. Works on stripped programs (it reads the dynamic symbols).
# Usage: check-hardening.sh PROGRAM...   (exit 1 when one lacks any)
set -euo pipefail
[ "$#" -gt 0 ] || { echo "usage: check-hardening.sh PROGRAM..." >&2; exit 2; }
command -v readelf >/dev/null || { echo "check-hardening: readelf is missing (binutils)" >&2; exit 2; }
failed=0
for program in "$@"; do
    [ -f "$program" ] || { echo "check-hardening: no file $program" >&2; failed=1; continue; }
    missing=()
    readelf -hW "$program" | grep -Eq 'Type:[[:space:]]+DYN' || missing+=(pie)
    readelf -lW "$program" | grep -q GNU_RELRO || missing+=(relro)
    readelf -dW "$program" | grep -Eq '\((FLAGS|FLAGS_1)\).*\b(BIND_NOW|NOW)\b' || missing+=(bindnow)
    symbols=$(readelf --dyn-syms -W "$program")
    grep -q '__stack_chk_fail' <<<"$symbols" || missing+=(stackprotector)
    grep -Eq '__[a-z0-9_]+_chk(@|$| )' <<<"$symbols" || missing+=(fortify)
    if [ ${#missing[@]} -eq 0 ]; then
        echo "hardened: $program"
    else
        echo "NOT hardened ($(IFS=,; echo "${missing[*]}")): $program"
        failed=1
    fi
done
exit $failed
