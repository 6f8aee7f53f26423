#!/usr/bin/env bash
# The first seconds of load after a long idle period beside the seconds right after. Each target
# runs in a process of its own, started once and warmed up (2 s of wrk); then, per round, all of
# them idle for IDLE seconds and each in turn (the order shifts by one each round) gets two
# `wrk -t2 -c16 --latency` runs of DURATION seconds one right after the other. Per target and
# round: p50 and p99 of the first and the second run and the ratio of their p99s, and, around each
# run, what could make the first one slower:
#   - the process's minor and major page faults and its threads (/proc/PID/stat; for nginx its
#     master and workers);
#   - its PostgreSQL sessions (named by PGAPPNAME, which libpq reads): how many were open before
#     each run (the pool opens connections when first needed and closes none while idle, but
#     replaces one whose statement was cancelled, as when wrk ends with requests in flight), how
#     long they had idled, and the page faults their backends took in each run;
#   - the p99 of the durations the program's access log gives for the run's replies (the time
#     inside the program, beside wrk's, which adds the wait to be read and the way back), and
#     the lines of its log that are not access log lines (printed, the last of them, at the end).
# The targets:
#   nginx    Debian's nginx, two workers, /healthz from a fixed string: the machine's share
#   healthz  portfolio GET /healthz (no statement)
#   image    portfolio GET /api/portfolio/images/{key} of the newest of IMAGES seeded images
#   tags     portfolio GET /api/portfolio/tags?q=na (10,000 seeded tag names)
#   list     bookings GET /api/bookings, a random one of 200 seeded customers per request
# The programs run as bench/routes runs them, with a pool connection and a worker per client
# (DB_POOL_SIZE=HTTP_WORKERS=CONNECTIONS; the default pool of 10 with its public share of a half
# refuses tag suggestions at 16 clients), the other settings at their defaults (the access log on,
# to a file in the work folder).
#
#   bench/idle_burst/run.sh
#
# Settings: ROUNDS (3), IDLE seconds (60), DURATION seconds per run (5), CONNECTIONS (16),
# TARGETS (all of the above), IMAGES (5000), BUILD_DIR (the build whose bookings, portfolio and
# issue-token are measured as they are; otherwise build/ is built). Any failed request stops it.
set -euo pipefail
cd "$(dirname "$0")/../.."
source bench/lib.sh
source bench/http_floor/lib.sh
rounds=${ROUNDS:-3}
idle=${IDLE:-60}
duration=${DURATION:-5}
connections=${CONNECTIONS:-16}
names=${TARGETS:-nginx healthz image tags list}
images=${IMAGES:-5000}
export JWT_SECRET=bench-secret
bench_dir=$PWD/bench
bench_given_build bookings portfolio issue-token

bench_postgres fast
echo "seeding ..."
bench_schema
bench_psql -f "$bench_dir/bookings_reads/seed.sql" >/dev/null
bench_psql -v images="$images" -f "$bench_dir/portfolio_reads/seed.sql" >/dev/null
bench_psql -v tags=10000 -f "$bench_dir/portfolio_tags/seed.sql" >/dev/null
bench_customer_tokens "$build" 200 "$work/tokens.lua"
image_key=$(bench_psql -At -c "SELECT substring(url from '([0-9]+)\.jpg$') FROM images
                               ORDER BY created_at DESC LIMIT 1")

declare -A url pid log lua
for target in $names; do
  case $target in
    nginx)
      nginx_start 2
      url[$target]=$nginx_url/healthz pid[$target]=$nginx_pid log[$target]=/dev/null
      continue ;;
    healthz) program=portfolio path=/healthz ;;
    image) program=portfolio path=/api/portfolio/images/$image_key ;;
    tags) program=portfolio path='/api/portfolio/tags?q=na' ;;
    list) program=bookings path=/api/bookings lua[$target]=$bench_dir/bookings_reads/reads.lua ;;
    *) echo "unknown target '$target'" >&2; exit 1 ;;
  esac
  bench_start_program "$build" "$program" /healthz PGAPPNAME="bench-$target" \
    DB_POOL_SIZE="$connections" HTTP_WORKERS="$connections"
  mv "$program_log" "$work/$target.log"
  program_log=$work/$target.log
  url[$target]=$program_url$path pid[$target]=$program_pid log[$target]=$program_log
  bench_keep_program
