#!/usr/bin/env bash
# Residency of the agent as whole processes, under a private Xvfb (-noreset), a
# private session bus and a temporary HOME. Run by scripts/run-benchmarks with
# the Release build folder as $1 (default build-bench); also runs on its own.
#
# 1. Idle. The agent (src/main/vindara) is started with no window and measured
#    after 5 s: PSS (/proc/PID/smaps_rollup), RSS, threads and their names.
#    Goal: PSS at most 11 MiB before any capture, and no GL driver threads
#    (llvmpipe, Mesa's shader-cache and compiler threads). The libraries it
#    loads on first use (PipeWire, libcrypto, libcurl) must not be mapped
#    yet. The agent's own executable's share is printed too: only the agent
#    maps it, and its start and idle code is meant to lie together
#    (src/main/link-order.txt; a figure far above a few hundred KiB says the
#    list is behind the code). PSS splits each shared page among the
#    processes that map it, so it depends on what else runs: the agent is
#    measured first alone in its session, the worst case, next to the floor
#    of a bare GTK 4 application (bench/bare_gtk_app.c) alone with the same
#    choices (cairo, no GL); then beside the bare application on GTK's
#    defaults, started in the same session, as on any desktop where another
#    GTK 4 program runs. The goal is judged on the side-by-side figure, the
#    bare application's figures printed next to it.
# 2. After captures. bench/residency_agent runs the agent's own start-up and
#    run, idles 5 s, then plays a capture worker: a first capture of
#    3840x2160 goes through the capture queue and the agent's poll tick
#    completes it (file saved, PNG kept for copy last, editor opened); the
#    editor is closed, as the user would, the tick tidies up and the image
#    threads end (10 s without work). Then 20 more captures the same way, one
#    after the other (each editor replacing the last), and the same closing.
#    The first editor maps GTK's widget, font and style code and data for
#    good, so the figure after it is the base. Goal: the 20 captures add at
#    most 2 MiB of PSS to the figure after the first.
#    The PNG kept for "copy last capture" is part of that figure, by design.
# 3. Start. "Activation done" is the moment the first activation has set the
#    agent up (timers, shortcuts, crash upload started; the tray registers
#    once the main loop is back, after it): residency_agent prints the wall
#    clock there, from the same activation handler the agent runs, and the
#    time is taken from just before the exec. Median of 10 starts, the agent's
#    and the bare GTK 4 application's taken in turn, on GTK's defaults and
#    with the agent's choices (cairo, no GL). Goals: at most 150 ms, and at
#    most 10% above the bare application with the agent's choices. For the real executable, `vindara --residency-check 0` quits on its
#    first main-loop turn after the activation; its start-to-exit time,
#    teardown included, is printed as an upper bound.
# 4. Second start. A second `vindara` while the first runs must hand over and
#    exit 0 within 2 s; the first then shows its settings window (seen by its
#    title on the X server). Its threads are listed again once the settings
#    are open: GTK must not bring GL back for a window.
# 5. The tray. With a real tray host in the session (xfce4-panel, the watcher
#    and host, Debian packages "xfce4-panel" and "xfconf"), the agent idles
#    once with its item registered and shown in the panel and once with
#    showTrayIcon "false" (no tray thread, no item), three times each in turn;
#    the same panel runs beside both, so what it shares with the agent splits
#    the same way. Goal: the median PSS with the tray at most 1 MiB above the
#    median without. Skipped, and said so, without the panel.
set -euo pipefail

dir=${1:-build-bench}
agent="$dir/src/main/vindara"
driven="$dir/bench/residency_agent"
bare="$dir/bench/bare_gtk_app"
for program in "$agent" "$driven" "$bare"; do
  if [ ! -x "$program" ]; then
    echo "residency: $program is missing; build $dir with -DVINDARA_BENCH=ON" >&2
    exit 1
  fi
done

idle_seconds=5
captures=20
capture_width=3840
capture_height=2160
starts=10
pss_goal_kib=$((11 * 1024))
capture_margin_kib=$((2 * 1024))
activation_goal_ms=150
second_start_goal_ms=2000
gl_threads='llvmpipe|:disk\$|:sh[0-9]|:cs[0-9]|:gdrv'

