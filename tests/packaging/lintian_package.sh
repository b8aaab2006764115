#!/usr/bin/env bash
# The Debian package as Debian's own tools judge it: lintian finds no error in it, nor a
# warning where the build is hardened (its notes are listed), and hardening-check finds the three programs built with
# the hardening flags (stack protector, fortified calls, read-only relocations bound at
# start, position independent) where the build is meant to be hardened (HARDENED is ON: not
# the sanitizer build), with fortified calls where it is optimised (OPTIMISED is ON).
# Skipped where lintian is not installed.
#   lintian_package.sh BUILD_DIR VERSION HARDENED OPTIMISED
set -uo pipefail
build=$1 version=$2 hardened=$3 optimised=$4
if ! command -v lintian >/dev/null; then
  echo "SKIP: lintian is not installed (apt-get install lintian devscripts)"
  exit 77
fi
# shellcheck source=package_test.sh
source "$(dirname "$0")/package_test.sh" "$build" "$version"

# Every tag, with its class (E error, W warning, I information, P pedantic...).
lintian --tag-display-limit 0 --display-info "$deb" >"$work/lintian.txt" 2>"$work/lintian.err"
cat "$work/lintian.txt"
grep -v 'running with root privileges is not recommended' "$work/lintian.err"
grep -q '^E: ' "$work/lintian.txt" && fail "lintian finds errors in the package"
# A build meant to ship (hardened) has no warning either; the sanitizer build lacks the
# hardening lintian warns about.
[ "$hardened" = ON ] && grep -q '^W: ' "$work/lintian.txt" && fail "lintian warns about the package"
grep -q '^E: ' "$work/lintian.err" && fail "lintian could not check the package"

if [ "$hardened" != ON ]; then
  echo "SKIP: this build leaves the hardening flags out (sanitizers, fuzzing or QUENTO_HARDEN=OFF)"
elif command -v hardening-check >/dev/null; then
  dpkg-deb --extract "$deb" "$work/root"
  fortified=0
  # Control flow integrity (-fcf-protection) is not among dpkg-buildflags' defaults on Debian 12;
  # _FORTIFY_SOURCE needs the optimiser.
  options=(--nocfprotection)
  [ "$optimised" = ON ] || options+=(--nofortify)
  for p in quento quento-cli quento-sim; do
    out=$(hardening-check "${options[@]}" "$work/root/usr/bin/$p" 2>&1)
    ok=$?
    echo "$out"
    grep -q 'Fortify Source functions: yes' <<<"$out" && fortified=1
    # A program whose every buffer call the compiler proved safe, or could not size, calls no
    # checked function at all; the other checks must still pass, and the same flag shows in
    # the programs that do (below).
    if [ "$ok" != 0 ] && grep -q 'Fortify Source functions: no, only unprotected functions found' <<<"$out"; then
      hardening-check "${options[@]}" --nofortify --quiet "$work/root/usr/bin/$p" >/dev/null && ok=0
    fi
    [ "$ok" = 0 ] || fail "hardening-check finds $p unhardened"
  done
  [ "$fortified" = 1 ] || [ "$optimised" != ON ] || fail "no program calls a fortified function: built without _FORTIFY_SOURCE?"
else
  echo "SKIP: hardening-check is not installed (devscripts): the programs' hardening is not checked"
fi
exit "$failures"
