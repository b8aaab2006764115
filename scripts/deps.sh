#!/usr/bin/env bash
# Installs, with apt-get, the Debian 12 packages that are missing from the sets named:
#   scripts/deps.sh [SET…]      SET: build, test, package, display, all
#   build     compiling and running the programs (compiler, CMake, Qt, libsodium, fonts)
#   test      the tests: a PostgreSQL server and Qt's driver for it, clang and its sanitizer
#             runtime, lintian and hardening-check (devscripts) for the package checks
#   package   making and checking the Debian package (scripts/package.sh)
#   display   a virtual X display and the X tools for the check that starts scripts/run.sh
# Without SET: build, test and package, as scripts/test.sh needs them.
# `scripts/deps.sh --list SET…` prints the packages of the sets, one a line, and installs nothing.
set -euo pipefail
declare -A sets
# libsqlite3-dev, libpq-dev: statements run straight on the SQLite and libpq that Qt's drivers use
# libsystemd-dev: the capture service tells systemd it is ready and alive (optional to build)
# libcurl4-openssl-dev, libssl-dev: the delivery's HTTP client, on the OpenSSL that Qt's network
# module uses, and the batches' signature
sets[build]="build-essential cmake ninja-build pkg-config
  qt6-base-dev qt6-base-dev-tools libqt6sql6-sqlite qt6-serialport-dev
  libsqlite3-dev libpq-dev libcurl4-openssl-dev libssl-dev
  libsodium-dev libbenchmark-dev libsystemd-dev
  fonts-dejavu-core qt6-translations-l10n xdg-utils"
# the central database's tests: Qt's PostgreSQL driver and a server for a throwaway cluster;
# the AddressSanitizer/UBSan pass is built with clang
sets[test]="git libqt6sql6-psql postgresql clang libclang-rt-dev lintian devscripts"
# dpkg-shlibdeps, file, and the checks of the menu entry, the metainfo and the package
sets[package]="dpkg-dev file desktop-file-utils appstream lintian devscripts"
# xvfb-run needs xauth, which xvfb only recommends
sets[display]="xvfb xauth x11-utils xdotool"

list=0
if [ "${1:-}" = "--list" ]; then list=1; shift; fi
names=("$@")
((${#names[@]})) || names=(build test package)
packages=()
for name in "${names[@]}"; do
  if [ "$name" = all ]; then
    packages+=(${sets[build]} ${sets[test]} ${sets[package]} ${sets[display]})
  elif [ -n "${sets[$name]:-}" ]; then
    packages+=(${sets[$name]})
  else
    echo "deps.sh: conjunto desconocido: $name (build, test, package, display, all)" >&2
    exit 2
  fi
done
# Each package once, in the order first named.
mapfile -t packages < <(printf '%s\n' "${packages[@]}" | awk '!seen[$0]++')
if ((list)); then
  printf '%s\n' "${packages[@]}"
  exit 0
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
if ((${#missing[@]})); then
  echo "Instalando: ${missing[*]}"
  SUDO=""
  if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
