#!/usr/bin/env bash
# On a machine where the set-up script already ran, running it again must not touch the
# package manager: apt-get and sudo are replaced by fakes that record any call. Then, on a
# machine where nothing is installed, each script asks for its own sets only: building the
# package or running the demo installs no database server and no second compiler.
set -euo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
fake=$(mktemp -d)
trap 'rm -rf "$fake"' EXIT
# apt-get records its call; "install" fails, so a script stops right after its set-up step.
cat >"$fake/apt-get" <<FAKE
#!/bin/sh
echo "apt-get \$*" >>"$fake/calls"
case "\$1" in install) exit 1;; esac
exit 0
FAKE
cat >"$fake/sudo" <<FAKE
#!/bin/sh
echo "sudo \$*" >>"$fake/calls"
exec "\$@"
FAKE
chmod +x "$fake/apt-get" "$fake/sudo"
fail() {
  echo "$1"
  cat "$fake/calls" "$fake/out" 2>/dev/null
  exit 1
}

# Every set that the default installs, alone or together, is already there.
for sets in "" "build" "test" "package" "build package"; do
  rm -f "$fake/calls"
  # shellcheck disable=SC2086
  PATH="$fake:$PATH" "$here/scripts/deps.sh" $sets >"$fake/out" 2>&1 ||
    fail "deps.sh $sets failed on an up-to-date machine:"
  [ -s "$fake/calls" ] && fail "deps.sh $sets called the package manager on an up-to-date machine:"
done

if PATH="$fake:$PATH" "$here/scripts/deps.sh" compilador >"$fake/out" 2>&1; then
  fail "deps.sh accepted an unknown set"
fi
grep -q "conjunto desconocido: compilador" "$fake/out" || fail "deps.sh did not name the unknown set:"

# A package that is really missing is asked for by its name, through the fake.
cat >"$fake/dpkg-query" <<FAKE
#!/bin/sh
case "\$*" in *qt6-serialport-dev*) exit 1;; esac
exec /usr/bin/dpkg-query "\$@"
FAKE
chmod +x "$fake/dpkg-query"
rm -f "$fake/calls"
PATH="$fake:$PATH" "$here/scripts/deps.sh" >"$fake/out" 2>&1 || true
grep -q "apt-get install .*qt6-serialport-dev" "$fake/calls" || fail "deps.sh did not install the missing package:"

# Nothing installed: what each script asks apt-get to install (it stops there, as the fake
# refuses). `has`/`lacks` check whole package names on the install line.
printf '#!/bin/sh\nexit 1\n' >"$fake/dpkg-query"
asked() {
  rm -f "$fake/calls"
  PATH="$fake:$PATH" "$@" >"$fake/out" 2>&1 && fail "$* went on although apt-get install failed:"
  grep "apt-get install" "$fake/calls" | tr ' ' '\n' | grep -v '^-' | sort -u >"$fake/asked" ||
    fail "$* did not ask apt-get to install anything:"
}
has() { for p in "$@"; do grep -qx "$p" "$fake/asked" || fail "$what does not install $p:"; done; }
lacks() { for p in "$@"; do grep -qx "$p" "$fake/asked" && fail "$what installs $p:"; done; return 0; }
server_and_second_compiler=(postgresql libqt6sql6-psql clang libclang-rt-dev)
build=(build-essential cmake ninja-build qt6-base-dev qt6-serialport-dev libsodium-dev)
package=(dpkg-dev file desktop-file-utils appstream lintian devscripts)
display=(xvfb xauth xdotool x11-utils)

what="scripts/package.sh"; asked bash "$here/scripts/package.sh" "$fake/out-dir"
has "${build[@]}" "${package[@]}"; lacks "${server_and_second_compiler[@]}" "${display[@]}"
what="scripts/run.sh"; asked bash "$here/scripts/run.sh" "$fake/demo"
has "${build[@]}"; lacks "${server_and_second_compiler[@]}" "${display[@]}" lintian devscripts dpkg-dev
what="scripts/test.sh"; asked bash "$here/scripts/test.sh"
has "${build[@]}" "${server_and_second_compiler[@]}" "${package[@]}" "${display[@]}"
what="scripts/deps.sh (no set)"; asked bash "$here/scripts/deps.sh"
has "${build[@]}" "${server_and_second_compiler[@]}" "${package[@]}"; lacks "${display[@]}"
what="scripts/deps.sh display"; asked bash "$here/scripts/deps.sh" display
has "${display[@]}"; lacks "${build[@]}" "${server_and_second_compiler[@]}"
what="scripts/deps.sh all"; asked bash "$here/scripts/deps.sh" all
has "${build[@]}" "${server_and_second_compiler[@]}" "${package[@]}" "${display[@]}"
[ "$(PATH="$fake:$PATH" "$here/scripts/deps.sh" --list build test package | sort | uniq -d)" = "" ] ||
  fail "deps.sh --list names a package twice"
