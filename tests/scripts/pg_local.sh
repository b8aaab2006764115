#!/usr/bin/env bash
# The throwaway server of scripts/pg-local.sh: it answers on 127.0.0.1 only to the password of
# its password file, and "stop" leaves nothing behind.
set -euo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
out=$("$here/scripts/pg-local.sh" start --rapido)
eval "$out"
trap '"$here/scripts/pg-local.sh" stop "$QUENTO_PG_DIR" 2>/dev/null || true' EXIT
fail() {
  echo "$*"
  echo "$out"
  exit 1
}
case "$QUENTO_TEST_PG" in host=127.0.0.1\ port=*\ dbname=quento\ user=quento) ;; *) fail "QUENTO_TEST_PG: $QUENTO_TEST_PG" ;; esac
grep -q '^# MOTOR=postgresql$' <<<"$out" || fail "no [BASE] lines"
[ "$(stat -c %a "$PGPASSFILE")" = 600 ] || fail "the password file is readable by others"
psql "$QUENTO_TEST_PG" -X -w -tA -c "select current_user" | grep -qx quento || fail "no login with the password file"
if PGPASSFILE=/nonexistent PGPASSWORD=otra psql "$QUENTO_TEST_PG" -X -w -c "select 1" >/dev/null 2>&1; then
  fail "a wrong password was let in"
fi
if PGPASSFILE=/nonexistent psql "$QUENTO_TEST_PG" -X -w -c "select 1" >/dev/null 2>&1; then
  fail "a login without a password was let in"
fi
port=${QUENTO_TEST_PG#*port=}
port=${port%% *}
if psql "host=localhost port=$port dbname=quento user=quento hostaddr=::1" -X -w -c "select 1" >/dev/null 2>&1; then
  fail "the server listens beyond 127.0.0.1"
fi
# "stop" refuses a folder it did not make.
other=$(mktemp -d)
if "$here/scripts/pg-local.sh" stop "$other" 2>/dev/null; then fail "stop took a foreign folder"; fi
[ -d "$other" ] || fail "stop removed a foreign folder"
rmdir "$other"
"$here/scripts/pg-local.sh" stop "$QUENTO_PG_DIR"
[ ! -e "$QUENTO_PG_DIR" ] || fail "the folder is still there"
if psql "$QUENTO_TEST_PG" -X -w -c "select 1" >/dev/null 2>&1; then fail "the server still answers"; fi
