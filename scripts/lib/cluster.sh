# shellcheck shell=bash
# The scaled-out topology on one machine: a PostgreSQL primary and a streaming standby
# made from it with pg_basebackup, PgBouncer in transaction pooling mode in front of the
# primary, s3rver, CLUSTER_INSTANCES instances of each program (through PgBouncer) and
# HAProxy in front of them, checking each instance's /readyz. Used by scripts/cluster,
# the cluster tests and the cluster benchmark.
#
# Source from the repository root after pg.sh and s3.sh. Every function takes the
# topology's folder first; what it holds:
#   primary/ standby/     the two PostgreSQL clusters (pg.sh)
#   pgbouncer/            its settings, user list, log and pid (the postgres user's)
#   s3/                   s3rver (s3.sh)
#   haproxy/              its settings and pid
#   programs/NAME-N.*     each instance's port, pid, log and extra settings
#   env                   the programs' settings, secrets included (root's alone)
#   addresses             KEY=VALUE lines: every port, the URLs and the database login
#
# Settings: CLUSTER_PORTFOLIO_PORT, CLUSTER_BOOKINGS_PORT, CLUSTER_STATS_PORT (HAProxy's
# frontends and statistics page; free ports when unset), CLUSTER_READ_FROM_STANDBY
# (on: the portfolio instances read the gallery from the standby), CLUSTER_BUILD_DIR
# (build), CLUSTER_POOL_SIZE (each instance's DB_POOL_SIZE, 8).

CLUSTER_PROGRAMS=(portfolio bookings)
CLUSTER_INSTANCES=2
CLUSTER_DB_USER=velmoria
CLUSTER_DB_NAME=velmoria
# Large enough for the pools of every instance through PgBouncer, the standby's
# direct read pools, and the tests' own sessions.
CLUSTER_MAX_CONNECTIONS=100
CLUSTER_BOUNCER_POOL=20

# cluster_value DIR KEY: one value from DIR/addresses.
cluster_value() { sed -n "s/^$2=//p" "$1/addresses"; }

# cluster_ports N: N distinct free ports, one a line, held open together while the
# kernel picks them.
cluster_ports() {
  node -e 'const net = require("net");
const servers = Array.from({ length: Number(process.argv[1]) }, () => net.createServer());
Promise.all(servers.map((s) => new Promise((ok) => s.listen(0, "127.0.0.1", ok)))).then(() => {
  for (const s of servers) console.log(s.address().port);
  for (const s of servers) s.close();
});' "$1"
}

# cluster_postgres_start DIR: the primary with the schema, then the standby made from it.
cluster_postgres_start() {
  local dir=$1 password
  local -a settings=(-c "max_connections=$CLUSTER_MAX_CONNECTIONS" -c wal_level=replica
    -c max_wal_senders=4 -c hot_standby=on -c fsync=off -c full_page_writes=off)
  password=$(cluster_value "$dir" DB_PASSWORD)
  pg_init "$dir/primary"
  pg_start "$dir/primary" "$(cluster_value "$dir" PRIMARY_PORT)" "${settings[@]}"
  pg_check_trgm "$dir/primary"
  pg_create_role "$dir/primary" "$CLUSTER_DB_USER" "$password"
  pg_create_db "$dir/primary" "$CLUSTER_DB_NAME" "$CLUSTER_DB_USER"
  PGPASSWORD=$password psql -X -q -v ON_ERROR_STOP=1 -h 127.0.0.1 \
    -p "$(cluster_value "$dir" PRIMARY_PORT)" -U "$CLUSTER_DB_USER" -d "$CLUSTER_DB_NAME" \
    -1 -f init-scripts/init-script.sql >/dev/null

  # The standby streams from the primary over its unix socket, as the superuser,
  # which the primary's pg_hba.conf trusts there (replication included).
  mkdir -p "$dir/standby"
  chown postgres:postgres "$dir/standby"
  chmod 700 "$dir/standby"
  pg_as_postgres "$PG_BIN/pg_basebackup" -h "$dir/primary" \
    -p "$(cluster_value "$dir" PRIMARY_PORT)" -U postgres -D "$dir/standby/data" \
    -X stream -R -c fast
  pg_start "$dir/standby" "$(cluster_value "$dir" STANDBY_PORT)" "${settings[@]}"
}

