# shellcheck shell=bash
# What the scripts of bench/admin_list share: the settings, a PostgreSQL cluster seeded with
# seed.sql, an administrator's token, the bookings program and, per query, its path, its pgbench
# script and the values that script binds. Source it from the repository root after bench/lib.sh.
#
# The queries of GET /api/admin/bookings (two statements each: the count and the page):
#   month   a month's window, first page          ?from=2025-06-01&to=2025-06-30
#   status  the month's confirmed bookings         ?status=confirmed&from=2025-06-01&to=2025-06-30&page=2
#   user    one customer's year                    ?user_id=42&from=2025-01-01&to=2025-12-31
# all with per_page=20. The program runs with TZ=Europe/London, so the days' bounds are the
# London midnights that the pgbench scripts bind.
#
# Settings: QUERIES (all of the above), DURATION seconds per measurement (10), CONNECTIONS (16),
# BUILD_DIR (the build to measure: when given, nothing is built; otherwise build/ is built).
queries=${QUERIES:-month status user}
duration=${DURATION:-10}
connections=${CONNECTIONS:-16}
export JWT_SECRET=bench-secret
bench_dir=$PWD/bench/admin_list

if [[ -n ${BUILD_DIR:-} ]]; then
  build=$BUILD_DIR
  for binary in bookings issue-token; do
    [[ -x $build/$binary ]] || { echo "$build/$binary is missing" >&2; exit 1; }
  done
else
  build=build
  launcher=()
  command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
  bench_build "$build" "${launcher[@]}" bookings issue-token
fi

declare -A query_path query_vars
per_page=20
june=(-D "from=2025-05-31T23:00:00Z" -D "to=2025-06-30T23:00:00Z")
query_path=(
  [month]="/api/admin/bookings?from=2025-06-01&to=2025-06-30&page=1&per_page=$per_page"
  [status]="/api/admin/bookings?status=confirmed&from=2025-06-01&to=2025-06-30&page=2&per_page=$per_page"
  [user]="/api/admin/bookings?user_id=42&from=2025-01-01&to=2025-12-31&page=1&per_page=$per_page"
)
query_vars=(
  [month]="${june[*]} -D limit=$per_page -D offset=0"
  [status]="-D status=confirmed ${june[*]} -D limit=$per_page -D offset=$per_page"
  [user]="-D user_id=42 -D from=2025-01-01T00:00:00Z -D to=2026-01-01T00:00:00Z -D limit=$per_page -D offset=0"
)
for query in $queries; do
  [[ -n ${query_path[$query]:-} ]] || { echo "unknown query '$query'" >&2; exit 1; }
done

# Fast commits, as for the other read benchmarks: the route only reads.
bench_postgres fast
echo "Seeding ..."
bench_schema
bench_psql -f "$bench_dir/seed.sql" >/dev/null
admin_token=$("$build/issue-token" admin admin)

# admin_start: the bookings program with a pool connection and a worker per client.
admin_start() {
  bench_start_program "$build" bookings /api/bookings TZ=Europe/London \
    DB_POOL_SIZE="$connections" HTTP_WORKERS="$connections"
}

# admin_wrk QUERY SECONDS [WRK OPTIONS...]: wrk with CONNECTIONS connections on the query, as the
# administrator; prints wrk's report and fails on any non-2xx reply or socket error.
admin_wrk() {
  local query=$1 seconds=$2
  shift 2
  bench_wrk -c"$connections" -d"${seconds}s" --timeout 10s "$@" \
    -H "Authorization: Bearer $admin_token" "$program_url${query_path[$query]}"
}

# admin_pgbench QUERY MODE: pgbench in query mode MODE on the query's statements with CONNECTIONS
# clients for DURATION seconds; prints "transactions-per-second p50-ms p99-ms".
admin_pgbench() {
  local tps
  # shellcheck disable=SC2086  # the values split into pgbench's -D options
  tps=$(bench_pgbench_in "$2" -c"$connections" -T"$duration" -l ${query_vars[$1]} \
    -f "$bench_dir/$1.sql")
  echo "$tps $(bench_pgbench_latency 0.5) $(bench_pgbench_latency 0.99)"
}
