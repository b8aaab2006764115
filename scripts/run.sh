#!/usr/bin/env bash
# Installs what is missing, builds in release mode and runs the program's main job.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
"$here/scripts/deps.sh"
dir=${BUILD_DIR:-$here/build-release}
"$here/scripts/build.sh" "$dir" -DCMAKE_BUILD_TYPE=Release -DQUENTO_TESTS=OFF
# Until the desktop program lands, the main job is the core's benchmark run.
for b in "$dir"/bench/bench_*; do
  [ -x "$b" ] && "$b"
done
