#!/usr/bin/env bash
# The scheduling units: they load without errors for a folder instance; the timer and the
# capture service can be enabled (their [Install] sections) and disabled; the download service
# rates "OK" or better in systemd-analyze security (where it can rate a unit file offline);
# and the command lines of the service and of its failure hook do their work when run by
# hand as the service runs them (its folder, umask, environment and credential), as the
# current user, in a scratch folder against a simulated collector. Skipped without
# systemd-analyze; the command lines are tried when the built programs are given.
#   systemd_units.sh [QUENTO_CLI QUENTO_SIM]
set -uo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
units=$here/contrib/systemd
if ! command -v systemd-analyze >/dev/null; then
  echo "SKIP: systemd-analyze is not installed"
  exit 77
fi
cli=${1:+$(realpath "$1")} sim=${2:+$(realpath "$2")}
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=0}
export LC_ALL=C.UTF-8
failures=0
fail() { echo "FAIL: $*"; failures=1; }

work=$(mktemp -d)
simpid=""
cleanup() {
  if [ -n "$simpid" ]; then
    kill "$simpid" 2>/dev/null
    wait "$simpid" 2>/dev/null
  fi
  rm -rf "$work"
}
trap cleanup EXIT

# The units as systemd loads them for the folder /srv/quento; the hook's instance is the
# failed unit's name without its suffix (OnFailure=quento-descarga-fallo@%N.service).
instance=$(systemd-escape --path /srv/quento)
[ "$instance" = srv-quento ] || fail "systemd-escape --path /srv/quento gave '$instance'"
timer=$(systemd-escape --path --template=quento-descarga@.timer /srv/quento)
[ "$timer" = quento-descarga@srv-quento.timer ] || fail "systemd-escape --template gave '$timer'"
service="quento-descarga@$instance.service"
hook="quento-descarga-fallo@quento-descarga@$instance.service"
mkdir "$work/units"
cp "$units/quento-descarga@.service" "$work/units/$service"
cp "$units/quento-descarga@.timer" "$work/units/quento-descarga@$instance.timer"
cp "$units/quento-descarga-fallo@.service" "$work/units/$hook"
grep -qx 'OnFailure=quento-descarga-fallo@%N.service' "$units/quento-descarga@.service" ||
  fail "the service does not call its failure hook"
# The manual pages are the package's: not installed on a build machine.
out=$(cd "$work/units" && systemd-analyze verify --man=no "./$service" "./quento-descarga@$instance.timer" "./$hook" 2>&1)
[ -z "$out" ] || fail "systemd-analyze verify: $out"

# The capture service of the same folder.
capture=$(systemd-escape --path --template=quento-captura@.service /srv/quento)
[ "$capture" = "quento-captura@$instance.service" ] || fail "systemd-escape --template gave '$capture'"
cp "$units/quento-captura@.service" "$work/units/$capture"
out=$(cd "$work/units" && systemd-analyze verify --man=no "./$capture" 2>&1)
[ -z "$out" ] || fail "systemd-analyze verify of the capture service: $out"

# "systemctl enable" works for the folder's timer and capture service: each has an
# [Install] section that makes it start at boot (timers.target, multi-user.target). Tried
# on a scratch root, where the links land as they would in /etc; disable takes them away.
root="$work/root"
mkdir -p "$root/usr/lib/systemd/system" "$root/etc/systemd/system"
cp "$units"/quento-*.service "$units"/quento-*.timer "$root/usr/lib/systemd/system/"
enable_out=$(systemctl --root="$root" enable "quento-descarga@$instance.timer" "$capture" 2>&1) ||
  fail "systemctl enable failed: $enable_out"
[ "$(readlink "$root/etc/systemd/system/timers.target.wants/quento-descarga@$instance.timer")" = \
  /usr/lib/systemd/system/quento-descarga@.timer ] || fail "enabling the timer did not link it into timers.target: $enable_out"
