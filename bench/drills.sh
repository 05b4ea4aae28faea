#!/usr/bin/env bash
# Fault drills of the whole agent, each printed as held, FAILED or skipped:
#
#  1. disk full: captures saved into a tmpfs with one page left fail
#     with the save line, leave no file (whole or partial) behind, and the
#     next capture, once there is room, is saved whole. Needs a private mount
#     namespace (unshare); skipped with the reason when it cannot be made.
#  2. flat: 20 and then 200 captures completed through the poll tick; the
#     descriptors after 200 are those after 20, and the anonymous memory
#     after 200 is within 8 MiB of that after 20.
#  3. starts: 20 starts at the same moment leave exactly one agent running,
#     which then ends cleanly on SIGTERM.
#  4. X server killed while captures are being completed: the agent ends
#     within 5 s instead of hanging or spinning.
#
# usage: bench/drills.sh [BUILD_DIR]   (default build-bench; needs
#        src/main/vindara and bench/residency_agent, -DVINDARA_BENCH=ON)
# The exit status is the number of drills that failed.
set -u

dir=${1:-build-bench}
agent="$dir/src/main/vindara"
driven="$dir/bench/residency_agent"
for program in "$agent" "$driven"; do
  if [ ! -x "$program" ]; then
    echo "drills: $program is missing; build $dir with -DVINDARA_BENCH=ON" >&2
    exit 1
  fi
done
agent=$(realpath "$agent")
driven=$(realpath "$driven")

width=1280
height=800
workdir=$(mktemp -d "${TMPDIR:-/tmp}/vindara-drills.XXXXXX")
pids=()
failed=0

