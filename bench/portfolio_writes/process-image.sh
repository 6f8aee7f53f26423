#!/usr/bin/env bash
# processImage beside the vips command and ImageMagick's convert doing the same job
# (auto-orient, sRGB, strip, quality 85) on the same 12-megapixel photograph, the three
# alternating, in one run. Each run is a fresh process timed with /usr/bin/time (wall
# time and peak RSS); the in-process time of processImage alone is measured too.
#
#   bench/portfolio_writes/process-image.sh
#
# Builds build/ (portfolio_handlers) and process_image.cpp against it; installs the vips
# command, ImageMagick and /usr/bin/time when they are missing. Settings: RUNS (11).
set -euo pipefail
cd "$(dirname "$0")/../.."
source bench/lib.sh
runs=${RUNS:-11}

# The vips command, ImageMagick and /usr/bin/time, installed with apt-get when missing (run as
# root).
if ! dpkg -s libvips-tools imagemagick time >/dev/null 2>&1; then
  echo "installing libvips-tools, imagemagick and time ..."
  DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends \
    libvips-tools imagemagick time >"$work/apt.log" 2>&1 ||
    { tail -n 20 "$work/apt.log" >&2; exit 1; }
fi

bench_build build portfolio_handlers
g++ -std=c++20 -O2 -I. bench/portfolio_writes/process_image.cpp -o "$work/process_image" \
  build/libportfolio_handlers.a build/libdb.a build/liblogger.a \
  $(pkg-config --cflags --libs vips-cpp)

# A photograph-like 4000 x 3000 JPEG (fractal texture and grain) whose EXIF
# orientation (6) asks for a quarter turn. It is sRGB without a profile.
convert=/usr/bin/convert
"$convert" -size 4000x3000 -seed 7 plasma:fractal -blur 0x1 -attenuate 0.4 +noise Gaussian \
  "$work/photo.ppm"
"$work/process_image" --photograph "$work/photo.ppm" "$work/photo.jpg"
rm "$work/photo.ppm"
echo "input: $(identify -format '%wx%h, EXIF orientation %[EXIF:Orientation], ' "$work/photo.jpg")$(stat -c %s "$work/photo.jpg") bytes"

# measure COMMAND...: prints "seconds cpu-seconds kilobytes": the wall time to the millisecond
# (time's own %e has hundredths only, a few per cent of these runs), the CPU time (user and
# system; less disturbed than the wall time by other work on the machine) and the peak RSS.
measure() {
  local start end user system kilobytes
  start=$EPOCHREALTIME
  /usr/bin/time -f "%U %S %M" -o "$work/time" "$@" >/dev/null
  end=$EPOCHREALTIME
  read -r user system kilobytes <"$work/time"
  echo "$(echo "$end - $start" | bc -l) $(echo "$user + $system" | bc -l) $kilobytes"
}

# The vips command doing processImage's steps on this picture: autorot turns it upright,
# and the save strips the metadata at quality 85 with libvips's default chroma
# subsampling, as processImage's does. The picture is already sRGB without a profile,
# so processImage's conversion to sRGB does nothing here and needs no command of its
# own (a second command through a temporary file would add a write and a read of the
# whole decoded picture). The command opens its input for random access, as it does for
# every operation that is not sequential: the whole picture is decoded into memory.
vips_cli=(/usr/bin/vips autorot "$work/photo.jpg" "$work/cli.jpg[Q=85,strip]")

echo "vips command: ${vips_cli[*]}"
echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
: >"$work/processimage"
: >"$work/cli"
: >"$work/magick"
for ((i = 0; i < runs; i++)); do
  measure "$work/process_image" "$work/photo.jpg" 85 1 "$work/processimage.jpg" \
    >>"$work/processimage"
  measure "${vips_cli[@]}" >>"$work/cli"
  measure "$convert" "$work/photo.jpg" -auto-orient -colorspace sRGB -strip -quality 85 \
    "$work/magick.jpg" >>"$work/magick"
done
"$work/process_image" "$work/photo.jpg" 85 "$runs" >"$work/inprocess"
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"

median() {  # median FILE COLUMN
  cut -d' ' -f"$2" "$1" | bench_median
}
ours_s=$(median "$work/processimage" 1)
ours_cpu=$(median "$work/processimage" 2)
ours_kb=$(median "$work/processimage" 3)
cli_s=$(median "$work/cli" 1)
cli_cpu=$(median "$work/cli" 2)
cli_kb=$(median "$work/cli" 3)
magick_s=$(median "$work/magick" 1)
magick_cpu=$(median "$work/magick" 2)
magick_kb=$(median "$work/magick" 3)
inproc_ms=$(bench_median <"$work/inprocess")

describe() {  # describe FILE: size, bytes and chroma subsampling of a JPEG
  echo "$(vipsheader -f width "$1")x$(vipsheader -f height "$1"), $(stat -c %s "$1") bytes," \
    "$(vipsheader -f jpeg-chroma-subsample "$1")"
}
echo "outputs: processImage $(describe "$work/processimage.jpg");" \
  "vips $(describe "$work/cli.jpg"); convert $(describe "$work/magick.jpg")"
if cmp -s "$work/processimage.jpg" "$work/cli.jpg"; then
  echo "processImage and vips wrote the same bytes"
else
  echo "processImage and vips wrote different bytes"
fi
echo "runs: $runs of each, alternating"
printf '%-30s %10s %10s %14s\n' "" "median s" "median CPU" "median peak MB"
row() {  # row LABEL SECONDS CPU-SECONDS KILOBYTES
  printf '%-30s %10.3f %10.2f %14.1f\n' "$1" "$2" "$3" "$(echo "$4 / 1024" | bc -l)"
}
row "processImage (own process)" "$ours_s" "$ours_cpu" "$ours_kb"
row "vips autorot (command)" "$cli_s" "$cli_cpu" "$cli_kb"
row "convert" "$magick_s" "$magick_cpu" "$magick_kb"
printf 'ratio processImage / vips: time %.2f, CPU %.2f, peak memory %.2f\n' \
  "$(echo "$ours_s / $cli_s" | bc -l)" "$(echo "$ours_cpu / $cli_cpu" | bc -l)" \
  "$(echo "$ours_kb / $cli_kb" | bc -l)"
printf 'ratio convert / processImage: time %.2f, peak memory %.2f\n' \
  "$(echo "$magick_s / $ours_s" | bc -l)" "$(echo "$magick_kb / $ours_kb" | bc -l)"
echo "processImage in one process, $runs calls: median ${inproc_ms} ms"
