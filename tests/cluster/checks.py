#!/usr/bin/env python3
"""Checks of the scaled-out topology (scripts/lib/cluster.sh): two instances of each
program behind HAProxy, PgBouncer in transaction mode before the primary, a streaming
standby. tests/cluster/run starts the topology and calls this with its folder; the
checks run in order on the one topology and print one line each."""

import collections
import datetime
import http.client
import json
import os
import re
import subprocess
import sys
import threading
import time
import uuid

REPO = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
DIR = sys.argv[1]
ADDRESSES = dict(line.split("=", 1) for line in open(os.path.join(DIR, "addresses")).read().split())
BUILD = os.environ.get("CLUSTER_BUILD_DIR", os.path.join(REPO, "build"))


class CheckFailed(Exception):
    pass


def check(condition, message):
    if not condition:
        raise CheckFailed(message)


# --- the parts of the topology ---------------------------------------------------------


def port(name):
    return int(ADDRESSES[name])


def instance_port(program, n):
    with open(os.path.join(DIR, "programs", f"{program}-{n}.port")) as f:
        return int(f.read())


def instance_pid(program, n):
    with open(os.path.join(DIR, "programs", f"{program}-{n}.pid")) as f:
        return int(f.read())


def ctl(*args):
    subprocess.run([os.path.join(REPO, "scripts/lib/cluster-ctl"), DIR, *args], check=True)


def sql(database_port, statement, superuser_dir=None):
    """One statement's rows as text, as the programs' user on a TCP port, or as the
    superuser over the cluster's unix socket when superuser_dir is given."""
    if superuser_dir:
        command = ["runuser", "-u", "postgres", "--", "psql", "-h", superuser_dir, "-U", "postgres"]
        env = dict(os.environ)
    else:
        command = ["psql", "-h", "127.0.0.1", "-U", ADDRESSES["DB_USER"]]
        env = dict(os.environ, PGPASSWORD=ADDRESSES["DB_PASSWORD"])
    command += ["-p", str(database_port), "-d", ADDRESSES["DB_NAME"], "-X", "-q", "-At",
                "-v", "ON_ERROR_STOP=1", "-c", statement]
    return subprocess.run(command, env=env, check=True, capture_output=True, text=True).stdout.strip()


def primary(statement):
    return sql(port("PRIMARY_PORT"), statement)


def locks(table, mode, granted):
    """How many sessions hold (or wait for) a lock in one mode on one table of the primary."""
    return int(primary(f"SELECT count(*) FROM pg_locks WHERE relation = '{table}'::regclass "
                       f"AND mode = '{mode}' AND granted = {granted}"))


class TableLock:
    """A transaction on the primary that locks a table until released; the lock may have
    to wait for others first."""

    def __init__(self, table, mode):
        command = ["psql", "-h", "127.0.0.1", "-U", ADDRESSES["DB_USER"], "-p",
                   str(port("PRIMARY_PORT")), "-d", ADDRESSES["DB_NAME"], "-X", "-q",
                   "-v", "ON_ERROR_STOP=1"]
        env = dict(os.environ, PGPASSWORD=ADDRESSES["DB_PASSWORD"])
        self.psql = subprocess.Popen(command, env=env, stdin=subprocess.PIPE, text=True)
        self.psql.stdin.write(f"BEGIN; LOCK TABLE {table} IN {mode} MODE;\n")
        self.psql.stdin.flush()

    def release(self):
        if self.psql.poll() is None:
            self.psql.stdin.write("ROLLBACK;\n")
            self.psql.stdin.close()
        self.psql.wait(timeout=10)


def token(user, role):
    env = dict(os.environ, JWT_SECRET=ADDRESSES["JWT_SECRET"])
    out = subprocess.run([os.path.join(BUILD, "issue-token"), user, role], env=env, check=True,
                         capture_output=True, text=True)
    return "Bearer " + out.stdout.strip()


def request(target_port, method, path, headers=None, body=None, timeout=15):
    """(status, body) of one request on a connection of its own."""
    connection = http.client.HTTPConnection("127.0.0.1", target_port, timeout=timeout)
    try:
        connection.request(method, path, body=body, headers=headers or {})
        reply = connection.getresponse()
        return reply.status, reply.read()
    finally:
        connection.close()


