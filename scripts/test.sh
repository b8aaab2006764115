#!/usr/bin/env bash
# Installs what is missing (also a virtual display for the check of scripts/run.sh), builds,
# and runs every test.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
"$here/scripts/deps.sh" build test package display
dir=${BUILD_DIR:-$here/build}
"$here/scripts/build.sh" "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@"
cd "$dir"
# The tests that run on both database engines get a throwaway PostgreSQL server of their own,
# stopped and removed when this script ends, however it ends.
pg_env=$("$here/scripts/pg-local.sh" start --rapido)
eval "$pg_env"
trap '"$here/scripts/pg-local.sh" stop "$QUENTO_PG_DIR"' EXIT
# Most tests spend their time waiting on a simulated collector, so a small machine still runs
# four at once.
jobs=$(nproc)
[ "$jobs" -lt 4 ] && jobs=4
QT_QPA_PLATFORM=offscreen ctest --output-on-failure --parallel "$jobs" --timeout 300
