#!/usr/bin/env bash
# Gallery reads per second through the portfolio program (wrk), beside pgbench running the same
# statements straight against PostgreSQL with the same number of clients, in alternating rounds
# of one run. Prints each round, then the medians of requests per second, of p99 latency and of
# the ratio of the two rates within a round.
#
#   bench/portfolio_reads/run.sh
#
# Builds the portfolio program in Release (build-bench/) and seeds a PostgreSQL cluster of its own.
# Settings: ROUNDS (3), DURATION seconds per measurement (10), CONNECTIONS (16), IMAGES (10000),
# BUILD_DIR (build-bench), SCENARIOS (all, in order: plain single multi filtered facets lookup),
# WITHOUT_INDEXES (names of schema indexes to drop before seeding, to measure what they bring).
set -euo pipefail
cd "$(dirname "$0")/../.."
source bench/lib.sh
here=$PWD/bench/portfolio_reads
rounds=${ROUNDS:-3}
duration=${DURATION:-10}
connections=${CONNECTIONS:-16}
images=${IMAGES:-10000}
build=${BUILD_DIR:-build-bench}
scenarios=${SCENARIOS:-plain single multi filtered facets lookup}
without_indexes=${WITHOUT_INDEXES:-}
export JWT_SECRET=bench-secret

bench_build "$build" -DCMAKE_BUILD_TYPE=Release portfolio
bench_postgres fast
echo "schema and $images images..."
bench_schema
for index in $without_indexes; do
  bench_psql -c "DROP INDEX $index" >/dev/null
done
bench_psql -v images="$images" -f "$here/seed.sql" >/dev/null
# The newest image, for the lookup: the gallery shows newest first.
key=$(bench_psql -At -c "SELECT substring(url from '([0-9]+)\.jpg$') FROM images
                         ORDER BY created_at DESC LIMIT 1")

# Each scenario: the request path, the pgbench script and its variables.
declare -A path script vars
path[plain]="/api/portfolio/images";                      script[plain]=plain.sql
path[single]="/api/portfolio/images?tag=for";             script[single]=single.sql
path[multi]="/api/portfolio/images?tags=nature:forest,color:green"; script[multi]=multi.sql
path[filtered]="/api/portfolio/images?filter%5Bcolor%5D=green";     script[filtered]=filtered.sql
path[facets]="/api/portfolio/filters";                    script[facets]=facets.sql
path[lookup]="/api/portfolio/images/$key";                script[lookup]=lookup.sql
page="-D limit=20 -D offset=0"
vars[plain]=$page
vars[single]="$page -D tag=for"
vars[multi]="$page -D term1=nature:forest -D term2=color:green"
vars[filtered]="$page -D filter=color:green"
vars[facets]=""
vars[lookup]="-D pattern=%$key.%"

# The program starts afresh for every measurement, so that its pooled database sessions are as
# new as pgbench's: a PostgreSQL session that has once run a heavy statement (the facets) then
# serves the cheap lookup up to twice as fast (pgbench shows it too, with the facets mixed in;
# probably the session's allocator keeping larger arenas), which would credit the program with
# the database's warm-up.
wrk_run() {  # scenario -> "requests-per-second p99-ms", on the program just started
  local url=$program_url${path[$1]} status out
  # The path answers 200, and the pool's sessions are open, before measuring.
  status=$(curl -s -o /dev/null -w '%{http_code}' "$url")
  [[ $status == 200 ]] || { echo "$1: ${path[$1]} answered $status" >&2; return 1; }
  bench_wrk -c"$connections" -d2s --timeout 30s "$url" >/dev/null
  out=$(bench_wrk -c"$connections" -d"${duration}s" --timeout 30s --latency "$url")
  awk '/^Requests\/sec:/ {rps = $2}
       $1 == "99%" {v = $2; ms = v + 0
                    if (v ~ /us$/) ms /= 1000; else if (v ~ /[^m]s$/) ms *= 1000; else if (v ~ /m$/) ms *= 60000}
       END {printf "%s %.1f\n", rps, ms}' <<<"$out"
}

pgbench_run() {  # scenario -> "transactions-per-second p99-ms"
  local tps
  # shellcheck disable=SC2086
  tps=$(bench_pgbench -c "$connections" -T "$duration" -l ${vars[$1]} -f "$here/${script[$1]}")
  echo "$tps $(bench_pgbench_latency 0.99)"
}

declare -A w_rps w_p99 p_tps p_p99 ratios
for round in $(seq "$rounds"); do
  for s in $scenarios; do
    bench_start_program "$build" portfolio /api/portfolio/tags \
      DB_POOL_SIZE="$connections" HTTP_WORKERS="$connections"
    result=$(wrk_run "$s")
    bench_stop_program
    read -r rps p99 <<<"$result"
    result=$(pgbench_run "$s")
    read -r tps pp99 <<<"$result"
    w_rps[$s]+="$rps "; w_p99[$s]+="$p99 "
    p_tps[$s]+="$tps "; p_p99[$s]+="$pp99 "
    ratios[$s]+="$(echo "$rps / $tps" | bc -l) "
    printf 'round %d %-9s portfolio %8.1f/s p99 %8.1f ms   pgbench %8.1f/s p99 %8.1f ms\n' \
      "$round" "$s" "$rps" "$p99" "$tps" "$pp99"
  done
done

printf '\nmedians over %d rounds of %ss at %d connections, %d images:\n' \
  "$rounds" "$duration" "$connections" "$images"
printf '| %-9s | %12s | %12s | %12s | %12s | %6s |\n' scenario "portfolio/s" "p99 ms" "pgbench/s" \
  "p99 ms" ratio
for s in $scenarios; do
  # shellcheck disable=SC2086
  printf '| %-9s | %12.1f | %12.1f | %12.1f | %12.1f | %6.2f |\n' "$s" "$(bench_median ${w_rps[$s]})" \
    "$(bench_median ${w_p99[$s]})" "$(bench_median ${p_tps[$s]})" "$(bench_median ${p_p99[$s]})" \
    "$(bench_median ${ratios[$s]})"
done
