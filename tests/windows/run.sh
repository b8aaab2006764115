#!/usr/bin/env bash
# The Windows pass, under Wine, on what scripts/windows.sh built:
#   tests/windows/run.sh BUILD_DIR SETUP_EXE
# 1. the core's unit tests built for Windows (ctest, each run through wine64);
# 2. quento-cli.exe against the Linux quento-sim over TCP, over UDP and on COM1 (Wine's
#    dosdevices/com1 → the simulator's pseudo-terminal): a new folder, its collectors, their
#    status, a download, the report and the hours;
# 3. quento.exe's first window on a virtual display (a screenshot is kept in BUILD_DIR);
# 4. the installer, silently (/S): the installed programs run without the build's DLLs, and
#    the uninstaller (/S) leaves nothing behind.
# Each run has a Wine prefix of its own in a temporary folder, removed at the end. The Linux
# simulator comes from QUENTO_LINUX_BUILD (default build/), built there when missing.
set -uo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "$1" && pwd)
setup=$(cd "$(dirname "$2")" && pwd)/$(basename "$2")
wine=/usr/lib/wine/wine64
wineserver=/usr/lib/wine/wineserver64
deps=$(sed -n 's/^QUENTO_WINDOWS_PREFIX:PATH=//p' "$build/CMakeCache.txt")
linux_build=${QUENTO_LINUX_BUILD:-$here/build}
jobs=$(nproc)
((jobs > 4)) && jobs=4

work=$(mktemp -d)
pids=()
failures=0
cleanup() {
  local pid
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null; done
  WINEPREFIX="$work/prefix" "$wineserver" -k >/dev/null 2>&1
  rm -rf "$work"
}
trap cleanup EXIT
say() { printf '== %s\n' "$*"; }
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}
started=$SECONDS

sim="$linux_build/tools/quento-sim/quento-sim"
if [ ! -x "$sim" ]; then
  say "Compilando quento-sim para Linux en $linux_build"
  [ -f "$linux_build/build.ninja" ] || cmake -S "$here" -B "$linux_build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build "$linux_build" --target quento-sim >/dev/null || { echo "FAIL: no Linux quento-sim"; exit 1; }
fi

# --- the Wine prefix --------------------------------------------------------------------------
export WINEPREFIX="$work/prefix" WINEDEBUG=-all WINEARCH=win64
# No Mono or Gecko: nothing here needs them, and their installers would ask on screen.
export WINEDLLOVERRIDES="mscoree=;mshtml="
unset DISPLAY
say "Prefijo de Wine en $WINEPREFIX"
"$wine" wineboot -i >"$work/wineboot.log" 2>&1
"$wineserver" -w
# One server for the whole pass: each program then starts in a fraction of a second.
"$wineserver" -p
# Windows paths of Linux folders: Wine's drive Z: is the root.
winpath() { printf 'Z:%s' "$1" | tr / '\\'; }
winpathlist() {
  local out="" d
  for d in "$@"; do out+="${out:+;}$(winpath "$d")"; done
  printf '%s' "$out"
}
build_path=$(winpathlist "$deps/bin" /usr/lib/gcc/x86_64-w64-mingw32/12-posix /usr/x86_64-w64-mingw32/lib)

# --- 1. the core's unit tests ---------------------------------------------------------------
# Each test program writes its results to a file (under Wine, QtTest's standard output does not
# reach a pipe), four at a time. A program judged by its results: every case passed and the
# log finished. One that has not ended 20 s after finishing its log is ended and said so.
say "Pruebas unitarias del núcleo bajo Wine"
t=$SECONDS
mkdir -p "$work/tests"
run_test() { # EXE: "ok NAME" or "FAIL NAME" on standard output, with the cases that failed
  local exe=$1 name out pid waited=0 lingered=0
  name=$(basename "$exe" .exe)
  out="$work/tests/$name.txt"
  WINEPATH="$build_path" QT_QPA_PLATFORM=offscreen "$wine" "$exe" -o "$(winpath "$out"),txt" >"$work/tests/$name.log" 2>&1 &
  pid=$!
  while kill -0 "$pid" 2>/dev/null; do
    if grep -q '^\*\*\*\*\*\*\*\*\* Finished testing' "$out" 2>/dev/null; then
      for _ in $(seq 200); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
      if kill -0 "$pid" 2>/dev/null; then
        kill "$pid" 2>/dev/null
        lingered=1
      fi
      break
    fi
    sleep 0.2
    waited=$((waited + 1))
    if ((waited > 1500)); then # 300 s
      kill "$pid" 2>/dev/null
      echo "FAIL $name: no result after 300 s"
      return
    fi
  done
  wait "$pid" 2>/dev/null
  if grep -q '^Totals: [0-9]* passed, 0 failed' "$out" 2>/dev/null && grep -q '^\*\*\*\*\*\*\*\*\* Finished testing' "$out"; then
    echo "ok $name$( ((lingered)) && printf ' (ended by the test run: it had not exited 20 s after its results)')"
  else
    echo "FAIL $name"
    grep -a -A1 '^FAIL!\|^QFATAL' "$out" 2>/dev/null | head -20 | sed 's/^/   | /'
    [ -s "$out" ] || sed 's/^/   | /' "$work/tests/$name.log" | head -20
  fi
}
mapfile -t test_programs < <(find "$build/tests" -name '*.exe' | sort)
running=0
for exe in "${test_programs[@]}"; do
  run_test "$exe" >"$work/tests/$(basename "$exe" .exe).result" &
  running=$((running + 1))
  if ((running >= jobs)); then
    wait -n
    running=$((running - 1))
  fi
