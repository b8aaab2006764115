#!/usr/bin/env bash
# The package's life on this machine, as an administrator lives it: made twice from one build
# with the same SOURCE_DATE_EPOCH it is the same bytes; the README's "apt install" makes the
# system user and group quento (in dialout); the administrator's guide's steps run as
# written (a scratch folder and operator), enabling the folder's timer and capture service,
# and the download unit's command line runs by hand as systemd would; the guide's
# "apt remove" exits 0, stops and disables them and leaves no link to a unit that is gone;
# its "apt purge" exits 0 and leaves nothing of the package, while the data of the folder,
# /etc/quento and the user stay. Where systemd is not PID 1, "enable --now" only enables and
# "systemctl start" is not run.
# It installs on the running system, so it runs only as root, where dpkg and apt-get are,
# and where no quento package is installed already (it is skipped otherwise); one run at a
# time on a machine.
#   package_lifecycle.sh BUILD_DIR VERSION
set -uo pipefail
build=$1 version=$2
if [ "$(id -u)" != 0 ] || ! command -v apt-get >/dev/null || ! command -v systemctl >/dev/null; then
  echo "SKIP: installing the package needs root, apt-get and systemctl"
  exit 77
fi
exec 9>/run/lock/quento-package-lifecycle.lock
flock -w 900 9 || { echo "FAIL: another run of this test holds the lock"; exit 1; }
if dpkg-query -W -f '${Status}' quento 2>/dev/null | grep -qv 'not-installed'; then
  echo "SKIP: a quento package is installed on this machine already; it is left alone"
  exit 77
fi
# shellcheck source=package_test.sh
source "$(dirname "$0")/package_test.sh" "$build" "$version"

# Reproducible: the package made again later, from the same build, is the same file.
export SOURCE_DATE_EPOCH=1700000000
for run in 1 2; do
  # A second apart at least, so that any time taken from the clock would show.
  [ "$run" = 2 ] && sleep 1.1
  cpack --config "$build/CPackConfig.cmake" -G DEB -B "$work/same$run" >"$work/cpack$run.log" 2>&1 ||
    { cat "$work/cpack$run.log"; fail "cpack could not make the package (run $run)"; }
done
same1=$(ls "$work"/same1/quento_*.deb 2>/dev/null) same2=$(ls "$work"/same2/quento_*.deb 2>/dev/null)
if ! cmp -s "$same1" "$same2"; then
  fail "two packages made from one build differ"
  command -v diffoscope >/dev/null && diffoscope "$same1" "$same2" | head -n 40
fi
unset SOURCE_DATE_EPOCH

units=/etc/systemd/system
apt_get() { DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600 -y -q "$@"; }
cleanup_package() {
  if dpkg-query -W -f '${Status}' quento 2>/dev/null | grep -qv 'not-installed'; then
    apt_get purge quento >/dev/null 2>&1 || dpkg --purge quento >/dev/null 2>&1
  fi
  rm -rf /srv/quento-prueba-paquete
  rm -f /etc/quento/clave
  rmdir /etc/quento 2>/dev/null
  getent passwd quento-prueba-op >/dev/null && userdel quento-prueba-op
  rm -rf "$work"
}
trap cleanup_package EXIT
# Links under /etc/systemd/system whose target is gone.
dangling() { find "$units" -xtype l 2>/dev/null; }
dangling_before=$(dangling)

# The README's install command and the administrator's guide's commands run as written (apt
# answering yes by itself), with a scratch folder for /srv/quento and a scratch operator for
# "ana"; the passwords they ask for come on standard input.
export APT_CONFIG="$work/apt.conf"
printf 'APT::Get::Assume-Yes "true";\nDPkg::Lock::Timeout "600";\nAPT::Install-Recommends "false";\n' >"$APT_CONFIG"
export DEBIAN_FRONTEND=noninteractive
here=$(cd "$(dirname "$0")/../.." && pwd)
guide=$here/docs/admin-guide.md
shell_blocks() { awk '/^ *```sh$/ { on = 1; next } on && /^ *```/ { on = 0 } on' | sed -e 's/^ *//' | grep -v -e '^#' -e '^$'; }
section() { awk -v h="$1" 'index($0, h) == 1 { on = 1; next } on && /^##/ { exit } on' "$2"; }
folder=/srv/quento-prueba-paquete operator=quento-prueba-op
instance=$(systemd-escape --path "$folder")
timer="quento-descarga@$instance.timer" capture="quento-captura@$instance.service"
[ -e /etc/quento/clave ] && { echo "SKIP: /etc/quento/clave exists on this machine; it is left alone"; exit 77; }
useradd --system --no-create-home --shell /usr/sbin/nologin "$operator" 2>/dev/null
systemd_runs=0
[ -d /run/systemd/system ] && systemd_runs=1
# Runs one command of a paper: $1 the command, $2 what it reads on standard input.
run_step() {
  local line=$1 input=${2:-}
  line=${line//\/srv\/quento/$folder}
  line=${line//srv-quento/$instance}
  line=${line// ana/ $operator}
  if [ "$systemd_runs" = 0 ]; then
    # Without systemd as PID 1 nothing can be started: enable only, and the unit's
    # command line is run by hand below.
    line=${line//enable --now/enable}
    [[ $line == "systemctl start "* || $line == "systemctl reload "* ]] && { echo "(not run without systemd: $line)"; return 0; }
  fi
  # In this shell, so that an assignment (timer=…) holds for the next command.
  eval "$line" < <(printf '%b' "$input") >"$work/step.out" 2>&1
  local status=$?
  [ "$status" = 0 ] || fail "[$line] exited $status: $(cat "$work/step.out")"
}

readme_install=$(section "## Instalar" "$here/README.md" | shell_blocks | grep '^apt install')
[ -n "$readme_install" ] || fail "the README has no apt install line"
cp "$deb" "$work/quento_1.0.0_amd64.deb"
cd "$work" || exit 1
run_step "$readme_install"
cd / || exit 1
getent passwd quento >/dev/null || fail "the package made no user quento"
getent group quento >/dev/null || fail "the package made no group quento"
[ "$(id -gn quento 2>/dev/null)" = quento ] || fail "the user quento's group is $(id -gn quento 2>/dev/null)"
id -nG quento 2>/dev/null | tr ' ' '\n' | grep -qx dialout || fail "the user quento is not in dialout: $(id -nG quento)"
[ "$(getent passwd quento | cut -d: -f7)" = /usr/sbin/nologin ] || fail "the user quento can log in"
# Installed again (an upgrade to the same version), the scripts run again without failing.
out=$(apt_get install --reinstall --no-install-recommends "$deb" 2>&1) || fail "installing again failed: $out"

steps=$(section "Step by step, for the folder" "$guide" | shell_blocks)
[ "$(grep -c . <<<"$steps")" -ge 10 ] || fail "the guide's steps hold $(grep -c . <<<"$steps") commands"
admin='clave-admin-1\n'
while IFS= read -r line; do
  case $line in
    *--crear-base*) run_step "$line" "$admin$admin" ;;
    *"usuario agregar"*) run_step "$line" "${admin}clave-descargas\nclave-descargas\n" ;;
    *"quento-cli "*) run_step "$line" "$admin" ;;
    *"cat > /etc/quento/clave"*) run_step "$line" 'clave-descargas\n' ;;
    *) run_step "$line" ;;
  esac
