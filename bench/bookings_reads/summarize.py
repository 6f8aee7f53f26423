"""Medians of the lines "<route> <tool> RESULT rps=.. p50_ms=.. p99_ms=.. failed=.." that run.sh
writes, as a Markdown table. The ratio is the median of the per-round ratios of the program's
requests per second to pgbench's transactions per second, each pair measured back to back."""
import statistics
import sys

path, rss_kib, connections, rounds, seconds = sys.argv[1:]
rows = {}
for line in open(path):
    if " RESULT " not in line:
        continue
    route, tool, _, *fields = line.split()
    rows.setdefault((route, tool), []).append(dict(f.split("=") for f in fields))

print(f"{connections} connections, {rounds} rounds of {seconds} s per tool and route; medians.\n")
print("| Route | program req/s | program p50 / p99 ms | pgbench tx/s | pgbench p50 / p99 ms | ratio |")
print("|---|---|---|---|---|---|")
for route in dict.fromkeys(route for route, _ in rows):  # in the order they ran
    wrk, pgb = rows[(route, "wrk")], rows[(route, "pgbench")]
    med = lambda runs, key: statistics.median(float(r[key]) for r in runs)
    ratio = statistics.median(float(w["rps"]) / float(p["rps"]) for w, p in zip(wrk, pgb))
    failed = sum(int(r["failed"]) for r in wrk)
    note = f" ({failed} failed)" if failed else ""
    print(f"| {route} | {med(wrk, 'rps'):.0f}{note} | {med(wrk, 'p50_ms'):.1f} / "
          f"{med(wrk, 'p99_ms'):.1f} | {med(pgb, 'rps'):.0f} | {med(pgb, 'p50_ms'):.1f} / "
          f"{med(pgb, 'p99_ms'):.1f} | {ratio:.2f} |")
print(f"\nPeak RSS of bookings: {int(rss_kib) / 1024:.1f} MiB")
