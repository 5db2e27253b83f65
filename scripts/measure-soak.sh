#!/usr/bin/env bash
# A long day of practice in one run: what the app's processes keep as the
# learner types sentence after sentence, under Xvfb with openbox.
#
#   scripts/measure-soak.sh BIN_DIR [SENTENCES]
#
# BIN_DIR holds praxilune and praxilune-devservice. SENTENCES (default 400)
# copy-stage sentences are typed with xdotool, one lesson after another,
# from a generated content folder (LESSONS lessons of 50 sentences each,
# made up here from a word list, so no sentence repeats); the lessons are
# practised with the stage filter 只抄写, each sentence completing with its
# last letter. Every STEP sentences (env, default 50) the script prints, per
# process of the app's tree (the app, WebKit's web and network processes):
#
#   pss    PSS in MiB (/proc/PID/smaps_rollup "Pss:"), and the tree's sum
#   anon   anonymous memory in MiB ("Anonymous:": the documents, the script
#          heap, the pages the allocators keep; no library or file pages)
#
# and at the end the growth of the web process's anonymous memory per 100
# sentences and per 5,000 keystrokes (least-squares line through the samples
# from the warm-up on, WARMUP env, default 50 sentences; a keystroke is a
# character typed) and the tree's PSS at the end over its PSS after the
# warm-up. Goals: at most 2 MiB per 100 sentences and per 5,000 keystrokes,
# and at most 1.3 x. IDLE (env, seconds, default 0) adds a last sample after
# that long without input.
#
# Needs Xvfb, openbox and xdotool; a sentence takes about 2.5 s (its typing
# and the bar's 1.5 s on the result), so 400 take about 17 minutes. The
# next sentence is typed once the bar shows it (read from the bridge trace,
# PRAXILUNE_BRIDGE_TRACE=1), so a slow machine loses no keys. Not part
# of the CI run. Keeps the samples (samples.tsv) in the work folder it prints.
set -euo pipefail
bin=$(cd "$1" && pwd); total=${2:-400}
step=${STEP:-50}; warmup=${WARMUP:-50}; idle=${IDLE:-0}
per_lesson=50
lessons=${LESSONS:-$(((total + per_lesson - 1) / per_lesson))}
repo=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d /tmp/praxilune-soak.XXXX)
mkdir -p "$work"/{content,config,cache,data}
cp "$repo/samples/api-keys.txt" "$work/content/"
mkdir -p "$work/content/audio"

# The content: one book of LESSONS lessons, 50 sentences each, every one
# different (a seeded choice of words), 30 to 60 characters long, ending
# in a letter (a copied sentence completes with its last letter: a final
# full stop would go to the next one).
python3 - "$work/content/catalogue.json" "$lessons" "$per_lesson" "$work/sentences.txt" <<'PY'
import json, random, sys
path, lessons, per, listing = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), sys.argv[4]
rng = random.Random(20261216)
subjects = ["The teacher", "My sister", "Our neighbour", "A young doctor", "The old farmer",
            "Every student", "His brother", "The driver", "Her best friend", "The little boy"]
verbs = ["reads", "cleans", "paints", "carries", "opens", "finds", "buys", "sells", "watches",
         "visits", "builds", "checks", "moves", "fixes", "draws"]
things = ["a small box", "the red door", "an old map", "the kitchen table", "a long letter",
          "the garden wall", "a heavy bag", "the new bike", "a quiet room", "the blue car",
          "some fresh bread", "the window", "a paper boat", "the wooden chair"]
tails = ["every morning", "after lunch", "before school", "on Sundays", "with great care",
         "in the evening", "near the river", "at the station", "without a word", "very slowly"]
