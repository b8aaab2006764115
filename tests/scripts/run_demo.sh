#!/usr/bin/env bash
# The README's first command, as a newcomer without a desktop runs it: `xvfb-run -a scripts/run.sh`.
#   run_demo.sh BUILD_DIR
# The script builds in BUILD_DIR (already built: nothing to do) and starts the simulator and the
# program on a fresh demo folder. The program must show its first window on the virtual display
# and keep running for HOLD seconds (20 by default); closed as a user does (Escape on the
# question "Crear?"), the script ends with status 0. A second start, ended with SIGTERM to the
# script, ends at once. Each time the program and the simulator it started are gone afterwards.
# Skips (77) when Xvfb or xdotool is missing: scripts/test.sh installs them (deps.sh display).
set -uo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "$1" && pwd)
hold=${HOLD:-20}
for tool in xvfb-run Xvfb xauth xdotool; do
  if ! command -v "$tool" >/dev/null; then
    echo "SKIP: $tool is missing (scripts/deps.sh display installs it)"
    exit 77
  fi
done

work=$(mktemp -d)
runpid="" script="" app="" sim=""
# Whatever a failed check left running goes too.
cleanup() {
  local pid
  for pid in $app $sim $script; do kill "$pid" 2>/dev/null; done
  # xvfb-run stops its X server once its command ended.
  if [ -n "$runpid" ]; then
    for _ in $(seq 50); do alive "$runpid" || break; sleep 0.1; done
    kill "$runpid" 2>/dev/null
  fi
  [ -s "$work/x" ] && stray_server
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*"
  echo "--- scripts/run.sh's output:"
  cat "$work/run.log" 2>/dev/null
  exit 1
}
alive() { kill -0 "$1" 2>/dev/null; }

# Starts `xvfb-run -a scripts/run.sh` on the demo folder. The shell inside xvfb-run writes down
# the script's process id, the display and its authority, and then the script's exit status
# (xvfb-run's own status may be that of its clean-up).
# xvfb-run -a takes the first free display number; another X server starting at the same
# moment may take it first (xvfb-run then gives up, or the program cannot connect to the
# display), so the start is tried three times.
start() {
  local attempt
  for attempt in 1 2 3; do
    if start_once; then return 0; fi
    echo "attempt $attempt: no usable display, again:"
    tail -n 3 "$work/run.log"
    wait "$runpid"
    runpid="" script="" app=""
  done
  fail "no start reached a usable virtual display"
}

# 0: the program's window is up; 1: the display was unusable; fails on anything else.
start_once() {
  rm -f "$work/x" "$work/x.status"
  env -u QT_QPA_PLATFORM -u WAYLAND_DISPLAY -u DISPLAY BUILD_DIR="$build" \
    xvfb-run -a -s "-screen 0 1024x768x24 -nolisten tcp" \
    bash -c '"$@" & pid=$!
             printf "%s\n%s\n%s\n" "$pid" "$DISPLAY" "$XAUTHORITY" >"$0.tmp" && mv "$0.tmp" "$0"
             wait "$pid"; echo $? >"$0.status"' \
    "$work/x" "$here/scripts/run.sh" "$work/demo" >"$work/run.log" 2>&1 &
  runpid=$!
  for _ in $(seq 600); do
    [ -s "$work/x" ] && break
    alive "$runpid" || return 1
    sleep 0.1
  done
  [ -s "$work/x" ] || fail "xvfb-run did not start scripts/run.sh within 60 s"
  { read -r script; read -r DISPLAY; read -r XAUTHORITY; } <"$work/x"
  export DISPLAY XAUTHORITY
  # The program's first window: the question "Atención", visible, of the quento that
  # scripts/run.sh started.
  app="" sim="" window=""
  for _ in $(seq 1200); do
    if [ -s "$work/x.status" ]; then
      grep -q "could not connect to display" "$work/run.log" && return 1
      fail "scripts/run.sh ended (status $(cat "$work/x.status")) before the program showed a window"
    fi
    app=$(pgrep -P "$script" -x quento | head -n 1)
    if [ -n "$app" ]; then
      window=$(xdotool search --onlyvisible --pid "$app" --name '^Atención$' 2>/dev/null | head -n 1)
      [ -n "$window" ] && break
    fi
    sleep 0.1
  done
  if [ -z "$window" ]; then
    echo "visible windows: $(xdotool search --onlyvisible --name . getwindowname %@ 2>/dev/null | tr '\n' '|')"
    fail "the program showed no window \"Atención\" within 120 s"
  fi
  sim=$(pgrep -P "$script" -x quento-sim | head -n 1)
  [ -n "$sim" ] || fail "no simulator runs beside the program"
  return 0
}

# xvfb-run stops its X server after removing its temporary folder, and not at all when that
# removal fails: the server of this display that uses this authority file is stopped here.
stray_server() {
  local lock="/tmp/.X${DISPLAY#:}-lock" pid
  [ -f "$lock" ] || return 0
  pid=$(tr -dc '0-9' <"$lock")
  if [ -n "$pid" ] && tr '\0' ' ' <"/proc/$pid/cmdline" 2>/dev/null | grep -qF -- "$XAUTHORITY"; then
    kill "$pid" 2>/dev/null
  fi
  return 0
}

# Waits up to 10 s for scripts/run.sh to end and checks that it left nothing running.
ended() {
  local expected=$1 status
  for _ in $(seq 100); do [ -s "$work/x.status" ] && break; sleep 0.1; done
  [ -s "$work/x.status" ] || fail "scripts/run.sh still runs 10 s after it was closed"
  status=$(cat "$work/x.status")
  wait "$runpid"
  runpid=""
  stray_server
  [ "$status" = "$expected" ] || fail "scripts/run.sh ended with status $status, not $expected"
  alive "$app" && fail "the program (pid $app) still runs"
  alive "$sim" && fail "the simulator (pid $sim) still runs"
  # All three are gone: nothing to end if a later step fails.
  app="" sim="" script=""
}

began=$(date +%s)
start
for _ in $(seq "$hold"); do
  sleep 1
  alive "$app" || fail "the program ended on its own"
  alive "$sim" || fail "the simulator ended on its own"
done
# Escape answers "No" to "El archivo de bases de datos no existe. Crear?": the program ends.
xdotool windowfocus --sync "$window" key Escape
ended 0
[ -e "$work/demo/quento.qdf" ] && fail "declining the database left quento.qdf behind"
echo "closed by the user after ${hold} s: status 0, program and simulator gone"

start
kill -TERM "$script"
ended 143
echo "ended by SIGTERM: status 143, program and simulator gone"
echo "run check took $(($(date +%s) - began)) s"
