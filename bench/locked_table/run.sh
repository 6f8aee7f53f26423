#!/usr/bin/env bash
# What the bookings program answers, and how soon, while another session holds an
# ACCESS EXCLUSIVE lock on bookings: a burst of concurrent GET /api/bookings against the program
# with its default limits, then the lock's release and the first 200 after it.
#
#   bench/locked_table/run.sh
#
# Builds build/ (bookings, issue-token), or with BUILD_DIR uses that folder's binaries as they are
# (an older checkout's build, measured the same way), starts a PostgreSQL cluster of its own with
# one customer and five bookings (seed.sql), and for each round starts the program afresh and runs
# locked.py. Settings: ROUNDS (1), REQUESTS (200), CLIENT_TIMEOUT seconds (60), BUILD_DIR.
set -euo pipefail
cd "$(dirname "$0")/../.."
source bench/lib.sh
here=$PWD/bench/locked_table
rounds=${ROUNDS:-1}
requests=${REQUESTS:-200}
client_timeout=${CLIENT_TIMEOUT:-60}

bench_given_build bookings issue-token

# The measurement is of the program's default limits: none of the settings that change them may
# come in from the caller's environment.
unset SCRATCH_RUN REQUEST_TIMEOUT_MS QUEUE_TIMEOUT_MS DB_POOL_SIZE HTTP_WORKERS HTTP_QUEUE_LIMIT \
  DB_ACQUIRE_TIMEOUT_MS DB_STATEMENT_TIMEOUT_MS

bench_postgres fast
bench_schema
bench_psql -f "$here/seed.sql" >/dev/null

export JWT_SECRET=bench-secret
token=$("$build/issue-token" bench-1 verified_email)

for round in $(seq "$rounds"); do
  echo "round $round: $requests requests while bookings is locked, client timeout ${client_timeout} s ..."
  # Afresh each round, so that no round inherits the pool or the queue the last one left.
  bench_start_program "$build" bookings /api/bookings
  bench_run_helper python3 "$here/locked.py" round "$program_url" "$token" "$requests" \
    "$client_timeout" "$work/round-$round.json"
  if ! kill -0 "$program_pid" 2>/dev/null; then
    echo "bookings exited during round $round; its log ends:" >&2
    tail -n 20 "$program_log" >&2
    exit 1
  fi
  bench_stop_program
done

echo
echo "$requests requests per round, client timeout ${client_timeout} s, $build/bookings with its" \
  "default settings:"
echo
python3 "$here/locked.py" summarize "$work"/round-*.json