def haproxy_status(server):
    """HAProxy's view of one server ("portfolio-1"): UP, DOWN, ..."""
    _, body = request(port("STATS_PORT"), "GET", "/;csv")
    for line in body.decode().splitlines():
        fields = line.split(",")
        if len(fields) > 17 and fields[1] == server:
            return fields[17]
    return None


def wait_until(condition, seconds, interval=0.1):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if condition():
            return True
        time.sleep(interval)
    return condition()


def in_flight(target_port):
    """An instance's http_requests_in_flight, its own /metrics request included."""
    _, body = request(target_port, "GET", "/metrics")
    m = re.search(r"^http_requests_in_flight (\S+)$", body.decode(), re.MULTILINE)
    return float(m.group(1)) if m else 0.0


def requests_counted(target_port, method, route):
    """The sum of an instance's http_requests_total over every status for one route."""
    _, body = request(target_port, "GET", "/metrics")
    total = 0
    pattern = re.compile(r'^http_requests_total\{(.*)\} (\S+)$')
    for line in body.decode().splitlines():
        m = pattern.match(line)
        if m and f'method="{method}"' in m.group(1) and f'route="{route}"' in m.group(1):
            total += float(m.group(2))
    return total


# --- fixtures --------------------------------------------------------------------------


def a_confirmed_booking_with_deposit(user, hours_ahead):
    """A customer with a confirmed booking starting hours_ahead from now and a paid
    deposit; the booking's id."""
    primary(f"INSERT INTO users (id, account_role) VALUES ('{user}', 'verified_email')")
    return primary(
        "WITH b AS (INSERT INTO bookings (user_id, start_time, status) "
        f"VALUES ('{user}', now() + interval '{hours_ahead} hours', 'confirmed') RETURNING id), "
        "p AS (INSERT INTO payments (booking_id, payment_type, payment_method, status, amount) "
        "SELECT id, 'deposit', 'in_person_card', 'completed', 20 FROM b) SELECT id FROM b")


def a_picture(size):
    return subprocess.run(["convert", "-size", size, "gradient:gold-brown", "jpg:-"], check=True,
                          capture_output=True).stdout


def upload(target_port, tags):
    """Uploads a picture through one instance; its (row id, image key)."""
    boundary = uuid.uuid4().hex
    parts = []
    for name, filename, data in (("file", "photo.jpg", a_picture("160x120")),
                                 ("thumbnail", "thumb.jpg", a_picture("40x30"))):
        parts.append(f'--{boundary}\r\nContent-Disposition: form-data; name="{name}"; '
                     f'filename="{filename}"\r\nContent-Type: image/jpeg\r\n\r\n'.encode() + data + b"\r\n")
    parts.append(f'--{boundary}\r\nContent-Disposition: form-data; name="tags"\r\n\r\n{tags}\r\n'
                 .encode())
    body = b"".join(parts) + f"--{boundary}--\r\n".encode()
    status, reply = request(target_port, "POST", "/api/portfolio/images", body=body, headers={
        "Authorization": token("cluster-admin", "admin"),
        "Content-Type": f"multipart/form-data; boundary={boundary}"})
    check(status in (200, 201), f"upload through port {target_port}: status {status}, {reply[:200]!r}")
    image = json.loads(reply)
    key = re.search(r"/portfolio/(\d+)\.jpg$", image["url"])
    check(key is not None, f"upload reply names no image key: {image['url']}")
    return image["id"], key.group(1)


def lookup_status(target_port, key):
    status, _ = request(target_port, "GET", f"/api/portfolio/images/{key}")
    return status


def listed(target_port, image_id):
    status, body = request(target_port, "GET", "/api/portfolio/images?limit=50")
    check(status == 200, f"listing through port {target_port}: status {status}")
    return any(image["id"] == image_id for image in json.loads(body))


# --- steady load -----------------------------------------------------------------------