seen, books, out = set(), [], open(listing, "w")
book = {"level": "soak", "title": "长时间练习", "lessons": []}
for n in range(lessons):
    sentences = []
    while len(sentences) < per:
        text = f"{rng.choice(subjects)} {rng.choice(verbs)} {rng.choice(things)} {rng.choice(tails)}"
        if text in seen or not 30 <= len(text) <= 60:
            continue
        seen.add(text)
        sentences.append({"text": text, "translation": "练习句子"})
        out.write(text + "\n")
    book["lessons"].append({"sublevel": f"1-{n + 1}", "title": f"第 {n + 1} 课", "sentences": sentences})
json.dump({"books": [book]}, open(path, "w"), ensure_ascii=False)
PY

# Keys repeat only after 10 s: on a loaded machine a key xdotool holds a
# little long would otherwise be typed twice.
Xvfb -displayfd 1 -screen 0 1280x800x24 -nolisten tcp -ardelay 10000 > "$work/display" 2>/dev/null & xvfb=$!
for _ in $(seq 50); do [ -s "$work/display" ] && break; sleep 0.1; done
export DISPLAY=:$(head -1 "$work/display")
openbox >/dev/null 2>&1 & wm=$!
coproc DEV { exec "$bin/praxilune-devservice" --port 0 --content "$work/content" --progress-db "$work/progress.db"; }
read -r port <&"${DEV[0]}"
export XDG_CONFIG_HOME=$work/config XDG_CACHE_HOME=$work/cache XDG_DATA_HOME=$work/data
mkdir -p "$XDG_CONFIG_HOME/org.praxilune.desktop"
grep -m1 '^px_ak_' "$repo/samples/api-keys.txt" | tr -d '\n' > "$XDG_CONFIG_HOME/org.praxilune.desktop/api-key"
chmod 600 "$XDG_CONFIG_HOME/org.praxilune.desktop/api-key"
# The bridge trace tells the script when the next sentence is ready (the
# app writes each frame to its standard error; the web process is not
# touched by it).
export PRAXILUNE_AUDIO_SINK=fakesink PRAXILUNE_SPEECH_PROGRAM=true PRAXILUNE_URL_OPENER=true
export PRAXILUNE_BRIDGE_TRACE=1
export ASAN_OPTIONS=detect_leaks=0
"$bin/praxilune" --api-base "http://127.0.0.1:$port" > "$work/out.log" 2> "$work/err.log" & app=$!
cleanup() { kill $app "$DEV_PID" $wm $xvfb 2>/dev/null || true; }
trap cleanup EXIT

