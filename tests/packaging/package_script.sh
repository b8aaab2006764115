#!/usr/bin/env bash
# scripts/package.sh as the README runs it, in a scratch build folder: it exits 0 and leaves
# quento_<version>_<arch>.deb where it was asked to; it built no test and no benchmark; every
# file in the package carries the last commit's date (SOURCE_DATE_EPOCH); and -j takes only a
# number of jobs. A whole release build: it runs alone.
#   package_script.sh SOURCE_DIR VERSION
set -uo pipefail
source_dir=$1 version=$2
export LC_ALL=C.UTF-8
failures=0
fail() { echo "FAIL: $*"; failures=1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

out=$("$source_dir/scripts/package.sh" -j x 2>&1)
[ $? = 2 ] || fail "package.sh -j x did not refuse the number of jobs: $out"

begin=$(date +%s)
BUILD_DIR="$work/build" "$source_dir/scripts/package.sh" -j "$(nproc)" "$work/out" >"$work/log" 2>&1
status=$?
echo "package.sh took $(($(date +%s) - begin)) s on $(nproc) processors"
[ "$status" = 0 ] || { tail -n 30 "$work/log"; fail "package.sh exited $status"; exit 1; }
deb="$work/out/quento_${version}_$(dpkg --print-architecture).deb"
[ -f "$deb" ] || { ls "$work/out"; fail "no $(basename "$deb")"; exit 1; }
steps=$(grep -c '^\[[0-9]*/[0-9]*\]' "$work/log")
echo "build steps: $steps"
grep -q -e ' bench/' -e ' tests/' "$work/log" && fail "package.sh built tests or benchmarks: $(grep -m 3 -e ' bench/' -e ' tests/' "$work/log")"
[ -d "$work/build/bench" ] && fail "package.sh configured the benchmarks"
[ -d "$work/build/tests" ] && fail "package.sh configured the tests"

if epoch=$(git -C "$source_dir" log -1 --format=%ct 2>/dev/null) && [ -n "$epoch" ]; then
  stamp=$(date -u -d "@$epoch" '+%Y-%m-%d %H:%M')
  other=$(dpkg-deb --fsys-tarfile "$deb" | tar -tv --utc | awk -v s="$stamp" '($4 " " $5) != s' | head -n 3)
  [ -z "$other" ] || fail "files not dated by the last commit ($stamp): $other"
else
  echo "SKIP: not a git checkout: the package's dates are not checked"
fi
exit "$failures"