class Load:
    """Threads that send requests through HAProxy without pause on keep-alive
    connections, keeping each outcome with its time."""

    def __init__(self, targets, threads=4):
        self.targets = targets  # (port, path, headers)
        self.outcomes = []  # (monotonic time, ok, what)
        self.lock = threading.Lock()
        self.stopping = threading.Event()
        self.threads = [threading.Thread(target=self.run, args=(i,)) for i in range(threads)]

    def __enter__(self):
        for t in self.threads:
            t.start()
        return self

    def __exit__(self, *exc):
        self.stopping.set()
        for t in self.threads:
            t.join()

    def run(self, index):
        connections = {}
        i = index
        while not self.stopping.is_set():
            target_port, path, headers = self.targets[i % len(self.targets)]
            i += 1
            connection = connections.get(target_port)
            if connection is None:
                connection = connections[target_port] = http.client.HTTPConnection(
                    "127.0.0.1", target_port, timeout=20)
            try:
                connection.request("GET", path, headers=headers)
                reply = connection.getresponse()
                reply.read()
                ok, what = reply.status == 200, f"{path}: {reply.status}"
            except (OSError, http.client.HTTPException) as e:
                ok, what = False, f"{path}: {type(e).__name__} {e}"
                connection.close()
                connections.pop(target_port)
            with self.lock:
                self.outcomes.append((time.monotonic(), ok, what))

    def failures(self):
        with self.lock:
            return [o for o in self.outcomes if not o[1]]


def steady_load():
    return Load([
        (port("PORTFOLIO_PORT"), "/api/portfolio/images?limit=5", {}),
        (port("BOOKINGS_PORT"), "/api/bookings?per_page=5",
         {"Authorization": token("cluster-reader", "verified_email")}),
    ])


# --- the checks ------------------------------------------------------------------------


