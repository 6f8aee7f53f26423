#!/usr/bin/env bash
# The administrators' list of every customer's bookings, GET /api/admin/bookings, at 10,000
# bookings (seed.sql), beside the database: per round and query, wrk --latency against the
# bookings program as the administrator, then right after pgbench -M extended and pgbench
# -M prepared running the route's two statements (the count and the page) with the same values
# and as many clients. The queries (setup.sh): a month's window, first page; the month's
# confirmed bookings, second page; one customer's year. Prints each measurement, the bookings each
# query counts, then one table of medians over the rounds; the ratios are medians of the
# per-round ratios of the program's requests per second to pgbench's transactions per second.
#
#   bench/admin_list/run.sh
#
# Settings: ROUNDS (3) and those of setup.sh: QUERIES, DURATION (10 s), CONNECTIONS (16),
# BUILD_DIR. Any non-2xx reply, socket error or failed pgbench transaction stops it.
set -euo pipefail
cd "$(dirname "$0")/../.."
source bench/lib.sh
source bench/admin_list/setup.sh
rounds=${ROUNDS:-3}
load_before=$(cut -d' ' -f1-3 /proc/loadavg)

admin_start
declare -A matched
for query in $queries; do
  matched[$query]=$(curl -fsS -H "Authorization: Bearer $admin_token" \
    "$program_url${query_path[$query]}" | python3 -c 'import json, sys; print(json.load(sys.stdin)["total"])')
done

declare -A w_rps w_p50 w_p99 e_tps e_p50 e_p99 p_tps p_p50 p_p99 to_ext to_prep
for round in $(seq "$rounds"); do
  for query in $queries; do
    admin_wrk "$query" 2 >/dev/null
    report=$(admin_wrk "$query" "$duration" --latency)
    # A command substitution, not <(...): a failed pgbench stops the script.
    read -r rps p50 p99 <<<"$(bench_wrk_figures <<<"$report")"
    read -r etps ep50 ep99 <<<"$(admin_pgbench "$query" extended)"
    read -r ptps pp50 pp99 <<<"$(admin_pgbench "$query" prepared)"
    w_rps[$query]+="$rps "; w_p50[$query]+="$p50 "; w_p99[$query]+="$p99 "
    e_tps[$query]+="$etps "; e_p50[$query]+="$ep50 "; e_p99[$query]+="$ep99 "
    p_tps[$query]+="$ptps "; p_p50[$query]+="$pp50 "; p_p99[$query]+="$pp99 "
    to_ext[$query]+="$(echo "$rps / $etps" | bc -l) "
    to_prep[$query]+="$(echo "$rps / $ptps" | bc -l) "
    printf 'round %d %-7s program %8.1f/s %6.2f / %7.2f ms | extended %8.1f/s %6.2f / %7.2f ms' \
      "$round" "$query" "$rps" "$p50" "$p99" "$etps" "$ep50" "$ep99"
    printf ' | prepared %8.1f/s %6.2f / %7.2f ms\n' "$ptps" "$pp50" "$pp99"
  done
done
peak_rss=$(awk '/^VmHWM:/ {printf "%.1f", $2 / 1024}' "/proc/$program_pid/status")

# shellcheck disable=SC2086  # the list splits into its numbers
med() { bench_median $1; }
printf '\nmedians over %d rounds of %s s at %d connections, build %s (load average %s before, %s after); peak RSS of bookings %s MiB:\n\n' \
  "$rounds" "$duration" "$connections" "$build" "$load_before" \
  "$(cut -d' ' -f1-3 /proc/loadavg)" "$peak_rss"
echo "| query | bookings counted | program req/s | p50 / p99 ms | extended tx/s | p50 / p99 ms | prepared tx/s | p50 / p99 ms | ratio to extended | ratio to prepared |"
echo "|---|---|---|---|---|---|---|---|---|---|"
for query in $queries; do
  printf '| %s | %s | %.0f | %.2f / %.2f | %.0f | %.2f / %.2f | %.0f | %.2f / %.2f | %.2f | %.2f |\n' \
    "$query" "${matched[$query]}" "$(med "${w_rps[$query]}")" "$(med "${w_p50[$query]}")" \
    "$(med "${w_p99[$query]}")" "$(med "${e_tps[$query]}")" "$(med "${e_p50[$query]}")" \
    "$(med "${e_p99[$query]}")" "$(med "${p_tps[$query]}")" "$(med "${p_p50[$query]}")" \
    "$(med "${p_p99[$query]}")" "$(med "${to_ext[$query]}")" "$(med "${to_prep[$query]}")"
done