# The app and every process below it.
tree() {
  local pids=("$app") i=0
  while [ $i -lt ${#pids[@]} ]; do
    # shellcheck disable=SC2207
    pids+=($(cat /proc/"${pids[$i]}"/task/*/children 2>/dev/null || true))
    i=$((i + 1))
  done
  echo "${pids[@]}"
}
# One sample: "index sentences keystrokes name pss-kB anon-kB" a line per
# process; prints the sample's line.
samples=0
sample() {
  samples=$((samples + 1))
  for pid in $(tree); do
    local name; name=$(tr ' ' _ < /proc/"$pid"/comm 2>/dev/null) || continue
    awk -v i="$samples" -v s="$1" -v k="$2" -v n="$name" \
        '/^Pss:/ {p = $2} /^Anonymous:/ {a = $2} END {if (p != "") print i, s, k, n, p, a}' \
        /proc/"$pid"/smaps_rollup 2>/dev/null || true
  done >> "$work/samples.tsv"
  awk -v i="$samples" '$1 == i {s = $2; k = $3; t += $5; parts = parts sprintf(" %s %.1f/%.1f", $4, $5 / 1024, $6 / 1024)}
      END {printf "%4d sentences, %6d keystrokes: tree PSS %.1f MiB (PSS/anonymous MiB:%s)\n", s, k, t / 1024, parts}' \
      "$work/samples.tsv"
}
: > "$work/samples.tsv"

sleep 8
panel=$(xdotool search --onlyvisible --name '^Praxilune$' | head -1)
xdotool windowactivate --sync "$panel" 2>/dev/null || true
sleep 1
# 练习模式 → 选择环节 → 只抄写 → 返回, then 开始.
for k in 2 1 2 3; do xdotool key $k; sleep 0.7; done
xdotool key 1; sleep 2
echo "work dir: $work (load average $(cut -d' ' -f1-3 /proc/loadavg))"
sample 0 0

# The last frame the app sent.
last_frame() { tail -c 40000 "$work/err.log" | grep -a '^event: panel-frame' | tail -1; }
# Waits until a new sentence waits for its answer (an empty field in the
# answering status); the stage's and the lesson's results go on by
# themselves, and the next lesson opens on its intro, where 1 starts it.
# A sentence typed wrong all the same (a key lost or doubled under load)
# is skipped with Ctrl+1 after 5 s and counted in `skipped`.
skipped=0
ready() {
  local frame waited=0
  for _ in $(seq 600); do
    frame=$(last_frame)
    if [[ $frame == *'"input":"",'*'"status":"answering"'* ]]; then return 0; fi
    if [[ $frame == *'"status":"stageIntro"'* ]]; then xdotool key 1; sleep 0.5; fi
    if [[ $frame == *'"status":"answering"'* ]]; then
      waited=$((waited + 1))
      if [ $waited -eq 50 ]; then xdotool key ctrl+1; skipped=$((skipped + 1)); fi
    fi
    sleep 0.1
  done
  echo "the next sentence did not come: $frame" >&2; return 1
}
typed=0; keys=0
while IFS= read -r sentence && [ "$typed" -lt "$total" ]; do
  ready
  xdotool type --delay 15 "$sentence"
  typed=$((typed + 1)); keys=$((keys + ${#sentence}))
  if [ $((typed % step)) -eq 0 ]; then sample "$typed" "$keys"; fi
done < "$work/sentences.txt"
echo "sentences skipped after a typing fault: $skipped"
if [ "$idle" -gt 0 ]; then sleep "$idle"; sample "$typed" "$keys"; echo "(after ${idle}s idle)"; fi

python3 - "$work/samples.tsv" "$warmup" <<'PY'
import sys
rows = [line.split() for line in open(sys.argv[1]) if line.strip()]
warmup = int(sys.argv[2])
# Per sample: sentences, keystrokes, the web process's anonymous MiB, the
# tree's PSS MiB.
samples = {}
for i, s, k, name, pss, anon in rows:
    entry = samples.setdefault(int(i), {"s": int(s), "k": int(k), "web": 0.0, "pss": 0.0})
    entry["pss"] += int(pss) / 1024
    if name.startswith("WebKitWebProces"):
        entry["web"] += int(anon) / 1024
pts = [samples[i] for i in sorted(samples) if samples[i]["s"] >= warmup]
def slope(xs, ys):
    n = len(xs); mx = sum(xs) / n; my = sum(ys) / n
    den = sum((x - mx) ** 2 for x in xs)
    return sum((x - mx) * (y - my) for x, y in zip(xs, ys)) / den if den else float("nan")
if len(pts) >= 2 and pts[-1]["s"] > pts[0]["s"]:
    typing = [p for p in pts]
    per100 = slope([p["s"] for p in typing], [p["web"] for p in typing]) * 100
    per5000 = slope([p["k"] for p in typing], [p["web"] for p in typing]) * 5000
    print(f"web process anonymous memory, {pts[0]['s']} to {pts[-1]['s']} sentences: "
          f"{per100:+.2f} MiB per 100 sentences, {per5000:+.2f} MiB per 5,000 keystrokes (goal <= 2)")
    print(f"tree PSS: {pts[0]['pss']:.1f} MiB after {pts[0]['s']} sentences, "
          f"{pts[-1]['pss']:.1f} MiB after {pts[-1]['s']}: {pts[-1]['pss'] / pts[0]['pss']:.2f} x (goal <= 1.3)")
else:
    print("not enough samples after the warm-up for a fit")
PY
