#!/usr/bin/env bash
# On a machine where the set-up script already ran, running it again must not touch the
# package manager: apt-get and sudo are replaced by fakes that record any call.
set -euo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
fake=$(mktemp -d)
trap 'rm -rf "$fake"' EXIT
for tool in apt-get sudo; do
  cat >"$fake/$tool" <<FAKE
#!/bin/sh
echo "$tool \$*" >>"$fake/calls"
exit 0
FAKE
  chmod +x "$fake/$tool"
done
PATH="$fake:$PATH" "$here/scripts/deps.sh" >"$fake/out" 2>&1
if [ -s "$fake/calls" ]; then
  echo "deps.sh called the package manager on an up-to-date machine:"
  cat "$fake/calls" "$fake/out"
  exit 1
fi

# A package that is really missing is asked for by its name, through the fake.
cat >"$fake/dpkg-query" <<FAKE
#!/bin/sh
case "\$*" in *qt6-serialport-dev*) exit 1;; esac
exec /usr/bin/dpkg-query "\$@"
FAKE
chmod +x "$fake/dpkg-query"
PATH="$fake:$PATH" "$here/scripts/deps.sh" >"$fake/out" 2>&1
if ! grep -q "apt-get install .*qt6-serialport-dev" "$fake/calls"; then
  echo "deps.sh did not install the missing package:"
  cat "$fake/calls" "$fake/out"
  exit 1
fi
