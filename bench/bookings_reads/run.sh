#!/usr/bin/env bash
# Load benchmark of the booking reads: wrk against the bookings program beside pgbench
# running the same statements, route by route, in alternating rounds.
#
#   bench/bookings_reads/run.sh
#
# Builds build/ (bookings, issue-token), seeds a PostgreSQL cluster of its own (seed.sql) and
# prints the medians (summarize.py). Settings: ROUNDS (3), DURATION seconds per run (10),
# CONNECTIONS (16), BUILD_DIR (build).
set -euo pipefail
cd "$(dirname "$0")/../.."
source bench/lib.sh
here=$PWD/bench/bookings_reads
build=${BUILD_DIR:-build}
rounds=${ROUNDS:-3}
duration=${DURATION:-10}
connections=${CONNECTIONS:-16}

bench_build "$build" bookings issue-token
bench_postgres fast
echo "Seeding ..."
bench_schema
bench_psql -f "$here/seed.sql" >/dev/null

export JWT_SECRET=bench-secret
bench_customer_tokens "$build" 200 "$work/tokens.lua"

bench_start_program "$build" bookings /api/bookings \
  DB_POOL_SIZE="$connections" HTTP_WORKERS="$connections"

run_wrk() {  # route seconds
  TOKENS=$work/tokens.lua ROUTE=$1 wrk -t"$bench_threads" -c"$connections" -d"$2s" \
    -s "$here/reads.lua" "$program_url" | grep '^RESULT'
}

run_pgbench() {  # route seconds
  local tps
  tps=$(bench_pgbench -c"$connections" -T"$2" -l -f "$here/$1.sql")
  echo "RESULT rps=$tps p50_ms=$(bench_pgbench_latency 0.5)" \
    "p99_ms=$(bench_pgbench_latency 0.99) failed=0"
}

routes=(list filtered detail calendar)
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
python3 "$here/summarize.py" "$results" "$rss_kib" "$connections" "$rounds" "$duration"
