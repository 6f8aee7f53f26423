# shellcheck shell=bash
# What the benchmarks under bench/ share: a work folder whose one EXIT trap stops whatever was
# started there (the program, PostgreSQL, s3rver, a helper run in the background) however the
# script ends, a private PostgreSQL cluster with the schema, a program on a free port, wrk and
# pgbench runs that fail loudly, medians and the build. Source it from the repository root:
#   cd "$(dirname "$0")/../.." && source bench/lib.sh
# Sourcing it makes the work folder, $work, and sets the traps. It also makes a command
# substitution stop at its first failing command, as the script does (inherit_errexit), so that
# `rate=$(measure)` stops the script when the measurement fails.
source scripts/lib/pg.sh
source scripts/lib/s3.sh
shopt -s inherit_errexit

# The machine is shared: two build jobs, two wrk threads, two pgbench threads.
bench_threads=2

work=$(mktemp -d /tmp/bench.XXXXXX)
chmod 755 "$work"  # the postgres user reaches its cluster inside
program_pid=
program_log=/dev/null
kept_pids=()
helper_pid=

bench_cleanup() {
  local status=$?
  trap - EXIT INT TERM
  if [[ -n $helper_pid ]]; then
    kill "$helper_pid" 2>/dev/null && wait "$helper_pid" 2>/dev/null || true
  fi
  bench_stop_program
  for program_pid in "${kept_pids[@]}"; do bench_stop_program; done
  s3_stop "$work/s3" || true
  pg_stop "$work/pg" || true
  rm -rf "$work"
  exit "$status"
}
trap bench_cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# bench_build DIR [-DNAME=VALUE ...] TARGET...: configures DIR (with the options given) and builds
# the targets; the build's output is shown only when it fails.
bench_build() {
  local dir=$1 options=() targets=() arg
  shift
  for arg; do
    if [[ $arg == -D* ]]; then options+=("$arg"); else targets+=("$arg"); fi
  done
  echo "building ${targets[*]} in $dir ..."
  if ! { cmake -S . -B "$dir" "${options[@]}" &&
    cmake --build "$dir" -j"$bench_threads" --target "${targets[@]}"; } >"$work/build.log" 2>&1; then
    tail -n 40 "$work/build.log" >&2
    echo "the build failed" >&2
    return 1
  fi
}

# bench_given_build TARGET...: the build the script measures, in build: BUILD_DIR as it is (each
# target must be there), otherwise build/ with the targets built.
bench_given_build() {
  local name
  if [[ -n ${BUILD_DIR:-} ]]; then
    build=$BUILD_DIR
    for name; do
      [[ -x $build/$name ]] || { echo "$build/$name is not there" >&2; return 1; }
    done
  else
    build=build
    bench_build "$build" "$@"
  fi
}

# bench_postgres durable|fast: a PostgreSQL cluster in the work folder on a free port, with a role
# and a database of its own, named by the exported PG* settings so that psql and pgbench reach it
# as they are. "fast" turns fsync and synchronous commits off; "durable" keeps PostgreSQL's default
# durable commits, which writes pay for.
bench_postgres() {
  local settings=()
  case $1 in
    durable) ;;
    fast) settings=(-c fsync=off -c synchronous_commit=off) ;;
    *) echo "bench_postgres: durable or fast, not '$1'" >&2; return 1 ;;
  esac
  unset PGSERVICE PGOPTIONS PGSSLMODE
  export PGHOST=127.0.0.1 PGPORT PGUSER=velmoria PGPASSWORD PGDATABASE=velmoria_bench
  PGPORT=$(free_port)
  PGPASSWORD=$(head -c 24 /dev/urandom | base64 | tr -dc 'A-Za-z0-9')
  pg_init "$work/pg"
  pg_start "$work/pg" "$PGPORT" "${settings[@]}"
  pg_check_trgm "$work/pg"
  pg_create_role "$work/pg" "$PGUSER" "$PGPASSWORD"
  pg_create_db "$work/pg" "$PGDATABASE" "$PGUSER"
}

# bench_psql [ARGS...]: psql on the bench database, quiet, stopping at the first error. Warnings
# are not shown: a database-wide ANALYZE warns of every shared catalog that only a superuser may
# analyze.
bench_psql() {
  PGOPTIONS="-c client_min_messages=error" psql -X -q -v ON_ERROR_STOP=1 "$@"
}

# bench_schema: the tables of init-scripts/init-script.sql, in the new bench database.
bench_schema() {
  bench_psql -1 -f init-scripts/init-script.sql >/dev/null
}

# bench_s3: an s3rver in the work folder on a free port; exports the program's S3_* settings.
bench_s3() {
  local port
  if [[ ! -x node_modules/.bin/s3rver ]]; then
    echo "s3rver is not installed here: run scripts/install-deps" >&2
    return 1
  fi
  port=$(free_port)
  s3_start "$work/s3" "$port"
  export S3_ENDPOINT=http://127.0.0.1:$port S3_ACCESS_KEY_ID=$S3_DEV_ACCESS_KEY
  export S3_SECRET_ACCESS_KEY=$S3_DEV_SECRET_KEY
}

