#!/usr/bin/env bash
# Installs what is missing, builds in release mode and makes the Debian package
# quento_<version>_<arch>.deb (CPack) at the top of the tree, or in OUTPUT_DIR:
#   scripts/package.sh [OUTPUT_DIR]
# Then: sudo apt install ./quento_<version>_<arch>.deb
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
"$here/scripts/deps.sh" build package
dir=${BUILD_DIR:-$here/build-release}
out=${1:-$here}
mkdir -p "$out"
out=$(cd "$out" && pwd)
"$here/scripts/build.sh" "$dir" -DCMAKE_BUILD_TYPE=Release -DQUENTO_TESTS=OFF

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
echo "Para instalarlo: sudo apt install $out/$(basename "${debs[0]}")"
