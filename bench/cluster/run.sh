#!/usr/bin/env bash
# What HAProxy and PgBouncer add per request, and one against two instances behind HAProxy.
# Starts the topology of scripts/cluster (scripts/lib/cluster.sh) in the work folder, with
# 2,000 gallery images, and for each round measures with wrk (-c16) the cheap route
# (/healthz, no database) and the gallery listing (/api/portfolio/images?limit=20):
#   direct        one portfolio instance's own port, database through PgBouncer
#   haproxy-2     through HAProxy, both instances up
#   haproxy-1     through HAProxy, the second instance stopped
#   no-pgbouncer  (listing) one instance's own port, database straight to the primary
# then pgbench (-c16, "SELECT 1") through PgBouncer and straight to the primary.
# Settings: ROUNDS (3), DURATION (8 s). Prints medians over the rounds; any failed request
# stops it.
set -euo pipefail
cd "$(dirname "$0")/../.."
source bench/lib.sh
source scripts/lib/cluster.sh

rounds=${ROUNDS:-3}
duration=${DURATION:-8}
cluster=$work/cluster
# The topology first, then what bench/lib.sh cleans up, which reads the script's status from $?.
trap 'status=$?; set +e; cluster_stop "$cluster" >/dev/null 2>&1; (exit "$status"); bench_cleanup' EXIT

bench_build build portfolio bookings issue-token
echo "starting the topology ..."
CLUSTER_POOL_SIZE=16 CLUSTER_READ_FROM_STANDBY=off cluster_start "$cluster" >"$work/cluster.log" 2>&1 ||
  { tail -n 30 "$work/cluster.log" >&2; exit 1; }
primary_port=$(cluster_value "$cluster" PRIMARY_PORT)
bouncer_port=$(cluster_value "$cluster" BOUNCER_PORT)
haproxy_port=$(cluster_value "$cluster" PORTFOLIO_PORT)
p1_port=$(cat "$cluster/programs/portfolio-1.port")
p2_port=$(cat "$cluster/programs/portfolio-2.port")
export PGHOST=127.0.0.1 PGUSER=$CLUSTER_DB_USER PGDATABASE=$CLUSTER_DB_NAME
PGPASSWORD=$(cluster_value "$cluster" DB_PASSWORD)
export PGPASSWORD
program_log=$cluster/programs/portfolio-1.log

psql -X -q -v ON_ERROR_STOP=1 -p "$primary_port" <<'SQL'
INSERT INTO images (url, thumbnail_url, tag_names, created_at)
SELECT 'http://127.0.0.1:4569/velmoria/portfolio/' || (1700000000000000000 + g) || '.jpg',
       'http://127.0.0.1:4569/velmoria/portfolio/' || (1700000000000000000 + g) || '_thumb.jpg',
       ARRAY['color:' || (ARRAY['red', 'green', 'blue'])[1 + g % 3], 'word' || g % 40],
       now() - g * interval '1 hour'
FROM generate_series(1, 2000) g;
VACUUM ANALYZE images;
SQL

# haproxy_has portfolio-2 UP|DOWN: waits until HAProxy sees the server so.
haproxy_has() {
  local i
  for ((i = 0; i < 60; i++)); do
    if curl -fs "http://127.0.0.1:$(cluster_value "$cluster" STATS_PORT)/;csv" |
      awk -F, -v s="$1" -v want="$2" '$2 == s && $18 == want {found = 1} END {exit !found}'; then
      return 0
    fi
    sleep 0.25
  done
  echo "HAProxy does not see $1 $2" >&2
  return 1
}

# measure NAME URL: a 2 s warm-up (a fresh instance opens its pool), then one wrk run; appends
# "NAME req/s p50 p99" (milliseconds) to the results. The machine is shared: a reply may take
# seconds, which wrk's default timeout of 2 s would count as a failure.
measure() {
  local out
  bench_run_helper bench_wrk -c16 -d2s --timeout 10s "$2" >/dev/null
  out=$(bench_run_helper bench_wrk -c16 -d"${duration}s" --timeout 10s --latency "$2")
  awk -v name="$1" '
    function ms(v) { if (v ~ /us$/) return v / 1000; if (v ~ /ms$/) return v + 0; return v * 1000 }
    /^ +50%/ {p50 = ms($2)} /^ +99%/ {p99 = ms($2)} /^Requests\/sec:/ {rps = $2}
    END {printf "%s %s %.2f %.2f\n", name, rps, p50, p99}' <<<"$out" >>"$work/results"
  tail -n 1 "$work/results"
}

select1=$work/select1.sql
echo "SELECT 1;" >"$select1"
list='/api/portfolio/images?limit=20'
: >"$work/results"
for ((round = 1; round <= rounds; round++)); do
  echo "round $round of $rounds"
  measure healthz/direct "http://127.0.0.1:$p1_port/healthz"
  measure healthz/haproxy-2 "http://127.0.0.1:$haproxy_port/healthz"
  measure listing/direct "http://127.0.0.1:$p1_port$list"
  measure listing/haproxy-2 "http://127.0.0.1:$haproxy_port$list"

  cluster_program_stop "$cluster" portfolio 2
  haproxy_has portfolio-2 DOWN
  measure healthz/haproxy-1 "http://127.0.0.1:$haproxy_port/healthz"
  measure listing/haproxy-1 "http://127.0.0.1:$haproxy_port$list"

  cluster_configure "$cluster" portfolio 2 "POSTGRES_PORT=$primary_port"
  cluster_program_start "$cluster" portfolio 2
  measure listing/no-pgbouncer "http://127.0.0.1:$p2_port$list"
  cluster_program_stop "$cluster" portfolio 2
  cluster_configure "$cluster" portfolio 2
  cluster_program_start "$cluster" portfolio 2
  haproxy_has portfolio-2 UP

  for via in pgbouncer:$bouncer_port primary:$primary_port; do
    tps=$(bench_run_helper bench_pgbench -p "${via#*:}" -c16 -T "$duration" -f "$select1")
    echo "select1/${via%%:*} $tps" | tee -a "$work/results"
  done
done

echo
echo "medians over $rounds rounds of ${duration} s (req/s or tx/s, p50 ms, p99 ms):"
awk '{print $1}' "$work/results" | awk '!seen[$0]++' | while read -r name; do
  printf '%-22s' "$name"
  for column in 2 3 4; do
    values=$(awk -v n="$name" -v c="$column" '$1 == n && NF >= c {print $c}' "$work/results")
    # shellcheck disable=SC2119  # the values come on stdin
    [[ -n $values ]] && printf ' %10s' "$(bench_median <<<"$values")"
  done
  echo
done
