#!/usr/bin/env bash
# A throwaway PostgreSQL server for trying Quento's central database, and for the tests.
#
#   scripts/pg-local.sh start [--rapido] [DIR]   starts a cluster in DIR (a new temporary folder
#                                                by default) and prints, as shell lines, what
#                                                to export; the [BASE] lines for quento.ini
#                                                follow as comments
#   scripts/pg-local.sh stop DIR                 stops that cluster and removes DIR
#   scripts/pg-local.sh halt DIR                 stops that cluster and keeps DIR
#   scripts/pg-local.sh restart DIR              stops that cluster (unless halted) and starts it
#                                                again on the same port: clients see their
#                                                connections dropped
#
#   eval "$(scripts/pg-local.sh start)"          the usual way: PGPASSFILE, QUENTO_PG_DIR and
#                                                QUENTO_TEST_PG land in this shell
#
# The server listens on 127.0.0.1 only, on a free port, with its socket inside DIR. It has a
# role "quento" (may create databases) with a random password, kept in DIR/pgpass, which is
# the file libpq reads when PGPASSFILE names it: TCP logins need that password. The cluster's
# superuser logs in over the socket only, as the system user that runs the server. initdb
# refuses to run as root, so root runs the server as the system user "postgres" (created by
# the Debian package). --rapido turns off fsync: for tests, never for data you keep.
set -euo pipefail

usage() {
  echo "uso: $0 start [--rapido] [DIR] | stop DIR | halt DIR | restart DIR" >&2
  exit 2
}

