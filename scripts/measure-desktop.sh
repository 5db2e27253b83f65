#!/usr/bin/env bash
# What the real app costs on the desktop, against a bare WebKitGTK window
# measured the same way in the same run, under Xvfb with openbox:
#
#   idle CPU   the CPU time the whole process tree (the app, its WebKit web
#              and network processes) spends while the panel sits still, as
#              a percentage of one core, with each process's share, in:
#                onboarding  a fresh profile without an API key
#                intro       the first lesson's stage intro, after start-up
#                courses     the course list (Ctrl+K)
#                dictation   answering in the dictation stage
#                hidden      the panel hidden with Escape
#   memory     PSS (/proc/PID/smaps_rollup) of the process tree, per process
#              too: at start (in the intro) and after use (the first stage
#              of a lesson typed and the settings window opened and closed),
#              the bare window's taken at the same moments (it runs beside
#              the app, so both share the libraries' pages alike)
#   start-up   launch to the first drawn panel frame (the app's
#              PRAXILUNE_STARTUP_TRACE line "startup: first-frame"), with
#              the steps before it
#   library    the same start-up and memory at start, in a fresh profile
#              with the key, once with the built-in library beside the
#              program (the learner's case above) and once without it
#              (PRAXILUNE_LIBRARY_DIR set but empty), for the library's
#              share of both
#
# The bare window (scripts/bare-webview.c, compiled here with pkg-config's
# gtk+-3.0 and webkit2gtk-4.1) is one 760 x 60 view with a static page that
# reports its first frame the same way; its idle CPU is taken alone, after
# the same settling time.
#
#   scripts/measure-desktop.sh BIN_DIR [SECONDS]
#
# BIN_DIR holds praxilune and praxilune-devservice (build-run/bin from
# scripts/run.sh: an optimised build, which start-up needs; a sanitizer
# build's figures for memory and start-up mean little). Each place is
# measured for SECONDS (default 20) after SETTLE seconds (default 12, env)
# in it, so the motion a change of status starts has come to rest. RUNS
# (default 1, env) repeats the whole run; the summary gives each figure's
# median over the runs, the bare figure and their ratio. Needs Xvfb,
# openbox, xdotool, ImageMagick and a C compiler; keeps a screenshot of each
# place and each run's figures in the work folder it prints. Timings are
# noisy on a shared machine: not part of the CI run.
set -euo pipefail
bin=$(cd "$1" && pwd); seconds=${2:-20}; settle=${SETTLE:-12}; runs=${RUNS:-1}
repo=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d /tmp/praxilune-desktop.XXXX)
mkdir -p "$work/content"
cp -r "$repo/samples/audio" "$repo/samples/api-keys.txt" "$repo/samples/catalogue.json" "$work/content/"
# shellcheck disable=SC2046
cc -O2 -o "$work/bare-webview" "$repo/scripts/bare-webview.c" \
    $(pkg-config --cflags --libs gtk+-3.0 webkit2gtk-4.1)
Xvfb -displayfd 1 -screen 0 1280x800x24 -nolisten tcp > "$work/display" 2>/dev/null & xvfb=$!
for _ in $(seq 50); do [ -s "$work/display" ] && break; sleep 0.1; done
export DISPLAY=:$(head -1 "$work/display")
openbox >/dev/null 2>&1 & wm=$!
coproc DEV { exec "$bin/praxilune-devservice" --port 0 --content "$work/content" --progress-db "$work/progress.db"; }
read -r port <&"${DEV[0]}"
export PRAXILUNE_AUDIO_SINK=fakesink PRAXILUNE_SPEECH_PROGRAM=true PRAXILUNE_URL_OPENER=true
export PRAXILUNE_STARTUP_TRACE=1 ASAN_OPTIONS=detect_leaks=0
app=
bare=
cleanup() { kill $app $bare "$DEV_PID" $wm $xvfb 2>/dev/null || true; }
trap cleanup EXIT

