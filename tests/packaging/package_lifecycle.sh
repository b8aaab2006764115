#!/usr/bin/env bash
# The package's life on this machine, as an administrator lives it: made twice from one build
# with the same SOURCE_DATE_EPOCH it is the same bytes; "apt-get install" makes the system
# user and group quento (in dialout); the folder's timer and capture service are enabled as
# the administrator's guide says; "apt-get remove" exits 0, stops and disables them and
# leaves no link to a unit that is gone; "apt-get purge" exits 0 and leaves nothing of the
# package, while the data of a folder and /etc/quento stay.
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
  rm -f /etc/quento/clave-prueba-paquete
  rmdir /etc/quento 2>/dev/null
  rm -rf "$work"
}
trap cleanup_package EXIT
# Links under /etc/systemd/system whose target is gone.
dangling() { find "$units" -xtype l 2>/dev/null; }
dangling_before=$(dangling)

out=$(apt_get install --no-install-recommends "$deb" 2>&1) || { status=$?; echo "$out"; fail "apt-get install exited $status"; exit 1; }
getent passwd quento >/dev/null || fail "the package made no user quento"
getent group quento >/dev/null || fail "the package made no group quento"
[ "$(id -gn quento 2>/dev/null)" = quento ] || fail "the user quento's group is $(id -gn quento 2>/dev/null)"
id -nG quento 2>/dev/null | tr ' ' '\n' | grep -qx dialout || fail "the user quento is not in dialout: $(id -nG quento)"
[ "$(getent passwd quento | cut -d: -f7)" = /usr/sbin/nologin ] || fail "the user quento can log in"
# Installed again (an upgrade to the same version), the scripts run again without failing.
out=$(apt_get install --reinstall --no-install-recommends "$deb" 2>&1) || fail "installing again failed: $out"

# A folder's data and its credential, as the administrator's guide makes them.
install -d -o quento -g quento -m 2770 /srv/quento-prueba-paquete
echo datos >/srv/quento-prueba-paquete/devdat.txt
install -d -m 700 /etc/quento
(umask 077 && echo secreto >/etc/quento/clave-prueba-paquete)
instance=$(systemd-escape --path /srv/quento-prueba-paquete)
timer="quento-descarga@$instance.timer" capture="quento-captura@$instance.service"
out=$(systemctl enable "$timer" "$capture" 2>&1) || fail "systemctl enable failed: $out"
[ -L "$units/timers.target.wants/$timer" ] || fail "enabling the timer made no link: $out"
[ -L "$units/multi-user.target.wants/$capture" ] || fail "enabling the capture service made no link: $out"

out=$(apt_get remove quento 2>&1) || fail "apt-get remove failed: $out"
[ -e "$units/timers.target.wants/$timer" ] || [ -L "$units/timers.target.wants/$timer" ] &&
  fail "the removal left the timer enabled"
[ -L "$units/multi-user.target.wants/$capture" ] && fail "the removal left the capture service enabled"
new_dangling=$(comm -13 <(sort <<<"$dangling_before") <(dangling | sort))
[ -z "$new_dangling" ] || fail "the removal left links to nothing: $new_dangling"
[ "$(dpkg-query -W -f '${Status}' quento 2>/dev/null)" = "deinstall ok config-files" ] ||
  fail "after the removal dpkg says: $(dpkg-query -W -f '${Status}' quento 2>&1)"
[ -x /usr/bin/quento-cli ] && fail "the removal left /usr/bin/quento-cli"

out=$(apt_get purge quento 2>&1) || fail "apt-get purge failed: $out"
dpkg-query -W -f '${Status}' quento 2>/dev/null | grep -qv 'not-installed' &&
  fail "after the purge dpkg says: $(dpkg-query -W -f '${Status}' quento)"
left=$(ls -d /usr/lib/sysusers.d/quento.conf /usr/lib/systemd/system/quento-* /usr/share/quento \
             /usr/share/doc/quento /var/lib/systemd/timers/stamp-quento-* "$units"/*/quento-* 2>/dev/null)
[ -z "$left" ] || fail "the purge left: $left"
# The user's data stays: the folder, the credential, and the user and group that own them.
[ "$(cat /srv/quento-prueba-paquete/devdat.txt 2>/dev/null)" = datos ] || fail "the purge touched a folder's data"
[ -f /etc/quento/clave-prueba-paquete ] || fail "the purge took the credential in /etc/quento"
[ "$(stat -c %U /srv/quento-prueba-paquete)" = quento ] || fail "the folder's owner is no longer quento"

exit "$failures"