# The newest PostgreSQL of the Debian layout, else whatever initdb the PATH holds.
find_bindir() {
  if [ -n "${PG_BINDIR:-}" ] && [ -x "$PG_BINDIR/initdb" ]; then
    echo "$PG_BINDIR"
    return
  fi
  local d best
  # sort -V: 9.6 before 10 before 15
  best=$(for d in /usr/lib/postgresql/*/bin; do
           [ -x "$d/initdb" ] && [ -x "$d/pg_ctl" ] && [ -x "$d/postgres" ] && echo "$d"
         done | sort -V | tail -n 1)
  if [ -n "$best" ]; then
    echo "$best"
    return
  fi
  local initdb
  initdb=$(command -v initdb || true)
  if [ -z "$initdb" ]; then
    echo "No se encuentra initdb: instale el paquete postgresql" >&2
    exit 1
  fi
  dirname "$(readlink -f "$initdb")"
}

# The system user that owns and runs the cluster.
server_user() {
  if [ "$(id -u)" -eq 0 ]; then echo postgres; else id -un; fi
}

as_owner() {
  if [ "$(id -u)" -eq 0 ]; then
    (cd "$dir" && runuser -u postgres -- "$@")
  else
    (cd "$dir" && "$@")
  fi
}

port_in_use() {
  (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null
}

start() {
  local rapido=0
  dir=""
  while [ $# -gt 0 ]; do
    case "$1" in
      --rapido) rapido=1 ;;
      -*) usage ;;
      *) [ -z "$dir" ] || usage; dir=$1 ;;
    esac
    shift
  done
  local bindir owner
  bindir=$(find_bindir)
  owner=$(server_user)
  if [ "$(id -u)" -eq 0 ] && ! id postgres >/dev/null 2>&1; then
    echo "Como root, el servidor corre como el usuario \"postgres\", que no existe: instale el paquete postgresql" >&2
    exit 1
  fi
  if [ -z "$dir" ]; then
    dir=$(mktemp -d "${TMPDIR:-/tmp}/quento-pg.XXXXXX")
  else
    mkdir -p "$dir"
    dir=$(cd "$dir" && pwd)
    if [ -n "$(ls -A "$dir")" ]; then
      echo "La carpeta $dir no está vacía" >&2
      exit 1
    fi
  fi
  : >"$dir/quento-pg-local"
  chmod 700 "$dir"
  [ "$(id -u)" -eq 0 ] && chown postgres: "$dir"

  as_owner "$bindir/initdb" -D "$dir/data" -U "$owner" -E UTF8 --no-locale \
    --auth-local=peer --auth-host=scram-sha-256 >"$dir/initdb.log" 2>&1 || {
    cat "$dir/initdb.log" >&2
    exit 1
  }

  local port="" tries
  local opts="-c listen_addresses=127.0.0.1 -c unix_socket_directories=$dir -c max_connections=200"
  [ "$rapido" -eq 1 ] && opts+=" -c fsync=off -c full_page_writes=off"
  for tries in $(seq 1 20); do
    port=$((20000 + RANDOM % 40000))
    port_in_use "$port" && continue
    if as_owner "$bindir/pg_ctl" -D "$dir/data" -l "$dir/server.log" -w -t 60 \
         -o "$opts -c port=$port" start >/dev/null 2>&1; then
      break
    fi
    port=""
  done
  if [ -z "$port" ]; then
    echo "El servidor de prueba no arrancó:" >&2
    tail -n 20 "$dir/server.log" >&2 || true
    exit 1
  fi
  echo "$port" >"$dir/port"
  echo "$opts -c port=$port" >"$dir/options"

  local password
  password=$(head -c 24 /dev/urandom | base64 | tr -dc 'A-Za-z0-9')
  as_owner "$bindir/psql" -X -q -v ON_ERROR_STOP=1 -h "$dir" -p "$port" -U "$owner" -d postgres \
    -c "CREATE ROLE quento LOGIN CREATEDB PASSWORD '$password'" \
    -c "CREATE DATABASE quento OWNER quento" >/dev/null
  (umask 077 && echo "127.0.0.1:$port:*:quento:$password" >"$dir/pgpass")

  cat <<EOF
export QUENTO_PG_DIR='$dir'
export PGPASSFILE='$dir/pgpass'
export QUENTO_TEST_PG='host=127.0.0.1 port=$port dbname=quento user=quento'
# En quento.ini de la carpeta (la clave queda en \$PGPASSFILE, nunca en quento.ini):
# [BASE]
# MOTOR=postgresql
# SERVIDOR=127.0.0.1
# PUERTO=$port
# NOMBRE=quento
# USUARIO=quento
# SSL=disable
# Para detenerlo: $0 stop $dir
EOF
}

stop() {
  [ $# -eq 1 ] || usage
  dir=$1
  if [ ! -f "$dir/quento-pg-local" ]; then
    echo "$dir no es una carpeta de $0" >&2
    exit 1
  fi
  local bindir
  bindir=$(find_bindir)
  if [ -f "$dir/data/postmaster.pid" ]; then
    as_owner "$bindir/pg_ctl" -D "$dir/data" -m fast -w stop >/dev/null 2>&1 ||
      as_owner "$bindir/pg_ctl" -D "$dir/data" -m immediate -w stop >/dev/null 2>&1 || true
  fi
  rm -rf "$dir"
}

halt() {
  [ $# -eq 1 ] || usage
  dir=$1
  if [ ! -f "$dir/quento-pg-local" ] || [ ! -f "$dir/options" ]; then
    echo "$dir no es una carpeta de $0" >&2
    exit 1
  fi
  if [ -f "$dir/data/postmaster.pid" ]; then
    as_owner "$(find_bindir)/pg_ctl" -D "$dir/data" -m fast -w stop >/dev/null
  fi
}

restart() {
  halt "$@"
  as_owner "$(find_bindir)/pg_ctl" -D "$dir/data" -l "$dir/server.log" -w -t 60 -o "$(cat "$dir/options")" \
    start >/dev/null
}

[ $# -ge 1 ] || usage
cmd=$1
shift
case "$cmd" in
  start) start "$@" ;;
  stop) stop "$@" ;;
  halt) halt "$@" ;;
  restart) restart "$@" ;;
  *) usage ;;
esac
