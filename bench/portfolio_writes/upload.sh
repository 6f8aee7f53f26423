#!/usr/bin/env bash
# Uploads per second: POST /api/portfolio/images with a 1-megapixel JPEG, its thumbnail and two
# tags, against the portfolio program with a PostgreSQL cluster and an s3rver of its own.
#
#   bench/portfolio_writes/upload.sh
#
# Builds build/ (portfolio, issue-token); needs s3rver (scripts/install-deps).
# Settings: DURATION seconds (30), CONNECTIONS (4).
set -euo pipefail
cd "$(dirname "$0")/../.."
source bench/lib.sh
duration=${DURATION:-30}
connections=${CONNECTIONS:-4}

bench_build build portfolio issue-token
bench_postgres fast
bench_schema
bench_s3
JWT_SECRET=$(head -c 32 /dev/urandom | od -An -tx1 | tr -d ' \n')
export JWT_SECRET
bench_start_program build portfolio /api/portfolio/tags

# A 1280 x 800 photograph-like JPEG and a 320 x 200 thumbnail.
convert=/usr/bin/convert
"$convert" -size 1280x800 -seed 7 plasma:fractal -blur 0x1 -attenuate 0.4 +noise Gaussian \
  -quality 90 "$work/photo.jpg"
"$convert" "$work/photo.jpg" -resize 320x200 -quality 85 "$work/thumb.jpg"
boundary=bench-upload-boundary-5f3a9c
{
  printf -- '--%s\r\nContent-Disposition: form-data; name="tags"\r\n\r\nnature:forest, style:grain\r\n' "$boundary"
  printf -- '--%s\r\nContent-Disposition: form-data; name="file"; filename="photo.jpg"\r\n' "$boundary"
  printf 'Content-Type: image/jpeg\r\n\r\n'
  cat "$work/photo.jpg"
  printf '\r\n--%s\r\nContent-Disposition: form-data; name="thumbnail"; filename="thumb.jpg"\r\n' "$boundary"
  printf 'Content-Type: image/jpeg\r\n\r\n'
  cat "$work/thumb.jpg"
  printf '\r\n--%s--\r\n' "$boundary"
} >"$work/body"
echo "form: $(stat -c %s "$work/body") bytes (picture $(stat -c %s "$work/photo.jpg"), thumbnail $(stat -c %s "$work/thumb.jpg"))"

BODY_FILE=$work/body BOUNDARY=$boundary TOKEN=$(build/issue-token bench-admin admin) \
  wrk -t"$bench_threads" -c"$connections" -d"${duration}s" --timeout 30s --latency \
  -s bench/portfolio_writes/upload.lua "$program_url/api/portfolio/images"
echo "rows written: $(bench_psql -At -c 'SELECT count(*) FROM images')"
echo "failures logged by the program: $(grep -c "Failed" "$program_log" || true)"
