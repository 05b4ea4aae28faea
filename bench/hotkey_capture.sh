#!/usr/bin/env bash
# Hotkey to PNG file on a 3840x2160 X11 desktop, through the whole agent, against
# scrot on the same display. Run by scripts/run-benchmarks with the Release
# build folder as $1 (default build-bench); also runs on its own.
#
# A private Xvfb (-noreset) shows the benchmark desktop (windows, text, a
# photo-like wallpaper) as its root background; a private session bus and a
# temporary HOME hold the agent (src/main/vindara) with its default shortcuts
# and a save folder of its own. bench/hotkey_capture_probe presses the screen
# shortcut (Control+Shift+S) through XTest and times, from outside the agent:
#   to_worker  key press to the capture worker thread (the hotkey thread, then
#              the poll tick that drains the hotkey channel, every 120 ms)
#   grab       the worker's life: the screen grab and the hand-over to the queue
#   to_file    worker end to the file's creation: the poll tick that drains the
#              capture queue (every 120 ms), then the PNG encoding and, as the
#              agent writes an unnamed file and links it in whole once written,
#              the write itself
#   write      file created to file complete (0 for a file linked in whole)
#   total      key press to complete file
# The encoding is timed on its own by the probe with the agent's encoder on
# the same screen, and shown beside to_file; the rest of to_file is the wait
# for the tick. The presses are made twice over: first with each capture's
# editor left open until the next press replaces it, then as a user who is
# done with each capture meets the next one: the editor closed (through the
# window manager's close protocol) and gone from the screen between presses.
# scrot's figure is its whole run (`scrot -o FILE`), spawn to exit, on the
# same display. Goal: the agent's median total at most 0.5 of scrot's median,
# for both ways. Without scrot (Debian package "scrot") its figure and the
# ratios are skipped and said so.
set -euo pipefail

dir=${1:-build-bench}
agent="$dir/src/main/vindara"
probe="$dir/bench/hotkey_capture_probe"
for program in "$agent" "$probe"; do
  if [ ! -x "$program" ]; then
    echo "hotkey_capture: $program is missing; build $dir with -DVINDARA_BENCH=ON" >&2
    exit 1
  fi
done

width=3840
height=2160
runs=${HOTKEY_CAPTURE_RUNS:-7}
goal_ratio=0.5

bench_name=hotkey_capture
# shellcheck source=bench/private_session.bash
source "$(dirname "$0")/private_session.bash"
start_private_session "$width" "$height"
mkdir -p "$XDG_CONFIG_HOME/vindara"
shots="$workdir/shots"
printf '{"saveDirectoryPath": "%s", "onboarding.completed": "true"}\n' "$shots" \
  >"$XDG_CONFIG_HOME/vindara/settings.json"

"$probe" paint "$width" "$height"

echo "load: $(uptime | sed 's/.*load average/load average/')"
"$agent" >"$workdir/agent.log" 2>&1 </dev/null &
agent_pid=$!
pids+=("$agent_pid")
"$probe" press "$agent_pid" "$shots" "$runs" >"$workdir/runs" ||
  { echo "hotkey_capture: the agent run failed:" >&2; cat "$workdir/agent.log" >&2; exit 1; }
"$probe" press "$agent_pid" "$shots" "$runs" close >"$workdir/closed" ||
  { echo "hotkey_capture: the agent run failed (editor closed):" >&2; cat "$workdir/agent.log" >&2; exit 1; }
"$probe" encode "$runs" >"$workdir/encode"
stop "$agent_pid"

median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : int((v[NR / 2] + v[NR / 2 + 1]) / 2) }'; }
column() { sed -n "s/.*$1=\([0-9]*\).*/\1/p" "$2"; }
ms() { awk -v us="$1" 'BEGIN { printf "%.1f ms", us / 1000 }'; }
list() { column "$1" "$2" | awk '{ printf "%s%.0f", sep, $1 / 1000; sep = " " }'; }

steps() {  # steps FILE: each step's median and runs
  local step
  for step in to_worker grab to_file write total; do
    printf '  %-10s %10s  (ms: %s)\n' "$step" "$(ms "$(column "$step" "$1" | median)")" \
      "$(list "$step" "$1")"
  done
}
total=$(column total "$workdir/runs" | median)
closed_total=$(column total "$workdir/closed" | median)
echo "agent, hotkey to complete PNG file, ${width}x${height}, median of $runs runs:"
echo " the editor left open between presses:"
steps "$workdir/runs"
echo " the editor closed between presses:"
steps "$workdir/closed"
encode=$(column encode "$workdir/encode" | median)
printf '  %-10s %10s  of to_file, the agent'"'"'s PNG encoder alone on the same screen (%s KiB)\n' \
  encode "$(ms "$encode")" "$(($(column bytes "$workdir/encode" | head -n 1) / 1024))"
ls "$shots" | grep -q '\.png$' || { echo "hotkey_capture: no PNG was saved" >&2; exit 1; }

if ! command -v scrot >/dev/null; then
  echo "scrot is not installed: peer figure and ratio skipped"
  exit 0
fi
now_us() { echo $((${EPOCHREALTIME/./})); }
scrot_times=$(for _ in $(seq 1 "$runs"); do
  start=$(now_us)
  scrot -o "$workdir/scrot.png"
  echo $(($(now_us) - start))
done)
scrot=$(median <<<"$scrot_times")
echo "scrot -o FILE on the same display, median of $runs runs: $(ms "$scrot")" \
  "(ms: $(awk '{ printf "%s%.0f", sep, $1 / 1000; sep = " " }' <<<"$scrot_times"))," \
  "$(($(stat -c %s "$workdir/scrot.png") / 1024)) KiB"
judge() {  # judge TOTAL_US HOW
  local ratio
  ratio=$(awk -v a="$1" -v s="$scrot" 'BEGIN { printf "%.2f", a / s }')
  if awk -v r="$ratio" -v g="$goal_ratio" 'BEGIN { exit !(r <= g) }'; then
    echo "  goal met: agent, $2, ${ratio}x scrot's time <= ${goal_ratio}x"
  else
    echo "  GOAL MISSED: agent, $2, ${ratio}x scrot's time > ${goal_ratio}x"
  fi
}
judge "$total" "editor left open"
judge "$closed_total" "editor closed between presses"
echo "load: $(uptime | sed 's/.*load average/load average/')"
