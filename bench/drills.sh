#!/usr/bin/env bash
# Fault drills of the whole agent, each printed as held, FAILED or skipped:
#
#  1. disk full: captures saved into a tmpfs with one page left fail
#     with the save line, leave no file (whole or partial) behind, and the
#     next capture, once there is room, is saved whole. Needs a private mount
#     namespace (unshare); skipped with the reason when it cannot be made.
#  2. flat: 20 and then 200 captures completed through the poll tick; the
#     descriptors after 200 are those after 20, and the anonymous memory
#     after 200 is within 8 MiB of that after 20. The PSS before any capture,
#     after the first, and what the captures after the first add are shown.
#  3. starts: 20 starts at the same moment leave exactly one agent running,
#     which then ends cleanly on SIGTERM.
#  4. X server killed while captures are being completed: the agent ends
#     within 5 s instead of hanging or spinning.
#  5. huge history: the shares window over 10,000 valid records, scrolled to
#     the end again and again: the main loop never stalls over 100 ms and the
#     process never holds over 200 MiB.
#  6. hostile thumbnails: 50 thumbnails of 4096 x 4096 in the history: the
#     same bounds, and a capture completed meanwhile takes no more than twice
#     as long (plus 100 ms) as one with no shares window.
#  7. read-only history folder: a share that cannot be kept says so on
#     standard error and in its notice, and is not claimed as kept.
#  8. kill -9 during a save: the killed save's temporary file is removed
#     by the next save once it is over a minute old, and the history is whole.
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
  # Measured from the figure after the first capture and its editor, which
  # map GTK's widget, font and style code for good, as bench/residency.sh does.
  local pss_idle pss_first pss20 pss200
  pss_idle=$(field "$workdir/flat20.out" idle pss_kib)
  pss_first=$(field "$workdir/flat20.out" first pss_kib)
  pss20=$(($(field "$workdir/flat20.out" after pss_kib) - pss_first))
  pss200=$(($(field "$workdir/flat200.out" after pss_kib) - $(field "$workdir/flat200.out" first pss_kib)))
  local text="descriptors idle $idle_fds, after 20 $fds20, after 200 $fds200; anonymous memory above idle after 20 $((anon20 / 1024)) MiB, after 200 $((anon200 / 1024)) MiB; PSS idle $((pss_idle / 1024)) MiB, after the first capture $((pss_first / 1024)) MiB, the captures after it add $((pss20 / 1024)) MiB (20) and $((pss200 / 1024)) MiB (200)"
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

# The history drills need the X server again.
start_xvfb
history="$XDG_DATA_HOME/vindara/shares.json"

# shares_run NAME [capture]: the shares window over the current history.
shares_run() {
  "$driven" shares 8 ${2:-} >"$workdir/$1.out" 2>"$workdir/$1.err" </dev/null
}

# bounded DRILL NAME: judges a shares run by its stall and peak memory.
bounded() {
  local stall cards peak
  stall=$(field "$workdir/$2.out" shares max_stall_ms)
  cards=$(field "$workdir/$2.out" shares cards)
  peak=$(field "$workdir/$2.out" shares peak_rss_kib)
  if [ -z "$stall" ] || [ -z "$peak" ]; then
    missed "$1" "the shares run printed no figures"
    sed 's/^/  | /' "$workdir/$2.err"
    return 1
  fi
  bounded_text="longest main-loop stall $stall ms, peak memory $((peak / 1024)) MiB, $cards cards held at the end"
  [ "$stall" -le 100 ] && [ "$peak" -le $((200 * 1024)) ]
}

# 5. A huge valid history.
huge_history() {
  settings
  rm -rf "$XDG_DATA_HOME/vindara"
  "$driven" make-history 10000 64 "$history" || { missed "huge history" "no history made"; return; }
  local size=$(($(stat -c %s "$history") / 1024 / 1024))
  shares_run huge
  if bounded "huge history" huge; then
    held "huge history" "10,000 records ($size MiB): $bounded_text"
  else
    missed "huge history" "10,000 records ($size MiB): $bounded_text"
  fi
}
huge_history

