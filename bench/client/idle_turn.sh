#!/usr/bin/env bash
# CPU of the real client while the player thinks: a single-player match with
# the turn clock on, the player's own turn, nothing touched. The client runs
# in an X window under xvfb-run and is driven with taps as a player would
# (xdotool): splash, SINGLE PLAYER, START, the tap that opens the match.
#
#   bench/client/idle_turn.sh [build-dir] [seconds] [runs]   (default: build 20 1)
#
# Prints one line per run with the percent of one core over the window, read
# from /proc/<pid>/stat. With GOMOKU_IDLE_SHOTS=DIR it keeps a screenshot of
# the window at the start and the end of each measurement.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
window=${2:-20}
runs=${3:-1}

if [[ -z ${GOMOKU_MEASURE_INNER:-} ]]; then
  command -v xvfb-run >/dev/null || { echo "idle_turn: needs xvfb-run" >&2; exit 2; }
  GOMOKU_MEASURE_INNER=1 exec xvfb-run -a -s "-screen 0 1280x1024x24" "$0" "$build" "$window" "$runs"
fi
command -v xdotool >/dev/null || { echo "idle_turn: needs xdotool (scripts/setup installs it)" >&2; exit 2; }
export SDL_AUDIODRIVER=${SDL_AUDIODRIVER:-dummy}
export GOMOKU_ASSETS=${GOMOKU_ASSETS:-$build/assets}

client=$build/src/app/gomoku
server=$build/server/gomoku-server
for f in "$client" "$server"; do
  [[ -x $f ]] || { echo "idle_turn: $f is missing; build it first" >&2; exit 2; }
done

# shellcheck source=scratch.sh
. "$here/scratch.sh"
bench_scratch idle

hz=$(getconf CLK_TCK)
ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }
cpu_percent() {
  local t0 t1 s0 s1
  t0=$(ticks "$1"); s0=$(date +%s.%N)
  sleep "$2"
  t1=$(ticks "$1"); s1=$(date +%s.%N)
  awk -v a="$t0" -v b="$t1" -v s="$s0" -v e="$s1" -v hz="$hz" 'BEGIN {printf "%.2f", (b - a) / hz / (e - s) * 100}'
}
shot() { [[ -n ${GOMOKU_IDLE_SHOTS:-} ]] && import -window "$1" "$GOMOKU_IDLE_SHOTS/$2" 2>/dev/null || true; }
[[ -n ${GOMOKU_IDLE_SHOTS:-} ]] && mkdir -p "$GOMOKU_IDLE_SHOTS"

# The turn is long enough that the window ends before the last seconds,
# which beat and tick on purpose.
turn=$((window + 15))
"$server" --port 0 --turn-seconds "$turn" >"$scratch/server.out" 2>/dev/null &
pids+=($!)
for _ in $(seq 50); do grep -q '^listening on' "$scratch/server.out" 2>/dev/null && break; sleep 0.1; done
port=$(sed -n 's/^listening on .*:\([0-9]*\)$/\1/p' "$scratch/server.out")
[[ -n $port ]] || { echo "idle_turn: the server did not start" >&2; exit 1; }

echo "machine: $(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ *//');" \
  "load average $(cut -d' ' -f1-3 /proc/loadavg)"
for run in $(seq "$runs"); do
  cfg=$scratch/config$run
  mkdir -p "$cfg"
  # A saved name skips the login.
  cat >"$cfg/prefs.json" <<'JSON'
{"entries": {"pref_my_user_name": {"type": "string", "value": "Bench"},
             "pref_my_country_code": {"type": "string", "value": "se"}}, "version": 1}
JSON
  # Nothing listens on port 9: the one-time country lookup fails at once.
  "$client" --server "ws://127.0.0.1:$port" --config-dir "$cfg" --geo-url http://127.0.0.1:9/ 2>"$scratch/client$run.err" &
  pid=$!
  pids+=("$pid")
  wid=""
  for _ in $(seq 100); do
    wid=$(xdotool search --name '^Gomoku$' 2>/dev/null | head -1) && [[ -n $wid ]] && break
    sleep 0.1
  done
  [[ -n $wid ]] || { echo "idle_turn: no client window" >&2; exit 1; }
  # Canvas 1080 x 1920 shown at half size: window x = 270 + x/2, y = 480 - y/2.
  tap() { xdotool mousemove --window "$wid" "$1" "$2" click 1; sleep "$3"; }
  sleep 2
  tap 270 780 3   # splash: connects, then the main menu
  tap 270 499 2   # SINGLE PLAYER
  tap 270 790 3   # START: the match scene
  tap 270 480 3   # the overlay: the match begins, the player (crosses) opens
  shot "$wid" "turn$run-start.png"
  cpu=$(cpu_percent "$pid" "$window")
  shot "$wid" "turn$run-end.png"
  echo "run $run: own turn, clock running: $cpu % of one core over $window s"
  # A close request asks the player first: this one is not asked.
  kill -KILL "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
done
