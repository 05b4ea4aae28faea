# Sourced by the whole-process benchmark scripts (not run on its own): the
# processes a script starts, ended by their ids when it exits, and a private
# session for the agent: an Xvfb (-noreset) of the given size, a session bus
# and a temporary HOME with its XDG folders. The sourcing script sets
# `bench_name` (for its messages) first.

workdir=$(mktemp -d "${TMPDIR:-/tmp}/vindara-$bench_name.XXXXXX")
pids=()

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

# first_line FILE PID WHAT: the first line a starting daemon writes to FILE.
first_line() {
  for _ in $(seq 1 200); do
    if [ -s "$1" ] && [ "$(tail -c 1 "$1" | od -An -c | tr -d ' ')" = '\n' ]; then
      head -n 1 "$1"
      return 0
    fi
    kill -0 "$2" 2>/dev/null || break
    sleep 0.05
  done
  echo "$bench_name: $3 did not start" >&2
  return 1
}

# start_private_session WIDTH HEIGHT: exports DISPLAY, DBUS_SESSION_BUS_ADDRESS,
# HOME and the XDG folders, for an X11 session with GTK's defaults.
start_private_session() {
  Xvfb -displayfd 3 -noreset -nolisten tcp -screen 0 "$1x$2x24" \
    3>"$workdir/display" >/dev/null 2>&1 </dev/null &
  pids+=($!)
  DISPLAY=":$(first_line "$workdir/display" "${pids[-1]}" Xvfb)"
  export DISPLAY
  dbus-daemon --session --nofork --nopidfile --print-address=3 \
    3>"$workdir/bus" >/dev/null 2>&1 </dev/null &
  pids+=($!)
  DBUS_SESSION_BUS_ADDRESS=$(first_line "$workdir/bus" "${pids[-1]}" dbus-daemon)
  export DBUS_SESSION_BUS_ADDRESS

  export HOME="$workdir/home"
  export XDG_CONFIG_HOME="$HOME/.config" XDG_DATA_HOME="$HOME/.local/share"
  export XDG_CACHE_HOME="$HOME/.cache" XDG_STATE_HOME="$HOME/.local/state"
  mkdir -p "$XDG_CONFIG_HOME" "$XDG_DATA_HOME" "$XDG_CACHE_HOME" "$XDG_STATE_HOME"
  export XDG_SESSION_TYPE=x11 GDK_BACKEND=x11
  # Every program here starts from GTK's defaults; the agent makes its own choices.
  unset WAYLAND_DISPLAY GSK_RENDERER GDK_DEBUG GTK_THEME
}
