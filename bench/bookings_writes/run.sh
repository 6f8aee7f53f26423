#!/usr/bin/env bash
# Booking creations and reschedules per second through the bookings program (wrk),
# beside pgbench running the same statements straight against PostgreSQL, in
# alternating rounds of one run. Prints each round, the medians and the median of
# the per-round ratios (each ratio pairs two measurements taken seconds apart).
# Creations are also measured with an Idempotency-Key each, and through a second
# instance of the program started with BOOKING_CAPACITY=1, against plain creations
# of the same round.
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
  DB_POOL_SIZE="$connections" HTTP_WORKERS="$connections" BOOKING_CAPACITY=1
capacity_url=$program_url
bench_keep_program
bench_start_program "$build" bookings /api/bookings \
  DB_POOL_SIZE="$connections" HTTP_WORKERS="$connections"

# Start times a month ahead, so no notice rule or past-time check refuses them.
start=$(date -u -d '+30 days' +%Y-%m-%dT%H:%M:%SZ)

wrk_rate() {  # mode [seconds] [url] [run] -> requests per second
  local out
  # Each run (0 warms up, then the round) has keys and, for 2000 days from its base, slots of its own.
  out=$(MODE=$1 START=$start TOKENS="$work/tokens" THREADS=$bench_threads \
    KEY_PREFIX="run${4:-0}-" SLOT_BASE=$(($(date +%s) + (400 + ${4:-0} * 2000) * 86400)) \
    bench_wrk -c"$connections" -d"${2:-$duration}s" --timeout 10s -s "$here/requests.lua" \
    "${3:-$program_url}")
  awk '/^Requests\/sec:/ {print $2}' <<<"$out"
}

pgbench_rate() {  # mode [seconds] -> transactions per second
  bench_pgbench -c "$connections" -T "${2:-$duration}" \
    -D customers="$customers" -D start="$start" -f "$here/$1.sql"
}

ratio() { echo "$1 / $2" | bc -l; }

# Warm-up: the program's pool opens its sessions, both sides fill the caches.
for mode in create reschedule; do wrk_rate $mode 2 >/dev/null; pgbench_rate $mode 2 >/dev/null; done
wrk_rate create-keyed 2 >/dev/null
wrk_rate create-slot 2 "$capacity_url" >/dev/null

declare -a wc pc wr pr rc rr wk ws rk rs
for round in $(seq "$rounds"); do
  wc+=("$(wrk_rate create)")
  pc+=("$(pgbench_rate create)")
  wk+=("$(wrk_rate create-keyed "" "" "$round")")
  ws+=("$(wrk_rate create-slot "" "$capacity_url" "$round")")
  wr+=("$(wrk_rate reschedule)")
  pr+=("$(pgbench_rate reschedule)")
  rc+=("$(ratio "${wc[-1]}" "${pc[-1]}")")
  rr+=("$(ratio "${wr[-1]}" "${pr[-1]}")")
  rk+=("$(ratio "${wk[-1]}" "${wc[-1]}")")
  rs+=("$(ratio "${ws[-1]}" "${wc[-1]}")")
  printf 'round %d: create %.0f/s (pgbench %.0f/s, ratio %.2f), ' \
    "$round" "${wc[-1]}" "${pc[-1]}" "${rc[-1]}"
  printf 'with key %.0f/s (%.2f), at capacity 1 %.0f/s (%.2f), ' \
    "${wk[-1]}" "${rk[-1]}" "${ws[-1]}" "${rs[-1]}"
  printf 'reschedule %.0f/s (pgbench %.0f/s, ratio %.2f)\n' "${wr[-1]}" "${pr[-1]}" "${rr[-1]}"
done

printf '\nmedians over %d rounds of %ss at %d connections (load average %s):\n' \
  "$rounds" "$duration" "$connections" "$(cut -d' ' -f1-3 /proc/loadavg)"
printf '  create:     bookings %6.0f/s   pgbench %6.0f/s   median ratio %.2f\n' \
  "$(bench_median "${wc[@]}")" "$(bench_median "${pc[@]}")" "$(bench_median "${rc[@]}")"
printf '  reschedule: bookings %6.0f/s   pgbench %6.0f/s   median ratio %.2f\n' \
  "$(bench_median "${wr[@]}")" "$(bench_median "${pr[@]}")" "$(bench_median "${rr[@]}")"
printf '  create with Idempotency-Key:  %6.0f/s   median ratio to plain create %.2f\n' \
  "$(bench_median "${wk[@]}")" "$(bench_median "${rk[@]}")"
printf '  create at BOOKING_CAPACITY=1: %6.0f/s   median ratio to plain create %.2f\n' \
  "$(bench_median "${ws[@]}")" "$(bench_median "${rs[@]}")"
