#!/usr/bin/env bash
# What PostgreSQL runs for one request of each route and for one transaction of the route's
# pgbench script, side by side, from its log (log_statement = all): the two lists should hold the
# same statements in the same order, BEGIN and COMMIT included.
#
#   bench/routes/statements.sh
#
# Settings: those of setup.sh (ROUTES, BUILD_DIR, WRITERS, TAG_PREFIX).
set -euo pipefail
cd "$(dirname "$0")/../.."
source bench/lib.sh
source bench/routes/setup.sh
server_log=$work/pg/server.log
pg_superuser_psql "$work/pg" -d postgres -c "ALTER ROLE $PGUSER SET log_statement = 'all'"

reader_token=$(sed -n 2p "$work/tokens.lua" | sed 's/^ *"//; s/",$//')
read -r writer_token writer_booking < <(head -n 1 "$work/writer-tokens")
request() {  # route: one request with curl, failing on a non-2xx reply
  local url=$program_url
  case $1 in
    healthz | tags | image) curl -fsS -o /dev/null "$url${route_path[$1]}" ;;
    list) curl -fsS -o /dev/null -H "Authorization: $reader_token" "$url/api/bookings" ;;
    detail) curl -fsS -o /dev/null -H "Authorization: $reader_token" "$url/api/bookings/100000000101" ;;
    calendar)
      curl -fsS -o /dev/null -H "Authorization: $reader_token" "$url/api/bookings/100000000101/calendar" ;;
    create)
      curl -fsS -o /dev/null -H "Authorization: Bearer $writer_token" -X POST \
        -d "{\"start_time\":\"$start_time\",\"service_ids\":[\"svc-cut\",\"svc-colour\"]}" "$url/api/bookings" ;;
    reschedule)
      curl -fsS -o /dev/null -H "Authorization: Bearer $writer_token" -X PUT \
        -d "{\"start_time\":\"$start_time\"}" "$url/api/bookings/$writer_booking" ;;
  esac
}

# The statements logged since line $1 of the server log, one a line, without the time stamp
# and process number; the parameters' values stay out.
logged_since() {
  sleep 0.3  # the server writes its log lines after replying
  tail -n +"$(($1 + 1))" "$server_log" | grep -E 'LOG:  (statement|execute)' |
    sed -E 's/^.*LOG:  //' | cut -c1-150
}

for route in $routes; do
  route_start "$route"
  mark=$(wc -l <"$server_log")
  request "$route"
  echo "== $route: the program"
  logged_since "$mark"
  bench_stop_program
  for mode in extended prepared; do
    mark=$(wc -l <"$server_log")
    # shellcheck disable=SC2086
    (cd "$work" && pgbench -n -M "$mode" -c 1 -t 1 ${route_vars[$route]:-} \
      -f "${route_sql[$route]}" >/dev/null)
    echo "== $route: pgbench -M $mode"
    logged_since "$mark"
  done
done
