#!/usr/bin/env bash
# Load benchmark of the free slots: wrk on GET /api/availability for two services over 7 and
# over 62 dates, beside pgbench running the route's own three statements, in alternating rounds.
#
#   bench/availability/run.sh
#
# Builds build/ (bookings), seeds a PostgreSQL cluster of its own (seed.sql: 10,000 bookings,
# 2,000 of them in the 62 dates) and prints the medians. The program runs with
# BOOKING_CAPACITY=2, so every request reads the bookings of its range. Settings: ROUNDS (3),
# DURATION seconds per run (10), CONNECTIONS (16), BUILD_DIR (build).
set -euo pipefail
cd "$(dirname "$0")/../.."
source bench/lib.sh
here=$PWD/bench/availability
build=${BUILD_DIR:-build}
rounds=${ROUNDS:-3}
duration=${DURATION:-10}
connections=${CONNECTIONS:-16}

bench_build "$build" bookings
bench_postgres fast
echo "Seeding ..."
bench_schema
bench_psql -f "$here/seed.sql" >/dev/null

export JWT_SECRET=bench-secret
bench_start_program "$build" bookings /healthz TZ=Europe/London BOOKING_CAPACITY=2 \
  DB_POOL_SIZE="$connections" HTTP_WORKERS="$connections" ACCESS_LOG=off

run_wrk() {  # route seconds
  ROUTE=$1 wrk -t"$bench_threads" -c"$connections" -d"$2s" -s "$here/availability.lua" \
    "$program_url" | grep '^RESULT'
}

run_pgbench() {  # route seconds
  local tps
  tps=$(bench_pgbench -c"$connections" -T"$2" -l -f "$here/$1.sql")
  echo "RESULT rps=$tps p50_ms=$(bench_pgbench_latency 0.5)" \
    "p99_ms=$(bench_pgbench_latency 0.99) failed=0"
}

routes=(week months)
echo "Warming up ..."
for route in "${routes[@]}"; do run_wrk "$route" 2 >/dev/null; run_pgbench "$route" 2 >/dev/null; done

results=$work/results.txt
for _ in $(seq "$rounds"); do
  for route in "${routes[@]}"; do
    for tool in wrk pgbench; do
      result=$("run_$tool" "$route" "$duration")
      echo "$route $tool $result" | tee -a "$results"
    done
  done
done

rss_kib=$(awk '/VmHWM/ {print $2}' "/proc/$program_pid/status")
python3 bench/bookings_reads/summarize.py "$results" "$rss_kib" "$connections" "$rounds" \
  "$duration"