# cluster_pgbouncer_start DIR: PgBouncer in transaction pooling mode before the primary.
cluster_pgbouncer_start() {
  local dir=$1 bouncer=$1/pgbouncer port i
  port=$(cluster_value "$dir" BOUNCER_PORT)
  mkdir -p "$bouncer"
  printf '"%s" "%s"\n' "$CLUSTER_DB_USER" "$(cluster_value "$dir" DB_PASSWORD)" \
    >"$bouncer/userlist.txt"
  # To the primary over its unix socket, which trusts local users: the password is
  # checked once, by PgBouncer, against its user list.
  cat >"$bouncer/pgbouncer.ini" <<INI
[databases]
$CLUSTER_DB_NAME = host=$dir/primary port=$(cluster_value "$dir" PRIMARY_PORT) dbname=$CLUSTER_DB_NAME

[pgbouncer]
listen_addr = 127.0.0.1
listen_port = $port
unix_socket_dir =
auth_type = scram-sha-256
auth_file = $bouncer/userlist.txt
pool_mode = transaction
default_pool_size = $CLUSTER_BOUNCER_POOL
max_client_conn = 400
; Clients wait for a server connection while the primary restarts; a failed login
; to it is tried again after a second, not the default 15.
server_login_retry = 1
query_wait_timeout = 15
logfile = $bouncer/pgbouncer.log
pidfile = $bouncer/pgbouncer.pid
INI
  chown -R postgres:postgres "$bouncer"
  chmod 700 "$bouncer"
  chmod 600 "$bouncer/userlist.txt"
  # PgBouncer refuses to run as root.
  pg_as_postgres /usr/sbin/pgbouncer -d -q "$bouncer/pgbouncer.ini"
  for ((i = 0; i < 40; i++)); do
    if "$PG_BIN/pg_isready" -q -h 127.0.0.1 -p "$port"; then return 0; fi
    sleep 0.25
  done
  echo "cluster: PgBouncer does not answer on port $port" >&2
  tail -n 20 "$bouncer/pgbouncer.log" >&2
  return 1
}

# cluster_write_env DIR: the settings every instance starts with. The bookings instances
# listen for new notifications on the primary itself: LISTEN needs a server session of its
# own, which PgBouncer's transaction pooling does not give.
cluster_write_env() {
  local dir=$1
  (
    umask 077
    {
      printf '%s=%q\n' POSTGRES_USER "$CLUSTER_DB_USER" POSTGRES_DB "$CLUSTER_DB_NAME" \
        POSTGRES_PASSWORD "$(cluster_value "$dir" DB_PASSWORD)" POSTGRES_HOST 127.0.0.1 \
        POSTGRES_PORT "$(cluster_value "$dir" BOUNCER_PORT)" \
        DB_POOL_SIZE "${CLUSTER_POOL_SIZE:-8}" DB_STATEMENT_CACHE off \
        DB_LISTEN_HOST 127.0.0.1 DB_LISTEN_PORT "$(cluster_value "$dir" PRIMARY_PORT)" \
        JWT_SECRET "$(cluster_value "$dir" JWT_SECRET)" LISTEN_ADDR 127.0.0.1 \
        S3_ENDPOINT "http://127.0.0.1:$(cluster_value "$dir" S3_PORT)" S3_REGION us-east-1 \
        S3_ACCESS_KEY_ID "$S3_DEV_ACCESS_KEY" S3_SECRET_ACCESS_KEY "$S3_DEV_SECRET_KEY" \
        S3_PUBLIC_URL "http://127.0.0.1:$(cluster_value "$dir" S3_PORT)/$S3_BUCKET" \
        TZ "${TZ:-Europe/London}"
    } >"$dir/env"
  )
}

