#!/usr/bin/env bash
# How soon a committed notification reaches the open streams of GET /api/admin/notifications/stream:
# STREAMS streams (100) open on one bookings instance, notifications inserted by a session of
# their own at RATE a second (100) for SECONDS (10), each in its own transaction; for every
# event on every stream, the delay from its insert's commit (as that session saw it) to its
# arrival, p50 and p99, and whether every stream got every notification once.
#
#   bench/notification_stream/run.sh
#
# Builds build/ (bookings, issue-token), or with BUILD_DIR uses that folder's binaries as they are,
# starts a PostgreSQL cluster of its own with the schema and one customer with a booking
# (seed.sql), the program with its default settings, then stream.py.
set -euo pipefail
cd "$(dirname "$0")/../.."
source bench/lib.sh
here=$PWD/bench/notification_stream
streams=${STREAMS:-100}
rate=${RATE:-100}
seconds=${SECONDS_OF_LOAD:-10}

bench_given_build bookings issue-token
unset SCRATCH_RUN NOTIFICATION_STREAMS DB_LISTEN_HOST DB_LISTEN_PORT

bench_postgres durable
bench_schema
bench_psql -f "$here/seed.sql" >/dev/null

export JWT_SECRET=bench-secret
token=$("$build/issue-token" bench-admin admin)
bench_start_program "$build" bookings /readyz

echo "machine: $(nproc) cores; load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
echo "$streams streams, $rate notifications a second for $seconds s ..."
bench_run_helper python3 "$here/stream.py" "$program_url" "$token" "$streams" "$rate" "$seconds"
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