done

# burst TARGET SECONDS OUT [--latency]: one wrk run on the target; prints wrk's CPU seconds.
burst() {
  local target=$1 seconds=$2 out=$3
  shift 3
  if [[ -n ${lua[$target]:-} ]]; then
    TOKENS=$work/tokens.lua ROUTE=list timed_wrk "$out" -c"$connections" -d"${seconds}s" \
      --timeout 10s "$@" -s "${lua[$target]}" "${url[$target]%%/api/*}"
  else
    timed_wrk "$out" -c"$connections" -d"${seconds}s" --timeout 10s "$@" "${url[$target]}"
  fi
}

# snapshot TARGET: sets snap to "minor-faults major-faults threads sessions idled-s opened
# backend-minor-faults backend-major-faults log-lines other-log-lines" for the target now: the
# process's figures; its PostgreSQL sessions (how many, the shortest time one of them has idled,
# how many of those open were opened since the previous snapshot) and the page faults their
# backends took since then (a backend opened since then counts all of its own); the program's log
# lines, and those that are not access log lines.
declare -A since
snapshot() {
  local target=$1 tree now sessions minflt majflt threads faults lines other
  local backends=$work/backends.$target
  mapfile -t tree < <(process_tree "${pid[$target]}")
  read -r _ minflt majflt threads <<<"$(proc_figures "${tree[@]}")"
  now=$(bench_psql -At -c "SELECT now()")
  sessions=$(bench_psql -At -F' ' -c "
    SELECT count(*), coalesce(round(extract(epoch FROM min(now() - state_change)), 1), 0),
           count(*) FILTER (WHERE backend_start > '${since[$target]:-$now}'::timestamptz)
    FROM pg_stat_activity WHERE application_name = 'bench-$target'")
  since[$target]=$now
  touch "$backends"
  faults=$(bench_psql -At -c "SELECT pid FROM pg_stat_activity
                              WHERE application_name = 'bench-$target'" |
    while read -r backend; do echo "$backend $(proc_figures "$backend" | cut -d' ' -f2,3)"; done |
    tee "$backends.new" |
    awk 'NR == FNR {min[$1] = $2; maj[$1] = $3; next}
         {dmin += $2 - min[$1]; dmaj += $3 - maj[$1]} END {printf "%d %d\n", dmin, dmaj}' \
      "$backends" -)
  mv "$backends.new" "$backends"
  lines=$(wc -l <"${log[$target]}")
  other=$(grep -cv ' access method=' "${log[$target]}" || true)
  snap="$minflt $majflt $threads $sessions $faults $lines $other"
}

# handled TARGET FROM: the p99 (milliseconds) of the durations the program logged for its replies
# from log line FROM on: the time spent inside the program, beside wrk's view of the same run.
handled() {
  tail -n +"$(($2 + 1))" "${log[$1]}" | sed -n 's/.* access .*duration_ms=\([0-9.]*\).*/\1/p' |
    sort -g | awk '{v[NR] = $1} END {i = int(NR * 0.99); if (i < 1) i = 1; printf "%.2f\n", v[i] + 0}'
}

echo "warming up ..."
for target in $names; do
  burst "$target" 2 "$work/wrk.out" >/dev/null
  snapshot "$target"
done

declare -A f_h99 s_h99 f50 f99 s50 s99 ratio f_minflt s_minflt f_majflt s_majflt f_sessions s_sessions f_threads f_bmin s_bmin
read -ra order <<<"$names"
for round in $(seq "$rounds"); do
  echo "round $round: idle for $idle s (load $(load_average))"
  sleep "$idle"
  for ((i = 0; i < ${#order[@]}; i++)); do
    target=${order[(i + round - 1) % ${#order[@]}]}
    load_before=$(load_average)
    snapshot "$target"
    read -r m0 j0 t0 n0 idled0 _ _ _ l0 o0 <<<"$snap"
    burst "$target" "$duration" "$work/first.out" --latency >/dev/null
    snapshot "$target"
    read -r m1 j1 t1 n1 _ _ bm1 bj1 l1 o1 <<<"$snap"
    burst "$target" "$duration" "$work/second.out" --latency >/dev/null
    snapshot "$target"
    read -r m2 j2 t2 _ _ _ bm2 bj2 _ _ <<<"$snap"
    h1=n/a h2=n/a
    if [[ $target != nginx ]]; then h1=$(handled "$target" "$l0") h2=$(handled "$target" "$l1"); fi
    load_after=$(load_average)
    read -r _ a50 a99 <<<"$(bench_wrk_figures <"$work/first.out")"
    read -r _ b50 b99 <<<"$(bench_wrk_figures <"$work/second.out")"
    r=$(echo "$a99 / $b99" | bc -l)
    f50[$target]+="$a50 " f99[$target]+="$a99 " s50[$target]+="$b50 " s99[$target]+="$b99 "
    ratio[$target]+="$r "
    f_minflt[$target]+="$((m1 - m0)) " s_minflt[$target]+="$((m2 - m1)) "
    f_majflt[$target]+="$((j1 - j0)) " s_majflt[$target]+="$((j2 - j1)) "
    f_sessions[$target]+="$n0 " s_sessions[$target]+="$n1 " f_threads[$target]+="$((t1 - t0)) "
    f_bmin[$target]+="$bm1 " s_bmin[$target]+="$bm2 "
    f_h99[$target]+="$h1 " s_h99[$target]+="$h2 "
    printf 'round %d %-8s first p50 %7.2f p99 %8.2f ms | second p50 %7.2f p99 %8.2f ms | p99 ratio %6.2f | load %s -> %s\n' \
      "$round" "$target" "$a50" "$a99" "$b50" "$b99" "$r" "$load_before" "$load_after"
    printf '         logged p99 %s / %s ms; faults minor %d / %d, major %d / %d; threads %d -> %d -> %d; sessions before each run %d (idled %s s) / %d; backends minor faults %d / %d, major %d / %d; other log lines %d -> %d\n' \
      "$h1" "$h2" "$((m1 - m0))" "$((m2 - m1))" "$((j1 - j0))" "$((j2 - j1))" "$t0" "$t1" "$t2" \
      "$n0" "$idled0" "$n1" "$bm1" "$bm2" "$bj1" "$bj2" "$o0" "$o1"
  done
done

# shellcheck disable=SC2086  # the lists split into their numbers
med() { bench_median $1; }
med_or_na() { if [[ $1 == n/a* ]]; then echo n/a; else med "$1"; fi; }
printf '\nmedians over %d rounds, each after %s s idle, of two %s s runs, wrk -t%d -c%d, build %s (load average %s at the end):\n\n' \
  "$rounds" "$idle" "$duration" "$bench_threads" "$connections" "$build" "$(cut -d' ' -f1-3 /proc/loadavg)"
echo "| target | first p50 ms | first p99 ms | second p50 ms | second p99 ms | p99 first/second | logged p99 first / second ms |"
echo "|---|---|---|---|---|---|---|"
for target in $names; do
  printf '| %s | %.2f | %.2f | %.2f | %.2f | %.2f | %s / %s |\n' "$target" "$(med "${f50[$target]}")" \
    "$(med "${f99[$target]}")" "$(med "${s50[$target]}")" "$(med "${s99[$target]}")" \
    "$(med "${ratio[$target]}")" "$(med_or_na "${f_h99[$target]}")" "$(med_or_na "${s_h99[$target]}")"
done
echo
echo "| target | minor faults first / second | major faults first / second | threads added in the first run | sessions open before first / second | backends' minor faults first / second |"
echo "|---|---|---|---|---|---|"
for target in $names; do
  printf '| %s | %s / %s | %s / %s | %s | %s | %s / %s |\n' "$target" \
    "$(med "${f_minflt[$target]}")" "$(med "${s_minflt[$target]}")" \
    "$(med "${f_majflt[$target]}")" "$(med "${s_majflt[$target]}")" \
    "$(med "${f_threads[$target]}")" "$(med "${f_sessions[$target]}") / $(med "${s_sessions[$target]}")" \
    "$(med "${f_bmin[$target]}")" "$(med "${s_bmin[$target]}")"
done

# What else the programs logged (start-up, warnings, errors), the last lines of each.
for target in $names; do
  [[ $target == nginx ]] && continue
  echo
  echo "$target: the last of its log lines that are not access log lines:"
  grep -v ' access method=' "${log[$target]}" | tail -n 8
done
