#!/usr/bin/env bash
# Makes the Debian package from a finished build folder, as scripts/package.sh does, and
# checks it with dpkg-deb: its name and control fields, the dependencies found from the
# linked libraries, the files a desktop install needs, the menu entry (desktop-file-validate)
# and the AppStream data (appstreamcli, where installed); the menu entry starts the program
# in ~/Quento.
#   debian_package.sh BUILD_DIR SOURCE_DIR VERSION
set -uo pipefail
build=$1 source=$2 version=$3
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=0}
export LC_ALL=C.UTF-8
failures=0
fail() { echo "FAIL: $*"; failures=1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
if ! cpack --config "$build/CPackConfig.cmake" -G DEB -B "$work/out" >"$work/cpack.log" 2>&1; then
  cat "$work/cpack.log"
  echo "FAIL: cpack could not make the package"
  exit 1
fi
arch=$(dpkg --print-architecture)
deb="$work/out/quento_${version}_${arch}.deb"
if [ ! -f "$deb" ]; then
  ls "$work/out"
  echo "FAIL: no package named quento_${version}_${arch}.deb"
  exit 1
fi

# Control fields.
field() { dpkg-deb --field "$deb" "$1"; }
[ "$(field Package)" = quento ] || fail "Package is '$(field Package)'"
[ "$(field Version)" = "$version" ] || fail "Version is '$(field Version)'"
[ "$(field Architecture)" = "$arch" ] || fail "Architecture is '$(field Architecture)'"
[ -n "$(field Maintainer)" ] || fail "no Maintainer"
[ -n "$(field Description)" ] || fail "no Description"
# The package of every library the packaged programs link (dpkg-shlibdeps finds them), plus
# what is loaded at run time: Qt's SQLite driver and xdg-utils.
depends=$(field Depends | tr ',|' '\n\n' | sed 's/^ *//; s/ .*//')
for d in libqt6sql6-sqlite xdg-utils; do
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
      /usr/share/bash-completion/completions/quento-cli)
for size in 16 24 32 48 64 128 256; do want+=("/usr/share/icons/hicolor/${size}x${size}/apps/quento.png"); done
for page in "$source"/help/*; do want+=("/usr/share/quento/help/$(basename "$page")"); done
for f in "${want[@]}"; do
  grep -qx -- "$f" "$work/files" || fail "the package lacks $f"
done
grep -v -e '^/usr/' -e '^/$' "$work/files" | grep . && fail "files outside /usr"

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
