#!/usr/bin/env bash
# Makes the Debian package from a finished build folder, as scripts/package.sh does, and
# checks it with dpkg-deb: its name and control fields, the dependencies found from the
# linked libraries, the files a desktop install needs, the menu entry (desktop-file-validate)
# and the AppStream data (appstreamcli, where installed); the menu entry starts the program
# in ~/Quento; the licence, the changelog, the AppStream releases and the programs' --version
# agree on the version; the scheduling units are installed.
#   debian_package.sh BUILD_DIR SOURCE_DIR VERSION
set -uo pipefail
build=$1 source=$2 version=$3
# shellcheck source=package_test.sh
source "$(dirname "$0")/package_test.sh" "$build" "$version"
arch=$(dpkg --print-architecture)

# Control fields.
field() { dpkg-deb --field "$deb" "$1"; }
[ "$(field Package)" = quento ] || fail "Package is '$(field Package)'"
[ "$(field Version)" = "$version" ] || fail "Version is '$(field Version)'"
[ "$(field Architecture)" = "$arch" ] || fail "Architecture is '$(field Architecture)'"
[ -n "$(field Maintainer)" ] || fail "no Maintainer"
[ -n "$(field Description)" ] || fail "no Description"
# The package of every library the packaged programs link (dpkg-shlibdeps finds them), plus
# what is loaded at run time: Qt's SQLite driver and xdg-utils; libcurl4 is the delivery's client.
depends=$(field Depends | tr ',|' '\n\n' | sed 's/^ *//; s/ .*//')
for d in libqt6sql6-sqlite xdg-utils libcurl4; do
  grep -qx -- "$d" <<<"$depends" || fail "Depends lacks $d: $(field Depends)"
done
# Qt's PostgreSQL driver comes along where recommended packages are installed (apt's default).
field Recommends | tr ',' '\n' | sed 's/^ *//; s/ .*//' | grep -qx libqt6sql6-psql ||
  fail "Recommends lacks libqt6sql6-psql: $(field Recommends)"
# Files.
dpkg-deb --contents "$deb" | awk '{ print $NF }' | sed 's|^\./|/|' >"$work/files"
want=(/usr/bin/quento /usr/bin/quento-cli /usr/bin/quento-sim
      /usr/share/applications/quento.desktop
      /usr/share/metainfo/example.quento.Quento.metainfo.xml
      /usr/share/icons/hicolor/scalable/apps/quento.svg
      /usr/share/man/man1/quento.1.gz /usr/share/man/man1/quento-cli.1.gz /usr/share/man/man1/quento-sim.1.gz
      /usr/share/bash-completion/completions/quento-cli
      /usr/share/doc/quento/copyright /usr/share/doc/quento/changelog.gz
      /usr/lib/systemd/system/quento-descarga@.service /usr/lib/systemd/system/quento-descarga@.timer
      /usr/lib/systemd/system/quento-descarga-fallo@.service /usr/lib/systemd/system/quento-captura@.service)
for size in 16 24 32 48 64 128 256; do want+=("/usr/share/icons/hicolor/${size}x${size}/apps/quento.png"); done
for page in "$source"/help/*; do want+=("/usr/share/quento/help/$(basename "$page")"); done
for f in "${want[@]}"; do
  grep -qx -- "$f" "$work/files" || fail "the package lacks $f"
done
grep -v -e '^/usr/' -e '^/$' "$work/files" | grep . && fail "files outside /usr"
grep -q '^/usr/lib/systemd/system/.*\.wants' "$work/files" && fail "the package enables a unit"

dpkg-deb --extract "$deb" "$work/root"
root="$work/root"
for p in quento quento-cli quento-sim; do
  [ -x "$root/usr/bin/$p" ] || fail "/usr/bin/$p is not executable"
done
"$root/usr/bin/quento-cli" --help >/dev/null || fail "the packaged quento-cli does not run"
for p in quento quento-cli quento-sim; do
  for lib in $(objdump -p "$root/usr/bin/$p" | awk '$1 == "NEEDED" { print $2 }'); do
    owners=$(dpkg -S "*/$lib" 2>/dev/null | grep -- "/$lib\$" | cut -d: -f1 | tr ',' '\n' | sed 's/^ *//' | sort -u)
    [ -n "$owners" ] || { fail "no installed package holds $lib, linked by $p"; continue; }
    grep -qxF -f <(printf '%s\n' "$owners") <<<"$depends" ||
      fail "$p links $lib ($(echo $owners)), which Depends does not name: $(field Depends)"
  done
done
# The version, said by each program without a display, and by the changelog and the AppStream data.
for p in quento quento-cli; do
  said=$(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$root/usr/bin/$p" --version 2>&1)
  [ "$said" = "$p $version" ] || fail "$p --version said '$said'"
done
top=$(zcat "$root/usr/share/doc/quento/changelog.gz" | head -n 1)
[[ $top == "quento ($version) "* ]] || fail "the changelog's last entry is '$top', not version $version"
release=$(grep -o '<release version="[^"]*"' "$root/usr/share/metainfo/example.quento.Quento.metainfo.xml" | head -n 1)
[ "$release" = "<release version=\"$version\"" ] || fail "the AppStream data's last release is '$release'"
head -n 1 "$root/usr/share/doc/quento/copyright" |
  grep -qx 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' ||
  fail "the copyright file is not in the machine-readable format"
cmp -s "$root/usr/share/quento/help/index.html" "$source/help/index.html" || fail "help/index.html differs"
zcat "$root/usr/share/man/man1/quento-cli.1.gz" | grep -q '^\.SH COMANDOS' || fail "quento-cli.1.gz has no commands"

# The menu entry and the AppStream data.
desktop="$root/usr/share/applications/quento.desktop"
out=$(desktop-file-validate "$desktop" 2>&1) || fail "desktop-file-validate: $out"
[ -z "$out" ] || fail "desktop-file-validate: $out"
grep -qx 'Icon=quento' "$desktop" || fail "the entry's icon is not quento"
grep -q '^Categories=.*Office;' "$desktop" || fail "the entry is not in Office"
if command -v appstreamcli >/dev/null; then
  out=$(appstreamcli validate --no-net "$root/usr/share/metainfo/example.quento.Quento.metainfo.xml" 2>&1) ||
    fail "appstreamcli validate: $out"
  grep -q '<launchable type="desktop-id">quento.desktop</launchable>' \
    "$root/usr/share/metainfo/example.quento.Quento.metainfo.xml" || fail "the metainfo does not name quento.desktop"
fi

# Started from the menu, the program runs in ~/Quento, made on the first start; the home
# folder's name may hold spaces. A stand-in "quento" writes where it was started.
mkdir -p "$work/fake" "$work/casa de prueba"
printf '#!/bin/sh\npwd >"%s"\n' "$work/started-in" >"$work/fake/quento"
chmod +x "$work/fake/quento"
exec_line=$(sed -n 's/^Exec=//p' "$desktop")
for start in first second; do
  rm -f "$work/started-in"
  (cd / && HOME="$work/casa de prueba" PATH="$work/fake:$PATH" eval "$exec_line") ||
    fail "the entry's command failed on the $start start"
  [ "$(cat "$work/started-in" 2>/dev/null)" = "$work/casa de prueba/Quento" ] ||
    fail "on the $start start the program ran in '$(cat "$work/started-in" 2>/dev/null)'"
done

exit "$failures"
