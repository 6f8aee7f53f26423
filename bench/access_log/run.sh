#!/usr/bin/env bash
# What the metrics and the access log cost a cheap route: requests per second of
# GET /api/portfolio/tags?q=na through the portfolio program in three variants, in alternating
# rounds, each on a fresh program whose log goes to a file:
#   off      the program as built before it counted metrics (BASELINE_REF), ACCESS_LOG=off
#   metrics  this program (it always counts), ACCESS_LOG=off
#   both     this program, ACCESS_LOG=on
# Prints each round, then the medians and the medians of the per-round ratios over "off".
#
#   bench/access_log/run.sh
#
# Builds build/ (portfolio) and the baseline in the work folder, seeds a PostgreSQL cluster of
# its own with the tag suggestions' seed. Settings: ROUNDS (5), DURATION seconds per run (10),
# CONNECTIONS (16), TARGET (the route, /api/portfolio/tags?q=na), BUILD_DIR (build),
# BASELINE_REF (the commit before the metrics registry was added).
set -euo pipefail
cd "$(dirname "$0")/../.."
source bench/lib.sh
build=${BUILD_DIR:-build}
rounds=${ROUNDS:-5}
duration=${DURATION:-10}
connections=${CONNECTIONS:-16}
target=${TARGET:-/api/portfolio/tags?q=na}
baseline_ref=${BASELINE_REF:-$(git log --diff-filter=A --format=%H -- backend/metrics/registry.h | tail -n 1)^}

# ccache, where there is one, shares the objects the two builds have in common.
launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
bench_build "$build" "${launcher[@]}" portfolio
echo "baseline: $(git log -1 --format='%h %s' "$baseline_ref" | cut -c1-72)"
mkdir "$work/baseline"
git archive "$baseline_ref" | tar -x -C "$work/baseline"
(cd "$work/baseline" && bench_build build "${launcher[@]}" portfolio)
bench_postgres fast
bench_schema
bench_psql -v tags=10000 -f bench/portfolio_tags/seed.sql >/dev/null

wrk_run() {  # BUILD ACCESS_LOG -> requests per second
  bench_start_program "$1" portfolio /healthz JWT_SECRET=bench-secret \
    DB_POOL_SIZE="$connections" HTTP_WORKERS="$connections" ACCESS_LOG="$2"
  bench_wrk -t"$bench_threads" -c"$connections" -d2s "$program_url$target" >/dev/null
  bench_wrk -t"$bench_threads" -c"$connections" -d"${duration}s" "$program_url$target" |
    awk '/^Requests\/sec:/ {print $2}'
  bench_stop_program
}

off_rates= metrics_rates= both_rates= metrics_ratios= both_ratios=
for round in $(seq "$rounds"); do
  off=$(wrk_run "$work/baseline/build" off)
  metrics=$(wrk_run "$build" off)
  both=$(wrk_run "$build" on)
  off_rates+="$off " metrics_rates+="$metrics " both_rates+="$both "
  metrics_ratios+="$(echo "$metrics / $off" | bc -l) " both_ratios+="$(echo "$both / $off" | bc -l) "
  printf 'round %d: off %8.1f/s   metrics %8.1f/s   both %8.1f/s\n' "$round" "$off" "$metrics" "$both"
done
printf '\nmedians over %d rounds of %ss at %d connections on %s (load average %s):\n' \
  "$rounds" "$duration" "$connections" "$target" "$(cut -d' ' -f1-3 /proc/loadavg)"
printf 'off %.1f/s, metrics %.1f/s, both %.1f/s; metrics/off %.3f, both/off %.3f\n' \
  "$(bench_median $off_rates)" "$(bench_median $metrics_rates)" "$(bench_median $both_rates)" \
  "$(bench_median $metrics_ratios)" "$(bench_median $both_ratios)"
