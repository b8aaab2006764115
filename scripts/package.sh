#!/usr/bin/env bash
# Installs what is missing, builds in release mode what the package ships (the programs, their
# manual pages and papers; no tests, no benchmarks) and makes the Debian package
# quento_<version>_<arch>.deb (CPack) at the top of the tree, or in OUTPUT_DIR:
#   scripts/package.sh [-j N] [OUTPUT_DIR]      N: parallel build jobs (default: every processor)
# Then, as root: apt install ./quento_<version>_<arch>.deb
# Two runs from one commit give the same bytes: every date in the package is the last
# commit's (SOURCE_DATE_EPOCH, when not set already).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
jobs=$(nproc)
while getopts 'j:' option; do
  case $option in
    j) jobs=$OPTARG ;;
    *) echo "Uso: scripts/package.sh [-j N] [CARPETA_DE_SALIDA]" >&2; exit 2 ;;
  esac
done
shift $((OPTIND - 1))
if ! [[ $jobs =~ ^[1-9][0-9]*$ ]]; then
  echo "-j espera un número de trabajos, no '$jobs'" >&2
  exit 2
fi
"$here/scripts/deps.sh" build package
dir=${BUILD_DIR:-$here/build-release}
out=${1:-$here}
mkdir -p "$out"
out=$(cd "$out" && pwd)
if [ -z "${SOURCE_DATE_EPOCH:-}" ]; then
  SOURCE_DATE_EPOCH=$(git -C "$here" log -1 --format=%ct 2>/dev/null || true)
  [ -n "$SOURCE_DATE_EPOCH" ] || SOURCE_DATE_EPOCH=$(stat -c %Y "$here/packaging/changelog")
fi
export SOURCE_DATE_EPOCH
# Configured every time, so that a folder made by an earlier build drops what is not shipped.
cmake -S "$here" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUENTO_TESTS=OFF -DQUENTO_BENCH=OFF >/dev/null
cmake --build "$dir" --parallel "$jobs"

staging="$dir/package"
rm -rf "$staging"
cpack --config "$dir/CPackConfig.cmake" -G DEB -B "$staging"
shopt -s nullglob
debs=("$staging"/quento_*.deb)
if ((${#debs[@]} != 1)); then
  echo "CPack no dejó un paquete quento_*.deb en $staging" >&2
  exit 1
fi
cp "${debs[0]}" "$out/"
echo "Paquete: $out/$(basename "${debs[0]}")"
echo "Para instalarlo (como root): apt install $out/$(basename "${debs[0]}")"
