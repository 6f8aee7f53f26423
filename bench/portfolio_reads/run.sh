#!/usr/bin/env bash
# Gallery reads per second through the portfolio program (wrk), beside pgbench running the same
# statements straight against PostgreSQL with the same number of clients, in alternating rounds
# of one run. Prints each round, then the medians of requests per second, of p99 latency and of
# the ratio of the two rates within a round.
#
#   BENCH_DB_DSN=postgresql://postgres@127.0.0.1:55432/mydb bench/portfolio_reads/run.sh
#
# The database named by BENCH_DB_DSN is emptied and re-created from the schema, then seeded.
# Settings: ROUNDS (3), DURATION seconds per measurement (10), CONNECTIONS (16), IMAGES (10000),
# BUILD_DIR (build-bench: a Release build of the portfolio program), SCENARIOS (all, in order:
# plain single multi filtered facets lookup), WITHOUT_INDEXES (names of schema indexes to drop
# before seeding, to measure what they bring).
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
dsn=${BENCH_DB_DSN:?set BENCH_DB_DSN to a database this benchmark may empty}
rounds=${ROUNDS:-3}
duration=${DURATION:-10}
connections=${CONNECTIONS:-16}
images=${IMAGES:-10000}
build=${BUILD_DIR:-$root/build-bench}
scenarios=${SCENARIOS:-plain single multi filtered facets lookup}
without_indexes=${WITHOUT_INDEXES:-}
threads=2
work=$(mktemp -d)
server_pid=""
cleanup() {
  if [[ -n $server_pid ]]; then kill "$server_pid" 2>/dev/null && wait "$server_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

# The connection settings of the portfolio program, from the DSN.
read -r pg_user pg_host pg_port pg_db < <(python3 - "$dsn" <<'PY'
import sys, urllib.parse
u = urllib.parse.urlparse(sys.argv[1])
print(u.username or "postgres", u.hostname or "127.0.0.1", u.port or 5432, u.path.lstrip("/"))
PY
)

echo "schema and $images images..."
psql -q -v ON_ERROR_STOP=1 "$dsn" -c "SET client_min_messages = warning" \
  -c "DROP SCHEMA public CASCADE" -c "CREATE SCHEMA public" >/dev/null
psql -q -v ON_ERROR_STOP=1 "$dsn" -f "$root/init-scripts/init-script.sql" >/dev/null
for index in $without_indexes; do
  psql -q -v ON_ERROR_STOP=1 "$dsn" -c "DROP INDEX $index" >/dev/null
done
psql -q -v ON_ERROR_STOP=1 -v images="$images" "$dsn" -f "$here/seed.sql" >/dev/null
# The newest image, for the lookup: the gallery shows newest first.
key=$(psql -qAt "$dsn" -c "SELECT substring(url from '([0-9]+)\.jpg$') FROM images
                            ORDER BY created_at DESC LIMIT 1")

# The program starts afresh for every measurement, so that its pooled database sessions are as
# new as pgbench's: a PostgreSQL session that has once run a heavy statement (the facets) then
# serves the cheap lookup up to twice as fast (pgbench shows it too, with the facets mixed in;
# probably the session's allocator keeping larger arenas), which would credit the program with
# the database's warm-up.
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
start_server() {
  POSTGRES_USER=$pg_user POSTGRES_HOST=$pg_host POSTGRES_PORT=$pg_port POSTGRES_DB=$pg_db \
    POSTGRES_PASSWORD= JWT_SECRET=bench-secret DB_POOL_SIZE=$connections \
    HTTP_WORKERS=$connections LISTEN_ADDR=127.0.0.1 PORT=$port \
    "$build/portfolio" 2>>"$work/server.log" &
  server_pid=$!
  for _ in $(seq 50); do
    curl -s -o /dev/null "http://127.0.0.1:$port/api/portfolio/tags" && return
    sleep 0.1
  done
  echo "the portfolio program did not start; see $work/server.log" >&2
  stop_server
  exit 1
}
# Measurements run in subshells, which don't run the EXIT trap: each stops its own server.
stop_server() {
  kill "$server_pid" 2>/dev/null && wait "$server_pid" 2>/dev/null || true
  server_pid=""
}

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

wrk_run() {  # scenario -> "requests-per-second p99-ms", on a fresh program
  local out status
  start_server
  # The path answers 200, and the pool's sessions are open, before measuring.
  status=$(curl -s -o /dev/null -w '%{http_code}' "http://127.0.0.1:$port${path[$1]}")
  [[ $status == 200 ]] || { echo "$1: ${path[$1]} answered $status" >&2; stop_server; exit 1; }
  wrk -t$threads -c"$connections" -d2s --timeout 30s "http://127.0.0.1:$port${path[$1]}" >/dev/null
  out=$(wrk -t$threads -c"$connections" -d"${duration}s" --timeout 30s --latency \
    "http://127.0.0.1:$port${path[$1]}")
  stop_server
  if grep -q "Non-2xx\|Socket errors" <<<"$out"; then
    echo "$out" >&2
    echo "wrk saw failures; see above and $work/server.log" >&2
    exit 1
  fi
  awk '/^Requests\/sec:/ {rps = $2}
       $1 == "99%" {v = $2; ms = v + 0
                    if (v ~ /us$/) ms /= 1000; else if (v ~ /[^m]s$/) ms *= 1000; else if (v ~ /m$/) ms *= 60000}
       END {printf "%s %.1f\n", rps, ms}' <<<"$out"
}

pgbench_run() {  # scenario -> "transactions-per-second p99-ms"
  local out logs="$work/pgbench.$1"
  rm -rf "$logs" && mkdir "$logs"
  # shellcheck disable=SC2086
  out=$(cd "$logs" && pgbench -n -M extended -c "$connections" -j $threads -T "$duration" -l \
    ${vars[$1]} -f "$here/${script[$1]}" "$dsn" 2>&1)
  if ! grep -q "^number of failed transactions: 0 " <<<"$out"; then
    echo "$out" >&2
    exit 1
  fi
  local tps p99
  tps=$(awk '/^tps = / {print $3}' <<<"$out")
  # The per-transaction logs: the third field is the latency in microseconds.
  p99=$(cat "$logs"/pgbench_log.* | awk '{print $3}' | sort -n |
    awk '{v[NR] = $1} END {i = int(NR * 0.99); if (i < 1) i = 1; printf "%.1f", v[i] / 1000}')
  echo "$tps $p99"
}

median() { sort -g | awk '{v[NR]=$1} END {print (NR%2) ? v[(NR+1)/2] : (v[NR/2]+v[NR/2+1])/2}'; }

declare -A w_rps w_p99 p_tps p_p99 ratios
for round in $(seq "$rounds"); do
  for s in $scenarios; do
    read -r rps p99 < <(wrk_run "$s")
    w_rps[$s]+="$rps "; w_p99[$s]+="$p99 "
    read -r tps pp99 < <(pgbench_run "$s")
    p_tps[$s]+="$tps "; p_p99[$s]+="$pp99 "
    ratios[$s]+="$(echo "$rps / $tps" | bc -l) "
    printf 'round %d %-9s portfolio %8.1f/s p99 %8.1f ms   pgbench %8.1f/s p99 %8.1f ms\n' \
      "$round" "$s" "$rps" "$p99" "$tps" "$pp99"
  done
done

med() { tr ' ' '\n' <<<"$1" | grep . | median; }
printf '\nmedians over %d rounds of %ss at %d connections, %d images:\n' \
  "$rounds" "$duration" "$connections" "$images"
printf '| %-9s | %12s | %12s | %12s | %12s | %6s |\n' scenario "portfolio/s" "p99 ms" "pgbench/s" \
  "p99 ms" ratio
for s in $scenarios; do
  printf '| %-9s | %12.1f | %12.1f | %12.1f | %12.1f | %6.2f |\n' "$s" "$(med "${w_rps[$s]}")" \
    "$(med "${w_p99[$s]}")" "$(med "${p_tps[$s]}")" "$(med "${p_p99[$s]}")" "$(med "${ratios[$s]}")"
done
