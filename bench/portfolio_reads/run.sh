#!/usr/bin/env bash
# Gallery reads per second through the portfolio program (wrk), beside pgbench running the
# statements the program ran before image_tags and image_facets (the *.sql files here, every tag
# of every image unnested) and beside pgbench running the ones it runs now (new/*.sql), straight
# against PostgreSQL with the same number of clients, in alternating rounds, at each catalogue
# size. Prints each round, then per size the medians of requests per second, of p99 latency and
# the ratios within a round.
#
#   bench/portfolio_reads/run.sh
#
# Builds the portfolio program in Release (build-bench/) and seeds a PostgreSQL cluster of its own.
# Settings: ROUNDS (3), DURATION seconds per measurement (10), CONNECTIONS (16), SIZES (catalogue
# sizes, "10000 100000"), BUILD_DIR (build-bench), SCENARIOS (all, in order: plain single multi
# common common-multi common-deep rare rare-multi filtered facets lookup), WITHOUT_INDEXES (names
# of schema indexes to drop before seeding, to measure what they bring).
set -euo pipefail
cd "$(dirname "$0")/../.."
source bench/lib.sh
here=$PWD/bench/portfolio_reads
rounds=${ROUNDS:-3}
duration=${DURATION:-10}
connections=${CONNECTIONS:-16}
sizes=${SIZES:-10000 100000}
build=${BUILD_DIR:-build-bench}
scenarios=${SCENARIOS:-plain single multi common common-multi common-deep rare rare-multi filtered facets lookup}
without_indexes=${WITHOUT_INDEXES:-}
export JWT_SECRET=bench-secret

bench_build "$build" -DCMAKE_BUILD_TYPE=Release portfolio
bench_postgres fast
# Each scenario: the request path, the pgbench script and its variables.
declare -A path script vars
path[plain]="/api/portfolio/images";                      script[plain]=plain.sql
path[single]="/api/portfolio/images?tag=for";             script[single]=single.sql
path[multi]="/api/portfolio/images?tags=nature:forest,color:green"; script[multi]=multi.sql
# The common word: "forest" is on a quarter of the images, "nature:forest" on a few more.
path[common]="/api/portfolio/images?tag=forest";          script[common]=single.sql
path[common-multi]="/api/portfolio/images?tags=forest,color:red"; script[common-multi]=multi.sql
path[common-deep]="/api/portfolio/images?tag=forest&offset=1000"; script[common-deep]=single.sql
# The selective searches: tags that the seed gives one image in 300 and one in 500.
path[rare]="/api/portfolio/images?tag=infrared";          script[rare]=single.sql
path[rare-multi]="/api/portfolio/images?tags=infrared,tilt-shift"; script[rare-multi]=multi.sql
path[filtered]="/api/portfolio/images?filter%5Bcolor%5D=green";     script[filtered]=filtered.sql
path[facets]="/api/portfolio/filters";                    script[facets]=facets.sql
script[lookup]=lookup.sql
page="-D limit=20 -D offset=0"
vars[plain]=$page
vars[single]="$page -D tag=for"
vars[multi]="$page -D term1=nature:forest -D term2=color:green"
vars[common]="$page -D tag=forest"
vars[common-multi]="$page -D term1=forest -D term2=color:red"
vars[common-deep]="-D limit=20 -D offset=1000 -D tag=forest"
vars[rare]="$page -D tag=infrared"
vars[rare-multi]="$page -D term1=infrared -D term2=tilt-shift"
vars[filtered]="$page -D filter=color:green"
vars[facets]=""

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

pgbench_run() {  # scenario folder -> "transactions-per-second p99-ms"
  local tps
  # shellcheck disable=SC2086
  tps=$(bench_pgbench -c "$connections" -T "$duration" -l ${vars[$1]} -f "$2/${script[$1]}")
  echo "$tps $(bench_pgbench_latency 0.99)"
}

# Medians per size and scenario, keyed "size scenario".
declare -A w_rps w_p99 b_tps b_p99 n_tps n_p99 gains ratios
for images in $sizes; do
  echo "schema and $images images..."
  bench_psql -c "DROP SCHEMA public CASCADE" -c "CREATE SCHEMA public"
  bench_schema
  for index in $without_indexes; do
    bench_psql -c "DROP INDEX $index" >/dev/null
  done
  bench_psql -v images="$images" -f "$here/seed.sql" >/dev/null
  # The newest image, for the lookup: the gallery shows newest first.
  key=$(bench_psql -At -c "SELECT substring(url from '([0-9]+)\.jpg$') FROM images
                           ORDER BY created_at DESC LIMIT 1")
  path[lookup]="/api/portfolio/images/$key"
  vars[lookup]="-D key=$key -D pattern=%$key.%"
  for round in $(seq "$rounds"); do
    for s in $scenarios; do
      bench_start_program "$build" portfolio /api/portfolio/tags \
        DB_POOL_SIZE="$connections" HTTP_WORKERS="$connections"
      result=$(wrk_run "$s")
      bench_stop_program
      read -r rps p99 <<<"$result"
      result=$(pgbench_run "$s" "$here")
      read -r btps bp99 <<<"$result"
      result=$(pgbench_run "$s" "$here/new")
      read -r ntps np99 <<<"$result"
      k="$images $s"
      w_rps[$k]+="$rps "; w_p99[$k]+="$p99 "
      b_tps[$k]+="$btps "; b_p99[$k]+="$bp99 "
      n_tps[$k]+="$ntps "; n_p99[$k]+="$np99 "
      gains[$k]+="$(echo "$ntps / $btps" | bc -l) "
      ratios[$k]+="$(echo "$rps / $ntps" | bc -l) "
      printf 'round %d %6d %-10s portfolio %8.1f/s p99 %7.1f ms | before %8.1f/s p99 %7.1f ms | now %8.1f/s p99 %7.1f ms\n' \
        "$round" "$images" "$s" "$rps" "$p99" "$btps" "$bp99" "$ntps" "$np99"
    done
  done
done

printf '\nmedians over %d rounds of %ss at %d connections; pgbench before (unnesting every tag) and now:\n' \
  "$rounds" "$duration" "$connections"
printf '| %7s | %-10s | %11s | %8s | %11s | %8s | %11s | %8s | %10s | %13s |\n' images scenario \
  "portfolio/s" "p99 ms" "before/s" "p99 ms" "now/s" "p99 ms" "now/before" "portfolio/now"
for images in $sizes; do
  for s in $scenarios; do
    k="$images $s"
    # shellcheck disable=SC2086
    printf '| %7d | %-10s | %11.1f | %8.1f | %11.1f | %8.1f | %11.1f | %8.1f | %10.1f | %13.2f |\n' \
      "$images" "$s" "$(bench_median ${w_rps[$k]})" "$(bench_median ${w_p99[$k]})" \
      "$(bench_median ${b_tps[$k]})" "$(bench_median ${b_p99[$k]})" \
      "$(bench_median ${n_tps[$k]})" "$(bench_median ${n_p99[$k]})" \
      "$(bench_median ${gains[$k]})" "$(bench_median ${ratios[$k]})"
  done
done
