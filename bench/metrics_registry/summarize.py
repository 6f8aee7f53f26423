"""The table of bench/metrics_registry/run.sh from Google Benchmark's JSON report: per case and
thread count, the medians of ours and of prometheus-cpp, CPU then wall nanoseconds per operation
(Google Benchmark divides the threads' summed CPU time and their mean elapsed time by the operations
of all threads), and the ratio of the CPU times (prometheus-cpp over ours)."""
import json
import sys

CASES = ["histogram", "by_labels", "kept_series"]

medians = {}
with open(sys.argv[1]) as report:
    for row in json.load(report)["benchmarks"]:
        if row.get("aggregate_name") != "median":
            continue
        family, _, _ = row["run_name"].split("/")
        case, _, library = family.rpartition("_")
        medians[(case, library, row["threads"])] = (row["cpu_time"], row["real_time"])

print("| case | threads | ours CPU ns/op | prometheus-cpp CPU ns/op | ratio | "
      "ours wall ns/op | prometheus-cpp wall ns/op |")
print("|---|---|---|---|---|---|---|")
for case in CASES:
    for threads in sorted({t for (c, _, t) in medians if c == case}):
        ours_cpu, ours_wall = medians[(case, "ours", threads)]
        prom_cpu, prom_wall = medians[(case, "prometheus", threads)]
        print(f"| {case} | {threads} | {ours_cpu:.1f} | {prom_cpu:.1f} | "
              f"{prom_cpu / ours_cpu:.1f} | {ours_wall:.1f} | {prom_wall:.1f} |")
