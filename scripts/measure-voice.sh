#!/usr/bin/env bash
# Measures how well each available voice can be understood: every sentence
# of two lists is rendered by each voice, an offline recogniser trained on
# human speech (pocketsphinx, US English model) writes down what it hears,
# and the word error rate against the sentence is printed beside the time
# each voice took to synthesise a sentence. docs/voice.md explains the
# figures and records them.
#
# Usage: scripts/measure-voice.sh [--install] [--keep DIR] [--voices A,B]
#                                 [--lists demo,own] [--library N]
#                                 [PRAXILUNE_SPEAK]
#   --install        install the measure's own Debian packages first
#                    (pocketsphinx, its model, sox, festival's HTS voice)
#   --keep DIR       keep the renderings and transcripts in DIR
#   --voices A,B     measure only these rows (names as in the first column
#                    of the table's key below); all available by default
#   --lists L        only the demo list, only the own list, or both (default)
#   --library N      measure the built-in library instead: every Nth
#                    sentence of each book (its 1st, N+1th, ...), the
#                    recordings as shipped (data/library/BOOK/audio, Ogg
#                    Opus, decoded by opusdec) and the same sentences
#                    synthesised straight to WAV by praxilune-speak's
#                    default voice; the WER per book and over the sample
#   PRAXILUNE_SPEAK  the program to measure; by default an optimised build
#                    in build-run/ is made (a sanitizer build would slow
#                    the synthesis it times)
#
# The lists: the demo sentences of samples/catalogue.json and the
# sentences of samples/voice-sentences.txt, one a line. The demo
# recordings in samples/audio/ are measured on the first list too.
#
# Voices measured (the rows' short names): espeak-ng (en-us, 140 words a
# minute, as the recordings once were), flite-NAME for each installed flite
# voice through praxilune-speak --voice, speak-default and speak-slow for
# praxilune-speak's default voice at rates 1.0 and 0.75, festival-hts for
# festival with cmu_us_slt_arctic_hts when it is installed, and recordings
# for the demo recordings (demo list only). With --library: library (the
# library's recordings) and speak-default.
set -euo pipefail
cd "$(dirname "$0")/.."
root="$PWD"

install=no
keep=""
only_voices=""
lists=",demo,own,"
speak=""
library_step=""
while [ $# -gt 0 ]; do
    case "$1" in
        --install) install=yes ;;
        --keep) keep="$2"; shift ;;
        --voices) only_voices=",$2,"; shift ;;
        --lists) lists=",$2,"; shift ;;
        --library) library_step="$2"; shift ;;
        -h|--help) sed -n '2,38p' "$0"; exit 0 ;;
        *) speak="$1" ;;
    esac
    shift
done