# cluster_configure DIR NAME N [VAR=value ...]: the settings instance N of NAME adds
# to the common ones when it next starts (none: only the common ones).
cluster_configure() {
  local dir=$1 name=$2 n=$3
  shift 3
  : >"$dir/programs/$name-$n.extra"
  if (($#)); then printf '%s\n' "$@" >"$dir/programs/$name-$n.extra"; fi
}

# cluster_program_running DIR NAME N: true while the instance's process lives.
cluster_program_running() {
  local pidfile=$1/programs/$2-$3.pid state
  [[ -f $pidfile ]] || return 1
  state=$(awk '{print $3}' "/proc/$(cat "$pidfile")/stat" 2>/dev/null) || return 1
  [[ -n $state && $state != Z ]]
}

# cluster_program_start DIR NAME N: starts instance N of NAME in the background and
# waits until its /readyz answers 200.
cluster_program_start() {
  local dir=$1 name=$2 n=$3 port i
  local base=$dir/programs/$name-$n
  local -a extra=()
  port=$(cat "$base.port")
  [[ -s $base.extra ]] && mapfile -t extra <"$base.extra"
  (
    set -a
    # shellcheck disable=SC1091
    source "$dir/env"
    set +a
    exec env PORT="$port" "${extra[@]}" "${CLUSTER_BUILD_DIR:-build}/$name"
  ) >>"$base.log" 2>&1 </dev/null &
  echo $! >"$base.pid"
  for ((i = 0; i < 120; i++)); do
    if curl -fs -o /dev/null "http://127.0.0.1:$port/readyz"; then return 0; fi
    cluster_program_running "$dir" "$name" "$n" || break
    sleep 0.25
  done
  echo "cluster: $name-$n is not ready on port $port" >&2
  tail -n 20 "$base.log" >&2
  return 1
}

# cluster_program_stop DIR NAME N: SIGTERM, then waits until the instance has drained
# and exited (SIGKILL after 40 s).
cluster_program_stop() {
  local dir=$1 name=$2 n=$3 pid i
  cluster_program_running "$dir" "$name" "$n" || return 0
  pid=$(cat "$dir/programs/$name-$n.pid")
  kill -TERM "$pid" 2>/dev/null || true
  for ((i = 0; i < 160; i++)); do
    cluster_program_running "$dir" "$name" "$n" || break
    sleep 0.25
  done
  cluster_program_running "$dir" "$name" "$n" && kill -KILL "$pid" 2>/dev/null
  wait "$pid" 2>/dev/null || true  # reaps it when this shell started it
  rm -f "$dir/programs/$name-$n.pid"
}

# cluster_haproxy_start DIR: HAProxy with one frontend per program.
cluster_haproxy_start() {
  local dir=$1 name n i cfg=$1/haproxy/haproxy.cfg
  mkdir -p "$dir/haproxy"
  cat >"$cfg" <<CFG
global
  maxconn 2000
  pidfile $dir/haproxy/haproxy.pid

defaults
  mode http
  timeout connect 1s
  # An open notification stream (GET /api/admin/notifications/stream) is a reply that
  # goes on: a keep-alive comment every 15 s keeps it well inside the client and server
  # inactivity timeouts, and no compression or response buffering holds its chunks back.
  # It stays in HTTP mode (no upgrade), so "timeout tunnel" does not apply to it.
  timeout client 60s
  timeout server 60s
  timeout http-keep-alive 10s
  # A stopping instance closes its port at once and its idle connections right after;
  # a request that meets either goes to the other instance. A request that was sent
  # and got no reply may have taken effect, so only those safe to repeat are sent again
  # (see each backend); any request is tried again when its connection failed.
  retries 3
  option redispatch 1
  retry-on conn-failure empty-response
  # /readyz answers 503 while an instance can't reach its database or store, or
  # drains; two failures in a row take it out, two successes bring it back.
  # A busy instance answers its check late, behind the requests queued for its workers
  # and its database pool; the check waits for that rather than take it out.
  option httpchk GET /readyz
  http-check expect status 200
  timeout check 3s
  default-server inter 1s fastinter 250ms downinter 500ms fall 2 rise 2

listen stats
  bind 127.0.0.1:$(cluster_value "$dir" STATS_PORT)
  stats enable
  stats uri /
CFG
  for name in "${CLUSTER_PROGRAMS[@]}"; do
    {
      printf '\nfrontend %s\n  bind 127.0.0.1:%s\n  default_backend %s\n' \
        "$name" "$(cluster_value "$dir" "${name^^}_PORT")" "$name"
      printf '\nbackend %s\n  balance roundrobin\n' "$name"
      printf '%s\n' \
        '  # Sent again after no reply only when safe to repeat: a read, or a booking' \
        '  # creation with an Idempotency-Key, whose repeat gets the reply kept for it.' \
        '  acl safe_to_repeat method GET HEAD OPTIONS' \
        '  acl creation path /api/bookings' \
        '  acl keyed req.hdr(idempotency-key) -m found' \
        '  http-request disable-l7-retry unless safe_to_repeat || METH_POST creation keyed'
      for ((n = 1; n <= CLUSTER_INSTANCES; n++)); do
        printf '  server %s-%d 127.0.0.1:%s check\n' "$name" "$n" \
          "$(cat "$dir/programs/$name-$n.port")"
      done
    } >>"$cfg"
  done
  haproxy -q -c -f "$cfg"
  haproxy -q -D -f "$cfg"
  for ((i = 0; i < 40; i++)); do
    if curl -fs -o /dev/null "http://127.0.0.1:$(cluster_value "$dir" STATS_PORT)/"; then
      return 0
    fi
    sleep 0.25
  done
  echo "cluster: HAProxy does not answer" >&2
  return 1
}

# cluster_start DIR: everything, in order; DIR is made if missing.
cluster_start() {
  local dir=$1 name n next
  local -a ports
  mkdir -p "$dir/programs"
  chmod 711 "$dir"
  mapfile -t ports < <(cluster_ports $((7 + ${#CLUSTER_PROGRAMS[@]} * CLUSTER_INSTANCES)))
  (
    umask 077
    cat >"$dir/addresses" <<ADDRESSES
PRIMARY_PORT=${ports[0]}
STANDBY_PORT=${ports[1]}
BOUNCER_PORT=${ports[2]}
S3_PORT=${ports[3]}
PORTFOLIO_PORT=${CLUSTER_PORTFOLIO_PORT:-${ports[4]}}
BOOKINGS_PORT=${CLUSTER_BOOKINGS_PORT:-${ports[5]}}
STATS_PORT=${CLUSTER_STATS_PORT:-${ports[6]}}
DB_USER=$CLUSTER_DB_USER
DB_NAME=$CLUSTER_DB_NAME
DB_PASSWORD=$(head -c 24 /dev/urandom | base64 | tr -dc 'A-Za-z0-9')
JWT_SECRET=$(head -c 32 /dev/urandom | od -An -tx1 | tr -d ' \n')
ADDRESSES
  )
  next=7
  for name in "${CLUSTER_PROGRAMS[@]}"; do
    for ((n = 1; n <= CLUSTER_INSTANCES; n++)); do
      echo "${ports[next++]}" >"$dir/programs/$name-$n.port"
      cluster_configure "$dir" "$name" "$n"
      if [[ $name == portfolio && ${CLUSTER_READ_FROM_STANDBY:-off} == on ]]; then
        cluster_configure "$dir" "$name" "$n" DB_READ_HOST=127.0.0.1 \
          "DB_READ_PORT=$(cluster_value "$dir" STANDBY_PORT)"
      fi
    done
  done

  cluster_postgres_start "$dir"
  cluster_pgbouncer_start "$dir"
  s3_start "$dir/s3" "$(cluster_value "$dir" S3_PORT)"
  cluster_write_env "$dir"
  for name in "${CLUSTER_PROGRAMS[@]}"; do
    for ((n = 1; n <= CLUSTER_INSTANCES; n++)); do
      cluster_program_start "$dir" "$name" "$n"
    done
  done
  cluster_haproxy_start "$dir"
}

# cluster_stop DIR: stops whatever of the topology runs, the load balancer first.
cluster_stop() {
  local dir=$1 name n pid
  if [[ -f $dir/haproxy/haproxy.pid ]]; then
    pid=$(cat "$dir/haproxy/haproxy.pid")
    [[ $(tr '\0' ' ' <"/proc/$pid/cmdline" 2>/dev/null) == *haproxy* ]] && kill "$pid"
    rm -f "$dir/haproxy/haproxy.pid"
  fi
  for name in "${CLUSTER_PROGRAMS[@]}"; do
    for ((n = 1; n <= CLUSTER_INSTANCES; n++)); do
      [[ -f $dir/programs/$name-$n.pid ]] && cluster_program_stop "$dir" "$name" "$n"
    done
  done
  if [[ -f $dir/pgbouncer/pgbouncer.pid ]]; then
    pid=$(cat "$dir/pgbouncer/pgbouncer.pid")
    [[ $(tr '\0' ' ' <"/proc/$pid/cmdline" 2>/dev/null) == *pgbouncer* ]] && kill "$pid"
  fi
  s3_stop "$dir/s3" || true
  pg_stop "$dir/standby" || true
  pg_stop "$dir/primary" || true
}
