# Sourced by the package tests, after their arguments: a scratch folder $work removed on exit,
# fail() to note a failure in $failures, and the Debian package made from a finished build
# folder as scripts/package.sh makes it, at $deb.
#   source package_test.sh BUILD_DIR VERSION
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=0}
export LC_ALL=C.UTF-8
failures=0
fail() { echo "FAIL: $*"; failures=1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
if ! cpack --config "$1/CPackConfig.cmake" -G DEB -B "$work/out" >"$work/cpack.log" 2>&1; then
  cat "$work/cpack.log"
  echo "FAIL: cpack could not make the package"
  exit 1
fi
deb="$work/out/quento_${2}_$(dpkg --print-architecture).deb"
if [ ! -f "$deb" ]; then
  ls "$work/out"
  echo "FAIL: no package named $(basename "$deb")"
  exit 1
fi