done
wait
cat "$work/tests"/*.result
passed=$(cat "$work/tests"/*.result | grep -c '^ok ')
echo "   $passed of ${#test_programs[@]} test programs passed ($((SECONDS - t)) s)"
if grep -q '^FAIL' "$work/tests"/*.result; then
  fail "core unit tests under Wine"
fi

# --- 2. quento-cli.exe against the Linux simulator ---------------------------------------------
cli() { WINEPATH="$build_path" "$wine" "$build/apps/quento-cli/quento-cli.exe" --carpeta "$folder_win" "$@"; }
start_sim() { # NAME ARGS…: starts the simulator, leaves its first line (port or pty) in $simout
  local name=$1
  shift
  "$sim" "$@" >"$work/$name.out" 2>"$work/$name.err" &
  pids+=($!)
  simout=""
  for _ in $(seq 100); do
    simout=$(head -n 1 "$work/$name.out" 2>/dev/null)
    [ -n "$simout" ] && break
    sleep 0.1
  done
  [ -n "$simout" ] || fail "quento-sim ($name) did not start: $(cat "$work/$name.err")"
}
expect() { # WHAT PATTERN FILE
  tr -d "\r" <"$3" | grep -q -- "$2" || { fail "$1: no \"$2\" in:"; sed 's/^/   | /' "$3"; }
}

say "quento-cli.exe contra quento-sim (TCP, UDP, COM1)"
t=$SECONDS
folder="$work/carpeta"
mkdir -p "$folder"
folder_win=$(winpath "$folder")
export QUENTO_CLAVE=clave-windows-1
printf '%s\n%s\n' "$QUENTO_CLAVE" "$QUENTO_CLAVE" | cli --crear-base clave-inicial >"$work/crear.out" 2>&1 ||
  { fail "quento-cli.exe --crear-base"; cat "$work/crear.out"; }
[ -f "$folder/quento.qdf" ] || fail "no database quento.qdf in the new folder"

start_sim tcp --modelo 0 --id 1 --tcp 0 --generar 40
tcp_port=$simout
start_sim udp --modelo 0 --id 2 --udp 0 --generar 30
udp_port=$simout
start_sim serie --modelo 0 --id 3 --serie --generar 20
pty=$simout
# Wine opens COM1 as the device its dosdevices/com1 link names.
ln -sf "$pty" "$WINEPREFIX/dosdevices/com1"

cli --usuario quento adquisidor modificar 1 --id 1 --modelo 0 --enlace tcp --ip 127.0.0.1 \
  --puerto-remoto "$tcp_port" --puerto-local 0 >"$work/mod1.out" 2>&1 || { fail "adquisidor modificar 1 (tcp)"; cat "$work/mod1.out"; }
cli --usuario quento adquisidor agregar --posicion 2 --id 2 --modelo 0 --enlace udp --ip 127.0.0.1 \
  --puerto-remoto "$udp_port" --puerto-local 0 >"$work/add2.out" 2>&1 || { fail "adquisidor agregar 2 (udp)"; cat "$work/add2.out"; }
cli --usuario quento adquisidor agregar --posicion 3 --id 3 --modelo 0 --enlace serie --puerto COM1 \
  >"$work/add3.out" 2>&1 || { fail "adquisidor agregar 3 (COM1)"; cat "$work/add3.out"; }
cli --usuario quento adquisidores >"$work/lista.out" 2>&1 || fail "adquisidores"

declare -A expected=([1]=40 [2]=30 [3]=20)
for pos in 1 2 3; do
  cli --usuario quento estado --adquisidor "$pos" >"$work/estado$pos.out" 2>&1 ||
    { fail "estado --adquisidor $pos"; cat "$work/estado$pos.out"; }
  expect "estado $pos" "Lecturas: 0*${expected[$pos]}$" "$work/estado$pos.out"
  cli --usuario quento descargar --adquisidor "$pos" >"$work/descarga$pos.out" 2>&1 ||
    { fail "descargar --adquisidor $pos"; cat "$work/descarga$pos.out"; }
  expect "descargar $pos" "Grabadas ${expected[$pos]}$" "$work/descarga$pos.out"
done
cli --usuario quento informe --desde 2000-01-01 --hasta 2099-12-31 >"$work/informe.out" 2>"$work/informe.err" ||
  { fail "informe"; cat "$work/informe.err"; }
lines=$(grep -c . "$work/informe.out")
[ "$lines" = 90 ] || fail "informe: $lines readings listed, not the 90 downloaded"
cli --usuario quento informe --desde 2000-01-01 --hasta 2099-12-31 --formato csv --salida "$folder_win\\informe.csv" \
  >/dev/null 2>"$work/csv.err" || { fail "informe --formato csv --salida"; cat "$work/csv.err"; }
[ -s "$folder/informe.csv" ] || fail "informe.csv was not written"
cli --usuario quento horas --desde 2000-01-01 --hasta 2099-12-31 --formato json --salida "$folder_win\\horas.json" \
  >/dev/null 2>"$work/horas.err" || { fail "horas"; cat "$work/horas.err"; }
python3 -c 'import json, sys; json.load(open(sys.argv[1]))' "$folder/horas.json" 2>/dev/null ||
  fail "horas.json is not JSON"
# An own file is refused by its identity, also under another name (the volume serial and file
# index seam): the database through a hard link.
ln "$folder/quento.qdf" "$folder/otra.qdf" 2>/dev/null &&
  { cli --usuario quento informe --desde 2000-01-01 --hasta 2099-12-31 --salida "$folder_win\\otra.qdf" \
      >/dev/null 2>"$work/own.err" && fail "a report over a hard link of the database was written"; }
echo "   ($((SECONDS - t)) s)"

# --- 3. the desktop's first window ---------------------------------------------------------
say "quento.exe: la primera ventana en una pantalla virtual"
t=$SECONDS
display=""
for n in $(seq 200 260); do
  [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ] || { display=":$n"; break; }
done
Xvfb "$display" -screen 0 1280x900x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
pids+=($!)
for _ in $(seq 50); do [ -e "/tmp/.X11-unix/X${display#:}" ] && break; sleep 0.1; done
# Wine's desktop process took "no display" when the prefix was made: a new server session,
# started with the display, gets a desktop that draws on it.
"$wineserver" -k
"$wineserver" -w
(cd "$folder" && DISPLAY=$display WINEPATH="$build_path" exec "$wine" "$build/apps/quento/quento.exe") >"$work/gui.log" 2>&1 &
gui=$!
pids+=($gui)
title=""
for _ in $(seq 120); do
  title=$(DISPLAY=$display xwininfo -root -tree 2>/dev/null | grep -o '"[^"]*Quento[^"]*"\|"[^"]*[Cc]lave[^"]*"\|"Ingreso[^"]*"' | head -n 1)
  [ -n "$title" ] && break
  kill -0 "$gui" 2>/dev/null || break
  sleep 0.5
done
if [ -n "$title" ]; then
  sleep 2 # painted
  echo "   ventana $title"
  DISPLAY=$display import -window root "$build/windows-first-window.png" 2>/dev/null
else
  fail "quento.exe showed no window"
  cat "$work/gui.log"
fi
kill "$gui" 2>/dev/null
"$wineserver" -k
"$wineserver" -w
echo "   ($((SECONDS - t)) s)"

# --- 4. the installer -----------------------------------------------------------------------
say "Instalador $(basename "$setup") /S"
t=$SECONDS
"$wine" "$setup" /S >"$work/setup.log" 2>&1 || fail "the installer ended with an error"
installed="$WINEPREFIX/drive_c/Program Files/Quento"
menu="$WINEPREFIX/drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs/Quento"
for f in quento.exe quento-cli.exe quento-sim.exe desinstalar.exe platforms/qwindows.dll sqldrivers/qsqlite.dll \
         translations/qtbase_es.qm help/index.html; do
  [ -f "$installed/$f" ] || fail "not installed: $f"
done
for f in Quento.lnk "Ayuda de Quento.lnk" "Desinstalar Quento.lnk"; do
  [ -f "$menu/$f" ] || fail "no Start-menu entry $f"
done
# The installed copy on its own (no WINEPATH): every DLL it needs came with it.
"$wine" "C:\\Program Files\\Quento\\quento-cli.exe" --version >"$work/installed.out" 2>&1 ||
  { fail "the installed quento-cli.exe does not start"; cat "$work/installed.out"; }
"$wine" "C:\\Program Files\\Quento\\quento-cli.exe" --carpeta "$folder_win" --usuario quento adquisidores \
  >"$work/installed-list.out" 2>&1 || { fail "the installed quento-cli.exe cannot open the folder"; cat "$work/installed-list.out"; }
"$wine" "C:\\Program Files\\Quento\\desinstalar.exe" /S >"$work/uninstall.log" 2>&1 || fail "the uninstaller ended with an error"
# The uninstaller runs from a copy of itself and returns at once: wait for it.
for _ in $(seq 120); do [ -e "$installed" ] || break; sleep 0.5; done
[ -e "$installed" ] && { fail "the uninstaller left:"; find "$installed" | head; }
[ -e "$menu" ] && fail "the uninstaller left the Start-menu folder"
[ -s "$folder/quento.qdf" ] || fail "the uninstaller touched the data folder"
echo "   ($((SECONDS - t)) s)"

say "Paso de Windows: $((SECONDS - started)) s, $failures fallos"
((failures == 0))
