#!/usr/bin/env bash
# The client's figures against its targets: start-up to the first frame on
# screen, CPU while idle on the menu, memory after a match, and the frame
# time of a full board drawn in software at 540 x 960.
#
#   bench/client/measure.sh [build-dir]      (default: build)
#
# Needs in that build: gomoku, gomoku-server, client_frame_bench,
# client_startup_bench and client_match_memory_bench. Without a display it
# starts itself again under xvfb-run, so the client opens a real X window;
# with neither, SDL's dummy video driver stands in. On a machine with other
# work running the figures move; compare the medians.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)

if [[ -z ${DISPLAY:-} && -z ${GOMOKU_MEASURE_INNER:-} ]] && command -v xvfb-run >/dev/null; then
  GOMOKU_MEASURE_INNER=1 exec xvfb-run -a -s "-screen 0 1280x1024x24" "$0" "$build"
fi
video="X window (${DISPLAY:-none})"
if [[ -z ${DISPLAY:-} ]]; then
  export SDL_VIDEODRIVER=dummy
  video="SDL dummy video driver (no display, no xvfb-run)"
fi
export SDL_AUDIODRIVER=${SDL_AUDIODRIVER:-dummy}
export GOMOKU_ASSETS=${GOMOKU_ASSETS:-$build/assets}

client=$build/src/app/gomoku
server=$build/server/gomoku-server
benches=$build/bench/client
for f in "$client" "$server" "$benches/client_frame_bench" "$benches/client_startup_bench" \
  "$benches/client_match_memory_bench"; do
  [[ -x $f ]] || { echo "measure: $f is missing; build it first" >&2; exit 2; }
done

# shellcheck source=scratch.sh
. "$here/scratch.sh"
bench_scratch measure
export XDG_CONFIG_HOME=$scratch/config XDG_DATA_HOME=$scratch/data
mkdir -p "$XDG_CONFIG_HOME" "$XDG_DATA_HOME"
# Nothing listens there: the one-time country lookup fails at once.
geo=http://127.0.0.1:9/

hz=$(getconf CLK_TCK)
ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }
status_mb() { awk -v k="$2:" '$1 == k {printf "%.1f", $2 / 1024}' "/proc/$1/status"; }
# Percent of one core that process $1 used over $2 seconds.
cpu_percent() {
  local t0 t1 s0 s1
  t0=$(ticks "$1"); s0=$(date +%s.%N)
  sleep "$2"
  t1=$(ticks "$1"); s1=$(date +%s.%N)
  awk -v a="$t0" -v b="$t1" -v s="$s0" -v e="$s1" -v hz="$hz" 'BEGIN {printf "%.2f", (b - a) / hz / (e - s) * 100}'
}
# Field $2 (1-based, CSV) of the median row of benchmark $1 in file $3.
median() { awk -F, -v n="\"$1" -v f="$2" 'index($1, n) == 1 && $1 ~ /_median"$/ {print $f}' "$3"; }
verdict() { awk -v v="$1" -v t="$2" 'BEGIN {print (v != "" && v + 0 < t + 0) ? "ok" : "MISSED"}'; }

echo "== machine: $(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ *//')"
echo "   load average $(cut -d' ' -f1-3 /proc/loadavg) (other work on the machine moves the figures)"
echo "   video: $video"

echo "== frame times (software renderer, 540 x 960), median of 3"
# One run each: the CSV output wants the same counters in every row.
for b in FullBoardRedraw FullBoardFrame MoveFrame SplashRedraw SplashIdleFrame; do
  "$benches/client_frame_bench" --benchmark_filter="^$b/" --benchmark_repetitions=3 \
    --benchmark_report_aggregates_only=true --benchmark_format=csv >"$scratch/$b.csv" 2>/dev/null || true
  awk -F, -v b="$b" 'NR == 1 {for (i = 11; i <= NF; ++i) name[i] = $i; next}
    $1 ~ /_median"$/ {line = sprintf("   %-16s %9.3f %s", b, $3, $5)
      for (i = 11; i <= NF; ++i) line = line sprintf("  %s=%s", name[i], $i)
      gsub(/"/, "", line); print line}' "$scratch/$b.csv"
done
full_board=$(median FullBoardRedraw 3 "$scratch/FullBoardRedraw.csv")

echo "== start-up to the first frame"
"$benches/client_startup_bench" --benchmark_format=csv >"$scratch/startup.csv" 2>/dev/null || true
startup=$(awk -F, '$1 ~ /^"StartupToFirstFrame/ {print $3}' "$scratch/startup.csv" | head -1)
in_main=$(awk -F, '$1 ~ /^"StartupToFirstFrame/ {print $NF}' "$scratch/startup.csv" | head -1)
echo "   process start to first frame: ${startup:-?} ms (of it in main(): ${in_main:-?} ms), mean of 15 runs"

echo "== memory after matches (headless client drawing in software, real server)"
"$benches/client_match_memory_bench" --benchmark_format=csv >"$scratch/memory.csv" 2>/dev/null || true
read -r hwm rss1 rss3 rssmenu < <(awk -F, 'NR == 1 {for (i = 1; i <= NF; ++i) col[$i] = i}
  $1 ~ /^"MemoryAfterMatch/ {print $col["\"hwm_MB\""], $col["\"rss_match1_MB\""], $col["\"rss_match3_MB\""],
                                   $col["\"rss_menu_MB\""]}' "$scratch/memory.csv") || true