# 6. Hostile thumbnails while a capture waits for the image threads.
hostile_thumbnails() {
  settings
  rm -rf "$XDG_DATA_HOME/vindara"
  shares_run plain capture
  local plain plain_stall
  plain=$(sed -n 's/^capture_ms=//p' "$workdir/plain.out")
  # What the capture's completion holds the main loop for by itself, with
  # no history to show: the stall bound cannot be read below it.
  plain_stall=$(field "$workdir/plain.out" shares max_stall_ms)
  "$driven" make-history 50 4096 "$history" || { missed "hostile thumbnails" "no history made"; return; }
  local size=$(($(stat -c %s "$history") / 1024))
  shares_run hostile capture
  local with
  with=$(sed -n 's/^capture_ms=//p' "$workdir/hostile.out")
  if bounded "hostile thumbnails" hostile && [ -n "$plain" ] && [ -n "$with" ] &&
    [ "$with" -le $((2 * plain + 100)) ]; then
    held "hostile thumbnails" "50 of 4096 x 4096 ($size KiB): $bounded_text; a capture took $with ms, $plain ms without the window (whose run stalled ${plain_stall:-?} ms)"
  else
    missed "hostile thumbnails" "50 of 4096 x 4096 ($size KiB): ${bounded_text:-no figures}; a capture took ${with:-?} ms, ${plain:-?} ms without the window (whose run stalled ${plain_stall:-?} ms)"
  fi
}
hostile_thumbnails

# 7. The history folder cannot be written. A read-only bind mount inside a
# private mount namespace where one can be made (root ignores permissions),
# else a file where the folder should be.
read_only_history() {
  settings
  rm -rf "$XDG_DATA_HOME/vindara"
  mkdir -p "$XDG_DATA_HOME/vindara"
  local how unshare_args=(--mount --propagation private)
  [ "$(id -u)" = 0 ] || unshare_args=(--user --map-root-user --mount --propagation private)
  if unshare "${unshare_args[@]}" true 2>/dev/null; then
    how="read-only folder"
    unshare "${unshare_args[@]}" bash -c '
      { mount --bind "$1" "$1" && mount -o remount,bind,ro "$1"; } 2>/dev/null || exit 77
      "$2" keep-share "$1/shares.json" >"$3/keep.out" 2>"$3/keep.err" </dev/null
    ' drill "$XDG_DATA_HOME/vindara" "$driven" "$workdir"
    [ $? = 77 ] && how=
  fi
  if [ -z "${how:-}" ]; then
    how="a file where the folder should be"
    rm -rf "$XDG_DATA_HOME/vindara"
    echo "in the way" >"$XDG_DATA_HOME/vindara"
    "$driven" keep-share "$history" >"$workdir/keep.out" 2>"$workdir/keep.err" </dev/null
  fi
  local said kept
  said=$(grep -c "^Vindara: the share was not kept in $history: " "$workdir/keep.err")
  kept=0
  [ -f "$history" ] && kept=$(grep -c drill-share "$history")
  if [ "$said" = 1 ] && [ "$kept" = 0 ]; then
    held "read-only history" "$how: $(grep '^Vindara: the share was not kept' "$workdir/keep.err" | sed "s|$workdir|…|")"
  else
    missed "read-only history" "$how: 'not kept' lines $said of 1, records kept $kept"
    sed 's/^/  | /' "$workdir/keep.err"
  fi
  rm -rf "$XDG_DATA_HOME/vindara"
}
read_only_history

# 8. A save killed half-way leaves its temporary file; the next save after a
# minute removes it.
killed_save() {
  settings
  rm -rf "$XDG_DATA_HOME/vindara"
  "$driven" make-history 10000 64 "$history" || { missed "killed save" "no history made"; return; }
  "$driven" save-loop "$history" >/dev/null 2>&1 </dev/null &
  local saver=$!
  pids+=("$saver")
  local left=
  for _ in $(seq 1 400); do
    left=$(find "$XDG_DATA_HOME/vindara" -name 'shares.json.??????' -size +1k 2>/dev/null | head -n 1)
    [ -n "$left" ] && break
    sleep 0.005
  done
  kill -9 "$saver"
  { wait "$saver"; } 2>/dev/null
  left=$(find "$XDG_DATA_HOME/vindara" -name 'shares.json.??????' | head -n 1)
  if [ -z "$left" ]; then
    skipped "killed save" "no save was caught half-way"
    return
  fi
  local size=$(($(stat -c %s "$left") / 1024 / 1024))
  "$driven" keep-share "$history" >/dev/null 2>"$workdir/fresh.err" </dev/null
  local young=0
  [ -e "$left" ] && young=1
  touch -d '2 minutes ago' "$left"
  "$driven" keep-share "$history" >/dev/null 2>"$workdir/stale.err" </dev/null
  local gone=0 whole=0
  [ -e "$left" ] || gone=1
  [ "$(tail -c 1 "$history")" = "]" ] && grep -q drill-share "$history" && whole=1
  if [ "$young" = 1 ] && [ "$gone" = 1 ] && [ "$whole" = 1 ]; then
    held "killed save" "a $size MiB temporary was left by kill -9, kept while young, removed by the next save once stale; the history is whole"
  else
    missed "killed save" "temporary of $size MiB: kept while young $young, removed once stale $gone, history whole $whole"
  fi
  rm -rf "$XDG_DATA_HOME/vindara"
}
killed_save

exit "$failed"
