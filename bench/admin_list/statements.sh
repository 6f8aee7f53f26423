#!/usr/bin/env bash
# What PostgreSQL runs for one request of each query of GET /api/admin/bookings and for one
# transaction of the query's pgbench script, side by side, from its log (log_statement = all),
# with the values bound: the lists should hold the same statements and values in the same order.
#
#   bench/admin_list/statements.sh
#
# Settings: those of setup.sh (QUERIES, BUILD_DIR).
set -euo pipefail
cd "$(dirname "$0")/../.."
source bench/lib.sh
source bench/admin_list/setup.sh
server_log=$work/pg/server.log
pg_superuser_psql "$work/pg" -d postgres -c "ALTER ROLE $PGUSER SET log_statement = 'all'"

# The statements and their values logged since line $1 of the server log, without the time
# stamp and process number, the statements cut short.
logged_since() {
  sleep 0.3  # the server writes its log lines after replying
  tail -n +"$(($1 + 1))" "$server_log" | grep -E 'LOG:  (statement|execute)|DETAIL:  [Pp]arameters' |
    sed -E 's/^.*(LOG|DETAIL):  //' | cut -c1-160
}

admin_start
for query in $queries; do
  mark=$(wc -l <"$server_log")
  total=$(curl -fsS -H "Authorization: Bearer $admin_token" "$program_url${query_path[$query]}" |
    python3 -c 'import json, sys; r = json.load(sys.stdin); print(r["total"], len(r["bookings"]))')
  echo "== $query: the program (total and rows of the page: $total)"
  logged_since "$mark"
  for mode in extended prepared; do
    mark=$(wc -l <"$server_log")
    # shellcheck disable=SC2086  # the values split into pgbench's -D options
    (cd "$work" && pgbench -n -M "$mode" -c 1 -t 1 ${query_vars[$query]} \
      -f "$bench_dir/$query.sql" >/dev/null)
    echo "== $query: pgbench -M $mode"
    logged_since "$mark"
  done
done