echo "   RSS on the menu ${rssmenu:-?} MB, after 1 match ${rss1:-?} MB, after 3 ${rss3:-?} MB, peak ${hwm:-?} MB"

echo "== the real client, idle"
"$client" --config-dir "$XDG_CONFIG_HOME/splash" --geo-url "$geo" 2>/dev/null &
pids+=($!)
sleep 3
idle_splash=$(cpu_percent "${pids[-1]}" 10)
win_rss=$(status_mb "${pids[-1]}" VmRSS)
win_hwm=$(status_mb "${pids[-1]}" VmHWM)
echo "   splash screen (\"TAP TO PLAY\" pulsing): ${idle_splash} % of one core over 10 s; RSS $win_rss MB (peak $win_hwm)"
kill "${pids[-1]}" 2>/dev/null || true

idle_main=""
if command -v xdotool >/dev/null && [[ -n ${DISPLAY:-} ]]; then
  # The main menu: a saved name skips the login; a tap on the splash connects.
  "$server" --port 0 >"$scratch/server.out" 2>/dev/null &
  pids+=($!)
  for _ in $(seq 50); do grep -q '^listening on' "$scratch/server.out" 2>/dev/null && break; sleep 0.1; done
  port=$(sed -n 's/^listening on .*:\([0-9]*\)$/\1/p' "$scratch/server.out")
  mkdir -p "$XDG_CONFIG_HOME/menu"
  cat >"$XDG_CONFIG_HOME/menu/prefs.json" <<'JSON'
{"entries": {"pref_my_user_name": {"type": "string", "value": "Bench"},
             "pref_my_country_code": {"type": "string", "value": "se"}}, "version": 1}
JSON
  "$client" --server "ws://127.0.0.1:$port" --config-dir "$XDG_CONFIG_HOME/menu" --geo-url "$geo" 2>/dev/null &
  pids+=($!)
  sleep 3
  if wid=$(xdotool search --name '^Gomoku$' 2>/dev/null | head -1) && [[ -n $wid ]]; then
    xdotool mousemove --window "$wid" 270 780 click 1
    sleep 3
    idle_main=$(cpu_percent "${pids[-1]}" 10)
    echo "   main menu (connected, nothing moving): ${idle_main} % of one core over 10 s;" \
      "RSS $(status_mb "${pids[-1]}" VmRSS) MB"
  fi
fi

echo
echo "== summary                                  figure      target     verdict"
printf '   %-40s %8s ms  < 300 ms   %s\n' "start-up to the first frame" "${startup:-?}" "$(verdict "${startup:-}" 300)"
printf '   %-40s %8s %%   < 2 %%      %s\n' "idle CPU, splash" "$idle_splash" "$(verdict "$idle_splash" 2)"
[[ -n $idle_main ]] &&
  printf '   %-40s %8s %%   < 2 %%      %s\n' "idle CPU, main menu" "$idle_main" "$(verdict "$idle_main" 2)"
printf '   %-40s %8s MB  < 80 MB    %s\n' "client RSS after 3 matches (peak)" "${hwm:-?}" "$(verdict "${hwm:-}" 80)"
printf '   %-40s %8s MB  < 80 MB    %s\n' "windowed client RSS on the menu (peak)" "$win_hwm" "$(verdict "$win_hwm" 80)"
printf '   %-40s %8s ms  < 8 ms     %s\n' "full-board frame, software, 540 x 960" "${full_board:-?}" "$(verdict "${full_board:-}" 8)"