# The process $1 (default $app) and every process below it.
tree() {
  local pids=("${1:-$app}") i=0
  while [ $i -lt ${#pids[@]} ]; do
    # shellcheck disable=SC2207
    pids+=($(cat /proc/"${pids[$i]}"/task/*/children 2>/dev/null || true))
    i=$((i + 1))
  done
  echo "${pids[@]}"
}
name_of() { tr ' ' _ < /proc/"$1"/comm 2>/dev/null || echo gone; }
# utime + stime of each pid, "pid ticks name" a line (the command name may
# hold spaces: the fields are counted after its closing parenthesis).
ticks() {
  for pid in $(tree); do
    [ -r /proc/"$pid"/stat ] || continue
    sed 's/.*) //' /proc/"$pid"/stat 2>/dev/null | awk -v p="$pid" -v c="$(name_of "$pid")" '{print p, $12 + $13, c}'
  done
}
# Figures of the run go to $figures as "key value [details]" lines.
record() { echo "$*" >> "$figures"; echo "  $*"; }
# The CPU share of the tree over SECONDS, after SETTLE.
cpu() {
  local place=$1
  sleep "$settle"
  import -window root "$out/$place.png" 2>/dev/null || true
  ticks > "$out/$place.before"
  sleep "$seconds"
  ticks > "$out/$place.after"
  record "$(python3 - "$out/$place.before" "$out/$place.after" "$seconds" "$(getconf CLK_TCK)" "$place" <<'PY'
import sys
def load(path):
    rows = (line.split() for line in open(path) if line.strip())
    return {row[0]: (int(row[1]), row[2] if len(row) > 2 else "?") for row in rows}
a, b = load(sys.argv[1]), load(sys.argv[2])
seconds, hz, name = float(sys.argv[3]), int(sys.argv[4]), sys.argv[5]
share = {p: 100 * (b[p][0] - a[p][0]) / hz / seconds for p in b if p in a}
parts = ", ".join(f"{b[p][1]} {share[p]:.1f}" for p in share)
print(f"cpu-{name} {sum(share.values()):.2f} ({parts})")
PY
)"
}
# PSS of the tree in MiB, with each process's; and its private memory
# (USS: pages no other process maps), which other programs running on the
# machine do not change (PSS shares a library's pages among every process
# that maps it, including other WebKit programs).
pss() {
  local key=$1 total=0 own=0 parts=()
  for pid in $(tree "${2:-$app}"); do
    # shellcheck disable=SC2046
    set -- $(awk '/^Pss:/ {p = $2} /^Private_(Clean|Dirty):/ {u += $2} END {print p, u}' \
        /proc/"$pid"/smaps_rollup 2>/dev/null || true)
    [ $# -eq 2 ] || continue
    total=$((total + $1)); own=$((own + $2)); parts+=("$(name_of "$pid") $(($1 / 1024))/$(($2 / 1024))")
  done
  record "pss-$key $(awk -v k=$total 'BEGIN {printf "%.1f", k / 1024}') (PSS/USS: $(IFS=,; echo "${parts[*]}"))"
  record "uss-$key $(awk -v k=$own 'BEGIN {printf "%.1f", k / 1024}')"
}
# Launches "$@" as $app with its output in $out/NAME.{out,err} and waits for
# its first drawn frame; records the time from launch and the start-up
# steps before it.
launch() {
  local name=$1; shift
  local start; start=$(date +%s%6N)
  "$@" > "$out/$name.out" 2> "$out/$name.err" & app=$!
  for _ in $(seq 600); do
    grep -q '^startup: first-frame ' "$out/$name.err" && break
    sleep 0.1
  done
  record "$(python3 - "$out/$name.err" "$start" "$name" <<'PY'
import sys
start, name = int(sys.argv[2]), sys.argv[3]
steps = [l.split() for l in open(sys.argv[1]) if l.startswith("startup: ")]
ms = {s[1]: (int(s[2]) - start) / 1000 for s in steps}
first = ms.get("first-frame")
detail = ", ".join(f"{k} {v:.0f}" for k, v in ms.items())
print(f"startup-{name} {first / 1000:.3f} ({detail} ms)" if first is not None
      else f"startup-{name} nan (no first frame)")
PY
)"
}
stop() {
  kill "$app" 2>/dev/null || true
  for _ in $(seq 100); do kill -0 "$app" 2>/dev/null || break; sleep 0.1; done
  app=
}
# A fresh profile; with a key unless "nokey".
profile() {
  local dir=$out/profile-$1
  mkdir -p "$dir"/{config,cache,data}
  export XDG_CONFIG_HOME=$dir/config XDG_CACHE_HOME=$dir/cache XDG_DATA_HOME=$dir/data
  if [ "$1" != nokey ]; then
    mkdir -p "$XDG_CONFIG_HOME/org.praxilune.desktop"
    grep -m1 '^px_ak_' "$repo/samples/api-keys.txt" | tr -d '\n' > "$XDG_CONFIG_HOME/org.praxilune.desktop/api-key"
    chmod 600 "$XDG_CONFIG_HOME/org.praxilune.desktop/api-key"
  fi
}
panel_window() { xdotool search --onlyvisible --name '^Praxilune$' | head -1; }

one_run() {
  out=$work/run$1; figures=$out/figures; mkdir -p "$out"; : > "$figures"
  echo "run $1 (load average $(cut -d' ' -f1-3 /proc/loadavg))"
  record "load $(cut -d' ' -f1 /proc/loadavg)"

  # The bare view: first paint and idle CPU alone; it then stays beside the
  # app for the memory figures.
  profile bare
  launch bare "$work/bare-webview"
  cpu bare
  bare=$app; app=

  # The same start without the built-in library (set but empty: none),
  # measured like the learner's case below, for the library's share.
  profile nolib
  launch nolib env PRAXILUNE_LIBRARY_DIR= "$bin/praxilune" --api-base "http://127.0.0.1:$port"
  xdotool windowactivate --sync "$(panel_window)" 2>/dev/null || true
  sleep "$settle"
  pss nolib-start
  stop

  # Onboarding: a fresh profile without a key.
  profile nokey
  launch onboarding "$bin/praxilune" --api-base "http://127.0.0.1:$port"
  cpu onboarding
  stop

  # The learner's case: a profile with the key.
  profile key
  launch app "$bin/praxilune" --api-base "http://127.0.0.1:$port"
  local panel; panel=$(panel_window)
  xdotool windowactivate --sync "$panel" 2>/dev/null || true
  sleep "$settle"
  pss start
  pss bare-start "$bare"
  cpu intro
  xdotool key ctrl+k
  cpu courses
  # The book's lessons, then the books, then back to the intro.
  xdotool key Escape
  sleep 1
  xdotool key Escape
  sleep 1
  # Use: the lesson's first stage typed (copying: each sentence completes
  # with its last letter), then the settings window opened and closed.
  xdotool key 1
  sleep 1
  python3 -c 'import json,sys; [print(s["text"]) for s in json.load(open(sys.argv[1]))["books"][0]["lessons"][0]["sentences"]]' \
      "$work/content/catalogue.json" | while IFS= read -r sentence; do
    xdotool type --delay 40 "$sentence"
    sleep 0.7
  done
  sleep 4
  import -window root "$out/typed.png" 2>/dev/null || true
  xdotool key 4
  sleep 3
  import -window root "$out/settings.png" 2>/dev/null || true
  local settings; settings=$(xdotool search --onlyvisible --name '^Praxilune 设置$' | head -1)
  if [ -n "$settings" ]; then
    xdotool windowactivate --sync "$settings" key alt+F4 2>/dev/null || true
  else
    echo "  (the settings window did not open)"
  fi
  # Show to the settings page's first state painted (its page is loaded on
  # show).
  local drawn; drawn=$(grep -a -o 'settings-page-drawn-after-show [0-9]*' "$out/app.err" | awk '{print $2}' | head -1)
  record "settings-drawn-ms ${drawn:-nan}"
  sleep 1
  xdotool windowactivate --sync "$panel" 2>/dev/null || true
  sleep "$settle"
  pss after
  pss bare-after "$bare"
  # The practice menu, its stage filter, dictation only, back, then start.
  xdotool mousemove --window "$panel" 320 30 click 1
  sleep 0.5
  for k in 2 1 3 3; do xdotool key $k; sleep 0.7; done
  xdotool key 1
  cpu dictation
  xdotool key Escape
  cpu hidden
  stop
  kill "$bare" 2>/dev/null || true
  for _ in $(seq 100); do kill -0 "$bare" 2>/dev/null || break; sleep 0.1; done
  bare=
}

for r in $(seq "$runs"); do one_run "$r"; done

echo
echo "medians over $runs run(s); work dir: $work"
python3 - "$work" "$runs" <<'PY'
import statistics, sys
work, runs = sys.argv[1], int(sys.argv[2])
per = []
for r in range(1, runs + 1):
    fig = {}
    for line in open(f"{work}/run{r}/figures"):
        parts = line.split(maxsplit=2)
        fig[parts[0]] = float(parts[1])
    per.append(fig)
def med(key):
    vals = [f[key] for f in per if key in f and f[key] == f[key]]
    return statistics.median(vals) if vals else float("nan")
def ratio(key, bare):
    vals = [f[key] / f[bare] for f in per if key in f and bare in f and f[bare] > 0]
    return statistics.median(vals) if vals else float("nan")
rows = [("start-up to first frame (s)", "startup-app", "startup-bare", "<= 1.2 x bare"),
        ("settings shown to drawn (ms)", "settings-drawn-ms", "-", "<= 150 ms"),
        ("memory at start (PSS MiB)", "pss-start", "pss-bare-start", "<= 1.15 x bare"),
        ("memory after use (PSS MiB)", "pss-after", "pss-bare-after", "<= 1.15 x bare"),
        ("private memory at start (USS MiB)", "uss-start", "uss-bare-start", ""),
        ("private memory after use (USS MiB)", "uss-after", "uss-bare-after", "")]
rows += [(f"idle CPU, {p} (% of a core)", f"cpu-{p}", "cpu-bare",
          "<= 0.5 %" if p == "hidden" else "<= 1 %")
         for p in ("onboarding", "intro", "courses", "dictation", "hidden")]
print(f"{'figure':34} {'app':>8} {'bare':>8} {'ratio':>7}  goal")
for label, key, bare, goal in rows:
    print(f"{label:34} {med(key):8.2f} {med(bare):8.2f} {ratio(key, bare):7.2f}  {goal}")
print()
print("the built-in library's share: with it (the learner's case) against without it")
print(f"{'figure':34} {'with':>8} {'without':>8} {'ratio':>7}  goal")
for label, key, without, goal in (
        ("start-up to first frame (s)", "startup-app", "startup-nolib", "unchanged within noise"),
        ("memory at start (PSS MiB)", "pss-start", "pss-nolib-start", ""),
        ("private memory at start (USS MiB)", "uss-start", "uss-nolib-start", "")):
    print(f"{label:34} {med(key):8.2f} {med(without):8.2f} {ratio(key, without):7.2f}  {goal}")
print(f"load average at the runs' starts: {', '.join(str(f.get('load')) for f in per)}")
PY