# bench_start_program BUILD_DIR NAME PROBE_PATH [NAME=VALUE ...]: runs the program NAME of
# BUILD_DIR on a free port against the bench database, with the settings given, and waits until
# PROBE_PATH answers. Sets program_url, program_pid and program_log (its output, kept across
# restarts).
bench_start_program() {
  local build=$1 name=$2 probe=$3 port i
  shift 3
  port=$(free_port)
  program_url=http://127.0.0.1:$port
  program_log=$work/$name.log
  env POSTGRES_USER="$PGUSER" POSTGRES_PASSWORD="$PGPASSWORD" POSTGRES_HOST="$PGHOST" \
    POSTGRES_PORT="$PGPORT" POSTGRES_DB="$PGDATABASE" LISTEN_ADDR=127.0.0.1 PORT="$port" "$@" \
    "$build/$name" >>"$program_log" 2>&1 &
  program_pid=$!
  for ((i = 0; i < 200; i++)); do
    if curl -s -o /dev/null "$program_url$probe"; then return 0; fi
    kill -0 "$program_pid" 2>/dev/null || break
    sleep 0.1
  done
  echo "$name did not answer on $program_url$probe; its log ends:" >&2
  tail -n 20 "$program_log" >&2
  return 1
}

# bench_keep_program: leaves the program started last running beside the next one started; the
# EXIT trap stops it. Its program_url stays valid.
bench_keep_program() {
  kept_pids+=("$program_pid")
  program_pid=
}

# bench_stop_program: stops the program started last, if it runs.
bench_stop_program() {
  if [[ -n $program_pid ]]; then
    kill "$program_pid" 2>/dev/null && wait "$program_pid" 2>/dev/null || true
  fi
  program_pid=
}

# bench_run_helper COMMAND...: runs COMMAND and returns its status. It runs in the background so
# that an INT or TERM to the script is handled at once, not after a measurement of a minute; the
# EXIT trap stops it if it still runs.
bench_run_helper() {
  local status=0
  "$@" &
  helper_pid=$!
  wait "$helper_pid" || status=$?
  helper_pid=
  return "$status"
}

# bench_wrk ARGS...: wrk with two threads and ARGS; prints its report. Fails, showing the report
# and the end of the program's log, when a request failed (a non-2xx reply or a socket error).
bench_wrk() {
  local out
  out=$(wrk -t"$bench_threads" "$@")
  if grep -q "Non-2xx\|Socket errors" <<<"$out"; then
    printf '%s\n' "$out" >&2
    echo "wrk saw failed requests; the program's log ends:" >&2
    tail -n 20 "$program_log" >&2
    return 1
  fi
  printf '%s\n' "$out"
}

# bench_pgbench ARGS...: pgbench (extended protocol, two threads) with ARGS, run in
# $work/pgbench, where -l leaves its per-transaction logs; prints the transactions per second.
# Fails, showing pgbench's report, when it completed nothing or a transaction failed.
bench_pgbench() {
  bench_pgbench_in extended "$@"
}

# bench_pgbench_in MODE ARGS...: bench_pgbench with pgbench's query mode MODE (simple, extended:
# each statement parsed and planned anew, or prepared: each prepared once per session).
bench_pgbench_in() {
  local mode=$1 out tps
  shift
  rm -rf "$work/pgbench" && mkdir "$work/pgbench"
  if out=$(cd "$work/pgbench" && pgbench -n -M "$mode" -j "$bench_threads" "$@" 2>&1); then
    tps=$(awk '/^tps = / {print $3}' <<<"$out")
  fi
  if [[ -z ${tps:-} ]] || ! grep -q "^number of failed transactions: 0 " <<<"$out"; then
    printf '%s\n' "$out" >&2
    echo "pgbench failed: $*" >&2
    return 1
  fi
  echo "$tps"
}

# bench_wrk_figures: "requests-per-second p50-ms p99-ms" of the wrk --latency report on stdin
# (wrk writes latencies as "850.00us", "1.20ms", "2.00s" or "1.05m").
bench_wrk_figures() {
  awk 'function ms(v,  x) {
         x = v + 0
         if (v ~ /us$/) x /= 1000; else if (v ~ /ms$/) x *= 1; else if (v ~ /s$/) x *= 1000
         else if (v ~ /m$/) x *= 60000; else if (v ~ /h$/) x *= 3600000
         return x
       }
       /^Requests\/sec:/ {rps = $2}
       $1 == "50%" {p50 = ms($2)}
       $1 == "99%" {p99 = ms($2)}
       END {printf "%s %.3f %.3f\n", rps, p50, p99}'
}

# bench_customer_tokens BUILD_DIR COUNT FILE: a Lua file "tokens = { ... }" of the bearer tokens of
# customers 1 to COUNT (role verified_email, token n at index n), signed with $JWT_SECRET by the
# build's issue-token.
bench_customer_tokens() {
  local n
  {
    echo "tokens = {"
    for n in $(seq 1 "$2"); do echo "  \"Bearer $("$1/issue-token" "$n" verified_email)\","; done
    echo "}"
  } >"$3"
}

# bench_pgbench_latency FRACTION: that percentile (0.5 for the median) of the latencies in the
# per-transaction logs of the last bench_pgbench -l, in milliseconds.
bench_pgbench_latency() {
  cat "$work"/pgbench/pgbench_log.* | awk '{print $3}' | sort -n |
    awk -v p="$1" '{v[NR] = $1} END {i = int(NR * p); if (i < 1) i = 1; printf "%.3f\n", v[i] / 1000}'
}

# bench_median [NUMBER...]: the median of the numbers given, or else of those on stdin, one a line.
bench_median() {
  if (($#)); then printf '%s\n' "$@"; else cat; fi | sort -g |
    awk '{v[NR] = $1} END {print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2}'
}
