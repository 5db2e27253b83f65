#!/usr/bin/env bash
# Keystroke to painted frame in the real app under Xvfb: types a sentence of
# about 200 characters into the dictation stage of a demo lesson and prints
# the median and 95th percentile of the page's own measurements.
#
#   scripts/measure-latency.sh BIN_DIR view    the panel drawing each frame
#   scripts/measure-latency.sh BIN_DIR empty   frames not drawn: the floor
#
# BIN_DIR holds praxilune and praxilune-devservice (build-run/bin after
# scripts/run.sh, for an optimised build). Needs Xvfb, openbox, xdotool and
# ImageMagick (scripts/install-deps.sh installs them); keeps its screenshots
# in the work folder it prints.
set -euo pipefail
bin=$(cd "$1" && pwd); mode=$2
repo=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d /tmp/praxilune-latency.XXXX)
mkdir -p "$work"/{content,config,cache,data}
cp -r "$repo/samples/audio" "$repo/samples/api-keys.txt" "$work/content/"
sentence="The quick brown fox jumps over the lazy dog while the patient teacher explains every single word of this rather long practice sentence so that learners can type it carefully from start to end today"
python3 - "$repo/samples/catalogue.json" "$work/content/catalogue.json" "$sentence" <<'PY'
import json,sys
d=json.load(open(sys.argv[1]))
d["books"][0]["lessons"][0]["sentences"][0]={"text":sys.argv[3]}
json.dump(d,open(sys.argv[2],"w"),ensure_ascii=False)
PY
echo "sentence length: ${#sentence}"
Xvfb -displayfd 1 -screen 0 1280x800x24 -nolisten tcp > "$work/display" 2>/dev/null & xvfb=$!
for _ in $(seq 50); do [ -s "$work/display" ] && break; sleep 0.1; done
export DISPLAY=:$(head -1 "$work/display")
openbox >/dev/null 2>&1 & wm=$!
coproc DEV { exec "$bin/praxilune-devservice" --port 0 --content "$work/content" --progress-db "$work/progress.db"; }
read -r port <&"${DEV[0]}"
export XDG_CONFIG_HOME=$work/config XDG_CACHE_HOME=$work/cache XDG_DATA_HOME=$work/data
mkdir -p "$XDG_CONFIG_HOME/org.praxilune.desktop"
grep -m1 '^px_ak_' "$repo/samples/api-keys.txt" | tr -d '\n' > "$XDG_CONFIG_HOME/org.praxilune.desktop/api-key"
chmod 600 "$XDG_CONFIG_HOME/org.praxilune.desktop/api-key"
export PRAXILUNE_LATENCY_PROBE=$mode PRAXILUNE_AUDIO_SINK=fakesink PRAXILUNE_SPEECH_PROGRAM=true PRAXILUNE_URL_OPENER=true
export ASAN_OPTIONS=detect_leaks=0
"$bin/praxilune" --api-base "http://127.0.0.1:$port" > "$work/out.log" 2> "$work/err.log" & app=$!
cleanup() { kill $app $DEV_PID $wm $xvfb 2>/dev/null || true; }
trap cleanup EXIT
sleep 8
panel=$(xdotool search --onlyvisible --name '^Praxilune$' | head -1)
xdotool windowactivate --sync "$panel" 2>/dev/null || true
xdotool mousemove --window "$panel" 320 30 click 1
sleep 0.5
for k in 2 1 3 3; do xdotool key $k; sleep 0.7; done
import -window root "$work/menu.png"
xdotool key 1; sleep 2
import -window root "$work/start.png"
# Type the sentence, leaving off the last letter so the sentence never
# completes (every keystroke is an ordinary input).
xdotool type --delay 40 "${sentence%?}"
sleep 2
import -window root "$work/typed.png"
grep -h "praxilune-latency" "$work/err.log" "$work/out.log" | sed "s/.*praxilune-latency //" > "$work/samples.jsonl" || true
python3 - "$work/samples.jsonl" "$mode" <<'PY'
import json,sys,statistics
xs=[]
for line in open(sys.argv[1]):
    line=line.strip()
    if line: xs+=json.loads(line)
xs.sort()
if not xs: print("no samples"); sys.exit(0)
p95=xs[min(len(xs)-1,int(round(0.95*(len(xs)-1))))]
print(f"{sys.argv[2]}: n={len(xs)} median={statistics.median(xs):.2f} ms p95={p95:.2f} ms max={xs[-1]:.2f} ms")
PY
echo "work dir: $work"
