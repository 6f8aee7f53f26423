# shellcheck shell=bash
# What the scripts of bench/routes share: the settings, one PostgreSQL cluster seeded for every
# route, and per route the program that serves it, the wrk run that loads it and the pgbench
# script of its own statements. Source it from the repository root after bench/lib.sh.
#
# The routes, in the order they run (creations and reschedules last, since they add rows):
#   healthz     GET /healthz (no statement)          routes/select1.sql (SELECT 1): what HTTP
#                                                    alone costs beside the cheapest round trip
#   tags        GET /api/portfolio/tags?q=           portfolio_tags/all.sql (with TAG_PREFIX:
#                                                    ?q=TAG_PREFIX, portfolio_tags/tags.sql)
#   image       GET /api/portfolio/images/{key}      portfolio_reads/new/lookup.sql
#   list        GET /api/bookings                    bookings_reads/list.sql
#   detail      GET /api/bookings/{id}               bookings_reads/detail.sql
#   calendar    GET /api/bookings/{id}/calendar      bookings_reads/calendar.sql
#   create      POST /api/bookings                   bookings_writes/create.sql
#   reschedule  PUT /api/bookings/{id}               bookings_writes/reschedule.sql
#
# Settings: ROUTES (all of the above), DURATION seconds per measurement (10), CONNECTIONS (16),
# BUILD_DIR (the build to measure: when given, nothing is built and its bookings, portfolio and
# issue-token are used as they are; otherwise build/ is built), WRITERS (2000: the customers who
# create and reschedule), TAG_PREFIX (none).
routes=${ROUTES:-healthz tags image list detail calendar create reschedule}
duration=${DURATION:-10}
connections=${CONNECTIONS:-16}
writers=${WRITERS:-2000}
tag_prefix=${TAG_PREFIX:-}
export JWT_SECRET=bench-secret
bench_dir=$PWD/bench

if [[ -n ${BUILD_DIR:-} ]]; then
  build=$BUILD_DIR
  for binary in bookings portfolio issue-token; do
    [[ -x $build/$binary ]] || { echo "$build/$binary is missing" >&2; exit 1; }
  done
else
  build=build
  bench_build "$build" bookings portfolio issue-token
fi

declare -A route_program route_sql route_vars route_path
for route in $routes; do
  case $route in
    healthz | tags | image) route_program[$route]=portfolio ;;
    list | detail | calendar | create | reschedule) route_program[$route]=bookings ;;
    *) echo "unknown route '$route'" >&2; exit 1 ;;
  esac
done
route_sql=(
  [healthz]=$bench_dir/routes/select1.sql
  [tags]=$bench_dir/portfolio_tags/all.sql
  [image]=$bench_dir/portfolio_reads/new/lookup.sql
  [list]=$bench_dir/bookings_reads/list.sql
  [detail]=$bench_dir/bookings_reads/detail.sql
  [calendar]=$bench_dir/bookings_reads/calendar.sql
  [create]=$bench_dir/bookings_writes/create.sql
  [reschedule]=$bench_dir/bookings_writes/reschedule.sql
)

# The database: 10,000 bookings of 200 customers (the booking reads' seed), WRITERS customers
# with one booking each (the booking writes' seed), 10,000 images (the gallery reads' seed) and
# 10,000 tag names (the tag suggestions' seed). Fast commits: what is measured is the cost of a
# request, not of a flush to disk.
bench_postgres fast
echo "Seeding ..."
bench_schema
bench_psql -f "$bench_dir/bookings_reads/seed.sql" >/dev/null
bench_psql -v customers="$writers" -f "$bench_dir/bookings_writes/seed.sql" >/dev/null
bench_psql -v images=10000 -f "$bench_dir/portfolio_reads/seed.sql" >/dev/null
bench_psql -v tags=10000 -f "$bench_dir/portfolio_tags/seed.sql" >/dev/null
bench_customer_tokens "$build" 200 "$work/tokens.lua"
python3 "$bench_dir/bookings_writes/tokens.py" "$writers" "$JWT_SECRET" >"$work/writer-tokens"

# The newest image, as the gallery shows first.
image_key=$(bench_psql -At -c "SELECT substring(url from '([0-9]+)\.jpg$') FROM images
                               ORDER BY created_at DESC LIMIT 1")
# Creations and reschedules a month ahead, where no notice rule or past-time check refuses them.
start_time=$(date -u -d '+30 days' +%Y-%m-%dT%H:%M:%SZ)

route_path=([healthz]=/healthz [tags]="/api/portfolio/tags?q=$tag_prefix" [image]="/api/portfolio/images/$image_key")
route_vars=(
  [image]="-D pattern=%$image_key.%"
  [create]="-D customers=$writers -D start=$start_time"
  [reschedule]="-D customers=$writers -D start=$start_time"
)

if [[ -n $tag_prefix ]]; then
  route_sql[tags]=$bench_dir/portfolio_tags/tags.sql
  route_vars[tags]="-D pattern=$tag_prefix%"
fi

# route_start ROUTE: the program of the route, started afresh (its pooled sessions as new as
# pgbench's), with a pool connection and a worker per client.
route_start() {
  local probe=/api/bookings
  [[ ${route_program[$1]} == portfolio ]] && probe=/api/portfolio/tags
  bench_start_program "$build" "${route_program[$1]}" "$probe" \
    DB_POOL_SIZE="$connections" HTTP_WORKERS="$connections"
}

# route_wrk ROUTE SECONDS [WRK OPTIONS...]: wrk with CONNECTIONS connections on the route of the
# program just started; prints wrk's report and fails on any non-2xx reply or socket error.
route_wrk() {
  local route=$1 load=(-c"$connections" -d"$2s" --timeout 10s)
  shift 2
  case $route in
    healthz | tags | image) bench_wrk "${load[@]}" "$@" "$program_url${route_path[$route]}" ;;
    list | detail | calendar)
      TOKENS=$work/tokens.lua ROUTE=$route bench_wrk "${load[@]}" "$@" \
        -s "$bench_dir/bookings_reads/reads.lua" "$program_url" ;;
    create | reschedule)
      MODE=$route START=$start_time TOKENS=$work/writer-tokens THREADS=$bench_threads \
        bench_wrk "${load[@]}" "$@" -s "$bench_dir/bookings_writes/requests.lua" "$program_url" ;;
  esac
}

# route_pgbench ROUTE MODE: pgbench in query mode MODE on the route's
# statements with CONNECTIONS clients for DURATION seconds, keeping the per-transaction log;
# prints "transactions-per-second p50-ms p99-ms".
route_pgbench() {
  local tps
  # shellcheck disable=SC2086
  tps=$(bench_pgbench_in "$2" -c"$connections" -T"$duration" -l ${route_vars[$1]:-} \
    -f "${route_sql[$1]}")
  echo "$tps $(bench_pgbench_latency 0.5) $(bench_pgbench_latency 0.99)"
}
