#!/usr/bin/env bash
# Renders the PNG sizes of the hicolor icon from quento.svg (needs rsvg-convert, Debian
# package librsvg2-bin). The PNGs are kept in the repository, so building needs neither;
# run this again after changing the picture.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
for size in 16 24 32 48 64 128 256; do
  mkdir -p "$here/hicolor/${size}x${size}"
  rsvg-convert --width "$size" --height "$size" --output "$here/hicolor/${size}x${size}/quento.png" "$here/quento.svg"
done
