# Sourced by test.sh: starts a throw-away PostgreSQL server on 127.0.0.1 for the
# test run and exports QMV_PG_HOST, QMV_PG_PORT, QMV_PG_USER, QMV_PG_DATABASE.
# The server runs as an unprivileged user (PostgreSQL refuses to run as root),
# trusts only loopback connections and lives in a temporary folder that is
# removed when the run ends.
qmv_pg_start() {
  local bindir
  bindir=$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -n 1)
  if [ -z "$bindir" ] || [ ! -x "$bindir/initdb" ]; then
    echo "PostgreSQL server binaries not found" >&2; return 1
  fi
  local runas=()
  local owner
  owner=$(id -un)
  if [ "$(id -u)" -eq 0 ]; then
    owner=qmvtest
    id -u "$owner" >/dev/null 2>&1 || useradd --system --no-create-home --shell /usr/sbin/nologin "$owner"
    runas=(runuser -u "$owner" --)
  fi
  QMV_PG_DIR=$(mktemp -d /tmp/qmv-pg.XXXXXX)
  chmod 755 "$QMV_PG_DIR"
  mkdir -p "$QMV_PG_DIR/data" "$QMV_PG_DIR/sock"
  [ "$(id -u)" -eq 0 ] && chown -R "$owner" "$QMV_PG_DIR"
  local port=55432
  while (echo >"/dev/tcp/127.0.0.1/$port") 2>/dev/null; do port=$((port + 1)); done
  "${runas[@]}" "$bindir/initdb" -D "$QMV_PG_DIR/data" -U "$owner" --auth=trust -E UTF8 --locale=C.UTF-8 >"$QMV_PG_DIR/initdb.log" 2>&1 \
    || { cat "$QMV_PG_DIR/initdb.log" >&2; return 1; }
  "${runas[@]}" "$bindir/pg_ctl" -D "$QMV_PG_DIR/data" -l "$QMV_PG_DIR/server.log" -w -t 60 \
    -o "-p $port -k $QMV_PG_DIR/sock -c listen_addresses=127.0.0.1 -c fsync=off -c max_connections=200" start >/dev/null \
    || { cat "$QMV_PG_DIR/server.log" >&2; return 1; }
  QMV_PG_BIN=$bindir
  QMV_PG_RUNAS=("${runas[@]}")
  "${runas[@]}" "$bindir/createdb" -h 127.0.0.1 -p "$port" -U "$owner" qmvtest
  export QMV_PG_HOST=127.0.0.1 QMV_PG_PORT=$port QMV_PG_USER=$owner QMV_PG_DATABASE=qmvtest
  echo "PostgreSQL running on 127.0.0.1:$port (data in $QMV_PG_DIR)"
}

qmv_pg_stop() {
  [ -n "${QMV_PG_DIR:-}" ] || return 0
  "${QMV_PG_RUNAS[@]}" "$QMV_PG_BIN/pg_ctl" -D "$QMV_PG_DIR/data" -m fast -w stop >/dev/null 2>&1
  rm -rf "$QMV_PG_DIR"
  QMV_PG_DIR=
}