done <<<"$steps"
id -nG "$operator" | tr ' ' '\n' | grep -qx quento || fail "the operator is not in the group quento"
[ "$(stat -c '%U:%G %a' "$folder")" = "quento:quento 2770" ] || fail "the folder is $(stat -c '%U:%G %a' "$folder")"
[ "$(stat -c '%a' /etc/quento/clave)" = 600 ] || fail "the credential is $(stat -c %a /etc/quento/clave)"
# The capture service, as its section enables it.
capture_steps=$(section "### The capture service" "$guide" | shell_blocks | grep '^systemctl enable')
run_step "$capture_steps"
[ -L "$units/timers.target.wants/$timer" ] || fail "the guide's steps did not enable the timer"
[ -L "$units/multi-user.target.wants/$capture" ] || fail "the guide's steps did not enable the capture service"
# The download unit's command line, as systemd runs it: the service user, the folder, its
# umask and the credential on standard input. The folder's collector was deleted, so there
# is nothing to download: 4, which the unit counts as success.
exec_line=$(sed -n 's/^ExecStart=//p' /usr/lib/systemd/system/quento-descarga@.service)
mkdir -p "$work/cred" && cp /etc/quento/clave "$work/cred/clave" && chown -R quento "$work/cred" && chmod 755 "$work"
(cd "$folder" && umask 0007 && runuser -u quento -- env QUENTO_USUARIO=descargas CREDENTIALS_DIRECTORY="$work/cred" \
  sh -c "$exec_line" >"$work/run.out" 2>&1)
status=$?
[ "$status" = 4 ] || fail "the download unit's command exited $status: $(cat "$work/run.out")"
echo datos >"$folder/devdat.txt"

removal=$(section "### Removing the package" "$guide" | shell_blocks)
[ "$(grep -c . <<<"$removal")" = 2 ] || fail "the guide's removal is not two commands: $removal"
run_step "$(head -n 1 <<<"$removal")"
[ -e "$units/timers.target.wants/$timer" ] || [ -L "$units/timers.target.wants/$timer" ] &&
  fail "the removal left the timer enabled"
[ -L "$units/multi-user.target.wants/$capture" ] && fail "the removal left the capture service enabled"
new_dangling=$(comm -13 <(sort <<<"$dangling_before") <(dangling | sort))
[ -z "$new_dangling" ] || fail "the removal left links to nothing: $new_dangling"
[ "$(dpkg-query -W -f '${Status}' quento 2>/dev/null)" = "deinstall ok config-files" ] ||
  fail "after the removal dpkg says: $(dpkg-query -W -f '${Status}' quento 2>&1)"
[ -x /usr/bin/quento-cli ] && fail "the removal left /usr/bin/quento-cli"

run_step "$(tail -n 1 <<<"$removal")"
dpkg-query -W -f '${Status}' quento 2>/dev/null | grep -qv 'not-installed' &&
  fail "after the purge dpkg says: $(dpkg-query -W -f '${Status}' quento)"
left=$(ls -d /usr/lib/sysusers.d/quento.conf /usr/lib/systemd/system/quento-* /usr/share/quento \
             /usr/share/doc/quento /var/lib/systemd/timers/stamp-quento-* "$units"/*/quento-* 2>/dev/null)
[ -z "$left" ] || fail "the purge left: $left"
# The user's data stays: the folder, the credential, and the user and group that own them.
[ "$(cat /srv/quento-prueba-paquete/devdat.txt 2>/dev/null)" = datos ] || fail "the purge touched a folder's data"
[ -f /etc/quento/clave ] || fail "the purge took the credential in /etc/quento"
[ "$(stat -c %U /srv/quento-prueba-paquete)" = quento ] || fail "the folder's owner is no longer quento"

exit "$failures"
