#!/usr/bin/env bash
# The cheap routes of both programs beside the database: per round and route, wrk --latency
# against the program started afresh, then right after pgbench -M extended and pgbench
# -M prepared running the route's own statements with as many clients. Prints each measurement
# and then one table of medians over the rounds; the ratios are medians of the per-round ratios
# of the program's requests per second to pgbench's transactions per second.
#
#   bench/routes/run.sh
#
# Settings: ROUNDS (3) and those of setup.sh: ROUTES, DURATION (10 s), CONNECTIONS (16),
# BUILD_DIR, WRITERS. Any non-2xx reply, socket error or failed pgbench transaction stops it.
set -euo pipefail
cd "$(dirname "$0")/../.."
source bench/lib.sh
source bench/routes/setup.sh
rounds=${ROUNDS:-3}
load_before=$(cut -d' ' -f1-3 /proc/loadavg)

declare -A w_rps w_p50 w_p99 e_tps e_p50 e_p99 p_tps p_p50 p_p99 to_ext to_prep
for round in $(seq "$rounds"); do
  for route in $routes; do
    route_start "$route"
    route_wrk "$route" 2 >/dev/null
    report=$(route_wrk "$route" "$duration" --latency)
    bench_stop_program
    # A command substitution, not <(...): a failed pgbench stops the script.
    read -r rps p50 p99 <<<"$(bench_wrk_figures <<<"$report")"
    read -r etps ep50 ep99 <<<"$(route_pgbench "$route" extended)"
    read -r ptps pp50 pp99 <<<"$(route_pgbench "$route" prepared)"
    w_rps[$route]+="$rps "; w_p50[$route]+="$p50 "; w_p99[$route]+="$p99 "
    e_tps[$route]+="$etps "; e_p50[$route]+="$ep50 "; e_p99[$route]+="$ep99 "
    p_tps[$route]+="$ptps "; p_p50[$route]+="$pp50 "; p_p99[$route]+="$pp99 "
    to_ext[$route]+="$(echo "$rps / $etps" | bc -l) "
    to_prep[$route]+="$(echo "$rps / $ptps" | bc -l) "
    printf 'round %d %-10s program %8.1f/s %6.2f / %7.2f ms | extended %8.1f/s %6.2f / %7.2f ms' \
      "$round" "$route" "$rps" "$p50" "$p99" "$etps" "$ep50" "$ep99"
    printf ' | prepared %8.1f/s %6.2f / %7.2f ms\n' "$ptps" "$pp50" "$pp99"
  done
done

# shellcheck disable=SC2086  # the list splits into its numbers
med() { bench_median $1; }
printf '\nmedians over %d rounds of %s s at %d connections, build %s (load average %s before, %s after):\n\n' \
  "$rounds" "$duration" "$connections" "$build" "$load_before" "$(cut -d' ' -f1-3 /proc/loadavg)"
echo "| route | program req/s | p50 / p99 ms | extended tx/s | p50 / p99 ms | prepared tx/s | p50 / p99 ms | ratio to extended | ratio to prepared |"
echo "|---|---|---|---|---|---|---|---|---|"
declare -A names=(
  [healthz]="GET /healthz (SELECT 1)"
  [tags]="GET /api/portfolio/tags?q=" [image]="GET /api/portfolio/images/{key}"
  [list]="GET /api/bookings" [detail]="GET /api/bookings/{id}"
  [calendar]="GET /api/bookings/{id}/calendar" [create]="POST /api/bookings"
  [reschedule]="PUT /api/bookings/{id}"
)
for route in $routes; do
  printf '| %s | %.0f | %.2f / %.2f | %.0f | %.2f / %.2f | %.0f | %.2f / %.2f | %.2f | %.2f |\n' \
    "${names[$route]}" "$(med "${w_rps[$route]}")" "$(med "${w_p50[$route]}")" \
    "$(med "${w_p99[$route]}")" "$(med "${e_tps[$route]}")" "$(med "${e_p50[$route]}")" \
    "$(med "${e_p99[$route]}")" "$(med "${p_tps[$route]}")" "$(med "${p_p50[$route]}")" \
    "$(med "${p_p99[$route]}")" "$(med "${to_ext[$route]}")" "$(med "${to_prep[$route]}")"
done
