#!/usr/bin/env bash
# The listing's allowed categories: the scan of every tag it used to run beside the read of the
# counted categories, at each catalogue size, and what the triggers cost an insert of an image with
# 4 tags (two categorised): with all of them, with only the categories' (the tags of image_tags
# and image_facets not kept), and with none. pgbench only,
# statements straight against a PostgreSQL cluster of its own (fsync and synchronous commits off);
# alternating rounds; prints each run, then the medians.
#
#   bench/portfolio_reads/categories/run.sh
#
# Settings: ROUNDS (3), DURATION seconds per run (10), CLIENTS (4), SIZES (10000 100000).
set -euo pipefail
cd "$(dirname "$0")/../../.."
source bench/lib.sh
here=$PWD/bench/portfolio_reads/categories
rounds=${ROUNDS:-3}
duration=${DURATION:-10}
clients=${CLIENTS:-4}
sizes=${SIZES:-10000 100000}

bench_postgres fast
run() {  # label script -> prints and records the transactions per second
  local tps
  tps=$(bench_pgbench -c "$clients" -T "$duration" -f "$here/$2")
  printf '%-28s %10.1f/s\n' "$1" "$tps" >&2
  results[$1]+="$tps "
}
declare -A results
labels=()
for images in $sizes; do
  echo "schema and $images images..." >&2
  bench_psql -c "DROP SCHEMA public CASCADE" -c "CREATE SCHEMA public"
  bench_schema
  bench_psql -v images="$images" -f bench/portfolio_reads/seed.sql >/dev/null
  labels+=("scan $images" "counted $images")
  for round in $(seq "$rounds"); do
    run "scan $images" scan.sql
    run "counted $images" counted.sql
  done
done

# Inserts, on the last catalogue, which each run makes larger by what it inserts.
labels+=("insert with triggers" "insert, categories only" "insert without triggers")
tag_triggers=(images_index_tags_on_insert_delete images_index_tags_on_update)
for round in $(seq "$rounds"); do
  run "insert with triggers" insert.sql
  for trigger in "${tag_triggers[@]}"; do
    bench_psql -c "ALTER TABLE images DISABLE TRIGGER $trigger"
  done
  run "insert, categories only" insert.sql
  bench_psql -c "ALTER TABLE images DISABLE TRIGGER USER"
  run "insert without triggers" insert.sql
  bench_psql -c "ALTER TABLE images ENABLE TRIGGER USER"
done
bench_psql -c "SELECT image_categories_rebuild()" -c "SELECT image_tags_rebuild()" >/dev/null

printf '\nmedians over %d runs of %ss, %d clients:\n' "$rounds" "$duration" "$clients"
for label in "${labels[@]}"; do
  # shellcheck disable=SC2086
  printf '| %-28s | %10.1f/s |\n' "$label" "$(bench_median ${results[$label]})"
done
