#!/usr/bin/env bash
# Installs what is missing, builds in release mode and starts the desktop program on a demo
# start-up folder whose collector in position 1 is a simulated one, reached over TCP on
# loopback, holding 300 readings.
#   scripts/run.sh [FOLDER]      FOLDER: the demo folder (default: BUILD_DIR/demo)
# The simulator stops when the program ends; SIGTERM or SIGINT to this script ends both.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
"$here/scripts/deps.sh" build
dir=${BUILD_DIR:-$here/build-release}
"$here/scripts/build.sh" "$dir" -DCMAKE_BUILD_TYPE=Release -DQUENTO_TESTS=OFF -DQUENTO_BENCH=OFF

if [ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}${QT_QPA_PLATFORM:-}" ]; then
  echo "No hay pantalla (DISPLAY): ejecútelo en una sesión gráfica, o pruébelo con: xvfb-run -a scripts/run.sh" >&2
  exit 1
fi

app="$dir/apps/quento/quento"
cli="$dir/apps/quento-cli/quento-cli"
sim="$dir/tools/quento-sim/quento-sim"
demo=${1:-$dir/demo}
mkdir -p "$demo/lecturas"
demo=$(cd "$demo" && pwd)

work=$(mktemp -d)
simpid=""
apppid=""
stop() {
  local pid
  for pid in $apppid $simpid; do
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  rm -rf "$work"
}
trap stop EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# The simulated collector: model 0, identification 1, on a free TCP port of 127.0.0.1.
# Its first line on standard output is the port it listens on.
"$sim" --modelo 0 --id 1 --tcp 0 --generar 300 >"$work/sim.out" 2>"$work/sim.err" &
simpid=$!
port=""
for _ in $(seq 100); do
  port=$(head -n 1 "$work/sim.out" 2>/dev/null | tr -dc '0-9')
  [ -n "$port" ] && break
  if ! kill -0 "$simpid" 2>/dev/null; then
    echo "quento-sim no arrancó:" >&2
    cat "$work/sim.err" >&2
    exit 1
  fi
  sleep 0.1
done
if [ -z "$port" ]; then
  echo "quento-sim no informó su puerto" >&2
  exit 1
fi

# Position 1 of the demo registry points at the simulator's port. The entry is written with
# quento-cli in a scratch folder holding a copy of the demo registry, so the demo folder's
# own users and password are not needed, and its other collectors are kept.
reg="$work/registro"
mkdir -p "$reg"
[ -f "$demo/quedev.dat" ] && cp "$demo/quedev.dat" "$reg/quedev.dat"
# A scratch password of the scratch folder (new passwords have at least 8 characters).
scratch=clave-de-demo
printf '%s\n%s\n' "$scratch" "$scratch" | "$cli" --carpeta "$reg" --crear-base clave-inicial >/dev/null
entry=(--id 1 --modelo 0 --enlace tcp --ip 127.0.0.1 --puerto-remoto "$port" --puerto-local 0
       --archivo devdat.txt --directorio "$demo/lecturas/" --descripcion "Adquisidor simulado (demo)")
export QUENTO_CLAVE=$scratch
# Position 1 may have been deleted in the demo folder: then it is added again.
"$cli" --carpeta "$reg" --usuario quento adquisidor modificar 1 "${entry[@]}" >/dev/null 2>&1 ||
  "$cli" --carpeta "$reg" --usuario quento adquisidor agregar --posicion 1 "${entry[@]}" >/dev/null
unset QUENTO_CLAVE
cp "$reg/quedev.dat" "$demo/quedev.dat"

first_run=1
[ -f "$demo/quento.qdf" ] && first_run=0
cat <<EOF

Quento — carpeta de demostración: $demo
El adquisidor 1 es un simulador (modelo 0, TCP 127.0.0.1:$port) con 300 lecturas.
EOF
if [ "$first_run" = 1 ]; then
  cat <<'EOF'
  1. A "El archivo de bases de datos no existe. Crear?" responda Sí.
  2. Elija la clave del administrador (dos veces, de 8 a 20 caracteres); el usuario es "quento".
  3. Entre con usuario "quento" y esa clave.
EOF
else
  echo '  Entre con su usuario (el administrador es "quento") y su clave.'
fi
cat <<'EOF'
  Luego: "Leer Estado" muestra la fecha, hora y lecturas del simulador;
  "Descarga de Datos" trae sus lecturas a la carpeta lecturas/. Ayuda: menú Ayuda.
(EN: answer Yes to create the database, set the admin password, log in as "quento",
 then "Leer Estado" reads the simulated collector. Closing the window stops the simulator.)

EOF

cd "$demo"
# The program runs in the background so that a signal to this script is handled at once
# (bash runs its traps only between commands): the trap ends the program and the simulator.
"$app" &
apppid=$!
status=0
wait "$apppid" || status=$?
apppid=""
exit "$status"
