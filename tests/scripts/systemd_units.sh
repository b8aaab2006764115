#!/usr/bin/env bash
# The scheduling units load without errors for a folder instance (skipped without systemd-analyze).
set -euo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
command -v systemd-analyze >/dev/null || exit 77
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
instance=$(systemd-escape --path /srv/quento 2>/dev/null || echo srv-quento)
cp "$here/contrib/systemd/quento-descarga@.service" "$dir/quento-descarga@$instance.service"
cp "$here/contrib/systemd/quento-descarga@.timer" "$dir/quento-descarga@$instance.timer"
out=$(cd "$dir" && systemd-analyze verify "./quento-descarga@$instance.service" "./quento-descarga@$instance.timer" 2>&1 || true)
if [ -n "$out" ]; then
  echo "$out"
  exit 1
fi
grep -q 'WorkingDirectory=%f' "$here/contrib/systemd/quento-descarga@.service"
grep -q 'descargar --todos --borrar-despues' "$here/contrib/systemd/quento-descarga@.service"
