#!/usr/bin/env bash
# Why the program counts with instruments of its own (backend/metrics: a counter is one atomic, a
# histogram's observation two atomic additions) rather than with Debian's prometheus-cpp, whose
# Histogram::Observe takes a mutex and whose labelled Family::Add takes the family's mutex to find
# a series. One Google Benchmark program (registry_bench.cpp) measures, at 1, 2 and 4 threads
# counting into the same series:
#   histogram     a request's duration observed, with the server's buckets;
#   by_labels     a reply counted under {method, route, status} as a server finds its series per
#                 request: ours looks the route up in a map made at start-up, then adds;
#                 prometheus-cpp calls Family::Add({labels}) and then Increment;
#   kept_series   the same with the series kept from start-up (an atomic for both).
# Each case runs REPETITIONS times, the repetitions of every case interleaved in random order;
# the table gives the medians of CPU time per operation (the threads' CPU time over all their
# operations), of wall time per operation (elapsed time over the operations of all threads
# together: the inverse of the throughput) and the ratio of prometheus-cpp's CPU time to ours.
#
#   bench/metrics_registry/run.sh
#
# Builds the program in the work folder with g++ -O2 against backend/metrics and the Debian
# package prometheus-cpp-dev (installed with apt-get when missing; run as root). Settings:
# REPETITIONS (5), MIN_TIME seconds per repetition (0.5).
set -euo pipefail
cd "$(dirname "$0")/../.."
source bench/lib.sh
repetitions=${REPETITIONS:-5}
min_time=${MIN_TIME:-0.5}

if ! dpkg -s prometheus-cpp-dev libbenchmark-dev >/dev/null 2>&1; then
  echo "installing prometheus-cpp-dev and libbenchmark-dev ..."
  DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends \
    prometheus-cpp-dev libbenchmark-dev >"$work/apt.log" 2>&1 ||
    { tail -n 20 "$work/apt.log" >&2; exit 1; }
fi
echo "prometheus-cpp $(dpkg-query -W -f='${Version}' prometheus-cpp-dev)," \
  "Google Benchmark $(dpkg-query -W -f='${Version}' libbenchmark-dev)"
echo "building registry_bench ..."
g++ -std=c++20 -O2 -I. bench/metrics_registry/registry_bench.cpp backend/metrics/instruments.cpp \
  -o "$work/registry_bench" -lbenchmark -lprometheus-cpp-core -pthread

load_before=$(cut -d' ' -f1-3 /proc/loadavg)
bench_run_helper "$work/registry_bench" --benchmark_repetitions="$repetitions" \
  --benchmark_min_time="$min_time" --benchmark_enable_random_interleaving=true \
  --benchmark_report_aggregates_only=true --benchmark_out="$work/results.json" \
  --benchmark_out_format=json >"$work/console.txt" 2>&1 ||
  { cat "$work/console.txt" >&2; exit 1; }
printf '\nmedians of %d repetitions on %d cores (load average %s before, %s after):\n\n' \
  "$repetitions" "$(nproc)" "$load_before" "$(cut -d' ' -f1-3 /proc/loadavg)"
python3 bench/metrics_registry/summarize.py "$work/results.json"
