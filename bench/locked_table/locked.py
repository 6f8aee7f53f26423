#!/usr/bin/env python3
"""One round of the locked-table benchmark, and the summary of the rounds (run.sh calls both).

  locked.py round URL TOKEN REQUESTS CLIENT_TIMEOUT OUT.json
  locked.py summarize ROUND.json...

A round holds ACCESS EXCLUSIVE on bookings from a psql session (reached through the PG*
settings), sends REQUESTS concurrent GET /api/bookings, each on a connection of its own with a
client timeout, and once every request has an answer or has timed out, releases the lock and
times the first 200 after it. Standard library only.
"""
import http.client
import json
import statistics
import subprocess
import sys
import threading
import time
import urllib.parse

LIMITS = (5, 10, 35, 60)
STATUSES = ("200", "500", "503")


def get(url, token, timeout):
    """One GET /api/bookings: (status or None, seconds, what went wrong)."""
    parts = urllib.parse.urlsplit(url)
    started = time.monotonic()
    # A fresh connection each: a kept-alive one would queue requests behind each other in the
    # client rather than in the program.
    conn = http.client.HTTPConnection(parts.hostname, parts.port, timeout=timeout)
    try:
        conn.request("GET", "/api/bookings", headers={"Authorization": f"Bearer {token}"})
        resp = conn.getresponse()
        resp.read()
        return resp.status, time.monotonic() - started, None
    except TimeoutError:
        return None, time.monotonic() - started, "timeout"
    except OSError as e:
        return None, time.monotonic() - started, type(e).__name__
    except http.client.HTTPException as e:
        return None, time.monotonic() - started, type(e).__name__
    finally:
        conn.close()


def take_lock():
    """A psql session holding the lock in an open transaction; returns once it is granted."""
    locker = subprocess.Popen(["psql", "-X", "-A", "-t", "-q", "-v", "ON_ERROR_STOP=1"],
                              stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    # The SELECT answers only after LOCK TABLE returned, so its line is the proof of the lock.
    locker.stdin.write("BEGIN;\nLOCK TABLE bookings IN ACCESS EXCLUSIVE MODE;\n"
                       "SELECT 'locked';\n")
    locker.stdin.flush()
    if locker.stdout.readline().strip() != "locked":
        locker.wait()
        sys.exit("the lock on bookings was not taken")
    return locker


def release_lock(locker):
    locker.stdin.write("ROLLBACK;\n")
    locker.stdin.close()
    if locker.wait(30) != 0:
        sys.exit("the psql session holding the lock failed")


def round_(url, token, requests, client_timeout, out):
    status, seconds, error = get(url, token, 10)
    if status != 200:
        sys.exit(f"GET /api/bookings before the lock answered {status or error}, not 200")

    locker = take_lock()
    records = [None] * requests
    # All requests leave together, so that they meet the program at once as a burst would.
    barrier = threading.Barrier(requests)

    def one(i):
        barrier.wait()
        s, sec, err = get(url, token, client_timeout)
        records[i] = {"status": s, "seconds": round(sec, 4), "error": err}

    threads = [threading.Thread(target=one, args=(i,), daemon=True) for i in range(requests)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()

    release_lock(locker)
    released = time.monotonic()
    first_200 = None
    attempts = 0
    while time.monotonic() - released < client_timeout:
        attempts += 1
        s, _, _ = get(url, token, client_timeout)
        if s == 200:
            first_200 = time.monotonic() - released
            break
        time.sleep(0.05)

    with open(out, "w") as f:
        json.dump({"requests": records, "client_timeout_s": client_timeout,
                   "first_200_after_release_s": first_200, "attempts_after_release": attempts},
                  f)


def spans(times):
    """Sorted times cut where two neighbours lie more than a second apart: "6 at 5.0 s"."""
    groups = []
    for t in sorted(times):
        if groups and t - groups[-1][-1] <= 1.0:
            groups[-1].append(t)
        else:
            groups.append([t])
    return ", ".join(f"{len(g)} at {g[0]:.1f} s" if f"{g[0]:.1f}" == f"{g[-1]:.1f}" else
                     f"{len(g)} at {g[0]:.1f}-{g[-1]:.1f} s" for g in groups)


def summarize(paths):
    header = (["round"] + [f"<= {n} s" for n in LIMITS] + list(STATUSES) +
              ["other", "none", "median s", "max s", "first 200 after release s"])
    print("| " + " | ".join(header) + " |")
    print("|" + "---|" * len(header))
    details = []
    for n, path in enumerate(paths, 1):
        with open(path) as f:
            r = json.load(f)
        reqs = r["requests"]
        answered = [x["seconds"] for x in reqs if x["status"] is not None]
        counts = {}
        for x in reqs:
            key = "none" if x["status"] is None else str(x["status"])
            counts[key] = counts.get(key, 0) + 1
        other = sum(v for k, v in counts.items() if k not in STATUSES + ("none",))
        first = r["first_200_after_release_s"]
        row = ([str(n)] + [str(sum(1 for t in answered if t <= lim)) for lim in LIMITS] +
               [str(counts.get(s, 0)) for s in STATUSES] + [str(other), str(counts.get("none", 0))] +
               [f"{statistics.median(answered):.2f}" if answered else "-",
                f"{max(answered):.2f}" if answered else "-",
                f"{first:.3f}" if first is not None else
                f"none within {r['client_timeout_s']:g} s"])
        print("| " + " | ".join(row) + " |")
        for key in sorted(counts):
            times = [x["seconds"] for x in reqs
                     if ("none" if x["status"] is None else str(x["status"])) == key]
            kinds = {}
            if key == "none":
                for x in reqs:
                    if x["status"] is None:
                        kinds[x["error"]] = kinds.get(x["error"], 0) + 1
            note = f" ({', '.join(f'{v} {k}' for k, v in sorted(kinds.items()))})" if kinds else ""
            details.append(f"round {n}, {key}{note}: {spans(times)}")
    print()
    print("\n".join(details))


def main():
    if len(sys.argv) == 7 and sys.argv[1] == "round":
        _, _, url, token, requests, client_timeout, out = sys.argv
        round_(url, token, int(requests), float(client_timeout), out)
    elif len(sys.argv) >= 3 and sys.argv[1] == "summarize":
        summarize(sys.argv[2:])
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main()