[ "$(readlink "$root/etc/systemd/system/multi-user.target.wants/$capture")" = \
  /usr/lib/systemd/system/quento-captura@.service ] ||
  fail "enabling the capture service did not link it into multi-user.target: $enable_out"
state=$(systemctl --root="$root" is-enabled "quento-descarga@$instance.timer" "$capture" 2>&1 | tr '\n' ' ')
[ "$state" = "enabled enabled " ] || fail "after enable, is-enabled says: $state"
systemctl --root="$root" disable "quento-descarga@$instance.timer" "$capture" >/dev/null 2>&1 ||
  fail "systemctl disable failed"
left=$(find "$root/etc" -type l)
[ -z "$left" ] || fail "disable left links behind: $left"

# The exposure figure of the download and capture services.
for unit in "$service" "$capture"; do
  if out=$(cd "$work/units" && systemd-analyze security --offline=true --no-pager "./$unit" 2>&1); then
    overall=$(grep 'Overall exposure level' <<<"$out")
    echo "${overall:-$out}"
    rating=$(sed -n 's/.*: [0-9.]* \([A-Z]*\).*/\1/p' <<<"$overall")
    case $rating in
      PERFECT | SAFE | OK) ;;
      *) fail "systemd-analyze security rates $unit '${rating:-?}', not OK or better" ;;
    esac
  else
    echo "SKIP: this systemd-analyze cannot rate a unit file offline: $out"
    break
  fi
done

if [ ! -x "$cli" ] || [ ! -x "$sim" ]; then
  echo "SKIP: the command lines need the built quento-cli and quento-sim"
  exit "$failures"
fi

# A unit's setting, as written (the last one given).
setting() { sed -n "s/^$2=//p" "$1" | tail -n 1; }
# The service's command line, run as the service runs it: in the folder (%f), with its
# umask, its Environment= lines and its credential; the installed quento-cli is the built one.
folder="$work/srv/quento"
cred="$work/credenciales"
mkdir -p "$folder" "$cred"
chmod 2770 "$folder"
printf 'clave-admin-1\nclave-admin-1\n' | "$cli" --carpeta "$folder" --crear-base clave-inicial >/dev/null ||
  fail "could not create the scratch folder's database"
printf 'clave-descargas\nclave-descargas\n' |
  QUENTO_CLAVE=clave-admin-1 "$cli" --carpeta "$folder" --usuario quento usuario agregar descargas --nivel 1 >/dev/null ||
  fail "could not add the download user"
