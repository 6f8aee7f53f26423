#!/usr/bin/env bash
# What the access log costs a cheap route: requests per second of GET /api/portfolio/tags?q=na
# through the portfolio program with ACCESS_LOG=off and with it on, in alternating rounds, each
# on a fresh program whose log goes to a file. Prints each run, then the medians and the median
# of the per-round ratios (on over off).
#
#   bench/access_log/run.sh
#
# Builds build/ (portfolio), seeds a PostgreSQL cluster of its own with the tag suggestions'
# seed. Settings: ROUNDS (3), DURATION seconds per run (10), CONNECTIONS (16), TARGET (the
# route, /api/portfolio/tags?q=na), BUILD_DIR (build).
set -euo pipefail
cd "$(dirname "$0")/../.."
source bench/lib.sh
build=${BUILD_DIR:-build}
rounds=${ROUNDS:-3}
duration=${DURATION:-10}
connections=${CONNECTIONS:-16}
target=${TARGET:-/api/portfolio/tags?q=na}

bench_build "$build" portfolio
bench_postgres fast
bench_schema
bench_psql -v tags=10000 -f bench/portfolio_tags/seed.sql >/dev/null

wrk_run() {  # on|off -> requests per second
  bench_start_program "$build" portfolio /healthz JWT_SECRET=bench-secret \
    DB_POOL_SIZE="$connections" HTTP_WORKERS="$connections" ACCESS_LOG="$1"
  bench_wrk -t"$bench_threads" -c"$connections" -d2s "$program_url$target" >/dev/null
  bench_wrk -t"$bench_threads" -c"$connections" -d"${duration}s" "$program_url$target" |
    awk '/^Requests\/sec:/ {print $2}'
  bench_stop_program
}

off_rates= on_rates= ratios=
for round in $(seq "$rounds"); do
  off=$(wrk_run off)
  on=$(wrk_run on)
  off_rates+="$off " on_rates+="$on " ratios+="$(echo "$on / $off" | bc -l) "
  printf 'round %d: access log off %8.1f/s   on %8.1f/s\n' "$round" "$off" "$on"
done
printf '\nmedians over %d rounds of %ss at %d connections on %s (load average %s):\n' \
  "$rounds" "$duration" "$connections" "$target" "$(cut -d' ' -f1-3 /proc/loadavg)"
printf 'off %.1f/s, on %.1f/s, on/off %.3f\n' "$(bench_median $off_rates)" \
  "$(bench_median $on_rates)" "$(bench_median $ratios)"
