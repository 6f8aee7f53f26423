#!/usr/bin/env bash
# Tag suggestions per second through the portfolio program (wrk against
# GET /api/portfolio/tags?q=PREFIX), beside pgbench running the same statement with the same
# number of clients, at 1, 16 and 64 connections in alternating rounds. Prints each run, then
# per level the medians of requests per second, p50 and p99 latency, the program's peak RSS and
# the median of the per-round ratios of the two rates.
#
#   bench/portfolio_tags/run.sh
#
# Builds build/ (portfolio), seeds a PostgreSQL cluster of its own (seed.sql). Settings: ROUNDS
# (3), DURATION seconds per run (10), LEVELS connection counts ("1 16 64"), TAGS (10000),
# PREFIX (na), BUILD_DIR (build).
set -euo pipefail
cd "$(dirname "$0")/../.."
source bench/lib.sh
here=$PWD/bench/portfolio_tags
build=${BUILD_DIR:-build}
rounds=${ROUNDS:-3}
duration=${DURATION:-10}
levels=${LEVELS:-1 16 64}
tags=${TAGS:-10000}
prefix=${PREFIX:-na}

bench_build "$build" portfolio
bench_postgres fast
echo "schema and $tags tags ..."
bench_schema
bench_psql -v tags="$tags" -f "$here/seed.sql" >/dev/null
matches=$(bench_psql -At -c "SELECT count(*) FROM tags WHERE name ILIKE '$prefix%'")
echo "\"$prefix\" begins $matches of them; each reply carries the first 20 by name"

# A fresh program with a pool as large as the level, so that every connection has a session
# and a worker; prints "rps p50 p99 peak-rss-kib".
wrk_run() {  # connections
  local threads=$((bench_threads < $1 ? bench_threads : $1)) out
  bench_start_program "$build" portfolio /api/portfolio/tags \
    JWT_SECRET=bench-secret DB_POOL_SIZE="$1" HTTP_WORKERS="$1"
  bench_wrk -t"$threads" -c"$1" -d2s "$program_url/api/portfolio/tags?q=$prefix" >/dev/null
  out=$(bench_wrk -t"$threads" -c"$1" -d"${duration}s" --latency \
    "$program_url/api/portfolio/tags?q=$prefix")
  local rss
  rss=$(awk '/VmHWM/ {print $2}' "/proc/$program_pid/status")
  bench_stop_program
  echo "$(bench_wrk_figures <<<"$out") $rss"
}

pgbench_run() {  # connections -> "tps p50 p99"
  local tps
  tps=$(bench_pgbench -c"$1" -T"$duration" -l -D pattern="$prefix%" -f "$here/tags.sql")
  echo "$tps $(bench_pgbench_latency 0.5) $(bench_pgbench_latency 0.99)"
}

declare -A w_rps w_p50 w_p99 w_rss p_tps p_p50 p_p99 ratios
for round in $(seq "$rounds"); do
  for level in $levels; do
    read -r rps p50 p99 rss < <(wrk_run "$level")
    read -r tps pp50 pp99 < <(pgbench_run "$level")
    w_rps[$level]+="$rps "; w_p50[$level]+="$p50 "; w_p99[$level]+="$p99 "; w_rss[$level]+="$rss "
    p_tps[$level]+="$tps "; p_p50[$level]+="$pp50 "; p_p99[$level]+="$pp99 "
    ratios[$level]+="$(echo "$rps / $tps" | bc -l) "
    printf 'round %d, %2d connections: portfolio %8.1f/s p50 %6.2f p99 %6.2f ms   ' \
      "$round" "$level" "$rps" "$p50" "$p99"
    printf 'pgbench %8.1f/s p50 %6.2f p99 %6.2f ms\n' "$tps" "$pp50" "$pp99"
  done
done

med() { bench_median $1; }
printf '\nmedians over %d rounds of %ss, %d tags, q=%s (load average %s):\n' \
  "$rounds" "$duration" "$tags" "$prefix" "$(cut -d' ' -f1-3 /proc/loadavg)"
printf '| %11s | %11s | %14s | %9s | %11s | %14s | %5s |\n' connections "portfolio/s" \
  "p50 / p99 ms" "RSS MiB" "pgbench/s" "p50 / p99 ms" ratio
for level in $levels; do
  printf '| %11d | %11.1f | %6.2f / %5.2f | %9.1f | %11.1f | %6.2f / %5.2f | %5.2f |\n' "$level" \
    "$(med "${w_rps[$level]}")" "$(med "${w_p50[$level]}")" "$(med "${w_p99[$level]}")" \
    "$(echo "$(med "${w_rss[$level]}") / 1024" | bc -l)" "$(med "${p_tps[$level]}")" \
    "$(med "${p_p50[$level]}")" "$(med "${p_p99[$level]}")" "$(med "${ratios[$level]}")"
done
