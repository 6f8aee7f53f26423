# A private PostgreSQL 15 cluster in a folder of its own, run as the postgres user
# (PostgreSQL refuses to run as root). Source this file; every function takes the
# cluster folder first. The server listens on 127.0.0.1 only, with its unix socket
# in the cluster folder; the superuser "postgres" connects through that socket only.

PG_BIN=/usr/lib/postgresql/15/bin

pg_as_postgres() { runuser -u postgres -- "$@"; }

pg_port() { cat "$1/port"; }

# pg_init DIR: creates the cluster unless DIR already holds one.
pg_init() {
  local dir=$1
  if [[ -f $dir/data/PG_VERSION ]]; then return 0; fi
  mkdir -p "$dir"
  chown postgres:postgres "$dir"
  chmod 700 "$dir"
  if ! pg_as_postgres test -w "$dir"; then
    echo "pg: $dir is not reachable by the postgres user (a parent folder is closed to it)" >&2
    return 1
  fi
  pg_as_postgres "$PG_BIN/initdb" -D "$dir/data" -U postgres -E UTF8 --locale=C.UTF-8 \
    --auth-local=trust --auth-host=scram-sha-256 >"$dir/initdb.log" 2>&1 ||
    { cat "$dir/initdb.log" >&2; return 1; }
}

# pg_running DIR: true when the cluster runs.
pg_running() {
  [[ -f $1/data/PG_VERSION ]] && pg_as_postgres "$PG_BIN/pg_ctl" -D "$1/data" status >/dev/null 2>&1
}

# pg_start DIR PORT [-c name=value ...]: starts the cluster unless it runs already.
pg_start() {
  local dir=$1 port=$2
  shift 2
  if ((${#dir} > 90)); then
    echo "pg: cluster folder path too long for a unix socket: $dir" >&2
    return 1
  fi
  echo "$port" >"$dir/port"
  echo "$*" >"$dir/options"
  if pg_running "$dir"; then return 0; fi
  pg_as_postgres "$PG_BIN/pg_ctl" -D "$dir/data" -l "$dir/server.log" -w -t 60 \
    -o "-c listen_addresses=127.0.0.1 -p $port -k $dir $*" start >/dev/null ||
    { tail -n 20 "$dir/server.log" >&2; return 1; }
  pg_wait "$dir"
}

# pg_wait DIR: waits until the cluster accepts connections on its TCP port.
pg_wait() {
  local dir=$1 port i
  port=$(pg_port "$dir")
  for ((i = 0; i < 120; i++)); do
    if "$PG_BIN/pg_isready" -q -h 127.0.0.1 -p "$port"; then return 0; fi
    sleep 0.5
  done
  echo "pg: cluster in $dir does not accept connections on port $port" >&2
  return 1
}

# pg_superuser_psql DIR [psql args...]: psql as postgres over the cluster's socket.
pg_superuser_psql() {
  local dir=$1
  shift
  pg_as_postgres "$PG_BIN/psql" -X -q -v ON_ERROR_STOP=1 -h "$dir" -p "$(pg_port "$dir")" \
    -U postgres "$@"
}

# pg_create_role DIR ROLE PASSWORD [ATTRIBUTES]: a login role with a password (created
# once, the password and attributes such as CREATEROLE set on every call). The password
# travels in the environment, never in argv.
pg_create_role() {
  local dir=$1 role=$2 attributes=${4:-}
  if [[ ! $attributes =~ ^[A-Z\ ]*$ ]]; then
    echo "pg: bad role attributes: $attributes" >&2
    return 1
  fi
  PG_NEW_ROLE=$role PG_NEW_PASSWORD=$3 PG_ROLE_ATTRIBUTES=$attributes \
    pg_superuser_psql "$dir" -d postgres <<'SQL'
\getenv role PG_NEW_ROLE
\getenv pw PG_NEW_PASSWORD
\getenv attributes PG_ROLE_ATTRIBUTES
SELECT format('CREATE ROLE %I LOGIN', :'role')
  WHERE NOT EXISTS (SELECT 1 FROM pg_roles WHERE rolname = :'role') \gexec
SELECT format('ALTER ROLE %I PASSWORD %L ', :'role', :'pw') || :'attributes' \gexec
SQL
}

# pg_create_db DIR DB OWNER: a database owned by OWNER, unless it exists.
pg_create_db() {
  local dir=$1
  PG_NEW_DB=$2 PG_DB_OWNER=$3 pg_superuser_psql "$dir" -d postgres <<'SQL'
\getenv db PG_NEW_DB
\getenv owner PG_DB_OWNER
SELECT format('CREATE DATABASE %I OWNER %I', :'db', :'owner')
  WHERE NOT EXISTS (SELECT 1 FROM pg_database WHERE datname = :'db') \gexec
SQL
}

# pg_check_trgm DIR: fails unless the trigram extension can be installed.
pg_check_trgm() {
  local have
  have=$(pg_superuser_psql "$1" -d postgres -At \
    -c "SELECT count(*) FROM pg_available_extensions WHERE name = 'pg_trgm'")
  [[ $have == 1 ]] || { echo "pg: pg_trgm is not available (postgresql-contrib)" >&2; return 1; }
}

# pg_restart DIR: fast restart with the same options; waits until it accepts connections.
pg_restart() {
  local dir=$1
  pg_as_postgres "$PG_BIN/pg_ctl" -D "$dir/data" -l "$dir/server.log" -m fast -w -t 60 \
    restart >/dev/null
  pg_wait "$dir"
}

# pg_resume DIR: starts a cluster stopped by pg_stop again, on its port and with its settings.
pg_resume() {
  local dir=$1
  # shellcheck disable=SC2046  # the settings are words, as pg_start was given them
  pg_start "$dir" "$(cat "$dir/port")" $(cat "$dir/options" 2>/dev/null)
}

# pg_stop DIR: fast shutdown, if it runs.
pg_stop() {
  local dir=$1
  [[ -f $dir/data/postmaster.pid ]] || return 0
  pg_as_postgres "$PG_BIN/pg_ctl" -D "$dir/data" -m fast -w -t 60 stop >/dev/null
}
