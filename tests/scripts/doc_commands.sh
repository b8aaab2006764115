#!/usr/bin/env bash
# Every shell command the papers show (```sh blocks of README.md, CONTRIBUTING.md and docs/)
# is run by a test or a CI step: each must be in doc_commands.txt with the test that runs it
# (as written, or in the test's own folder, port and passwords), that test must exist in this
# build (or be .ci/run), and every line of the list must still be in a paper. A command that
# nothing runs is listed with "-" and why, and said on every run.
#   doc_commands.sh BUILD_DIR
set -uo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
build=$1
list=$here/tests/scripts/doc_commands.txt
failures=0
fail() { echo "FAIL: $*"; failures=1; }

# The commands, one a line, without the indentation, the comments after them and the lines
# that are only comments.
commands() {
  for f in "$here"/README.md "$here"/CONTRIBUTING.md "$here"/docs/*.md; do
    awk '/^ *```sh$/ { on = 1; next } on && /^ *```/ { on = 0 } on' "$f" |
      sed -e 's/^ *//' -e 's/ \{2,\}#.*$//' -e 's/ *$//' | grep -v -e '^#' -e '^$'
  done | sort -u
}
shown=$(commands)
[ -n "$shown" ] || fail "found no command in the papers"
tests=$(cd "$build" && ctest -N 2>/dev/null | sed -n 's/^ *Test *#[0-9]*: //p')
[ -n "$tests" ] || fail "ctest lists no test in $build"

while IFS= read -r command; do
  entry=$(awk -F '\t' -v c="$command" '$2 == c' "$list")
  if [ -z "$entry" ]; then
    fail "no test is said to run: $command"
    continue
  fi
  runners=$(cut -f 1 <<<"$entry" | head -n 1)
  for test in ${runners//,/ }; do
    case $test in
      -) echo "NOT RUN: $command ($(cut -f 3 <<<"$entry" | head -n 1))" ;;
      .ci/run) ;;
      *) grep -qx -- "$test" <<<"$tests" || fail "the test $test, said to run [$command], is not in this build" ;;
    esac
  done
done <<<"$shown"
# No line of the list is left over from a command the papers no longer show.
while IFS=$'\t' read -r test command _; do
  [[ -z $test || $test == \#* ]] && continue
  grep -qxF -- "$command" <<<"$shown" || fail "doc_commands.txt lists a command no paper shows: $command"
done <"$list"
exit "$failures"
