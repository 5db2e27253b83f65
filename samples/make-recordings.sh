#!/usr/bin/env bash
# Regenerates the demo recordings in samples/audio/ from samples/catalogue.json:
# one MP3 per sentence, spoken by praxilune-speak with its default voice (the
# voice scripts/measure-voice.sh found easiest to understand; docs/voice.md)
# and encoded by lame as 32 kbit/s mono.
#
# Usage: samples/make-recordings.sh [path/to/praxilune-devservice [path/to/praxilune-speak]]
# The service binary lists the sentences with their ids, so the file names
# always match the ids the service derives. praxilune-speak is taken from
# beside it unless named.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
service="${1:-$here/../build/bin/praxilune-devservice}"
speak="${2:-$(dirname "$service")/praxilune-speak}"
for program in "$service" "$speak"; do
    if [ ! -x "$program" ]; then
        echo "make-recordings: build praxilune-devservice and praxilune-speak first, or pass their paths ($program is missing)" >&2
        exit 1
    fi
done
command -v lame >/dev/null || { echo "make-recordings: lame is missing (scripts/install-deps.sh)" >&2; exit 1; }
voice="$("$speak" --list-voices | awk -F'\t' '$3 == "default" { print $1 }')"
if "$speak" --list-voices | grep -q $'\tdefault\tnot installed$'; then
    echo "make-recordings: the voice $voice is not installed (libflite1): the recordings would be espeak-ng's" >&2
    exit 1
fi

tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
"$service" --content "$here" --list-sentences > "$tmp/sentences.tsv"

mkdir -p "$here/audio"
rm -f "$here"/audio/*.mp3
count=0
while IFS=$'\t' read -r id text; do
    "$speak" --output "$tmp/$id.wav" -- "$text" < /dev/null
    lame --quiet -m m -b 32 "$tmp/$id.wav" "$here/audio/$id.mp3"
    count=$((count + 1))
done < "$tmp/sentences.tsv"
echo "make-recordings: $count recordings in $here/audio, spoken by praxilune-speak with the voice $voice"
