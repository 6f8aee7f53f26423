#!/usr/bin/env bash
# A soak under faults: both programs under mixed reads and writes for SOAK_MINUTES, with a
# PostgreSQL restart and a table lock on the way, then the checks that nothing was lost and
# nothing was left behind.
#
#   bench/soak/run.sh                    # 10 minutes; a quick check: SOAK_MINUTES=2
#
# Builds build/ (bookings, portfolio) and starts in its work folder a PostgreSQL cluster (durable
# commits), an s3rver and both programs, each with REQUEST_TIMEOUT_MS. load.mjs then runs
# CONNECTIONS clients per program (creations with and without Idempotency-Key, keyed ones sent
# again, reschedules, withdrawals and cancellations, booking reads; uploads and gallery reads),
# while this script restarts PostgreSQL (fast shutdown) at RESTART_AT seconds and, at LOCK_AT,
# holds LOCK TABLE bookings, images IN ACCESS EXCLUSIVE MODE for LOCK_SECONDS in an open
# transaction. summarize.py prints the figures and the verdict on:
#   - no request answered (or given up on) more than 1 s after its deadline;
#   - 5xx and broken or unanswered requests only while a fault lasts (FAULT_GRACE after its end);
#   - every creation answered 201 exists afterwards, and no creation exists twice;
#   - a keyed creation sent again gets the same booking;
#   - each pool back to no connection in use once the load stops;
#   - resident memory at the end within 10 % of what it was before the first fault.
# Settings: SOAK_MINUTES (10), CONNECTIONS per program (64), RESTART_AT seconds (3/10 of the
# run), LOCK_AT (6/10), LOCK_SECONDS (20, 10 in a run under 5 minutes), REQUEST_TIMEOUT_MS
# (10000), FAULT_GRACE seconds (2), CUSTOMERS (2048), BUILD_DIR (build). The portfolio runs
# with a pool of 32 (see where it starts), the bookings program with its defaults.
set -euo pipefail
cd "$(dirname "$0")/../.."
source bench/lib.sh
here=$PWD/bench/soak
minutes=${SOAK_MINUTES:-10}
seconds=$((minutes * 60))
connections=${CONNECTIONS:-64}
restart_at=${RESTART_AT:-$((seconds * 3 / 10))}
lock_at=${LOCK_AT:-$((seconds * 6 / 10))}
lock_seconds=${LOCK_SECONDS:-$((seconds < 300 ? 10 : 20))}
request_timeout=${REQUEST_TIMEOUT_MS:-10000}
fault_grace=${FAULT_GRACE:-2}
customers=${CUSTOMERS:-2048}
deletable=20
build=${BUILD_DIR:-build}
portfolio_pool=32 # 2 x the default HTTP_WORKERS; see where the portfolio starts
if ((customers % connections)); then
  echo "CUSTOMERS ($customers) must be a multiple of CONNECTIONS ($connections)" >&2
  exit 1
fi
if ((restart_at >= lock_at || lock_at + lock_seconds >= seconds)); then
  echo "the faults must come in order and end before the run does" >&2
  exit 1
fi

# The programs run with their own defaults but for the deadline and the portfolio's pool: none of
# the settings that change their limits may come in from the caller's environment.
unset SCRATCH_RUN QUEUE_TIMEOUT_MS DB_POOL_SIZE HTTP_WORKERS HTTP_QUEUE_LIMIT \
  DB_ACQUIRE_TIMEOUT_MS DB_STATEMENT_TIMEOUT_MS BOOKING_CAPACITY METRICS_ADDR

bench_build "$build" bookings portfolio
bench_postgres durable
echo "schema, $customers customers with $((deletable + 2)) bookings each, 500 pictures ..."
bench_schema
bench_psql -v customers="$customers" -v deletable="$deletable" -f "$here/seed.sql" >/dev/null
bench_psql -v images=500 -f bench/portfolio_reads/seed.sql >/dev/null
bench_s3

# A 640 x 400 picture and its thumbnail in one form, as the gallery's uploads send them.
/usr/bin/convert -size 640x400 -seed 11 plasma:fractal -quality 85 "$work/photo.jpg"
/usr/bin/convert "$work/photo.jpg" -resize 160x100 -quality 85 "$work/thumb.jpg"
boundary=soak-upload-boundary-81c2
{
  printf -- '--%s\r\nContent-Disposition: form-data; name="tags"\r\n\r\nnature:forest, soak\r\n' "$boundary"
  printf -- '--%s\r\nContent-Disposition: form-data; name="file"; filename="photo.jpg"\r\n' "$boundary"
  printf 'Content-Type: image/jpeg\r\n\r\n'
  cat "$work/photo.jpg"
  printf '\r\n--%s\r\nContent-Disposition: form-data; name="thumbnail"; filename="thumb.jpg"\r\n' "$boundary"
  printf 'Content-Type: image/jpeg\r\n\r\n'
  cat "$work/thumb.jpg"
  printf '\r\n--%s--\r\n' "$boundary"
} >"$work/upload"

