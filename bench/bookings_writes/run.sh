#!/usr/bin/env bash
# Booking creations and reschedules per second through the bookings program (wrk),
# beside pgbench running the same statements straight against PostgreSQL, in
# alternating rounds of one run. Prints each round, the medians and the median of
# the per-round ratios (each ratio pairs two measurements taken seconds apart).
#
#   PGHOST=127.0.0.1 PGPORT=55432 PGUSER=postgres PGDATABASE=<scratch db> bench/bookings_writes/run.sh
#
# The database named by the PG* variables (PGPASSWORD too, when needed) is emptied
# and re-created from the schema.
# Settings: ROUNDS (5), DURATION seconds per measurement (10), CONNECTIONS (16),
# CUSTOMERS (50000), BUILD_DIR (build).
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
: "${PGDATABASE:?set PGDATABASE (and PGHOST, PGPORT, PGUSER) to a database this benchmark may empty}"
rounds=${ROUNDS:-5}
duration=${DURATION:-10}
connections=${CONNECTIONS:-16}
customers=${CUSTOMERS:-50000}
build=${BUILD_DIR:-$root/build}
threads=2
secret=bench-secret
work=$(mktemp -d)
server_pid=""
cleanup() {
  if [[ -n $server_pid ]]; then kill "$server_pid" 2>/dev/null && wait "$server_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

echo "schema and $customers customers..."
psql -q -v ON_ERROR_STOP=1 -c "SET client_min_messages = warning" \
  -c "DROP SCHEMA public CASCADE" -c "CREATE SCHEMA public" >/dev/null
psql -q -v ON_ERROR_STOP=1 -f "$root/init-scripts/init-script.sql" >/dev/null
psql -q -v ON_ERROR_STOP=1 -v customers="$customers" -f "$here/seed.sql" >/dev/null
python3 "$here/tokens.py" "$customers" "$secret" >"$work/tokens"

port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
POSTGRES_USER=${PGUSER:-$USER} POSTGRES_HOST=${PGHOST:-localhost} POSTGRES_PORT=${PGPORT:-5432} \
  POSTGRES_DB=$PGDATABASE POSTGRES_PASSWORD=${PGPASSWORD:-} SCRATCH_RUN=true JWT_SECRET=$secret \
  DB_POOL_SIZE=$connections \
  HTTP_WORKERS=$connections LISTEN_ADDR=127.0.0.1 PORT=$port \
  "$build/bookings" 2>"$work/server.log" &
server_pid=$!
for _ in $(seq 50); do
  curl -s -o /dev/null "http://127.0.0.1:$port/api/bookings" && break
  sleep 0.1
done

# Start times a month ahead, so no notice rule or past-time check refuses them.
start=$(date -u -d '+30 days' +%Y-%m-%dT%H:%M:%SZ)

wrk_rate() {  # mode [seconds] -> requests per second
  local out
  out=$(MODE=$1 START=$start TOKENS="$work/tokens" THREADS=$threads \
    wrk -t$threads -c"$connections" -d"${2:-$duration}s" --timeout 10s -s "$here/requests.lua" "http://127.0.0.1:$port")
  if grep -q "Non-2xx\|Socket errors" <<<"$out"; then
    echo "$out" >&2
    echo "wrk saw failures; see above and $work/server.log" >&2
    exit 1
  fi
  awk '/^Requests\/sec:/ {print $2}' <<<"$out"
}

pgbench_rate() {  # script [seconds] -> transactions per second
  local out
  if ! out=$(pgbench -n -M extended -c "$connections" -j $threads -T "${2:-$duration}" \
    -D customers="$customers" -D start="$start" -f "$here/$1" 2>&1); then
    echo "$out" >&2
    echo "pgbench failed on $1" >&2
    exit 1
  fi
  local tps
  tps=$(awk '/^tps = / {print $3}' <<<"$out")
  if [[ -z $tps ]] || ! grep -q "number of failed transactions: 0 " <<<"$out"; then
    echo "$out" >&2
    echo "pgbench completed nothing or saw failures on $1" >&2
    exit 1
  fi
  echo "$tps"
}

median() { sort -g | awk '{v[NR]=$1} END {print (NR%2) ? v[(NR+1)/2] : (v[NR/2]+v[NR/2+1])/2}'; }

ratio() { echo "$1 / $2" | bc -l; }

# Warm-up: the program's pool opens its sessions, both sides fill the caches.
for mode in create reschedule; do wrk_rate $mode 2 >/dev/null; pgbench_rate $mode.sql 2 >/dev/null; done

declare -a wc pc wr pr rc rr
for round in $(seq "$rounds"); do
  wc+=("$(wrk_rate create)")
  pc+=("$(pgbench_rate create.sql)")
  wr+=("$(wrk_rate reschedule)")
  pr+=("$(pgbench_rate reschedule.sql)")
  rc+=("$(ratio "${wc[-1]}" "${pc[-1]}")")
  rr+=("$(ratio "${wr[-1]}" "${pr[-1]}")")
  printf 'round %d: create %.0f/s (pgbench %.0f/s, ratio %.2f), ' \
    "$round" "${wc[-1]}" "${pc[-1]}" "${rc[-1]}"
  printf 'reschedule %.0f/s (pgbench %.0f/s, ratio %.2f)\n' "${wr[-1]}" "${pr[-1]}" "${rr[-1]}"
done

med() { printf '%s\n' "$@" | median; }
printf '\nmedians over %d rounds of %ss at %d connections (load average %s):\n' \
  "$rounds" "$duration" "$connections" "$(cut -d' ' -f1-3 /proc/loadavg)"
printf '  create:     bookings %6.0f/s   pgbench %6.0f/s   median ratio %.2f\n' \
  "$(med "${wc[@]}")" "$(med "${pc[@]}")" "$(med "${rc[@]}")"
printf '  reschedule: bookings %6.0f/s   pgbench %6.0f/s   median ratio %.2f\n' \
  "$(med "${wr[@]}")" "$(med "${pr[@]}")" "$(med "${rr[@]}")"
