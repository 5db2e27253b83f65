#!/usr/bin/env bash
# Renders the app icon's PNG sizes for the hicolor theme from the one source
# drawing, data/icons/org.praxilune.desktop.svg, with librsvg's rsvg-convert.
# The PNGs are committed (a build needs no renderer); run this after changing
# the drawing. `make-icons.sh DIR` renders into DIR instead (the test that
# checks the committed PNGs are the drawing's).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
source="$root/data/icons/org.praxilune.desktop.svg"
out="${1:-$root/data/icons/hicolor}"
command -v rsvg-convert >/dev/null || { echo "make-icons: rsvg-convert is missing (librsvg2-bin)" >&2; exit 1; }
for size in 16 22 24 32 48 64 128 256 512; do
    dir="$out/${size}x${size}/apps"
    mkdir -p "$dir"
    rsvg-convert --width "$size" --height "$size" --format png \
        --output "$dir/org.praxilune.desktop.png" "$source"
done
