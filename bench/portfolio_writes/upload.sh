#!/usr/bin/env bash
# Uploads per second at 4 connections: POST /api/portfolio/images with a
# 1-megapixel JPEG, its thumbnail and two tags, against the portfolio program
# with a PostgreSQL cluster and an s3rver of its own, started here in a
# temporary folder and stopped again whatever the outcome.
#   bench/portfolio_writes/upload.sh [SECONDS]   (default 30)
set -euo pipefail
cd "$(dirname "$0")/../.."
source scripts/lib/pg.sh
source scripts/lib/s3.sh
seconds=${1:-30}

cmake -S . -B build >/dev/null
cmake --build build -j2 --target portfolio issue-token >/dev/null

run_dir=$(mktemp -d /tmp/bench-upload.XXXXXX)
chmod 755 "$run_dir"
app_pid=
cleanup() {
  local status=$?
  trap - EXIT INT TERM
  [[ -n $app_pid ]] && kill "$app_pid" 2>/dev/null && wait "$app_pid" 2>/dev/null
  s3_stop "$run_dir/s3" || true
  pg_stop "$run_dir/pg" || true
  rm -rf "$run_dir"
  exit "$status"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

pg_port=$(free_port)
s3_port=$(free_port)
app_port=$(free_port)
db_password=$(head -c 24 /dev/urandom | base64 | tr -dc 'A-Za-z0-9')
pg_init "$run_dir/pg"
pg_start "$run_dir/pg" "$pg_port" -c fsync=off -c synchronous_commit=off
pg_create_role "$run_dir/pg" velmoria "$db_password"
pg_create_db "$run_dir/pg" velmoria_bench velmoria
export PGPASSWORD=$db_password
psql -X -q -v ON_ERROR_STOP=1 -h 127.0.0.1 -p "$pg_port" -U velmoria -d velmoria_bench -1 \
  -f init-scripts/init-script.sql
s3_start "$run_dir/s3" "$s3_port"

export JWT_SECRET=$(head -c 32 /dev/urandom | od -An -tx1 | tr -d ' \n')
POSTGRES_USER=velmoria POSTGRES_PASSWORD=$db_password POSTGRES_HOST=127.0.0.1 \
  POSTGRES_PORT=$pg_port POSTGRES_DB=velmoria_bench \
  S3_ENDPOINT=http://127.0.0.1:$s3_port S3_ACCESS_KEY_ID=$S3_DEV_ACCESS_KEY \
  S3_SECRET_ACCESS_KEY=$S3_DEV_SECRET_KEY LISTEN_ADDR=127.0.0.1 PORT=$app_port \
  build/portfolio 2>"$run_dir/portfolio.log" &
app_pid=$!
for ((i = 0; i < 100; i++)); do
  curl -fs -o /dev/null "http://127.0.0.1:$app_port/api/portfolio/tags" && break
  sleep 0.1
done

# A 1280 x 800 photograph-like JPEG and a 320 x 200 thumbnail.
convert=/usr/bin/convert
"$convert" -size 1280x800 -seed 7 plasma:fractal -blur 0x1 -attenuate 0.4 +noise Gaussian \
  -quality 90 "$run_dir/photo.jpg"
"$convert" "$run_dir/photo.jpg" -resize 320x200 -quality 85 "$run_dir/thumb.jpg"
boundary=bench-upload-boundary-5f3a9c
{
  printf -- '--%s\r\nContent-Disposition: form-data; name="tags"\r\n\r\nnature:forest, style:grain\r\n' "$boundary"
  printf -- '--%s\r\nContent-Disposition: form-data; name="file"; filename="photo.jpg"\r\n' "$boundary"
  printf 'Content-Type: image/jpeg\r\n\r\n'
  cat "$run_dir/photo.jpg"
  printf '\r\n--%s\r\nContent-Disposition: form-data; name="thumbnail"; filename="thumb.jpg"\r\n' "$boundary"
  printf 'Content-Type: image/jpeg\r\n\r\n'
  cat "$run_dir/thumb.jpg"
  printf '\r\n--%s--\r\n' "$boundary"
} >"$run_dir/body"
echo "form: $(stat -c %s "$run_dir/body") bytes (picture $(stat -c %s "$run_dir/photo.jpg"), thumbnail $(stat -c %s "$run_dir/thumb.jpg"))"

BODY_FILE=$run_dir/body BOUNDARY=$boundary TOKEN=$(build/issue-token bench-admin admin) \
  wrk -t2 -c4 -d"${seconds}s" --timeout 30s --latency -s bench/portfolio_writes/upload.lua \
  "http://127.0.0.1:$app_port/api/portfolio/images"
echo "rows written: $(psql -X -At -h 127.0.0.1 -p "$pg_port" -U velmoria -d velmoria_bench \
  -c 'SELECT count(*) FROM images')"
echo "failures logged by the program: $(grep -c "Failed" "$run_dir/portfolio.log" || true)"
