#!/usr/bin/env bash
# processImage beside ImageMagick's convert doing the same job (auto-orient, sRGB,
# strip, quality 85) on the same 12-megapixel photograph, alternating, in one run.
# Each run is a fresh process timed with /usr/bin/time (wall time and peak RSS);
# the in-process time of processImage alone is measured too.
#
#   bench/portfolio_writes/process-image.sh
#
# Builds build/ (portfolio_handlers) and process_image.cpp against it. Settings: RUNS (11).
set -euo pipefail
cd "$(dirname "$0")/../.."
source bench/lib.sh
runs=${RUNS:-11}

bench_build build portfolio_handlers
g++ -std=c++20 -O2 -I. bench/portfolio_writes/process_image.cpp -o "$work/process_image" \
  build/libportfolio_handlers.a build/libdb.a build/liblogger.a \
  $(pkg-config --cflags --libs vips-cpp)

# A photograph-like 4000 x 3000 JPEG (fractal texture and grain) whose EXIF
# orientation (6) asks for a quarter turn.
convert=/usr/bin/convert
"$convert" -size 4000x3000 -seed 7 plasma:fractal -blur 0x1 -attenuate 0.4 +noise Gaussian \
  "$work/photo.ppm"
"$work/process_image" --photograph "$work/photo.ppm" "$work/photo.jpg"
echo "input: $(identify -format '%wx%h, EXIF orientation %[EXIF:Orientation], ' "$work/photo.jpg")$(stat -c %s "$work/photo.jpg") bytes"

measure() {  # prints "seconds kilobytes"
  /usr/bin/time -f "%e %M" -o "$work/time" "$@" >/dev/null
  cat "$work/time"
}

: >"$work/vips"
: >"$work/magick"
for ((i = 0; i < runs; i++)); do
  measure "$work/process_image" "$work/photo.jpg" 85 1 "$work/vips.jpg" >>"$work/vips"
  measure "$convert" "$work/photo.jpg" -auto-orient -colorspace sRGB -strip -quality 85 \
    "$work/magick.jpg" >>"$work/magick"
done
"$work/process_image" "$work/photo.jpg" 85 "$runs" >"$work/inprocess"

vips_s=$(cut -d' ' -f1 "$work/vips" | bench_median)
vips_kb=$(cut -d' ' -f2 "$work/vips" | bench_median)
magick_s=$(cut -d' ' -f1 "$work/magick" | bench_median)
magick_kb=$(cut -d' ' -f2 "$work/magick" | bench_median)
inproc_ms=$(bench_median <"$work/inprocess")
echo "outputs: processImage $(identify -format '%wx%h' "$work/vips.jpg"), $(stat -c %s "$work/vips.jpg") bytes;" \
  "convert $(identify -format '%wx%h' "$work/magick.jpg"), $(stat -c %s "$work/magick.jpg") bytes"
echo "runs: $runs of each, alternating"
printf '%-34s %10s %14s\n' "" "median s" "median peak MB"
printf '%-34s %10s %14.1f\n' "processImage (own process)" "$vips_s" "$(echo "$vips_kb / 1024" | bc -l)"
printf '%-34s %10s %14.1f\n' "convert" "$magick_s" "$(echo "$magick_kb / 1024" | bc -l)"
printf 'ratio convert / processImage: time %.2f, peak memory %.2f\n' \
  "$(echo "$magick_s / $vips_s" | bc -l)" "$(echo "$magick_kb / $vips_kb" | bc -l)"
echo "processImage in one process, $runs calls: median ${inproc_ms} ms"
