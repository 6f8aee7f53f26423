#!/usr/bin/env bash
# Uploads per second: POST /api/portfolio/images with a 1-megapixel JPEG, its thumbnail and two
# tags, against the portfolio program with a PostgreSQL cluster and an s3rver of its own. Each
# round measures with the triggers of images enabled (the upkeep of image_categories, image_tags
# and image_facets) and then with them disabled (ALTER TABLE images DISABLE TRIGGER USER), so that
# the two stand side by side under the same load; then the medians.
#
#   bench/portfolio_writes/upload.sh
#
# Builds build/ (portfolio, issue-token); needs s3rver (scripts/install-deps).
# Settings: DURATION seconds per measurement (30), CONNECTIONS (4), ROUNDS (3).
set -euo pipefail
cd "$(dirname "$0")/../.."
source bench/lib.sh
duration=${DURATION:-30}
connections=${CONNECTIONS:-4}
rounds=${ROUNDS:-3}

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

export BODY_FILE=$work/body BOUNDARY=$boundary
TOKEN=$(build/issue-token bench-admin admin)
export TOKEN
upload_run() {  # -> "uploads-per-second p50 p99" (ms)
  local out
  out=$(bench_wrk -c"$connections" -d"${duration}s" --timeout 30s --latency \
    -s bench/portfolio_writes/upload.lua "$program_url/api/portfolio/images")
  awk 'function ms(v) {x = v + 0; if (v ~ /us$/) x /= 1000; else if (v ~ /[^m]s$/) x *= 1000; return x}
       /^Requests\/sec:/ {rps = $2} $1 == "50%" {p50 = ms($2)} $1 == "99%" {p99 = ms($2)}
       END {printf "%s %.1f %.1f\n", rps, p50, p99}' <<<"$out"
}

declare -A rates p50s p99s
for round in $(seq "$rounds"); do
  for triggers in with without; do
    if [[ $triggers == with ]]; then
      bench_psql -c "ALTER TABLE images ENABLE TRIGGER USER" >/dev/null
    else
      bench_psql -c "ALTER TABLE images DISABLE TRIGGER USER" >/dev/null
    fi
    read -r rate p50 p99 <<<"$(upload_run)"
    rates[$triggers]+="$rate " p50s[$triggers]+="$p50 " p99s[$triggers]+="$p99 "
    printf 'round %d %-7s triggers: %6.1f uploads/s p50 %6.1f ms p99 %6.1f ms\n' \
      "$round" "$triggers" "$rate" "$p50" "$p99"
  done
done
bench_psql -c "ALTER TABLE images ENABLE TRIGGER USER" >/dev/null

printf '\nmedians over %d rounds of %ss at %d connections:\n' "$rounds" "$duration" "$connections"
for triggers in with without; do
  # shellcheck disable=SC2086
  printf '%-7s triggers: %6.1f uploads/s p50 %6.1f ms p99 %6.1f ms\n' "$triggers" \
    "$(bench_median ${rates[$triggers]})" "$(bench_median ${p50s[$triggers]})" \
    "$(bench_median ${p99s[$triggers]})"
done
echo "rows written: $(bench_psql -At -c 'SELECT count(*) FROM images')"
echo "failures logged by the program: $(grep -c "Failed" "$program_log" || true)"
# Uploads still in flight when wrk stops a measurement are cancelled ("...: Canceled"); wrk does
# not count them.
grep "Failed" "$program_log" | sed 's/^[0-9/: .]*//; s/[0-9]\{15,\}/KEY/g' | sort | uniq -c || true