bench_name=residency
# shellcheck source=bench/private_session.bash
source "$(dirname "$0")/private_session.bash"
start_private_session 3840 2160
# A user who has been through the first-run walk-through: a first start would
# open it, and a window on the screen is not what idle means here.
mkdir -p "$XDG_CONFIG_HOME/vindara"
printf '{"onboarding.completed": "true"}\n' >"$XDG_CONFIG_HOME/vindara/settings.json"

now_us() { echo $((${EPOCHREALTIME/./})); }

# figures PID: "pss_kib rss_kib threads names"
figures() {
  local pss rss names
  pss=$(awk '/^Pss:/ { print $2 }' "/proc/$1/smaps_rollup")
  rss=$(awk '/^Rss:/ { print $2 }' "/proc/$1/smaps_rollup")
  names=$(cat /proc/"$1"/task/*/comm | sort | uniq -c | awk '{ printf "%s%s*%s", sep, $2, $1; sep = "," }')
  echo "$pss $rss $(ls "/proc/$1/task" | wc -l) $names"
}

mib() { awk -v k="$1" 'BEGIN { printf "%.1f MiB", k / 1024 }'; }

verdict() {  # verdict OK TEXT
  if [ "$1" = 1 ]; then echo "  goal met: $2"; else echo "  GOAL MISSED: $2"; fi
}

has_gl_threads() { echo "$1" | tr ',' '\n' | grep -Eq "$gl_threads"; }

report() {  # report LABEL PSS RSS THREADS NAMES
  printf '%-31s PSS %9s  RSS %9s  threads %2s  (%s)\n' "$1" "$(mib "$2")" "$(mib "$3")" "$4" "$5"
}

echo "load: $(uptime | sed 's/.*load average/load average/')"

# 1. Idle. First the floor: the bare application alone, with the agent's
# choices (cairo, no GL), so the agent alone has a figure to stand beside.
GSK_RENDERER=cairo GDK_DEBUG=gl-disable "$bare" >"$workdir/floor.log" 2>&1 </dev/null &
floor_pid=$!
pids+=("$floor_pid")
sleep "$idle_seconds"
read -r floor_pss floor_rss floor_threads floor_names < <(figures "$floor_pid")
stop "$floor_pid"

"$agent" >"$workdir/agent.log" 2>&1 </dev/null &
agent_pid=$!
pids+=("$agent_pid")
sleep "$idle_seconds"
kill -0 "$agent_pid" 2>/dev/null || { echo "residency: the agent ended:" >&2; cat "$workdir/agent.log" >&2; exit 1; }
read -r alone_pss alone_rss alone_threads alone_names < <(figures "$agent_pid")

"$bare" >"$workdir/bare.log" 2>&1 </dev/null &
bare_pid=$!
pids+=("$bare_pid")
sleep "$idle_seconds"
read -r agent_pss agent_rss agent_threads agent_names < <(figures "$agent_pid")
read -r bare_pss bare_rss bare_threads bare_names < <(figures "$bare_pid")

echo "idle, ${idle_seconds} s after start, no window:"
report "bare GTK 4, cairo, no GL, alone" "$floor_pss" "$floor_rss" "$floor_threads" "$floor_names"
report "agent alone in its session" "$alone_pss" "$alone_rss" "$alone_threads" "$alone_names"
report "agent beside bare GTK 4" "$agent_pss" "$agent_rss" "$agent_threads" "$agent_names"
report "bare GTK 4 application" "$bare_pss" "$bare_rss" "$bare_threads" "$bare_names"
verdict "$([ "$agent_pss" -le "$pss_goal_kib" ] && echo 1)" \
  "agent PSS $(mib "$agent_pss") <= $(mib "$pss_goal_kib") (alone: $(mib "$alone_pss"))"
verdict "$(has_gl_threads "$alone_names,$agent_names" || echo 1)" "no GL driver threads in the agent"
# The agent's own executable, code and data, as it sits in the idle agent.
own_kib=$(awk -v exe="$(readlink -f "$agent")" '/^[0-9a-f]+-[0-9a-f]+ / { own = ($6 == exe); next }
  own && /^Pss:/ { kib += $2 } END { print kib + 0 }' "/proc/$agent_pid/smaps")
echo "  the agent's own executable: PSS $(mib "$own_kib")"
# The libraries loaded on first use (portal capture, upload proof, requests).
first_use=$({ grep -Eo 'lib(pipewire-0\.3|crypto|curl)\.so[^ ]*' "/proc/$agent_pid/maps" || true; } |
  sort -u | xargs)
verdict "$([ -z "$first_use" ] && echo 1)" \
  "the idle agent maps none of libpipewire-0.3, libcrypto, libcurl${first_use:+ (mapped: $first_use)}"

# 4. Second start, while the first agent still runs.
start=$(now_us)
second_status=0
"$agent" >"$workdir/second.log" 2>&1 </dev/null || second_status=$?
second_ms=$((($(now_us) - start) / 1000))
# The first agent answers by showing its settings window ("Settings…").
settings_shown() { xwininfo -root -tree 2>/dev/null | grep -q '"Settings'; }
for _ in $(seq 1 200); do
  settings_shown && break
  sleep 0.05
done
sleep 1
read -r shown_pss shown_rss shown_threads shown_names < <(figures "$agent_pid")
stop "$bare_pid"

echo "second start while the agent runs:"
echo "  exit status $second_status after $second_ms ms"
verdict "$([ "$second_status" = 0 ] && [ "$second_ms" -le "$second_start_goal_ms" ] && echo 1)" \
  "second start exits 0 within $second_start_goal_ms ms"
verdict "$(settings_shown && echo 1)" "the first agent showed its settings window"
report "agent with settings opened" "$shown_pss" "$shown_rss" "$shown_threads" "$shown_names"
verdict "$(has_gl_threads "$shown_names" || echo 1)" "no GL driver threads after opening the settings"
stop "$agent_pid"

# 2. After captures.
"$driven" captures "$((captures + 1))" "$capture_width" "$capture_height" "$((idle_seconds * 1000))" \
  >"$workdir/captures.out" 2>"$workdir/captures.log" </dev/null ||
  { echo "residency: the capture run failed:" >&2; cat "$workdir/captures.log" >&2; exit 1; }
field() { sed -n "s/^$1 .*$2=\([^ ]*\).*/\1/p" "$workdir/captures.out"; }
idle_pss=$(field idle pss_kib)
first_pss=$(field first pss_kib)
after_pss=$(field after pss_kib)
echo "a first capture, then $captures more, of ${capture_width}x${capture_height} completed through the poll tick:"
report "driven agent, idle" "$idle_pss" "$(field idle rss_kib)" "$(field idle threads)" "$(field idle names)"
report "driven agent, after the first" "$first_pss" "$(field first rss_kib)" "$(field first threads)" "$(field first names)"
report "driven agent, after $captures more" "$after_pss" "$(field after rss_kib)" "$(field after threads)" "$(field after names)"
echo "  PNG kept for copy last: $(sed -n 's/.*last_png_kib=\([0-9]*\).*/\1/p' "$workdir/captures.out") KiB"
verdict "$([ "$idle_pss" -le "$pss_goal_kib" ] && echo 1)" \
  "driven agent's PSS before any capture $(mib "$idle_pss") <= $(mib "$pss_goal_kib")"
echo "  the first capture and editor add $(mib $((first_pss - idle_pss))) (anonymous $(mib $(($(field first anon_kib) - $(field idle anon_kib)))))"
# The file-backed part of PSS moves with whatever else on the machine maps the
# same libraries; the anonymous part and RSS do not, so their changes are shown
# beside it.
anon_change=$(($(field after anon_kib) - $(field first anon_kib)))
rss_change=$(($(field after rss_kib) - $(field first rss_kib)))
verdict "$([ $((after_pss - first_pss)) -le "$capture_margin_kib" ] && echo 1)" \
  "$captures more captures add $(mib $((after_pss - first_pss))) PSS (anonymous $(mib "$anon_change"), RSS $(mib "$rss_change")), <= $(mib "$capture_margin_kib")"

# 3. Start to first activation done.
# start_times RUNS PROGRAM...: start to "activation-done", in ms, one per run.
start_times() {
  local runs=$1 start done_at
  shift
  for _ in $(seq 1 "$runs"); do
    start=$(now_us)
    done_at=$("$@" 2>>"$workdir/activation.log" </dev/null | sed -n 's/^activation-done //p')
    [ -n "$done_at" ] || { echo "residency: no activation from $1:" >&2; cat "$workdir/activation.log" >&2; return 1; }
    echo $(((done_at - start) / 1000))
  done
}
median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : int((v[NR / 2] + v[NR / 2 + 1]) / 2) }'; }
# In turn, so that a change in the machine's load falls on both alike.
agent_times= bare_times= bare_cairo_times=
for _ in $(seq 1 "$starts"); do
  agent_times+="$(start_times 1 "$driven" activation) "
  bare_times+="$(start_times 1 "$bare" activation) "
  bare_cairo_times+="$(GSK_RENDERER=cairo GDK_DEBUG=gl-disable start_times 1 "$bare" activation) "
done
agent_times=$(tr ' ' '\n' <<<"$agent_times" | sed '/^$/d')
bare_times=$(tr ' ' '\n' <<<"$bare_times" | sed '/^$/d')
bare_cairo_times=$(tr ' ' '\n' <<<"$bare_cairo_times" | sed '/^$/d')
upper_times=$(for _ in $(seq 1 "$starts"); do
  start=$(now_us)
  "$agent" --residency-check 0 >/dev/null 2>&1 </dev/null
  echo $((($(now_us) - start) / 1000))
done)
activation_ms=$(median <<<"$agent_times")
echo "start to first activation done, median of $starts starts:"
printf '  %-44s %4s ms  (%s)\n' "agent" "$activation_ms" "$(echo $agent_times)"
printf '  %-44s %4s ms  (%s)\n' "bare GTK 4 application, GTK's defaults" "$(median <<<"$bare_times")" "$(echo $bare_times)"
printf '  %-44s %4s ms  (%s)\n' "bare GTK 4 application, cairo and no GL" "$(median <<<"$bare_cairo_times")" "$(echo $bare_cairo_times)"
printf '  %-44s %4s ms  (%s)\n' "vindara --residency-check 0, start to exit" "$(median <<<"$upper_times")" "$(echo $upper_times)"
verdict "$([ "$activation_ms" -le "$activation_goal_ms" ] && echo 1)" \
  "median start to activation done $activation_ms ms <= $activation_goal_ms ms"
bare_cairo_ms=$(median <<<"$bare_cairo_times")
verdict "$([ $((activation_ms * 10)) -le $((bare_cairo_ms * 11)) ] && echo 1)" \
  "agent $activation_ms ms within 10% of the bare application's $bare_cairo_ms ms (cairo, no GL): $(awk -v a="$activation_ms" -v b="$bare_cairo_ms" 'BEGIN { printf "%.2f", a / b }')x"

# 5. The tray.
xfconfd=/usr/lib/x86_64-linux-gnu/xfce4/xfconf/xfconfd
watcher=org.kde.StatusNotifierWatcher
has_owner() {
  gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
    --method org.freedesktop.DBus.NameHasOwner "$1" 2>/dev/null | grep -q true
}
wait_until() {  # wait_until SECONDS COMMAND...
  local end=$((SECONDS + $1))
  shift
  until "$@"; do
    [ "$SECONDS" -lt "$end" ] || return 1
    sleep 0.1
  done
}
if ! command -v xfce4-panel >/dev/null || [ ! -x "$xfconfd" ]; then
  echo "xfce4-panel or xfconfd is not installed: the tray figure is skipped"
else
  panel_conf="$XDG_CONFIG_HOME/xfce4/xfconf/xfce-perchannel-xml"
  mkdir -p "$panel_conf"
  # One panel at the top: a separator that takes the room, then the tray.
  cp "$(dirname "$0")/../tests/support/xfce4-panel.xml" "$panel_conf/xfce4-panel.xml"
  "$xfconfd" >"$workdir/xfconfd.log" 2>&1 </dev/null &
  pids+=($!)
  wait_until 20 has_owner org.xfce.Xfconf || { echo "residency: xfconfd did not start" >&2; exit 1; }
  GTK_A11Y=none NO_AT_BRIDGE=1 xfce4-panel --disable-wm-check >"$workdir/panel.log" 2>&1 </dev/null &
  panel_pid=$!
  pids+=("$panel_pid")
  wait_until 30 has_owner "$watcher" ||
    { echo "residency: the panel's tray did not start:" >&2; cat "$workdir/panel.log" >&2; exit 1; }
  mkdir -p "$XDG_CONFIG_HOME/vindara"
  tray_runs() {  # tray_runs SHOW: one idle figure line of the agent
    printf '{"showTrayIcon": "%s", "onboarding.completed": "true"}\n' "$1" \
      >"$XDG_CONFIG_HOME/vindara/settings.json"
    "$agent" >"$workdir/tray-agent.log" 2>&1 </dev/null &
    local pid=$!
    pids+=("$pid")
    if [ "$1" = true ]; then
      wait_until 30 sh -c "gdbus call --session --dest $watcher --object-path /StatusNotifierWatcher \
        --method org.freedesktop.DBus.Properties.Get $watcher RegisteredStatusNotifierItems |
        grep -q '/StatusNotifierItem'" ||
        { echo "residency: the agent's item never registered:" >&2; cat "$workdir/tray-agent.log" >&2; exit 1; }
    fi
    sleep "$idle_seconds"
    kill -0 "$pid" 2>/dev/null ||
      { echo "residency: the agent ended:" >&2; cat "$workdir/tray-agent.log" >&2; exit 1; }
    local anon
    anon=$(awk '/^Anonymous:/ { print $2 }' "/proc/$pid/smaps_rollup")
    echo "$(figures "$pid") $anon"
    stop "$pid"
    wait_until 10 sh -c "! gdbus call --session --dest $watcher --object-path /StatusNotifierWatcher \
      --method org.freedesktop.DBus.Properties.Get $watcher RegisteredStatusNotifierItems |
      grep -q '/StatusNotifierItem'" || true
  }
  : >"$workdir/tray-with"
  : >"$workdir/tray-without"
  for _ in 1 2 3; do
    tray_runs false >>"$workdir/tray-without"
    tray_runs true >>"$workdir/tray-with"
  done
  kib_column() { awk -v c="$1" '{ print $c }' "$2"; }
  with_pss=$(kib_column 1 "$workdir/tray-with" | median)
  without_pss=$(kib_column 1 "$workdir/tray-without" | median)
  with_anon=$(kib_column 5 "$workdir/tray-with" | median)
  without_anon=$(kib_column 5 "$workdir/tray-without" | median)
  echo "idle beside a real tray host (xfce4-panel), median of 3 runs each:"
  read -r _ _ t n _ < <(sed -n 1p "$workdir/tray-with")
  printf '  %-40s PSS %9s  anonymous %9s  (PSS KiB: %s)\n' "agent, item shown in the panel" \
    "$(mib "$with_pss")" "$(mib "$with_anon")" "$(kib_column 1 "$workdir/tray-with" | xargs)"
  printf '  %-40s PSS %9s  anonymous %9s  (PSS KiB: %s)\n' "agent, showTrayIcon false" \
    "$(mib "$without_pss")" "$(mib "$without_anon")" "$(kib_column 1 "$workdir/tray-without" | xargs)"
  echo "  threads with the tray: $t ($n)"
  verdict "$([ $((with_pss - without_pss)) -le 1024 ] && echo 1)" \
    "the tray adds $(mib $((with_pss - without_pss))) PSS (anonymous $(mib $((with_anon - without_anon)))) <= 1.0 MiB"
  stop "$panel_pid"
fi
echo "load: $(uptime | sed 's/.*load average/load average/')"
