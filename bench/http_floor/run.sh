#!/usr/bin/env bash
# The floor under the programs' cheapest route: GET /healthz (no statement) of portfolio and
# bookings, each with the access log on (their default) and off, beside Debian's nginx answering
# the same body from a fixed string (`return 200`, no access log) with two worker processes and
# with one, all running side by side. Per round, in an order that shifts by one each round, one
# `wrk -t2 -c16 --latency` run of DURATION seconds against each server; per run the requests per
# second, p50 and p99, the ratio to nginx with two workers in the same round, and the CPU time per
# request of the server (its threads, or nginx's master and workers, from /proc/PID/stat) and of
# wrk (its user and system time): on two shared cores the load generator's cost is part of every
# figure, and the CPU time separates it from the server's own. Prints each run, then a table of
# medians over the rounds (ratios: medians of the per-round ratios) with the load average seen.
#
#   bench/http_floor/run.sh
#
# Settings: ROUNDS (5), DURATION seconds per run (5), CONNECTIONS (16), BUILD_DIR (the build
# whose bookings and portfolio are measured as they are; otherwise build/ is built), BASE_DIR
# (another build, whose portfolio joins the rounds as "base-nolog", access log off: a before and
# after in one run). Installs
# nginx-light when nginx is missing. Any non-2xx reply or socket error stops it.
set -euo pipefail
cd "$(dirname "$0")/../.."
source bench/lib.sh
source bench/http_floor/lib.sh
rounds=${ROUNDS:-5}
duration=${DURATION:-5}
connections=${CONNECTIONS:-16}
export JWT_SECRET=bench-secret
bench_given_build bookings portfolio

bench_postgres fast
bench_schema

declare -A url pids
servers="nginx-2w nginx-1w portfolio-log portfolio-nolog bookings-log bookings-nolog"
for workers in 2 1; do
  nginx_start "$workers"
  url[nginx-${workers}w]=$nginx_url/healthz
  pids[nginx-${workers}w]=$nginx_pid
done
for name in portfolio bookings; do
  for log in on off; do
    target=$name-log
    [[ $log == off ]] && target=$name-nolog
    bench_start_program "$build" "$name" /healthz ACCESS_LOG="$log"
    url[$target]=$program_url/healthz
    pids[$target]=$program_pid
    bench_keep_program
  done
done
if [[ -n ${BASE_DIR:-} ]]; then
  servers+=" base-nolog"
  bench_start_program "$BASE_DIR" portfolio /healthz ACCESS_LOG=off
  url[base-nolog]=$program_url/healthz
  pids[base-nolog]=$program_pid
  bench_keep_program
fi

# Warm-up: every server has answered on 16 connections before the first round.
for target in $servers; do
  timed_wrk "$work/wrk.out" -c"$connections" -d2s --timeout 10s "${url[$target]}" >/dev/null
done

declare -A rps p50 p99 ratio server_us wrk_us
loads=
read -ra order <<<"$servers"
for round in $(seq "$rounds"); do
  declare -A round_rps=()
  for ((i = 0; i < ${#order[@]}; i++)); do
    target=${order[(i + round - 1) % ${#order[@]}]}
    # nginx's workers are its master's children; the programs are one process.
    mapfile -t tree < <(process_tree "${pids[$target]}")
    load_before=$(load_average)
    read -r cpu_before _ <<<"$(proc_figures "${tree[@]}")"
    wrk_cpu=$(timed_wrk "$work/wrk.out" -c"$connections" -d"${duration}s" --timeout 10s --latency \
      "${url[$target]}")
    read -r cpu_after _ <<<"$(proc_figures "${tree[@]}")"
    load_after=$(load_average)
    read -r r50 r99 <<<"$(bench_wrk_figures <"$work/wrk.out" | cut -d' ' -f2-)"
    r=$(awk '/^Requests\/sec:/ {print $2}' "$work/wrk.out")
    requests=$(awk '/requests in/ {print $1}' "$work/wrk.out")
    s_us=$(echo "($cpu_after - $cpu_before) / $clock_ticks * 1000000 / $requests" | bc -l)
    w_us=$(echo "$wrk_cpu * 1000000 / $requests" | bc -l)
    round_rps[$target]=$r
    rps[$target]+="$r " p50[$target]+="$r50 " p99[$target]+="$r99 "
    server_us[$target]+="$s_us " wrk_us[$target]+="$w_us "
    loads+="$load_before $load_after "
    printf 'round %d %-16s %9.1f/s p50 %6.2f ms p99 %7.2f ms | server %6.1f us/req, wrk %6.1f us/req | load %s -> %s\n' \
      "$round" "$target" "$r" "$r50" "$r99" "$s_us" "$w_us" "$load_before" "$load_after"
  done
  for target in $servers; do
    ratio[$target]+="$(echo "${round_rps[$target]} / ${round_rps[nginx-2w]}" | bc -l) "
  done
done

# shellcheck disable=SC2086  # the lists split into their numbers
med() { bench_median $1; }
# shellcheck disable=SC2086
printf '\nmedians over %d rounds of %s s, wrk -t%d -c%d, build %s; load average from %s to %s:\n\n' \
  "$rounds" "$duration" "$bench_threads" "$connections" "$build" \
  "$(printf '%s\n' $loads | sort -g | head -n 1)" "$(printf '%s\n' $loads | sort -g | tail -n 1)"
echo "| server | req/s | p50 ms | p99 ms | ratio to nginx (2 workers) | server CPU us/req | wrk CPU us/req |"
echo "|---|---|---|---|---|---|---|"
for target in $servers; do
  printf '| %s | %.0f | %.2f | %.2f | %.3f | %.1f | %.1f |\n' "$target" "$(med "${rps[$target]}")" \
    "$(med "${p50[$target]}")" "$(med "${p99[$target]}")" "$(med "${ratio[$target]}")" \
    "$(med "${server_us[$target]}")" "$(med "${wrk_us[$target]}")"
done
