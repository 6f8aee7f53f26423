#!/usr/bin/env bash
# Load benchmark of the booking reads: wrk against the bookings program beside pgbench
# running the same statements, route by route, in alternating rounds.
#
#   PGHOST=127.0.0.1 PGPORT=55432 PGUSER=postgres PGDATABASE=<scratch db> bench/bookings_reads/run.sh
#
# The database named by PGDATABASE is emptied and seeded (seed.sql). Needs a built tree
# (build/bookings, build/issue-token), wrk, pgbench and psql. Settings: ROUNDS (3),
# SECONDS_PER_RUN (10), CONNECTIONS (16), BUILD_DIR (build).
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/../.." && pwd)
build=${BUILD_DIR:-$repo/build}
rounds=${ROUNDS:-3}
seconds=${SECONDS_PER_RUN:-10}
connections=${CONNECTIONS:-16}
: "${PGDATABASE:?name the scratch database to seed in PGDATABASE}"
work=$(mktemp -d)
program_pid=

cleanup() {
  if [[ -n $program_pid ]]; then kill "$program_pid" 2>/dev/null && wait "$program_pid" || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

echo "Seeding $PGDATABASE ..."
export PGOPTIONS="-c client_min_messages=warning"
psql -q -v ON_ERROR_STOP=1 -c 'DROP SCHEMA public CASCADE' -c 'CREATE SCHEMA public' >/dev/null
psql -q -v ON_ERROR_STOP=1 -f "$repo/init-scripts/init-script.sql" >/dev/null
psql -q -v ON_ERROR_STOP=1 -f "$here/seed.sql" >/dev/null

export JWT_SECRET=bench-secret
{
  echo "tokens = {"
  for n in $(seq 1 200); do echo "  \"Bearer $("$build/issue-token" "$n" verified_email)\","; done
  echo "}"
} >"$work/tokens.lua"

port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
POSTGRES_USER=${PGUSER:-postgres} POSTGRES_PASSWORD=${PGPASSWORD:-} POSTGRES_HOST=${PGHOST:-127.0.0.1} \
  POSTGRES_PORT=${PGPORT:-5432} POSTGRES_DB=$PGDATABASE DB_POOL_SIZE=$connections \
  HTTP_WORKERS=$connections LISTEN_ADDR=127.0.0.1 PORT=$port \
  "$build/bookings" 2>"$work/bookings.log" &
program_pid=$!
for _ in $(seq 50); do
  curl -s -o /dev/null "http://127.0.0.1:$port/api/bookings" && break
  sleep 0.1
done

run_wrk() {  # route seconds
  TOKENS=$work/tokens.lua ROUTE=$1 wrk -t2 -c"$connections" -d"$2s" -s "$here/reads.lua" \
    "http://127.0.0.1:$port" | grep '^RESULT'
}

run_pgbench() {  # route seconds
  rm -f "$work"/pgbench_log.*
  local out
  out=$(cd "$work" && pgbench -n -M extended -c"$connections" -j2 -T"$2" -l \
    -f "$here/$1.sql" 2>&1)
  local tps p50 p99
  tps=$(grep -oP 'tps = \K[0-9.]+(?= \(without initial)' <<<"$out")
  read -r p50 p99 < <(cat "$work"/pgbench_log.* | awk '{print $3}' | sort -n |
    awk '{v[NR]=$1} END {printf "%.3f %.3f\n", v[int(NR*0.5)]/1000, v[int(NR*0.99)]/1000}')
  echo "RESULT rps=$tps p50_ms=$p50 p99_ms=$p99 failed=0"
}

routes=(list filtered detail calendar)
echo "Warming up ..."
for route in "${routes[@]}"; do run_wrk "$route" 2 >/dev/null; run_pgbench "$route" 2 >/dev/null; done

results=$work/results.txt
for round in $(seq "$rounds"); do
  for route in "${routes[@]}"; do
    echo "$route wrk $(run_wrk "$route" "$seconds")" | tee -a "$results"
    echo "$route pgbench $(run_pgbench "$route" "$seconds")" | tee -a "$results"
  done
done

rss_kib=$(awk '/VmHWM/ {print $2}' "/proc/$program_pid/status")
python3 "$here/summarize.py" "$results" "$rss_kib" "$connections" "$rounds" "$seconds"
