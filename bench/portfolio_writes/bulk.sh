#!/usr/bin/env bash
# Writes of images straight against PostgreSQL, what the triggers of images cost:
# - the bulk insert: the whole catalogue of bench/portfolio_reads/catalogue.sql in one INSERT ...
#   SELECT, with the triggers enabled and then disabled (ALTER TABLE images DISABLE TRIGGER USER),
#   into an emptied table, alternating, at each catalogue size;
# - the single upload: the upload's INSERT of one image with two tags (pgbench), on the schema of
#   this tree ("after") beside the schema at BEFORE ("before", the last one whose triggers counted
#   row by row), in two schemas of one database holding the same catalogue, alternating.
# Prints each measurement, then the medians and the ratios within a round.
#
#   bench/portfolio_writes/bulk.sh
#
# Settings: ROUNDS (3), SIZES (catalogue sizes, "10000 100000"), DURATION seconds per pgbench
# measurement (5), CONNECTIONS (4), BEFORE (the commit of the "before" schema, 2d127f2).
set -euo pipefail
cd "$(dirname "$0")/../.."
source bench/lib.sh
rounds=${ROUNDS:-3}
sizes=${SIZES:-10000 100000}
duration=${DURATION:-5}
connections=${CONNECTIONS:-4}
before=${BEFORE:-2d127f2}
catalogue=$PWD/bench/portfolio_reads/catalogue.sql

bench_postgres fast
git show "$before:init-scripts/init-script.sql" >"$work/before.sql"

# in_schema SCHEMA COMMAND...: COMMAND with the schema first on the search path.
in_schema() {
  local schema=$1
  shift
  PGOPTIONS="-c client_min_messages=error -c search_path=$schema,public" "$@"
}
sql() {  # SCHEMA ARGS...: psql in that schema, quiet, stopping at the first error
  local schema=$1
  shift
  in_schema "$schema" psql -X -q -v ON_ERROR_STOP=1 "$@"
}

# Both schemas use the one pg_trgm of public.
bench_psql -c "CREATE EXTENSION IF NOT EXISTS pg_trgm SCHEMA public"
for schema in before after; do bench_psql -c "CREATE SCHEMA $schema"; done
sql before -1 -f "$work/before.sql" >/dev/null
sql after -1 -f init-scripts/init-script.sql >/dev/null

seconds() {  # SCHEMA IMAGES -> seconds of the catalogue's INSERT
  local start=$EPOCHREALTIME
  sql "$1" -v images="$2" -f "$catalogue" >/dev/null
  echo "$EPOCHREALTIME - $start" | bc -l
}

# pgbench takes every colon followed by a letter for a variable, in quotes too: chr(58) is one.
cat >"$work/upload.sql" <<'EOF'
\set key random(1, 1000000000000)
INSERT INTO images (url, thumbnail_url, tag_names) VALUES ('/velmoria/portfolio/' || :key || '.jpg', '/velmoria/portfolio/' || :key || '_thumb.jpg', ARRAY['nature' || chr(58) || 'forest', 'style' || chr(58) || 'grain']) RETURNING id;
EOF
upload_rate() {  # SCHEMA -> uploads per second
  in_schema "$1" bench_pgbench_in prepared -c "$connections" -T "$duration" -f "$work/upload.sql"
}

declare -A on off ratio up_before up_after up_ratio
for images in $sizes; do
  for round in $(seq "$rounds"); do
    sql after -c "TRUNCATE images"
    with=$(seconds after "$images")
    sql after -c "TRUNCATE images" -c "ALTER TABLE images DISABLE TRIGGER USER"
    without=$(seconds after "$images")
    sql after -c "TRUNCATE images" -c "ALTER TABLE images ENABLE TRIGGER USER"
    on[$images]+="$with " off[$images]+="$without "
    ratio[$images]+="$(echo "$with / $without" | bc -l) "
    printf 'round %d %6d images in one INSERT: triggers on %7.2f s, off %7.2f s\n' \
      "$round" "$images" "$with" "$without"
  done

  # The same catalogue in both schemas for the single uploads: the "before" one counted by its
  # rebuild functions (its row triggers would take minutes over one statement of 100,000 rows).
  sql after -v images="$images" -f "$catalogue" >/dev/null
  sql before -c "TRUNCATE images" -c "ALTER TABLE images DISABLE TRIGGER USER"
  sql before -v images="$images" -f "$catalogue" >/dev/null
  sql before -c "ALTER TABLE images ENABLE TRIGGER USER" \
    -c "SELECT image_categories_rebuild(), image_tags_rebuild()" >/dev/null
  for schema in before after; do sql "$schema" -c "VACUUM ANALYZE" >/dev/null; done
  for round in $(seq "$rounds"); do
    b=$(upload_rate before)
    a=$(upload_rate after)
    up_before[$images]+="$b " up_after[$images]+="$a "
    up_ratio[$images]+="$(echo "$a / $b" | bc -l) "
    printf 'round %d %6d images, single uploads: before %8.1f/s, after %8.1f/s\n' \
      "$round" "$images" "$b" "$a"
  done
done

printf '\nmedians over %d rounds; single uploads by %d connections for %ss:\n' \
  "$rounds" "$connections" "$duration"
printf '| %7s | %12s | %13s | %8s | %15s | %14s | %11s |\n' images "triggers on s" \
  "triggers off s" "on/off" "uploads/s before" "uploads/s after" "after/before"
for images in $sizes; do
  # shellcheck disable=SC2086
  printf '| %7d | %12.2f | %13.2f | %8.2f | %15.1f | %14.1f | %11.2f |\n' "$images" \
    "$(bench_median ${on[$images]})" "$(bench_median ${off[$images]})" \
    "$(bench_median ${ratio[$images]})" "$(bench_median ${up_before[$images]})" \
    "$(bench_median ${up_after[$images]})" "$(bench_median ${up_ratio[$images]})"
done
