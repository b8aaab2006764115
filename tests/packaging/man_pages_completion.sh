#!/usr/bin/env bash
# The manual pages and the bash completion follow what the built programs' --help says:
# every command quento-cli lists has its section in quento-cli(1) and is offered by the
# completion, with its sub-commands and exactly its options, at one start of the program per
# TAB; every option of quento-sim is in its page; the exit statuses and the environment
# variables have their sections, and every variable the sources read is explained.
#   man_pages_completion.sh QUENTO_CLI QUENTO_SIM MAN_DIR COMPLETION [SOURCE_DIR]
set -uo pipefail
cli=$1 sim=$2 man=$3 completion=$4
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=0}
export LC_ALL=C.UTF-8
failures=0
fail() { echo "FAIL: $*"; failures=1; }

source_dir=${5:-}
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

# Exit status and environment: sections of their own in each page, taken from the help.
for p in quento-cli quento-sim; do
  for sh in '.SH "ESTADO DE SALIDA"' '.SH "ENTORNO"'; do
    grep -qxF "$sh" "$man/$p.1" || fail "$p(1) has no section $sh"
  done
done
exit_section=$(awk '/^\.SH "ESTADO DE SALIDA"/ { on = 1; next } on && /^\.SH / { exit } on' "$man/quento-cli.1")
# Every code the tool returns (its ExitCode.h, where the sources are at hand).
codes="0 1 2 3 4"
[ -n "$source_dir" ] && codes=$(sed -n 's/^constexpr int [A-Za-z]* = \([0-9]*\);.*/\1/p' "$source_dir/apps/quento-cli/ExitCode.h")
[ -n "$codes" ] || fail "found no exit code"
for code in $codes; do
  grep -q "^  $code " <<<"$exit_section" || fail "quento-cli(1) does not explain the exit status $code"
done
environment=$(awk '/^\.SH "ENTORNO"/ { on = 1; next } on && /^\.SH / { exit } on' "$man/quento-cli.1" | sed 's/\\-/-/g')
# Every variable the programs read is explained where a user looks for it (test hooks aside).
if [ -n "$source_dir" ]; then
  desktop_page=$(sed 's/\\-/-/g' "$source_dir/packaging/man/quento.1")
  read_names=$(grep -rhoE '(qEnvironmentVariable(IsSet)?|qgetenv|getenv)\("[A-Z_]+"' \
                 "$source_dir/src" "$source_dir/apps" "$source_dir/tools" | sed 's/.*("//; s/"$//' | sort -u)
  [ -n "$read_names" ] || fail "found no environment variable read in the sources"
  for v in $read_names; do
    case $v in QUENTO_PRUEBA_*) continue ;; esac
    grep -q -- "$v" <<<"$environment$desktop_page" || fail "no manual page explains the variable $v"
  done
fi

# The README's list of commands names every command the tool has.
if [ -n "$source_dir" ]; then
  listed=$(awk '/^  Commands: / { on = 1 } on { print } on && /\.$/ { exit }' "$source_dir/README.md" |
             grep -o '`[a-z-]*' | tr -d '`' | sort -u)
  for c in $commands; do
    grep -qx -- "$c" <<<"$listed" || fail "the README's command list lacks $c"
  done
fi

# The pages format without warnings, when man is there to say so.
if command -v man >/dev/null; then
  for p in quento-cli quento-sim; do
    warnings=$(MANWIDTH=80 man --warnings -l "$man/$p.1" 2>&1 >/dev/null)
    [ -z "$warnings" ] || fail "man warns about $p.1: $warnings"
  done
fi

# The completion, driven as bash drives it on TAB: the words typed so far and the cursor.
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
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
expect "agregar borrar listar modificar probar" destinos ""
expect "carpeta erpnext webhook" --usuario quento destinos agregar --tipo ""
expect "--enviar" descargar --env
expect "--formato=csv" informe --formato=c
expect "csv pdf txt" informe --formato = ""
expect "" no-existe --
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
# After a command, every option its help lists, and nothing its help does not name.
for c in $commands; do
  offered=$(complete_words "$c" --)
  for o in $(options_of "$cli" "$c"); do
    grep -qx -- "$o" <<<"$offered" || fail "the completion does not offer $o after $c"
  done
  help=$("$cli" "$c" --help)
  for o in $offered; do
    [ "$o" = --help ] || grep -q -- "$o\b" <<<"$help" || fail "after $c the completion offers $o, which its help does not name"
  done
done
# One start of the program per TAB, however far into the line; and how long a TAB takes.
mkdir -p "$work/bin"
printf '#!/bin/sh\necho >>"%s"\nexec "%s" "$@"\n' "$work/starts" "$cli" >"$work/bin/quento-cli"
chmod +x "$work/bin/quento-cli"
COMP_WORDS=("$work/bin/quento-cli" --usuario quento informe --desde 2024-03-01 --formato "")
COMP_CWORD=7
begin=$(date +%s%N)
_quento_cli
end=$(date +%s%N)
[ "$(wc -l <"$work/starts")" = 1 ] || fail "one TAB started the program $(wc -l <"$work/starts") times"
[ "$(printf '%s ' "${COMPREPLY[@]}")" = "csv pdf txt " ] || fail "through the wrapper: [${COMPREPLY[*]}]"
echo "one TAB: $(((end - begin) / 1000000)) ms"
# An option's folder is completed with folders.
mkdir -p "$work/lecturas" && touch "$work/lecturas.txt"
expect "$work/lecturas" descargar --directorio "$work/lec"
expect "$work/lecturas" --carpeta "$work/lec"

exit "$failures"
