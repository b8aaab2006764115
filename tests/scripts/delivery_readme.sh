#!/usr/bin/env bash
# The administrator's guide's delivery section, run as written in a fresh folder against a
# simulated collector and the integrator's guide's receiver (receptor.py, on a free port
# instead of 8088):
# "descargar --enviar" hands every punch over, the receiver's signature check passes, a
# second pass finds nothing left, and the folder destination writes the documented CSV.
#   delivery_readme.sh QUENTO_CLI QUENTO_SIM
set -uo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
cli=$(realpath "$1") sim=$(realpath "$2")
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=0}
export LC_ALL=C.UTF-8
command -v python3 >/dev/null || { echo "SKIP: python3 is not installed"; exit 77; }
failures=0
fail() { echo "FAIL: $*"; failures=1; }

work=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null; wait "$p" 2>/dev/null; done
  rm -rf "$work"
}
trap cleanup EXIT

# The section's shell commands, and the receiver of the destinations' contract.
section=$(awk '/^## Punches handed on/ { on = 1; next } on && /^## / { exit } on' "$here/docs/admin-guide.md")
block() { awk -v lang="$1" '$0 == "```" lang { on = 1; next } on && /^```/ { exit } on'; }
block python <"$here/docs/integration-guide.md" >"$work/receptor.py"
commands=$(block sh <<<"$section")
[ -s "$work/receptor.py" ] && [ -n "$commands" ] || { fail "the guides' delivery section has no receiver or commands"; exit 1; }
port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')

folder="$work/carpeta"
mkdir -p "$folder/nomina-csv"
cd "$folder" || exit 1
export QUENTO_CLAVE=clave-admin-1
printf '%s\n%s\n' "$QUENTO_CLAVE" "$QUENTO_CLAVE" | "$cli" --crear-base clave-inicial >/dev/null ||
  fail "could not create the folder's database"
"$sim" --modelo 0 --id 1 --tcp 0 --generar 60 >"$work/sim.out" 2>"$work/sim.err" &
pids+=($!)
simport=""
for _ in $(seq 100); do
  simport=$(head -n 1 "$work/sim.out" 2>/dev/null | tr -dc '0-9')
  [ -n "$simport" ] && break
  sleep 0.1
done
[ -n "$simport" ] || { fail "quento-sim did not start: $(cat "$work/sim.err")"; exit 1; }
"$cli" --usuario quento adquisidor modificar 1 --modelo 0 --enlace tcp --ip 127.0.0.1 --puerto-remoto "$simport" \
  --puerto-local 0 >/dev/null || fail "could not point the collector at the simulator"

# The first command writes the secret the receiver reads: run it before the receiver starts.
n=0
while IFS= read -r line; do
  line=${line%%   #*}
  [ -n "$line" ] || continue
  line=${line//quento-cli/$(printf '%q' "$cli")}
  line=${line//8088/$port}
  n=$((n + 1))
  eval "$line" >"$work/out.$n" 2>"$work/err.$n"
  echo $? >"$work/code.$n"
  if [ "$n" = 1 ]; then
    [ "$(stat -c %a firma)" = 600 ] || fail "the guide's secret file is not 0600"
    python3 "$work/receptor.py" "$port" firma >"$work/received" 2>"$work/receptor.err" &
    pids+=($!)
    for _ in $(seq 100); do
      python3 -c "import socket; socket.create_connection(('127.0.0.1', $port), 1)" 2>/dev/null && break
      sleep 0.1
    done
  fi
done <<<"$commands"
[ "$n" = 7 ] || fail "ran $n of the guide's commands, not 7"
for i in $(seq 2 "$n"); do
  [ "$(cat "$work/code.$i")" = 0 ] || fail "guide command $i exited $(cat "$work/code.$i"): $(cat "$work/err.$i")"
done

# Every punch reached the receiver once, through its signature check.
stored=$(grep -c . devdat.txt 2>/dev/null)
[ "$stored" = 60 ] || fail "the download stored $stored readings, not 60"
[ "$(sort -u "$work/received" | grep -c .)" = 60 ] || fail "the receiver took $(grep -c . "$work/received") punches, not 60"
grep -q "nomina: entregadas 60, pendientes 0, apartadas 0" "$work/out.5" || fail "descargar --enviar said: $(cat "$work/out.5")"
[ "$(cat "$work/out.6")" = '{"destinos":[{"apartadas":0,"entregadas":0,"error":"","nombre":"archivo","pendientes":0},{"apartadas":0,"entregadas":0,"error":"","nombre":"nomina","pendientes":0}]}' ] ||
  fail "enviar --json said: $(cat "$work/out.6")"
grep -q "^nomina	webhook	sí	http://127.0.0.1:$port/lecturas	firma	0	0$" "$work/out.7" || fail "destinos listar said: $(cat "$work/out.7")"
# The folder destination: one CSV, the documented header, a line per punch.
csv=$(ls nomina-csv/quento-*.csv 2>/dev/null)
[ "$(wc -w <<<"$csv")" = 1 ] || fail "the folder destination wrote [$csv]"
[ "$(head -n 1 "$csv" 2>/dev/null)" = $'id;lote;tag;legajo;descripcion;fecha;hora;adquisidor;valida\r' ] ||
  fail "the CSV's header is $(head -n 1 "$csv")"
[ "$(grep -c . "$csv")" = 61 ] || fail "the CSV holds $(grep -c . "$csv") lines, not 61"
# A batch signed with another secret is refused by the receiver.
code=$(python3 - "$port" <<'PY'
import sys, urllib.request, urllib.error
req = urllib.request.Request(f"http://127.0.0.1:{sys.argv[1]}/lecturas", data=b'{"lecturas":[]}',
                             headers={"X-Quento-Firma": "t=1,v1=00"})
try:
    print(urllib.request.urlopen(req).status)
except urllib.error.HTTPError as e:
    print(e.code)
PY
)
[ "$code" = 401 ] || fail "the receiver took a batch with a wrong signature ($code)"
exit "$failures"
