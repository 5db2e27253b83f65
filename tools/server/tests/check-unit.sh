#!/bin/sh
# Checks praxilune-server's systemd unit: systemd-analyze finds nothing to
# say about it (it exits 0 even for a directive it ignores, so any word of
# it fails the check), its sandbox scores at most 2.0 on systemd's exposure
# scale, and the settings the server relies on are there.
# Usage: check-unit.sh UNIT-FILE. Exit 77 (skipped) without systemd-analyze.
set -u
unit=$1
if ! command -v systemd-analyze >/dev/null 2>&1; then
    echo "unit check skipped: systemd-analyze is not installed (Debian package systemd)"
    exit 77
fi
status=0
said=$(systemd-analyze verify "$unit" 2>&1) || status=1
if [ -n "$said" ]; then
    echo "systemd-analyze verify: $said"
    status=1
fi
report=$(mktemp)
if ! systemd-analyze security --offline=true --threshold=20 "$unit" >"$report" 2>&1; then
    echo "systemd-analyze security: exposure above 2.0:"
    tail -n 3 "$report"
    status=1
fi
rm -f "$report"
# shellcheck disable=SC2016 # $MAINPID is systemd's, not ours to expand
for setting in 'DynamicUser=yes' 'ProtectSystem=strict' 'StateDirectory=praxilune' \
    'ExecReload=/bin/kill -HUP $MAINPID' 'NoNewPrivileges=yes'; do
    if ! grep -qxF "$setting" "$unit"; then
        echo "the unit lacks $setting"
        status=1
    fi
done
[ $status -eq 0 ] && echo "ok: $unit"
exit $status