measure_packages=(pocketsphinx pocketsphinx-en-us sox festival festvox-us-slt-hts)
if [ "$install" = yes ]; then
    missing=()
    for p in "${measure_packages[@]}"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
    done
    if [ ${#missing[@]} -gt 0 ]; then
        sudo=""
        [ "$(id -u)" -ne 0 ] && sudo=sudo
        export DEBIAN_FRONTEND=noninteractive
        $sudo apt-get update -qq
        $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
    fi
fi
for tool in pocketsphinx_batch sox espeak-ng lame; do
    command -v "$tool" >/dev/null || {
        echo "measure-voice: $tool is missing: run scripts/measure-voice.sh --install" \
             "(or apt-get install ${measure_packages[*]})" >&2
        exit 1
    }
done
model=/usr/share/pocketsphinx/model/en-us
[ -f "$model/en-us.lm.bin" ] || { echo "measure-voice: pocketsphinx-en-us is missing (--install)" >&2; exit 1; }

if [ -z "$speak" ]; then
    # The tree and flags of scripts/run.sh, so neither rebuilds the other's.
    source scripts/hardening-flags.sh
    cmake -S . -B build-run -G Ninja -DCMAKE_BUILD_TYPE=Release -DPRAXILUNE_TESTS=OFF \
        -DPRAXILUNE_BENCHMARKS=OFF "${hardening_cmake_args[@]}" >/dev/null
    cmake --build build-run --parallel 2 --target praxilune-speak praxilune-devservice >/dev/null
    speak="$root/build-run/bin/praxilune-speak"
    service="$root/build-run/bin/praxilune-devservice"
else
    service="$(dirname "$speak")/praxilune-devservice"
fi
[ -x "$speak" ] || { echo "measure-voice: no praxilune-speak at $speak" >&2; exit 1; }
[ -x "$service" ] || { echo "measure-voice: no praxilune-devservice beside $speak (it lists the demo sentences)" >&2; exit 1; }

work="${keep:-$(mktemp -d)}"
mkdir -p "$work"
[ -z "$keep" ] && trap 'rm -rf "$work"' EXIT

# The lists as id<TAB>text.
"$service" --content "$root/samples" --list-sentences > "$work/demo.tsv"
awk 'NF { printf "own-%03d\t%s\n", NR, $0 }' "$root/samples/voice-sentences.txt" > "$work/own.tsv"

# The words a sentence is made of, as the recogniser writes them: lower
# case, no punctuation but a word's inner apostrophe, hyphens as spaces,
# the few abbreviations spelt out.
normalise() {
    awk '{
        s = tolower($0)
        gsub(/-/, " ", s)
        gsub(/[^a-z0-9'"'"' ]/, " ", s)
        n = split(s, w, " ")
        out = ""
        for (i = 1; i <= n; i++) {
            t = w[i]
            gsub(/^'"'"'+|'"'"'+$/, "", t)
            if (t == "dr") t = "doctor"
            if (t == "mr") t = "mister"
            if (t == "mrs") t = "missus"
            if (t != "") out = out (out == "" ? "" : " ") t
        }
        print out
    }'
}

# Renders every sentence of a list with one voice into DIR/ID.wav (16 kHz,
# mono, 16 bits, as the recogniser reads) and appends each synthesis time
# in milliseconds to DIR/times.
render() {
    local voice="$1" list="$2" dir="$3"
    mkdir -p "$dir"
    : > "$dir/times"
    while IFS=$'\t' read -r id text; do
        local raw="$dir/$id.raw.wav"
        local start end
        start=$(date +%s%N)
        # Nothing below may read the list on standard input.
        case "$voice" in
            espeak-ng) espeak-ng -v en-us -s 140 -w "$raw" -- "$text" ;;
            flite-*) "$speak" --voice "${voice#flite-}" --output "$raw" -- "$text" ;;
            speak-default) "$speak" --output "$raw" -- "$text" ;;
            speak-slow) "$speak" --rate 0.75 --output "$raw" -- "$text" ;;
            festival-hts)
                printf '%s\n' "$text" > "$dir/$id.txt"
                text2wave -eval '(voice_cmu_us_slt_arctic_hts)' -o "$raw" "$dir/$id.txt" ;;
            recordings)
                lame --quiet --decode "$root/samples/audio/$id.mp3" "$raw" ;;
            # A library sentence's id begins with its book's folder.
            library)
                opusdec --quiet "$root/data/library/${id%%-*}/audio/$id.opus" "$raw" ;;
        esac < /dev/null
        end=$(date +%s%N)
        echo $(( (end - start) / 1000000 )) >> "$dir/times"
        sox -q "$raw" -r 16000 -c 1 -b 16 "$dir/$id.wav" < /dev/null
        rm -f "$raw" "$dir/$id.txt"
    done < "$list"
}

# Runs the recogniser over DIR's renderings of a list: DIR/hyp holds
# "ID<TAB>words".
recognise() {
    local list="$1" dir="$2"
    cut -f1 "$list" > "$dir/ctl"
    pocketsphinx_batch -adcin yes -adchdr 44 -cepdir "$dir" -cepext .wav -ctl "$dir/ctl" \
        -hyp "$dir/hyp.raw" -hmm "$model/en-us" -lm "$model/en-us.lm.bin" \
        -dict "$model/cmudict-en-us.dict" -logfn /dev/null
    # "words (ID score)" -> "ID<TAB>words"
    sed -E 's/^(.*) \(([^ ]+) [-0-9]+\)$/\2\t\1/; s/^\(([^ ]+) [-0-9]+\)$/\1\t/' "$dir/hyp.raw" > "$dir/hyp"
}

# The word error rate in per cent of the list rendered in DIR: the word
# edits (substitutions, deletions, insertions) that turn each sentence's
# words into what was heard, added over the list, over the list's words.
wer() {
    local list="$1" dir="$2"
    cut -f2 "$list" | normalise > "$dir/ref.words"
    cut -f1 "$list" > "$dir/ids"
    awk -F'\t' 'NR == FNR { heard[$1] = $2; next } { print heard[$1] }' "$dir/hyp" "$dir/ids" |
        normalise > "$dir/hyp.words"
    paste -d '\t' "$dir/ref.words" "$dir/hyp.words" | awk -F'\t' '
        {
            n = split($1, r, " "); m = split($2, h, " ")
            for (i = 0; i <= n; i++) d[i, 0] = i
            for (j = 0; j <= m; j++) d[0, j] = j
            for (i = 1; i <= n; i++)
                for (j = 1; j <= m; j++) {
                    c = d[i - 1, j - 1] + (r[i] != h[j])
                    if (d[i - 1, j] + 1 < c) c = d[i - 1, j] + 1
                    if (d[i, j - 1] + 1 < c) c = d[i, j - 1] + 1
                    d[i, j] = c
                }
            edits += d[n, m]; words += n
            delete d
        }
        END { printf "%.1f %d %d\n", (words ? 100 * edits / words : 0), edits, words }'
}

# Median and longest synthesis time of DIR's renderings, in ms.
times() {
    sort -n "$1/times" | awk '{ t[NR] = $1 } END { printf "%d %d\n", t[int((NR + 1) / 2)], t[NR] }'
}

