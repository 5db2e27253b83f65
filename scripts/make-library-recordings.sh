#!/usr/bin/env bash
# Regenerates every recording of the built-in library from its sentences:
# data/library/BOOK/audio/ID.opus, one per sentence id, spoken by
# praxilune-speak with its default voice (docs/voice.md) and encoded as
# Ogg Opus, mono, 16 kbit/s (docs/library.md says why).
#
# Deterministic: the same sentences, voice and tools give the same bytes
# (the Ogg stream's serial number is derived from the sentence id, and the
# encoder writes no date). A book's audio/ folder is replaced whole, so a
# removed sentence leaves no recording behind; audio/sentences.tsv beside
# the recordings holds the text each was spoken from (ID<tab>TEXT).
#
# Usage: scripts/make-library-recordings.sh [BUILD_DIR]   (default: build)
# BUILD_DIR/bin must hold praxilune-speak and praxilune-library-lint.
set -euo pipefail
cd "$(dirname "$0")/.."
bin="${1:-build}/bin"
library=data/library
for program in "$bin/praxilune-speak" "$bin/praxilune-library-lint"; do
    [ -x "$program" ] || { echo "make-library-recordings: build $(basename "$program") first ($program is missing)" >&2; exit 1; }
done
command -v opusenc >/dev/null || { echo "make-library-recordings: opusenc is missing (scripts/install-deps.sh)" >&2; exit 1; }
voice="$("$bin/praxilune-speak" --list-voices | awk -F'\t' '$3 == "default" { print $1 }')"
if "$bin/praxilune-speak" --list-voices | grep -q $'\tdefault\tnot installed$'; then
    echo "make-library-recordings: the voice $voice is not installed: the recordings would not be its" >&2
    exit 1
fi

tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
# The sentences as the app reads them (the lint's reader): BOOK, ID, TEXT.
"$bin/praxilune-library-lint" --list "$library" > "$tmp/sentences.tsv"
for book in $(cut -f1 "$tmp/sentences.tsv" | uniq); do
    rm -rf "$library/$book/audio.new"
    mkdir -p "$library/$book/audio.new"
done

count=0
while IFS=$'\t' read -r book id text; do
    "$bin/praxilune-speak" --output "$tmp/$id.wav" -- "$text" < /dev/null
    # The serial: the first 8 hex digits of the id's SHA-256, as a number.
    serial=$((16#$(printf '%s' "$id" | sha256sum | cut -c1-8)))
    opusenc --quiet --bitrate 16 --downmix-mono --serial "$serial" \
        "$tmp/$id.wav" "$library/$book/audio.new/$id.opus" < /dev/null
    count=$((count + 1))
done < "$tmp/sentences.tsv"

for book in $(cut -f1 "$tmp/sentences.tsv" | uniq); do
    # The text each recording was spoken from: the lint refuses a recording
    # whose sentence has changed since.
    awk -F'\t' -v book="$book" '$1 == book { print $2 "\t" $3 }' "$tmp/sentences.tsv" \
        > "$library/$book/audio.new/sentences.tsv"
    rm -rf "$library/$book/audio"
    mv "$library/$book/audio.new" "$library/$book/audio"
done
bytes=$(cat "$library"/*/audio/*.opus | wc -c)
echo "make-library-recordings: $count recordings, $bytes bytes, spoken by praxilune-speak with the voice $voice"