JWT_SECRET=$(head -c 32 /dev/urandom | od -An -tx1 | tr -d ' \n')
export JWT_SECRET
bench_start_program "$build" bookings /healthz REQUEST_TIMEOUT_MS="$request_timeout"
bookings_url=$program_url bookings_log=$program_log
bench_keep_program
# The gallery's searches may hold half the pool and queue as many again: with the default pool
# of 10 that is 10 searches, fewer than the 16 workers that run them, so under this load of
# searching clients the share refuses the rest by design. A pool of 2 x HTTP_WORKERS lets every
# worker's search hold or wait, and leaves the 503s to the faults the soak is about.
bench_start_program "$build" portfolio /healthz REQUEST_TIMEOUT_MS="$request_timeout" \
  DB_POOL_SIZE="$portfolio_pool"
portfolio_url=$program_url portfolio_log=$program_log
bench_keep_program

now_ms() { date +%s%3N; }
# sleep_until MS: sleeps until that many milliseconds since the epoch.
sleep_until() {
  local left=$(($1 - $(now_ms)))
  if ((left > 0)); then sleep "$(printf '%d.%03d' $((left / 1000)) $((left % 1000)))"; fi
}

echo "load: $connections clients per program for $minutes min; PostgreSQL restart at ${restart_at} s," \
  "table lock at ${lock_at} s for ${lock_seconds} s; deadline ${request_timeout} ms"
begin=$(now_ms)
BOOKINGS_URL=$bookings_url PORTFOLIO_URL=$portfolio_url CONNECTIONS=$connections \
  DURATION=$seconds CUSTOMERS=$customers DELETABLE=$deletable \
  REQUEST_TIMEOUT_MS=$request_timeout UPLOAD_FILE=$work/upload UPLOAD_BOUNDARY=$boundary \
  START_TIME=$(date -u -d '+30 days' +%Y-%m-%dT%H:00:00Z) CREATED_FILE=$work/created \
  node "$here/load.mjs" >"$work/load.json" &
helper_pid=$!

# The faults, each written down as "name start-ms end-ms".
sleep_until $((begin + restart_at * 1000))
from=$(now_ms)
pg_restart "$work/pg"
echo "restart $from $(now_ms)" >>"$work/faults"
echo "PostgreSQL restarted in $(($(now_ms) - from)) ms"

sleep_until $((begin + lock_at * 1000))
from=$(now_ms)
bench_psql >/dev/null <<SQL
BEGIN;
LOCK TABLE bookings, images IN ACCESS EXCLUSIVE MODE;
SELECT pg_sleep($lock_seconds);
ROLLBACK;
SQL
echo "lock $from $(now_ms)" >>"$work/faults"
echo "bookings and images locked for $(($(now_ms) - from)) ms"

wait "$helper_pid"
helper_pid=

# What the database holds of the creations: those answered 201, and any made twice.
bench_psql <<SQL >"$work/database"
CREATE TEMP TABLE answered (id text, notes text);
\copy answered FROM '$work/created' WITH (DELIMITER ' ')
\pset format unaligned
\pset tuples_only on
SELECT 'answered ' || count(*) FROM answered;
SELECT 'missing ' || count(*) FROM answered a
  WHERE NOT EXISTS (SELECT 1 FROM bookings b WHERE b.id = a.id AND b.notes = a.notes);
SELECT 'stored ' || count(*) FROM bookings WHERE notes LIKE 'soak-%';
SELECT 'twice ' || count(*) FROM (SELECT notes FROM bookings WHERE notes LIKE 'soak-%'
  GROUP BY notes HAVING count(*) > 1) AS twice;
SQL

for i in 0 1; do
  if ! kill -0 "${kept_pids[i]}" 2>/dev/null; then
    log=$([[ $i == 0 ]] && echo "$bookings_log" || echo "$portfolio_log")
    echo "a program exited during the soak; $log ends:" >&2
    tail -n 20 "$log" >&2
    exit 1
  fi
done

python3 "$here/summarize.py" "$work/load.json" "$work/faults" "$work/database" "$fault_grace" \
  "$begin"
