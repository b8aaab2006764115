#!/usr/bin/env bash
# Installs, with apt-get, the Debian 12 packages that building and testing need, when they are missing.
set -euo pipefail
packages=(
  build-essential cmake ninja-build pkg-config git
  qt6-base-dev qt6-base-dev-tools libqt6sql6-sqlite qt6-serialport-dev
  # the journal guard calls the SQLite that Qt's driver uses (the system's)
  libsqlite3-dev
  # the central database: Qt's PostgreSQL driver, and a server for the tests' throwaway cluster
  libqt6sql6-psql postgresql
  libsodium-dev libbenchmark-dev
  clang libclang-rt-dev
  fonts-dejavu-core qt6-translations-l10n xdg-utils
  # the Debian package (dpkg-shlibdeps, file) and the checks of its menu entry and metainfo
  dpkg-dev file desktop-file-utils appstream
)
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
