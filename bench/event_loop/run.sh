#!/usr/bin/env bash
# Whether an event loop per core with the database driven asynchronously on it is the step the
# cheap routes need: GET /api/portfolio/tags?q= (the first 20 tag names of 10,000) from the
# portfolio program and from probe.cpp (that design, with nothing else: see its header), beside
# pgbench -M extended and -M prepared running the same statement, each with CONNECTIONS clients
# and as many database sessions (the program: DB_POOL_SIZE and HTTP_WORKERS; the probe: THREADS
# loops of CONNECTIONS/THREADS sessions). Per round, in an order that shifts by one each round,
# one wrk --latency run of DURATION seconds against each server and the two pgbench runs; per
# run the rate, p50/p99 and the server's CPU time per request (all its threads, /proc/PID/stat).
# Prints each run and a table of medians (ratios: medians of per-round ratios to extended).
#
#   bench/event_loop/run.sh
#
# Settings: ROUNDS (5), DURATION (5), CONNECTIONS (16), THREADS (2), BUILD_DIR (as in bench/).
set -euo pipefail
cd "$(dirname "$0")/../.."
source bench/lib.sh
source bench/http_floor/lib.sh
rounds=${ROUNDS:-5}
duration=${DURATION:-5}
connections=${CONNECTIONS:-16}
threads=${THREADS:-2}
export JWT_SECRET=bench-secret
bench_given_build portfolio
g++ -std=c++20 -O2 bench/event_loop/probe.cpp -o "$work/probe" \
  $(pkg-config --cflags --libs libpq) -pthread

bench_postgres fast
bench_schema
bench_psql -v tags=10000 -f bench/portfolio_tags/seed.sql >/dev/null
path=/api/portfolio/tags?q=

declare -A url pids
bench_start_program "$build" portfolio "$path" DB_POOL_SIZE="$connections" \
  HTTP_WORKERS="$connections" ACCESS_LOG=off
url[program]=$program_url$path pids[program]=$program_pid
bench_keep_program
port=$(free_port)
"$work/probe" "$port" "host=$PGHOST port=$PGPORT user=$PGUSER password=$PGPASSWORD \
dbname=$PGDATABASE" "$threads" $((connections / threads)) >"$work/probe.log" 2>&1 &
pids[probe]=$! url[probe]=http://127.0.0.1:$port$path
kept_pids+=("${pids[probe]}")
for ((i = 0; i < 100; i++)); do curl -sf -o /dev/null "${url[probe]}" && break || sleep 0.1; done
if ! diff <(curl -s "${url[program]}") <(curl -s "${url[probe]}") >/dev/null; then
  echo "the probe's reply differs from the program's" >&2
  exit 1
fi
for target in program probe; do
  timed_wrk "$work/wrk.out" -c"$connections" -d2s --timeout 10s "${url[$target]}" >/dev/null
done

declare -A rps p50 p99 us ratio
targets="program probe extended prepared"
read -ra order <<<"$targets"
load_start=$(load_average)
for round in $(seq "$rounds"); do
  declare -A round_rps=()
  for ((i = 0; i < ${#order[@]}; i++)); do
    target=${order[(i + round - 1) % ${#order[@]}]}
    case $target in
      extended | prepared)
        r=$(bench_pgbench_in "$target" -c"$connections" -T"$duration" -l -f "$PWD/bench/portfolio_tags/all.sql")
        r50=$(bench_pgbench_latency 0.5) r99=$(bench_pgbench_latency 0.99) u=-
        ;;
      *)
        read -r before _ <<<"$(proc_figures "${pids[$target]}")"
        timed_wrk "$work/wrk.out" -c"$connections" -d"${duration}s" --timeout 10s --latency \
          "${url[$target]}" >/dev/null
        read -r after _ <<<"$(proc_figures "${pids[$target]}")"
        if grep -q "Non-2xx\|Socket errors" "$work/wrk.out"; then cat "$work/wrk.out" >&2; exit 1; fi
        read -r r r50 r99 <<<"$(bench_wrk_figures <"$work/wrk.out")"
        requests=$(awk '/requests in/ {print $1}' "$work/wrk.out")
        u=$(echo "($after - $before) / $clock_ticks * 1000000 / $requests" | bc -l)
        us[$target]+="$u "
        ;;
    esac
    round_rps[$target]=$r
    rps[$target]+="$r " p50[$target]+="$r50 " p99[$target]+="$r99 "
    printf 'round %d %-9s %9.1f/s p50 %6.2f ms p99 %7.2f ms | server %s us/req\n' \
      "$round" "$target" "$r" "$r50" "$r99" "$u"
  done
  for target in $targets; do
    ratio[$target]+="$(echo "${round_rps[$target]} / ${round_rps[extended]}" | bc -l) "
  done
done

# shellcheck disable=SC2086
med() { bench_median $1; }
printf '\nmedians over %d rounds of %s s, %d connections, build %s, load average %s -> %s:\n\n' \
  "$rounds" "$duration" "$connections" "$build" "$load_start" "$(load_average)"
echo "| server | req/s | p50 / p99 ms | CPU us/req | to pgbench extended |"
echo "|---|---|---|---|---|"
for target in $targets; do
  cpu=-
  [[ -n ${us[$target]:-} ]] && cpu=$(printf '%.1f' "$(med "${us[$target]}")")
  printf '| %s | %.0f | %.2f / %.2f | %s | %.2f |\n' "$target" "$(med "${rps[$target]}")" \
    "$(med "${p50[$target]}")" "$(med "${p99[$target]}")" "$cpu" "$(med "${ratio[$target]}")"
done
