#!/usr/bin/env bash
# Regenerates the demo recordings in samples/audio/ from samples/catalogue.json:
# one MP3 per sentence, spoken by espeak-ng (US English, a little slower than
# its default, for learners) and encoded by lame as 32 kbit/s mono.
#
# Usage: samples/make-recordings.sh [path/to/praxilune-devservice]
# The service binary lists the sentences with their ids, so the file names
# always match the ids the service derives.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
service="${1:-$here/../build/bin/praxilune-devservice}"
if [ ! -x "$service" ]; then
    echo "make-recordings: build praxilune-devservice first, or pass its path" >&2
    exit 1
fi
for tool in espeak-ng lame; do
    command -v "$tool" >/dev/null || { echo "make-recordings: $tool is missing (scripts/install-deps.sh)" >&2; exit 1; }
done

tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
"$service" --content "$here" --list-sentences > "$tmp/sentences.tsv"

mkdir -p "$here/audio"
rm -f "$here"/audio/*.mp3
count=0
while IFS=$'\t' read -r id text; do
    espeak-ng -v en-us -s 140 -w "$tmp/$id.wav" -- "$text"
    lame --quiet -m m -b 32 "$tmp/$id.wav" "$here/audio/$id.mp3"
    count=$((count + 1))
done < "$tmp/sentences.tsv"
echo "make-recordings: $count recordings in $here/audio"
