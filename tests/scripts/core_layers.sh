#!/usr/bin/env bash
# The folders of src/core stand in layers, bottom first, in the order QUENTO_CORE_LAYERS has in
# src/CMakeLists.txt: a file includes from its own folder and from the folders below it, never
# from one above. Prints every include that runs back up, grouped by arrow (folder -> folder),
# and fails when there is one. A folder missing from the order, or an include of a folder that
# is not in the core, fails too: a new folder is given its place in the order first.
#   core_layers.sh [ROOT]       checks the tree at ROOT (by default the tree of this script)
#   core_layers.sh --self-test  shows that the check catches what it must, on small trees
set -uo pipefail

# check ROOT: the report on standard output; the status is 1 when something is out of place.
check() {
  local root=$1 order
  order=$(sed -n 's/^set(QUENTO_CORE_LAYERS \([a-z_ ]*\))$/\1/p' "$root/src/CMakeLists.txt" | head -n 1)
  if [ -z "$order" ]; then
    echo "no set(QUENTO_CORE_LAYERS …) line in $root/src/CMakeLists.txt"
    return 1
  fi
  local -A rank=()
  local n=0 layer
  for layer in $order; do rank[$layer]=$((n++)); done
  local failed=0 dir folder
  for dir in "$root"/src/core/*/; do
    folder=$(basename "$dir")
    if [ -z "${rank[$folder]+set}" ]; then
      echo "src/core/$folder has no place in QUENTO_CORE_LAYERS"
      failed=1
    fi
  done
  # "file:line:#include "folder/name.h"" for every include with a folder, then one line per
  # include out of place: "from to file include".
  local found
  found=$(cd "$root/src/core" && grep -EHn '^[[:space:]]*#[[:space:]]*include[[:space:]]*"[^"/]+/' -- */*.h */*.cpp 2>/dev/null |
    while IFS= read -r hit; do
      local file=${hit%%:*} text=${hit#*:*:}
      local from=${file%%/*} to
      to=$(sed -E 's/^[^"]*"([^"/]+)\/.*/\1/' <<<"$text")
      [ "$to" = "$from" ] && continue
      if [ -z "${rank[$to]+set}" ]; then
        echo "outside $from $to src/core/$file $text"
      elif [ -n "${rank[$from]+set}" ] && [ "${rank[$to]}" -gt "${rank[$from]}" ]; then
        echo "up $from $to src/core/$file $text"
      fi
    done)
  local arrows=0 last="" kind from to file text
  while read -r kind from to file text; do
    [ -n "$kind" ] || continue
    failed=1
    if [ "$kind" = outside ]; then
      echo "$file includes from $to, which is not a folder of the core: $text"
      continue
    fi
    if [ "$from -> $to" != "$last" ]; then
      last="$from -> $to"
      arrows=$((arrows + 1))
      echo "$last"
    fi
    echo "  $file: $text"
  done < <(sort -k1,1 -k2,2 -k3,3 <<<"$found")
  echo "$arrows include arrow(s) run back up the core's layers ($order)"
  return "$failed"
}

# A tree of the given folders, in that order, each with one source file.
plant() {
  local root=$1
  shift
  mkdir -p "$root/src/core"
  echo "set(QUENTO_CORE_LAYERS $*)" >"$root/src/CMakeLists.txt"
  local f
  for f in "$@"; do
    mkdir -p "$root/src/core/$f"
    printf '#include "%s/A.h"\n' "$f" >"$root/src/core/$f/A.cpp"
  done
}

self_test() {
  local work failures=0 out
  work=$(mktemp -d)
  trap 'rm -rf "$work"' RETURN
  expect() { # expect STATUS PATTERN ROOT: the check ends with STATUS and says PATTERN
    local status=$1 pattern=$2 root=$3 got
    out=$(check "$root")
    got=$?
    if [ "$got" != "$status" ] || ! grep -qF -- "$pattern" <<<"$out"; then
      echo "FAIL: expected status $status and \"$pattern\", got $got:"
      echo "$out"
      failures=1
    fi
  }
  plant "$work/ok" app db session
  echo '#include "app/A.h"' >>"$work/ok/src/core/db/A.cpp"
  echo '  #  include "db/A.h" // spaced' >>"$work/ok/src/core/session/A.cpp"
  echo '#include <QString>' >>"$work/ok/src/core/app/A.cpp"
  expect 0 "0 include arrow(s)" "$work/ok"

  plant "$work/up" app db session
  echo '#include "session/A.h"' >>"$work/up/src/core/app/Top.h"
  echo '#include "db/A.h"' >>"$work/up/src/core/app/A.cpp"
  echo '#include "session/B.h"' >>"$work/up/src/core/app/A.cpp"
  expect 1 "app -> session" "$work/up"
  expect 1 "  src/core/app/Top.h: #include \"session/A.h\"" "$work/up"
  expect 1 "2 include arrow(s)" "$work/up"

  plant "$work/stray" app db
  mkdir -p "$work/stray/src/core/extra"
  expect 1 "src/core/extra has no place in QUENTO_CORE_LAYERS" "$work/stray"

  plant "$work/outside" app db
  echo '#include "ui/Form.h"' >>"$work/outside/src/core/db/A.cpp"
  expect 1 "src/core/db/A.cpp includes from ui, which is not a folder of the core" "$work/outside"
  return "$failures"
}

if [ "${1:-}" = --self-test ]; then
  self_test
  exit $?
fi
check "${1:-$(cd "$(dirname "$0")/../.." && pwd)}"
