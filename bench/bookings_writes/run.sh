#!/usr/bin/env bash
# Booking creations and reschedules per second through the bookings program (wrk),
# beside pgbench running the same statements straight against PostgreSQL, in
# alternating rounds of one run. Prints each round, the medians and the median of
# the per-round ratios (each ratio pairs two measurements taken seconds apart).
#
#   bench/bookings_writes/run.sh
#
# Builds build/ (bookings) and seeds a PostgreSQL cluster of its own, which keeps the
# default durable commits. Settings: ROUNDS (5), DURATION seconds per measurement (10),
# CONNECTIONS (16), CUSTOMERS (50000), BUILD_DIR (build).
set -euo pipefail
cd "$(dirname "$0")/../.."
source bench/lib.sh
here=$PWD/bench/bookings_writes
rounds=${ROUNDS:-5}
duration=${DURATION:-10}
connections=${CONNECTIONS:-16}
customers=${CUSTOMERS:-50000}
build=${BUILD_DIR:-build}
export JWT_SECRET=bench-secret

bench_build "$build" bookings
bench_postgres durable
echo "schema and $customers customers..."
bench_schema
bench_psql -v customers="$customers" -f "$here/seed.sql" >/dev/null
python3 "$here/tokens.py" "$customers" "$JWT_SECRET" >"$work/tokens"

bench_start_program "$build" bookings /api/bookings \
  DB_POOL_SIZE="$connections" HTTP_WORKERS="$connections"

# Start times a month ahead, so no notice rule or past-time check refuses them.
start=$(date -u -d '+30 days' +%Y-%m-%dT%H:%M:%SZ)

wrk_rate() {  # mode [seconds] -> requests per second
  local out
  out=$(MODE=$1 START=$start TOKENS="$work/tokens" THREADS=$bench_threads \
    bench_wrk -c"$connections" -d"${2:-$duration}s" --timeout 10s -s "$here/requests.lua" \
    "$program_url")
  awk '/^Requests\/sec:/ {print $2}' <<<"$out"
}

pgbench_rate() {  # mode [seconds] -> transactions per second
  bench_pgbench -c "$connections" -T "${2:-$duration}" \
    -D customers="$customers" -D start="$start" -f "$here/$1.sql"
}

ratio() { echo "$1 / $2" | bc -l; }

# Warm-up: the program's pool opens its sessions, both sides fill the caches.
for mode in create reschedule; do wrk_rate $mode 2 >/dev/null; pgbench_rate $mode 2 >/dev/null; done

declare -a wc pc wr pr rc rr
for round in $(seq "$rounds"); do
  wc+=("$(wrk_rate create)")
  pc+=("$(pgbench_rate create)")
  wr+=("$(wrk_rate reschedule)")
  pr+=("$(pgbench_rate reschedule)")
  rc+=("$(ratio "${wc[-1]}" "${pc[-1]}")")
  rr+=("$(ratio "${wr[-1]}" "${pr[-1]}")")
  printf 'round %d: create %.0f/s (pgbench %.0f/s, ratio %.2f), ' \
    "$round" "${wc[-1]}" "${pc[-1]}" "${rc[-1]}"
  printf 'reschedule %.0f/s (pgbench %.0f/s, ratio %.2f)\n' "${wr[-1]}" "${pr[-1]}" "${rr[-1]}"
done

printf '\nmedians over %d rounds of %ss at %d connections (load average %s):\n' \
  "$rounds" "$duration" "$connections" "$(cut -d' ' -f1-3 /proc/loadavg)"
printf '  create:     bookings %6.0f/s   pgbench %6.0f/s   median ratio %.2f\n' \
  "$(bench_median "${wc[@]}")" "$(bench_median "${pc[@]}")" "$(bench_median "${rc[@]}")"
printf '  reschedule: bookings %6.0f/s   pgbench %6.0f/s   median ratio %.2f\n' \
  "$(bench_median "${wr[@]}")" "$(bench_median "${pr[@]}")" "$(bench_median "${rr[@]}")"
