#!/usr/bin/env bash
# Writes a program's manual page, in Spanish, from the program's own --help, so the page
# always says what the program says.
#   genman.sh PROGRAM NAME SECTION VERSION SUMMARY OUTPUT [SEE_ALSO…]
# For a program whose help has a "Comandos:" list (quento-cli), the page also gets a
# COMANDOS section with the "PROGRAM COMANDO --help" text of every command listed.
set -euo pipefail
program=$1 name=$2 section=$3 version=$4 summary=$5 out=$6
shift 6
here=$(cd "$(dirname "$0")" && pwd)
# A sanitizer build must not fail the page over the allocations Qt keeps until exit.
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=0}
export LC_ALL=C.UTF-8

roff() { awk -v inner="${1:-0}" -f "$here/help-to-roff.awk"; }
hyphens() { sed -e 's/\\/\\e/g' -e 's/-/\\-/g'; }
# A block of the help is its heading line (column 0) and what follows up to a blank line.
only_block() { awk -v h="$1" '$0 == h { on = 1; next } on && /^$/ { exit } on'; }
without_blocks() {
  awk -v a="$1" -v b="$2" '$0 == a || $0 == b { skip = 1; next } skip && /^$/ { skip = 0; next } !skip'
}

help=$("$program" --help)
upper=$(tr '[:lower:]' '[:upper:]' <<<"$name")
tmp="$out.tmp"
{
  echo "'\\\" t -*- coding: utf-8 -*-"
  echo ".\\\" Generated from the output of \"$name --help\"; edit the program's help, not this file."
  echo ".TH \"$upper\" \"$section\" \"\" \"Quento $version\" \"Manual de Quento\""
  echo ".nh"
  echo ".ad l"
  echo ".SH NOMBRE"
  echo "$(hyphens <<<"$name") \\- $(hyphens <<<"$summary")"
  echo ".SH SINOPSIS"
  echo ".nf"
  # The "Uso:" line and the indented lines that continue it.
  awk 'NR == 1 { sub(/^Uso: /, "") ; print; next } /^ / { sub(/^     /, ""); print; next } { exit }' <<<"$help" | hyphens
  echo ".fi"
  # The blocks "Estado de salida:" and "Entorno:" of the help are sections of their own.
  body=$(awk 'NR == 1 { next } started || /^ / { if (!started && /^ /) next } { started = 1; print }' <<<"$help")
  echo ".SH DESCRIPCIÓN"
  without_blocks "Estado de salida:" "Entorno:" <<<"$body" | roff
  commands=$(awk '/^Comandos:$/ { on = 1; next } on && /^$/ { exit } on { print $1 }' <<<"$help")
  if [ -n "$commands" ]; then
    echo ".SH COMANDOS"
    for c in $commands; do
      echo ".SS $(hyphens <<<"$c")"
      "$program" "$c" --help | roff 1
    done
  fi
  for block in "Estado de salida:|ESTADO DE SALIDA" "Entorno:|ENTORNO"; do
    text=$(only_block "${block%%|*}" <<<"$help")
    if [ -n "$text" ]; then
      echo ".SH \"${block#*|}\""
      roff <<<"$text"
    fi
  done
  if (($#)); then
    echo ".SH \"VÉASE TAMBIÉN\""
    sep=""
    for ref in "$@"; do
      printf '%s.BR %s (%s)' "$sep" "$(hyphens <<<"${ref%(*}")" "$(sed 's/.*(\(.*\))/\1/' <<<"$ref")"
      sep=$',\n'
    done
    echo
  fi
} >"$tmp"
mv "$tmp" "$out"