(umask 077 && echo clave-descargas >"$cred/clave")
exec_line=$(setting "$units/quento-descarga@.service" ExecStart)
exec_line=${exec_line//\/usr\/bin\/quento-cli/$(printf '%q' "$cli")}
[ "$(setting "$units/quento-descarga@.service" WorkingDirectory)" = %f ] || fail "the service does not run in its folder"
[ "$(setting "$units/quento-descarga@.service" UMask)" = 0007 ] || fail "the service's umask is not 0007"
[ "$(setting "$units/quento-descarga@.service" LoadCredential)" = clave:/etc/quento/clave ] ||
  fail "the service does not load its credential from /etc/quento/clave"
run_service() {
  (
    cd "$folder" || exit 99
    umask 0007
    while IFS= read -r assignment; do
      export "${assignment?}"
    done < <(sed -n 's/^Environment=//p' "$units/quento-descarga@.service")
    export CREDENTIALS_DIRECTORY=$cred
    eval "$exec_line"
  ) >"$work/run.out" 2>"$work/run.err"
}

# A new folder holds the collector on COM1 every folder starts with; with no such port the
# run fails, and says how to set the collector up or delete it.
printf '\n[PUERTOS]\nCOM1=%s\n' "$work/no-existe" >>"$folder/quento.ini"
run_service
status=$?
[ "$status" = 1 ] || fail "a run with the new folder's collector exited $status, not 1"
grep -q "no existe" "$work/run.err" && grep -q 'quento-cli adquisidor borrar 1' "$work/run.err" &&
  grep -q 'quento-cli adquisidor modificar 1' "$work/run.err" ||
  fail "the failed run does not say how to handle the new folder's collector: $(cat "$work/run.err")"

# The collector set up as a simulator on TCP: the run stores its readings and erases them.
"$sim" --modelo 0 --id 1 --tcp 0 --generar 40 >"$work/sim.out" 2>"$work/sim.err" &
simpid=$!
port=""
for _ in $(seq 100); do
  port=$(head -n 1 "$work/sim.out" 2>/dev/null | tr -dc '0-9')
  [ -n "$port" ] && break
  sleep 0.1
done
[ -n "$port" ] || { fail "quento-sim did not start: $(cat "$work/sim.err")"; exit 1; }
QUENTO_CLAVE=clave-admin-1 "$cli" --carpeta "$folder" --usuario quento adquisidor modificar 1 \
  --modelo 0 --enlace tcp --ip 127.0.0.1 --puerto-remoto "$port" --puerto-local 0 >/dev/null ||
  fail "could not point the collector at the simulator"
find "$folder" | sort >"$work/before-run"
run_service
status=$?
[ "$status" = 0 ] || fail "the service's run exited $status: $(cat "$work/run.out" "$work/run.err")"
grep -q '^1	1	.*	40	40	.*	ok	sí	' "$work/run.out" || fail "the run did not store and erase 40 readings: $(cat "$work/run.out")"
[ "$(wc -l <"$folder/devdat.txt" 2>/dev/null)" = 40 ] || fail "devdat.txt does not hold the 40 readings"
made=$(find "$folder" | sort | comm -13 "$work/before-run" -)
[ -n "$made" ] || fail "the run made no file"
readable=$(while IFS= read -r f; do find "$f" -maxdepth 0 -perm -o=r ! -type l; done <<<"$made")
[ -z "$readable" ] || fail "the run made files others can read: $readable"

# With its collector deleted the folder has nothing to download: the run says so and ends
# without failing the service.
QUENTO_CLAVE=clave-admin-1 "$cli" --carpeta "$folder" --usuario quento adquisidor borrar 1 >/dev/null ||
  fail "could not delete the collector"
run_service
status=$?
grep -qx 'SuccessExitStatus=4' "$units/quento-descarga@.service" && [ "$status" = 4 ] ||
  fail "a run with no collector in use exited $status, which the service takes as a failure"

# The capture service's command line, run as the service runs it (its folder, umask,
# environment and credential; a short interval instead of the unit's, as systemctl edit
# would set it): a punch taken while it runs (kill -USR1 to the simulator) is stored and
# shows in "estado --servicio"; SIGHUP reloads; SIGTERM ends it with status 0.
"$sim" --modelo 0 --id 2 --tcp 0 >"$work/sim2.out" 2>"$work/sim2.err" &
sim2pid=$!
port2=""
for _ in $(seq 100); do
  port2=$(head -n 1 "$work/sim2.out" 2>/dev/null | tr -dc '0-9')
  [ -n "$port2" ] && break
  sleep 0.1
done
QUENTO_CLAVE=clave-admin-1 "$cli" --carpeta "$folder" --usuario quento adquisidor agregar --id 2 \
  --modelo 0 --enlace tcp --ip 127.0.0.1 --puerto-remoto "$port2" --puerto-local 0 >/dev/null ||
  fail "could not add the capture service's collector"
grep -qx 'Type=notify' "$units/quento-captura@.service" || fail "the capture service does not tell systemd it is ready"
[ "$(setting "$units/quento-captura@.service" ExecReload)" = '/bin/kill -HUP $MAINPID' ] ||
  fail "the capture service does not reload on systemctl reload"
capture_line=$(setting "$units/quento-captura@.service" ExecStart)
capture_line=${capture_line//\/usr\/bin\/quento-cli/$(printf '%q' "$cli")}
(
  cd "$folder" || exit 99
  umask 0007
  export QUENTO_USUARIO=descargas QUENTO_VIGILAR="--cada 0.5 --borrar-desde 500 --ajustar-reloj 120 --enviar"
  export CREDENTIALS_DIRECTORY=$cred
  eval "exec $capture_line"
) >"$work/capture.out" 2>"$work/capture.err" &
cappid=$!
health() { QUENTO_CLAVE=clave-admin-1 "$cli" --carpeta "$folder" --usuario quento estado --servicio 2>&1; }
for _ in $(seq 100); do
  [ -f "$folder/quento-servicio.json" ] && break
  sleep 0.1
done
kill -USR1 "$sim2pid"
stored=""
for _ in $(seq 100); do
  if health | grep -q '^[0-9]*	2	.*	ok	.*	1	1	'; then stored=1; break; fi
  sleep 0.1
done
[ -n "$stored" ] || fail "the capture service did not store the punch: $(health) $(cat "$work/capture.err")"
kill -HUP "$cappid"
for _ in $(seq 50); do
  grep -q 'leídos de nuevo' "$work/capture.err" && break
  sleep 0.1
done
grep -q '^<6>Configuración y registro leídos de nuevo' "$work/capture.err" || fail "SIGHUP did not reload the capture service"
kill -TERM "$cappid"
wait "$cappid"
status=$?
[ "$status" = 0 ] || fail "the capture service ended with $status on SIGTERM: $(cat "$work/capture.err")"
grep -q '^<6>Servicio de captura detenido' "$work/capture.err" || fail "the capture service did not say it stopped"
[ "$(grep -c '^<' "$work/capture.err")" = "$(wc -l <"$work/capture.err")" ] ||
  fail "a line of the capture service has no journald priority: $(cat "$work/capture.err")"
kill "$sim2pid" 2>/dev/null
wait "$sim2pid" 2>/dev/null

# The failure hook's command line, as systemd hands it over: its continued lines joined,
# %% and %i expanded, backslashes unescaped; journalctl and mail are stand-ins.
mkdir "$work/bin"
cat >"$work/bin/journalctl" <<EOF
#!/bin/sh
echo "\$*" >"$work/journalctl.args"
echo "Adquisidor 1 (1) Adquisidor 1: error, grabadas 0"
EOF
cat >"$work/bin/mail" <<EOF
#!/bin/sh
{ echo "\$*"; cat; } >"$work/mail.sent"
EOF
chmod +x "$work/bin/journalctl" "$work/bin/mail"
hook_line=$(sed -e ':a' -e '/\\$/{N;s/\\\n/ /;ba' -e '}' "$units/quento-descarga-fallo@.service" | sed -n 's/^ExecStart=//p')
hook_line=${hook_line//%%/%}
hook_line=${hook_line//%i/quento-descarga@$instance}
hook_line=${hook_line//\\\\/\\}
out=$(PATH="$work/bin:$PATH" MONITOR_INVOCATION_ID=0123abcd MONITOR_SERVICE_RESULT=exit-code MONITOR_EXIT_STATUS=1 \
      QUENTO_AVISO=operaciones@empresa.example eval "$hook_line" 2>&1) || fail "the failure hook failed: $out"
grep -q "^La descarga $service falló (exit-code 1)\.$" <<<"$out" || fail "the failure hook said: $out"
grep -q '^Adquisidor 1 (1) Adquisidor 1: error' <<<"$out" || fail "the failure hook did not log the run's lines: $out"
grep -q '_SYSTEMD_INVOCATION_ID=0123abcd' "$work/journalctl.args" 2>/dev/null ||
  fail "the failure hook did not ask the journal for the failed run: $(cat "$work/journalctl.args" 2>/dev/null)"
grep -q "operaciones@empresa.example" "$work/mail.sent" 2>/dev/null && grep -q 'Adquisidor 1 (1)' "$work/mail.sent" ||
  fail "the failure hook did not mail the run's lines"
[ "$(setting "$units/quento-descarga-fallo@.service" SyslogIdentifier)" = quento-descarga ] ||
  fail "the failure hook does not log under quento-descarga"

exit "$failures"