stop() {  # stop PID: ends one process this script started and reaps it
  kill "$1" 2>/dev/null || true
  for _ in $(seq 1 50); do
    kill -0 "$1" 2>/dev/null || break
    sleep 0.1
  done
  kill -9 "$1" 2>/dev/null || true
  wait "$1" 2>/dev/null || true
}
cleanup() {
  local i
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do stop "${pids[i]}"; done
  rm -rf "$workdir"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

first_line() {  # first_line FILE PID WHAT: the first line a starting daemon writes
  for _ in $(seq 1 200); do
    if [ -s "$1" ] && [ "$(tail -c 1 "$1" | od -An -c | tr -d ' ')" = '\n' ]; then
      head -n 1 "$1"
      return 0
    fi
    kill -0 "$2" 2>/dev/null || break
    sleep 0.05
  done
  echo "drills: $3 did not start" >&2
  return 1
}

held() { echo "drill $1: held ($2)"; }
missed() {
  echo "drill $1: FAILED ($2)"
  failed=$((failed + 1))
}
skipped() { echo "drill $1: skipped ($2)"; }

xvfb_pid=
start_xvfb() {
  Xvfb -displayfd 3 -noreset -nolisten tcp -screen 0 "${width}x${height}x24" \
    3>"$workdir/display" >/dev/null 2>&1 </dev/null &
  xvfb_pid=$!
  pids+=("$xvfb_pid")
  DISPLAY=":$(first_line "$workdir/display" "$xvfb_pid" Xvfb)" || exit 1
  export DISPLAY
}
start_xvfb
dbus-daemon --session --nofork --nopidfile --print-address=3 \
  3>"$workdir/bus" >/dev/null 2>&1 </dev/null &
pids+=($!)
DBUS_SESSION_BUS_ADDRESS=$(first_line "$workdir/bus" "${pids[-1]}" dbus-daemon) || exit 1
export DBUS_SESSION_BUS_ADDRESS

export HOME="$workdir/home"
export XDG_CONFIG_HOME="$HOME/.config" XDG_DATA_HOME="$HOME/.local/share"
export XDG_CACHE_HOME="$HOME/.cache" XDG_STATE_HOME="$HOME/.local/state"
export XDG_PICTURES_DIR="$workdir/pictures"
mkdir -p "$XDG_CONFIG_HOME/vindara" "$XDG_DATA_HOME" "$XDG_CACHE_HOME" "$XDG_STATE_HOME"
export XDG_SESSION_TYPE=x11 GDK_BACKEND=x11
unset WAYLAND_DISPLAY GDK_DEBUG GTK_THEME

settings() {  # settings [SAVE_FOLDER]: a finished onboarding, optionally a save folder
  if [ -n "${1:-}" ]; then
    printf '{"onboarding.completed": "true", "saveDirectoryPath": "%s"}' "$1"
  else
    printf '{"onboarding.completed": "true"}'
  fi >"$XDG_CONFIG_HOME/vindara/settings.json"
}

field() {  # field FILE LABEL NAME: a figure the driven agent printed
  sed -n "s/^$2 .*$3=\([^ ]*\).*/\1/p" "$1"
}

is_whole_png() {  # is_whole_png FILE: signature at the start, IEND chunk at the end
  [ "$(head -c 8 "$1" | od -An -tx1 | tr -d ' \n')" = 89504e470d0a1a0a ] &&
    [ "$(tail -c 8 "$1" | od -An -tx1 | tr -d ' \n')" = 49454e44ae426082 ]
}

echo "load: $(uptime | sed 's/.*load average/load average/')"

# 1. Disk full. The tmpfs exists only inside a private mount namespace, so
# nothing is left mounted whatever happens to this script.
disk_full() {
  local mount_dir="$workdir/small"
  mkdir -p "$mount_dir"
  settings "$mount_dir/Vindara"
  local unshare_args=(--mount --propagation private)
  [ "$(id -u)" = 0 ] || unshare_args=(--user --map-root-user --mount --propagation private)
  if ! unshare "${unshare_args[@]}" true 2>/dev/null; then
    skipped "disk full" "no private mount namespace here: unshare ${unshare_args[*]} was refused"
    return
  fi
  # Inside: a 1 MiB tmpfs with one page left, two captures that cannot fit,
  # then room again and one more capture.
  unshare "${unshare_args[@]}" bash -c '
    set -u
    mount -t tmpfs -o size=1m tmpfs "$1" || exit 77
    mkdir -p "$1/Vindara"
    dd if=/dev/zero of="$1/filler" bs=1k count=$((1024 - 4)) status=none 2>/dev/null
    "$2" captures 2 "$3" "$4" 200 >"$5/full.out" 2>"$5/full.err" </dev/null
    ls -A "$1/Vindara" >"$5/full.after"
    rm -f "$1/filler"
    "$2" captures 1 "$3" "$4" 200 >"$5/room.out" 2>"$5/room.err" </dev/null
    ls -A "$1/Vindara" >"$5/room.after"
    for f in "$1"/Vindara/*; do
      [ "$(head -c 8 "$f" | od -An -tx1 | tr -d " \n")" = 89504e470d0a1a0a ] &&
        [ "$(tail -c 8 "$f" | od -An -tx1 | tr -d " \n")" = 49454e44ae426082 ] && echo whole
    done >"$5/room.whole"
  ' drill "$mount_dir" "$driven" "$width" "$height" "$workdir"
  local status=$?
  if [ "$status" = 77 ]; then
    skipped "disk full" "mounting a tmpfs was not permitted"
    return
  fi
  local lines left after whole
  lines=$(grep -c 'Vindara: could not save the capture: .*No space left on device' "$workdir/full.err")
  left=$(wc -l <"$workdir/full.after")
  after=$(wc -l <"$workdir/room.after")
  whole=$(grep -c whole "$workdir/room.whole")
  if [ "$lines" = 2 ] && [ "$left" = 0 ] && [ "$after" = 1 ] && [ "$whole" = 1 ]; then
    held "disk full" "2 failed saves reported, nothing left in the folder; with room, 1 whole PNG"
  else
    missed "disk full" "save lines $lines of 2, files left after the failures $left, after room $after ($whole whole)"
    sed 's/^/  | /' "$workdir/full.err" "$workdir/full.after" "$workdir/room.after"
  fi
}
disk_full

# 2. Descriptors and memory stay flat over many captures.
flat() {
  settings
  local count
  for count in 20 200; do
    if ! "$driven" captures "$count" "$width" "$height" 500 >"$workdir/flat$count.out" \
      2>"$workdir/flat$count.err" </dev/null; then
      missed "flat" "the run of $count captures failed"
      sed 's/^/  | /' "$workdir/flat$count.err"
      return
    fi
  done
  local fds20 fds200 anon20 anon200 idle_fds
  idle_fds=$(field "$workdir/flat200.out" idle fds)
  fds20=$(field "$workdir/flat20.out" after fds)
  fds200=$(field "$workdir/flat200.out" after fds)
  anon20=$(($(field "$workdir/flat20.out" after anon_kib) - $(field "$workdir/flat20.out" idle anon_kib)))
  anon200=$(($(field "$workdir/flat200.out" after anon_kib) - $(field "$workdir/flat200.out" idle anon_kib)))
  local text="descriptors idle $idle_fds, after 20 $fds20, after 200 $fds200; anonymous memory above idle after 20 $((anon20 / 1024)) MiB, after 200 $((anon200 / 1024)) MiB"
  if [ "$fds20" = "$fds200" ] && [ $((anon200 - anon20)) -le $((8 * 1024)) ]; then
    held "flat" "$text"
  else
    missed "flat" "$text"
  fi
}
flat

# 3. Twenty starts at once: one agent stays.
starts() {
  settings
  local started=() i alive=() deadline
  for i in $(seq 1 20); do
    "$agent" >"$workdir/start$i.log" 2>&1 </dev/null &
    started+=($!)
    pids+=($!)
  done
  # Let the race settle: the others hand over and end.
  deadline=$((SECONDS + 30))
  while :; do
    alive=()
    for i in "${started[@]}"; do kill -0 "$i" 2>/dev/null && alive+=("$i"); done
    [ "${#alive[@]}" -le 1 ] || [ "$SECONDS" -ge "$deadline" ] && break
    sleep 0.2
  done
  # The one left must stay, not end a moment later.
  sleep 2
  alive=()
  for i in "${started[@]}"; do kill -0 "$i" 2>/dev/null && alive+=("$i"); done
  if [ "${#alive[@]}" != 1 ]; then
    missed "starts" "${#alive[@]} of 20 agents running after the race"
  else
    kill -TERM "${alive[0]}"
    local status=1
    for _ in $(seq 1 100); do
      kill -0 "${alive[0]}" 2>/dev/null || break
      sleep 0.1
    done
    wait "${alive[0]}" 2>/dev/null
    status=$?
    if [ "$status" = 0 ]; then
      held "starts" "1 of 20 agents running; it ended with status 0 on SIGTERM"
    else
      missed "starts" "1 of 20 agents running, but it ended with status $status on SIGTERM"
    fi
  fi
  for i in "${started[@]}"; do stop "$i"; done
}
starts

# 4. The X server dies while captures are being completed.
x_killed() {
  settings
  "$driven" captures 200 "$width" "$height" 300 >"$workdir/xkill.out" 2>"$workdir/xkill.err" </dev/null &
  local driven_pid=$!
  pids+=("$driven_pid")
  for _ in $(seq 1 300); do
    grep -q '^idle ' "$workdir/xkill.out" && break
    sleep 0.05
  done
  sleep 1  # a few captures in
  local killed_at=${EPOCHREALTIME/./}
  kill -9 "$xvfb_pid"
  { wait "$xvfb_pid"; } 2>/dev/null
  local ended=
  for _ in $(seq 1 500); do
    if ! kill -0 "$driven_pid" 2>/dev/null; then
      ended=${EPOCHREALTIME/./}
      break
    fi
    sleep 0.01
  done
  if [ -n "$ended" ]; then
    held "X server killed" "the agent ended $(((ended - killed_at) / 1000)) ms after the X server was killed mid-run"
  else
    missed "X server killed" "the agent still ran 5 s after the X server was killed"
  fi
  stop "$driven_pid"
  stop "$xvfb_pid"
}
x_killed

exit "$failed"
