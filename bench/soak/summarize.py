"""The soak's figures and verdict, from what load.mjs printed, the fault windows run.sh wrote
("name start-ms end-ms" a line) and the database's counts ("name count" a line):

    summarize.py LOAD_JSON FAULTS DATABASE FAULT_GRACE_SECONDS BEGIN_MS

Prints per program the requests, rates, statuses, latencies, deadline overruns, failures
inside and outside the fault windows, pool and memory figures; then each rule with PASS or
FAIL. Exits 1 when a rule fails.
"""
import json
import statistics
import sys

load = json.load(open(sys.argv[1]))
faults = [line.split() for line in open(sys.argv[2]) if line.strip()]
faults = [(name, int(start), int(end)) for name, start, end in faults]
database = dict(line.split() for line in open(sys.argv[3]) if line.strip())
grace_ms = float(sys.argv[4]) * 1000
begin = int(sys.argv[5])
first_fault = min(start for _, start, _ in faults)


def seconds(ms):
    return (ms - begin) / 1000


def in_fault(failure):
    return any(failure["start"] <= end + grace_ms and failure["end"] >= start
               for _, start, end in faults)


def mib(value):
    return value / 2**20


verdicts = []


def rule(ok, text):
    verdicts.append((ok, text))


print(f"run of {(load['ended'] - load['began']) / 1000:.0f} s, {load['connections']} clients "
      f"per program, deadline {load['requestTimeout']} ms (uploads "
      f"{load['requestTimeout'] + load['bodyTimeout']} ms)")
for name, start, end in faults:
    print(f"fault {name}: {seconds(start):.1f} s to {seconds(end):.1f} s ({(end - start) / 1000:.1f} s)")

for program, f in load["programs"].items():
    print(f"\n{program}: {f['requests']} requests, {f['perSecond']:.1f}/s, "
          f"p50 {f['p50']} ms, p99 {f['p99']} ms")
    print("  by kind:   " + ", ".join(f"{k} {v}" for k, v in sorted(f["byKind"].items())))
    print("  by status: " + ", ".join(f"{k} {v}" for k, v in sorted(f["byStatus"].items())))
    inside = [x for x in f["failures"] if in_fault(x)]
    outside = [x for x in f["failures"] if not in_fault(x)]
    print(f"  5xx or no answer: {len(inside)} inside the fault windows, {len(outside)} outside")
    for name, start, end in faults:
        near = [x for x in inside if x["start"] <= end + grace_ms and x["end"] >= start]
        statuses = {}
        for x in near:
            statuses[str(x["status"])] = statuses.get(str(x["status"]), 0) + 1
        print(f"    during the {name}: " + (", ".join(f"{k} {v}" for k, v in sorted(statuses.items()))
                                            or "none"))
    for x in outside[:10]:
        print(f"    outside: {x['kind']} {x['status']} {seconds(x['start']):.1f}-"
              f"{seconds(x['end']):.1f} s {x['text']!r}")
    print(f"  longest answer: {f['max']} ms")
    worst = max(f["overruns"], key=lambda x: x["took"], default=None)
    print(f"  answered more than 1 s past the deadline: {len(f['overruns'])}"
          + (f" (worst {worst['kind']} {worst['took']} ms, status {worst['status']})" if worst else ""))
    for x in sorted(f["overruns"], key=lambda x: -x["took"])[:10]:
        where = "inside" if in_fault(x) else "outside"
        print(f"    {x['kind']} {x['status']} {x['took']} ms (deadline {x['deadline']} ms), "
              f"{seconds(x['start']):.1f}-{seconds(x['end']):.1f} s, {where} the fault windows")
    rule(not f["overruns"], f"{program}: no request outlives its deadline by more than 1 s")
    rule(not outside, f"{program}: 5xx only inside the fault windows")

    samples = f["samples"]
    before = [s["rss"] for s in samples if first_fault - 30000 <= s["at"] < first_fault and s["rss"]]
    last = [s["rss"] for s in samples if s["at"] >= load["ended"] - 30000 and s["rss"]]
    settled = f["settled"] or {}
    peak = max((s["rss"] for s in samples if s["rss"]), default=0)
    in_use_peak = max((s["inUse"] for s in samples if s["inUse"] is not None), default=None)
    if before and last:
        rss_before, rss_end = statistics.median(before), statistics.median(last)
        change = rss_end / rss_before - 1
        print(f"  resident memory: {mib(rss_before):.1f} MiB before the first fault, "
              f"{mib(rss_end):.1f} MiB at the end ({change:+.1%}), peak {mib(peak):.1f} MiB; "
              f"after the load {mib(settled.get('rss') or 0):.1f} MiB")
        rule(abs(change) <= 0.10, f"{program}: resident memory flat (within 10 %) at the end")
    else:
        rule(False, f"{program}: resident memory sampled before the first fault and at the end")
    print(f"  pool connections in use: peak sampled {in_use_peak}, after the load "
          f"{settled.get('inUse')}")
    rule(settled.get("inUse") == 0, f"{program}: pool in use back to 0 after the load")

answered, missing = int(database["answered"]), int(database["missing"])
stored, twice = int(database["stored"]), int(database["twice"])
print(f"\ncreations answered 201: {answered}; of them missing afterwards: {missing}; "
      f"creations stored: {stored}; stored twice: {twice}; "
      f"keyed creations sent again that got another booking: {len(load['replayMismatches'])}")
rule(missing == 0, "every creation answered 201 exists afterwards")
rule(twice == 0, "no creation exists twice")
rule(not load["replayMismatches"], "a keyed creation sent again gets the same booking")

print()
for ok, text in verdicts:
    print(f"{'PASS' if ok else 'FAIL'}  {text}")
sys.exit(0 if all(ok for ok, _ in verdicts) else 1)
