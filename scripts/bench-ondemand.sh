#!/bin/bash
# A PostgreSQL server on 127.0.0.1 for bench_ondemand, whose data stays in a
# folder of its own between runs (the bench's tables of millions of rows take
# a while to make, so they are made once and kept):
#
#   bench-ondemand.sh start DIR   initdb DIR/pg when it is not there yet, start
#                                 the server, print the QMV_PG_* settings
#                                 (one NAME=VALUE a line) on stdout
#   bench-ondemand.sh stop DIR    stop it; the data stays
#
# bench_ondemand calls it itself when no server is reachable through QMV_PG_*.
# Like scripts/postgres.sh the server trusts only loopback connections and,
# when run as root, runs as an unprivileged user (PostgreSQL refuses root).
set -u
cmd=${1:-}
dir=${2:-}
if [ -z "$cmd" ] || [ -z "$dir" ]; then
  echo "usage: $0 start|stop DIR" >&2
  exit 2
fi
bindir=$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -n 1)
if [ -z "$bindir" ] || [ ! -x "$bindir/initdb" ]; then
  echo "PostgreSQL server binaries not found" >&2
  exit 1
fi
owner=$(id -un)
runas=()
if [ "$(id -u)" -eq 0 ]; then
  owner=qmvtest
  id -u "$owner" >/dev/null 2>&1 || useradd --system --no-create-home --shell /usr/sbin/nologin "$owner"
  runas=(runuser -u "$owner" --)
fi
data=$dir/pg
database=qmvbench

case $cmd in
start)
  mkdir -p "$dir" || exit 1
  if [ ! -f "$data/PG_VERSION" ]; then
    # made beside and renamed, so that a failed initdb leaves no half folder
    rm -rf "$data.new"
    mkdir -p "$data.new" || exit 1
    [ "$(id -u)" -eq 0 ] && chown "$owner" "$data.new"
    "${runas[@]}" "$bindir/initdb" -D "$data.new" -U "$owner" --auth=trust -E UTF8 --locale=C.UTF-8 \
      >"$dir/initdb.log" 2>&1 || { cat "$dir/initdb.log" >&2; rm -rf "$data.new"; exit 1; }
    mv "$data.new" "$data" || exit 1
  fi
  if "${runas[@]}" "$bindir/pg_ctl" -D "$data" status >/dev/null 2>&1; then
    echo "a PostgreSQL server already runs on $data (another bench run, or one that was killed:" \
      "stop it with $0 stop $dir)" >&2
    exit 1
  fi
  # the log, written by the server's user; no Unix socket (only TCP on
  # loopback), so that a long DIR cannot exceed the socket path's limit
  run=$dir/run
  mkdir -p "$run" || exit 1
  [ "$(id -u)" -eq 0 ] && chown "$owner" "$run"
  port=55432
  while (echo >"/dev/tcp/127.0.0.1/$port") 2>/dev/null; do port=$((port + 1)); done
  "${runas[@]}" "$bindir/pg_ctl" -D "$data" -l "$run/server.log" -w -t 120 \
    -o "-p $port -c unix_socket_directories='' -c listen_addresses=127.0.0.1 -c max_connections=50" start >/dev/null \
    || { tail -n 20 "$run/server.log" >&2; exit 1; }
  if [ -z "$("${runas[@]}" "$bindir/psql" -h 127.0.0.1 -p "$port" -U "$owner" -d postgres -tAc \
    "SELECT 1 FROM pg_database WHERE datname = '$database'")" ]; then
    "${runas[@]}" "$bindir/createdb" -h 127.0.0.1 -p "$port" -U "$owner" "$database" \
      || { "${runas[@]}" "$bindir/pg_ctl" -D "$data" -m fast -w stop >/dev/null 2>&1; exit 1; }
  fi
  echo "QMV_PG_HOST=127.0.0.1"
  echo "QMV_PG_PORT=$port"
  echo "QMV_PG_USER=$owner"
  echo "QMV_PG_DATABASE=$database"
  ;;
stop)
  [ -f "$data/PG_VERSION" ] || exit 0
  "${runas[@]}" "$bindir/pg_ctl" -D "$data" -m fast -w stop >/dev/null 2>&1
  exit 0
  ;;
*)
  echo "usage: $0 start|stop DIR" >&2
  exit 2
  ;;
esac
