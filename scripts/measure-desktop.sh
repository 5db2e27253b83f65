#!/usr/bin/env bash
# Idle CPU of the real app under Xvfb with openbox: the CPU time the whole
# process tree (the app, its WebKit web and network processes) spends while
# the panel sits still, as a percentage of one core with each process's
# share, in three places of one run:
#
#   intro      the first lesson's stage intro, right after start-up
#   dictation  answering in the dictation stage (its sentence was read out)
#   hidden     the panel hidden with Escape
#
#   scripts/measure-desktop.sh BIN_DIR [SECONDS]
#
# Each place is measured for SECONDS (default 20) after SETTLE seconds
# (default 12, env) in it, so the motion a change of status starts has come
# to rest. BIN_DIR holds praxilune and praxilune-devservice (build/bin of a
# sanitizer build will do: WebKit itself is not instrumented, and the idle
# cost is WebKit drawing). Needs Xvfb, openbox, xdotool and ImageMagick;
# keeps a screenshot of each place in the work folder it prints. Timings
# are noisy on a shared machine: not part of the CI run.
set -euo pipefail
bin=$(cd "$1" && pwd); seconds=${2:-20}; settle=${SETTLE:-12}
repo=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d /tmp/praxilune-desktop.XXXX)
mkdir -p "$work"/{content,config,cache,data}
cp -r "$repo/samples/audio" "$repo/samples/api-keys.txt" "$repo/samples/catalogue.json" "$work/content/"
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
export PRAXILUNE_AUDIO_SINK=fakesink PRAXILUNE_SPEECH_PROGRAM=true PRAXILUNE_URL_OPENER=true
export ASAN_OPTIONS=detect_leaks=0
"$bin/praxilune" --api-base "http://127.0.0.1:$port" > "$work/out.log" 2> "$work/err.log" & app=$!
cleanup() { kill $app $DEV_PID $wm $xvfb 2>/dev/null || true; }
trap cleanup EXIT

# The app and every process below it.
tree() {
  local pids=($1) i=0
  while [ $i -lt ${#pids[@]} ]; do
    pids+=($(cat /proc/${pids[$i]}/task/*/children 2>/dev/null || true))
    i=$((i + 1))
  done
  echo "${pids[@]}"
}
# utime + stime of each pid, "pid ticks" a line (the command name may hold
# spaces: the fields are counted after its closing parenthesis).
ticks() {
  for pid in $(tree $app); do
    [ -r /proc/$pid/stat ] || continue
    sed 's/.*) //' /proc/$pid/stat 2>/dev/null |
      awk -v p=$pid -v c="$(tr ' ' _ < /proc/$pid/comm 2>/dev/null)" '{print p, $12 + $13, c}'
  done
}
measure() {
  local name=$1
  sleep "$settle"
  import -window root "$work/$name.png" 2>/dev/null || true
  ticks > "$work/$name.before"
  sleep "$seconds"
  ticks > "$work/$name.after"
  # Processes alive at both ends; their CPU time in the interval.
  python3 - "$work/$name.before" "$work/$name.after" "$seconds" "$(getconf CLK_TCK)" "$name" <<'PY'
import sys
def load(path):
    rows = (line.split() for line in open(path) if line.strip())
    return {row[0]: (int(row[1]), row[2] if len(row) > 2 else "?") for row in rows}
a, b = load(sys.argv[1]), load(sys.argv[2])
seconds, hz, name = float(sys.argv[3]), int(sys.argv[4]), sys.argv[5]
share = {p: 100 * (b[p][0] - a[p][0]) / hz / seconds for p in b if p in a}
parts = ", ".join(f"{b[p][1]} {share[p]:.1f}" for p in share)
print(f"{name}: {sum(share.values()):.1f} % of a core over {seconds:.0f} s ({parts})")
PY
}

sleep 8
panel=$(xdotool search --onlyvisible --name '^Praxilune$' | head -1)
xdotool windowactivate --sync "$panel" 2>/dev/null || true
measure intro
# The practice menu, its stage filter, dictation only, then start.
xdotool mousemove --window "$panel" 320 30 click 1
sleep 0.5
for k in 2 1 3 3; do xdotool key $k; sleep 0.7; done
xdotool key 1
measure dictation
xdotool key Escape
measure hidden
echo "work dir: $work"
