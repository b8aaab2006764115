#!/usr/bin/env bash
# The manual pages and the bash completion follow what the built programs' --help says:
# every command quento-cli lists has its section in quento-cli(1) and is offered by the
# completion, with its sub-commands and options; every option of quento-sim is in its page.
#   man_pages_completion.sh QUENTO_CLI QUENTO_SIM MAN_DIR COMPLETION
set -uo pipefail
cli=$1 sim=$2 man=$3 completion=$4
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=0}
export LC_ALL=C.UTF-8
failures=0
fail() { echo "FAIL: $*"; failures=1; }

# The words a man page shows, as the reader sees them: roff's \- is a plain hyphen.
page() { sed 's/\\-/-/g' "$man/$1.1"; }
commands=$("$cli" --help | awk '/^Comandos:$/ { on = 1; next } on && /^$/ { exit } on { print $1 }')
[ -n "$commands" ] || fail "quento-cli --help lists no commands"
options_of() { "$@" --help | sed -n 's/^ \{1,\}\(--[a-z0-9][a-z0-9-]*\).*/\1/p' | sort -u; }

for p in quento-cli quento-sim; do
  [ -s "$man/$p.1" ] || fail "no manual page $man/$p.1"
  [ -s "$man/$p.1.gz" ] || fail "no compressed manual page $man/$p.1.gz"
done

# quento-cli(1): a section per command, holding that command's options.
cli_page=$(page quento-cli)
for c in $commands; do
  grep -qx ".SS $c" <<<"$cli_page" || fail "quento-cli(1) has no section for the command $c"
  section=$(awk -v c=".SS $c" '$0 == c { on = 1; next } on && /^\.S[SH] / { exit } on' <<<"$cli_page")
  for o in $(options_of "$cli" "$c"); do
    grep -q -- "$o" <<<"$section" || fail "quento-cli(1), command $c, lacks the option $o"
  done
done
for o in $(options_of "$cli"); do
  grep -q -- "$o" <<<"$cli_page" || fail "quento-cli(1) lacks the tool option $o"
done

# quento-sim(1): every option.
sim_page=$(page quento-sim)
sim_options=$(options_of "$sim")
[ -n "$sim_options" ] || fail "quento-sim --help lists no options"
for o in $sim_options; do
  grep -q -- "$o" <<<"$sim_page" || fail "quento-sim(1) lacks the option $o"
done

# The pages format without warnings, when man is there to say so.
if command -v man >/dev/null; then
  for p in quento-cli quento-sim; do
    warnings=$(MANWIDTH=80 man --warnings -l "$man/$p.1" 2>&1 >/dev/null)
    [ -z "$warnings" ] || fail "man warns about $p.1: $warnings"
  done
fi

# The completion, driven as bash drives it on TAB: the words typed so far and the cursor.
# shellcheck source=/dev/null
source "$completion"
complete_words() {
  COMP_WORDS=("$cli" "$@")
  COMP_CWORD=$#
  COMPREPLY=()
  _quento_cli
  printf '%s\n' "${COMPREPLY[@]}" | sort
}
expect() {
  local want=$1
  shift
  local got
  got=$(complete_words "$@" | tr '\n' ' ')
  [ "$got" = "$want " ] || fail "completing [$*]: got [$got] instead of [$want ]"
}
expect "descargar destinos" des
expect "--carpeta --crear-base --help --usuario --version" --
expect "adquisidor adquisidores" --carpeta /tmp ad
expect "adquisidor adquisidores" --usuario=quento ad
expect "agregar borrar modificar" --usuario quento adquisidor ""
expect "habilitar inhabilitar" tag ""
expect "agregar borrar modificar" usuario ""
# An option's choices, as its "Uso:" line spells them.
expect "csv pdf txt" informe --desde 2024-03-01 --formato ""
expect "csv" --usuario quento informe --formato c
expect "coma punto-y-coma tab" informe --formato csv --separador ""
expect "exportar importar" base-tags ""
expect "coma punto-y-coma tab" base-tags exportar tags.csv --separador ""
offered=$(complete_words "")
for c in $commands; do
  grep -qx -- "$c" <<<"$offered" || fail "the completion does not offer the command $c"
done
for c in $commands; do
  offered=$(complete_words "$c" --)
  for o in $(options_of "$cli" "$c"); do
    grep -qx -- "$o" <<<"$offered" || fail "the completion does not offer $o after $c"
  done
done
# An option's folder is completed with folders.
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/lecturas" && touch "$work/lecturas.txt"
expect "$work/lecturas" descargar --directorio "$work/lec"
expect "$work/lecturas" --carpeta "$work/lec"

exit "$failures"