def concurrent_late_cancellations():
    """Cancellations of one confirmed booking 2 hours ahead, at once, through HAProxy to
    both bookings instances: one penalty, one notification."""
    user = "cluster-late"
    booking = a_confirmed_booking_with_deposit(user, 2)
    route = "/api/bookings/{id}"
    before = [requests_counted(instance_port("bookings", n), "DELETE", route) for n in (1, 2)]
    callers = 16
    start = threading.Barrier(callers)
    statuses = []
    headers = {"Authorization": token(user, "verified_email"), "Content-Type": "application/json"}

    def cancel():
        start.wait()
        status, _ = request(port("BOOKINGS_PORT"), "DELETE", f"/api/bookings/{booking}",
                            headers=headers, body=b'{"reason":"client_cancelled"}')
        statuses.append(status)

    threads = [threading.Thread(target=cancel) for _ in range(callers)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    check(statuses == [200] * callers, f"every cancellation answers 200, got {sorted(statuses)}")
    served = [requests_counted(instance_port("bookings", n), "DELETE", route) - before[n - 1]
              for n in (1, 2)]
    check(all(s > 0 for s in served) and sum(served) == callers,
          f"both instances served the {callers} cancellations, counted {served}")
    deposits = primary(f"SELECT deposits_required FROM users WHERE id = '{user}'")
    check(deposits == "3", f"the penalty raises the deposits counter by 3 once, it is {deposits}")
    notes = primary("SELECT count(*) FROM admin_notifications "
                    f"WHERE booking_id = '{booking}' AND reason = 'cancelled_booking'")
    check(notes == "1", f"one \"cancelled_booking\" notification, found {notes}")
    return f"{callers} cancellations served {served[0]}/{served[1]}"


def upload_seen_through_the_other_instance():
    """On the primary at once; through a standby once replayed, not before."""
    writer, reader = instance_port("portfolio", 1), instance_port("portfolio", 2)
    image_id, key = upload(writer, "cluster:primary")
    check(lookup_status(reader, key) == 200, "a picture uploaded through portfolio-1 is found "
          "at once through portfolio-2 (both on the primary)")
    check(listed(reader, image_id), "and listed by portfolio-2")

    ctl("stop", "portfolio", "2")
    ctl("configure", "portfolio", "2", "DB_READ_HOST=127.0.0.1",
        f"DB_READ_PORT={ADDRESSES['STANDBY_PORT']}")
    ctl("start", "portfolio", "2")
    status, body = request(reader, "GET", "/readyz")
    check(status == 200 and json.loads(body)["checks"].get("read_database") == "ok",
          f"portfolio-2's /readyz checks the standby: {status} {body!r}")

    standby = os.path.join(DIR, "standby")
    sql(port("STANDBY_PORT"), "SELECT pg_wal_replay_pause()", superuser_dir=standby)
    try:
        image_id, key = upload(writer, "cluster:standby")
        check(lookup_status(writer, key) == 200, "portfolio-1 finds its upload on the primary")
        check(lookup_status(reader, key) == 404,
              "portfolio-2 reads the standby: the upload is not there while replay is paused")
    finally:
        sql(port("STANDBY_PORT"), "SELECT pg_wal_replay_resume()", superuser_dir=standby)
    started = time.monotonic()
    check(wait_until(lambda: lookup_status(reader, key) == 200, 10),
          "portfolio-2 finds the upload within 10 s of replay resuming")
    replayed = time.monotonic() - started
    check(listed(reader, image_id), "and lists it")

    # Writes through the instance that reads from the standby go to the primary.
    own_id, own_key = upload(reader, "cluster:written-by-reader")
    status, _ = request(reader, "DELETE", f"/api/portfolio/images/{own_id}",
                        headers={"Authorization": token("cluster-admin", "admin")})
    check(status == 204, f"portfolio-2 deletes through the primary: status {status}")
    check(lookup_status(writer, own_key) == 404, "the deleted picture is gone on the primary")
    return f"found on the standby {replayed:.2f} s after replay resumed"


def rolling_restart():
    """Each instance in turn: SIGTERM, wait for its exit, start it, wait until HAProxy
    has it back; under steady load through HAProxy no request fails."""
    with steady_load() as load:
        time.sleep(1)
        for program in ("portfolio", "bookings"):
            for n in (1, 2):
                ctl("stop", program, str(n))
                ctl("start", program, str(n))
                check(wait_until(lambda: haproxy_status(f"{program}-{n}") == "UP", 15),
                      f"HAProxy takes {program}-{n} back within 15 s of its start")
        time.sleep(1)
    failed = load.failures()
    check(not failed, f"{len(failed)} of {len(load.outcomes)} requests failed during the "
          f"rolling restart, the first: {[f[2] for f in failed[:5]]}")
    check(len(load.outcomes) >= 100, f"the load sent {len(load.outcomes)} requests, too few to tell")
    return f"{len(load.outcomes)} requests, none failed"


def primary_restart():
    """A fast restart of the primary behind PgBouncer under load: failures last at most a
    few seconds, then every request succeeds without any program restarted."""
    pids = {(p, n): instance_pid(p, n) for p in ("portfolio", "bookings") for n in (1, 2)}
    with steady_load() as load:
        time.sleep(1)
        began = time.monotonic()
        ctl("restart-primary")
        restarted = time.monotonic()
        time.sleep(5)
    failed = load.failures()
    outage = failed[-1][0] - failed[0][0] if failed else 0.0
    check(outage <= 5, f"requests failed over {outage:.1f} s (at most 5): "
          f"{[f[2] for f in failed[:3]]}")
    last = [o for o in load.outcomes if o[0] > restarted + 3]
    check(last and all(o[1] for o in last),
          f"every request from 3 s after the restart on succeeds: {len(last)} sent, "
          f"{sum(not o[1] for o in last)} failed")
    for (program, n), pid in pids.items():
        check(instance_pid(program, n) == pid and os.path.exists(f"/proc/{pid}"),
              f"{program}-{n} kept running (pid {pid})")
    kinds = collections.Counter(f[2] for f in failed).most_common(3)
    return (f"restart took {restarted - began:.1f} s; {len(failed)} of {len(load.outcomes)} "
            f"requests failed, over {outage:.1f} s: {kinds}")


def to_second_instance():
    """Turns HAProxy's round robin of the bookings backend so that the next request goes
    to bookings-2: it answers /healthz through HAProxy until bookings-1 has served one.
    The replay this check looks for showed whenever the creation was sent to bookings-2
    (HAProxy then replayed it on bookings-1), and only some of the times it was sent to
    bookings-1."""
    for _ in range(4):
        before = requests_counted(instance_port("bookings", 1), "GET", "/healthz")
        request(port("BOOKINGS_PORT"), "GET", "/healthz")
        if requests_counted(instance_port("bookings", 1), "GET", "/healthz") > before:
            return
    raise CheckFailed("bookings-1 served none of 4 requests through HAProxy")


def creation_not_replayed():
    """A creation without Idempotency-Key through HAProxy whose instance commits it and is
    killed (SIGKILL) before its reply: HAProxy must not send it to the other instance, and
    the booking exists once.

    The reply is held after the commit with two table locks on the primary. The first
    (SHARE on admin_notifications) stops the creation at its notification, the last
    statement of its transaction, where it holds a lock on the services its lines refer
    to; the second (ACCESS EXCLUSIVE on services) then queues behind that lock. When the
    first is released the creation commits, the second is granted at once, and the read
    of the service lines that follows the commit waits behind it."""
    user = "cluster-replay"
    primary(f"INSERT INTO users (id, account_role) VALUES ('{user}', 'verified_email')")
    primary("INSERT INTO services (id, name, price, duration_minutes) "
            "VALUES ('cluster-replay-cut', 'Cut', 30, 60)")
    start = datetime.datetime.now(datetime.timezone.utc) + datetime.timedelta(days=7)
    body = json.dumps({"start_time": start.strftime("%Y-%m-%dT%H:00:00Z"),
                       "service_ids": ["cluster-replay-cut"]}).encode()
    headers = {"Authorization": token(user, "verified_email"), "Content-Type": "application/json"}
    bookings_of_user = f"SELECT count(*) FROM bookings WHERE user_id = '{user}'"
    instances = {n: instance_port("bookings", n) for n in (1, 2)}
    outcome = {}

    def create():
        try:
            outcome["status"], outcome["body"] = request(port("BOOKINGS_PORT"), "POST",
                                                         "/api/bookings", headers, body, timeout=30)
        except (OSError, http.client.HTTPException) as e:
            outcome["error"] = f"{type(e).__name__} {e}"

    notification = TableLock("admin_notifications", "SHARE")
    services = None
    client = threading.Thread(target=create)
    killed = None
    try:
        check(wait_until(lambda: locks("admin_notifications", "ShareLock", True) == 1, 10),
              "the test locks admin_notifications")
        to_second_instance()
        client.start()
        check(wait_until(lambda: locks("admin_notifications", "RowExclusiveLock", False) == 1, 15),
              "the creation waits at its notification")
        services = TableLock("services", "ACCESS EXCLUSIVE")
        check(wait_until(lambda: locks("services", "AccessExclusiveLock", False) == 1, 10),
              "the services lock queues behind the creation")
        notification.release()
        check(wait_until(lambda: primary(bookings_of_user) == "1" and
                         locks("services", "AccessShareLock", False) == 1, 10),
              "the creation commits and its read of the service lines waits")
        flights = {n: in_flight(p) for n, p in instances.items()}
        killed = max(flights, key=flights.get)
        check(flights[killed] >= 2 and min(flights.values()) < 2,
              f"one instance holds the creation, in flight: {flights}")
        os.kill(instance_pid("bookings", killed), 9)
        time.sleep(1)  # time for HAProxy to see the connection end, and to replay it if it would
    finally:
        notification.release()
        if services:
            services.release()
        if client.ident:
            client.join(timeout=40)
    if killed:
        ctl("start", "bookings", str(killed))
        check(wait_until(lambda: haproxy_status(f"bookings-{killed}") == "UP", 15),
              f"HAProxy takes bookings-{killed} back within 15 s of its start")
    count = primary(bookings_of_user)
    check(count == "1", f"the booking exists once, found {count}; the client got {outcome}")
    check(outcome.get("status") == 502,
          f"HAProxy answers 502 for the creation it could not finish, got {outcome}")
    return f"bookings-{killed} killed after the commit; the client got 502, one booking"


CHECKS = [concurrent_late_cancellations, upload_seen_through_the_other_instance,
          rolling_restart, primary_restart, creation_not_replayed]


def main():
    primary("INSERT INTO users (id, account_role) VALUES ('cluster-admin', 'admin'), "
            "('cluster-reader', 'verified_email')")
    # Checks named after the folder run alone, in order.
    chosen = [c for c in CHECKS if not sys.argv[2:] or c.__name__ in sys.argv[2:]]
    failed = 0
    for run in chosen:
        started = time.monotonic()
        try:
            note = run()
            print(f"ok   {run.__name__} ({time.monotonic() - started:.1f} s): {note}", flush=True)
        except CheckFailed as e:
            failed += 1
            print(f"FAIL {run.__name__}: {e}", flush=True)
    print(f"{len(chosen) - failed} of {len(chosen)} cluster checks passed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