if [ -n "$library_step" ]; then
    [[ "$library_step" =~ ^[1-9][0-9]*$ ]] || { echo "measure-voice: --library takes a step (1, 2, ...)" >&2; exit 1; }
    command -v opusdec >/dev/null || { echo "measure-voice: opusdec is missing (scripts/install-deps.sh installs opus-tools)" >&2; exit 1; }
    books=()
    : > "$work/library.tsv"
    for texts in "$root"/data/library/*/audio/sentences.tsv; do
        book="$(basename "$(dirname "$(dirname "$texts")")")"
        books+=("$book")
        awk -v step="$library_step" '(NR - 1) % step == 0' "$texts" > "$work/library-$book.tsv"
        cat "$work/library-$book.tsv" >> "$work/library.tsv"
    done
    rows=(library speak-default)
    if [ -n "$only_voices" ]; then
        chosen=()
        for row in "${rows[@]}"; do
            case "$only_voices" in *",$row,"*) chosen+=("$row") ;; esac
        done
        rows=("${chosen[@]}")
    fi
    printf '%-56s' "row (sample: every sentence at a step of $library_step)"
    for book in "${books[@]}" all; do
        list="$work/library.tsv"; [ "$book" = all ] || list="$work/library-$book.tsv"
        printf ' %20s' "$book ($(wc -l < "$list"))"
    done
    echo
    for row in "${rows[@]}"; do
        render "$row" "$work/library.tsv" "$work/$row/library"
        recognise "$work/library.tsv" "$work/$row/library"
        case "$row" in
            library) printf '%-56s' "library recordings (Ogg Opus 16 kbit/s)" ;;
            *) printf '%-56s' "praxilune-speak (default voice) to WAV" ;;
        esac
        for book in "${books[@]}" all; do
            list="$work/library.tsv"; [ "$book" = all ] || list="$work/library-$book.tsv"
            read -r rate edits words < <(wer "$list" "$work/$row/library")
            printf ' %20s' "$rate % ($edits/$words)"
        done
        echo
    done
    exit 0
fi

voices=(espeak-ng)
while IFS=$'\t' read -r name _ rest; do
    case "$rest" in *"not installed"*) continue ;; esac
    voices+=("flite-$name")
done < <("$speak" --list-voices)
voices+=(speak-default speak-slow)
if command -v text2wave >/dev/null && [ -d /usr/share/festival/voices/us/cmu_us_slt_arctic_hts ]; then
    voices+=(festival-hts)
fi
voices+=(recordings)
if [ -n "$only_voices" ]; then
    chosen=()
    for voice in "${voices[@]}"; do
        case "$only_voices" in *",$voice,"*) chosen+=("$voice") ;; esac
    done
    voices=("${chosen[@]}")
fi

label() {
    printf '%s: ' "$1"
    case "$1" in
        espeak-ng) echo "espeak-ng en-us 140 wpm" ;;
        flite-*) echo "flite ${1#flite-} (praxilune-speak --voice ${1#flite-})" ;;
        speak-default) echo "praxilune-speak (default voice)" ;;
        speak-slow) echo "praxilune-speak --rate 0.75" ;;
        festival-hts) echo "festival cmu_us_slt_arctic_hts" ;;
        recordings) echo "demo recordings (samples/audio)" ;;
    esac
}

demo_count=$(wc -l < "$work/demo.tsv")
own_count=$(wc -l < "$work/own.tsv")
printf '%-62s %16s %16s %10s %8s\n' "voice" "demo WER" "own WER" "median ms" "max ms"
printf '%-62s %16s %16s %10s %8s\n' "" "($demo_count sentences)" "($own_count sentences)" "" ""
for voice in "${voices[@]}"; do
    demo="-"
    if [[ "$lists" == *,demo,* ]]; then
        render "$voice" "$work/demo.tsv" "$work/$voice/demo"
        recognise "$work/demo.tsv" "$work/$voice/demo"
        read -r demo_wer demo_edits demo_words < <(wer "$work/demo.tsv" "$work/$voice/demo")
        demo="$demo_wer % ($demo_edits/$demo_words)"
    fi
    if [ "$voice" = recordings ] || [[ "$lists" != *,own,* ]]; then
        own="-"; median="-"; longest="-"
        # Without the own list, the times are the demo list's.
        if [ "$voice" != recordings ] && [[ "$lists" == *,demo,* ]]; then
            read -r median longest < <(times "$work/$voice/demo")
        fi
    else
        render "$voice" "$work/own.tsv" "$work/$voice/own"
        recognise "$work/own.tsv" "$work/$voice/own"
        read -r own_wer own_edits own_words < <(wer "$work/own.tsv" "$work/$voice/own")
        own="$own_wer % ($own_edits/$own_words)"
        read -r median longest < <(times "$work/$voice/own")
    fi
    printf '%-62s %16s %16s %10s %8s\n' "$(label "$voice")" "$demo" "$own" "$median" "$longest"
done
