#!/usr/bin/env python3
"""The notification stream benchmark's measurement (run.sh calls it).

  stream.py URL TOKEN STREAMS RATE SECONDS

Opens STREAMS streams on GET /api/admin/notifications/stream, then inserts RATE notifications a
second for SECONDS through one psql session (reached through the PG* settings), each statement
its own transaction. The time of each commit is when psql prints the inserted id (the statement
has committed by then); the time of each arrival is when a stream's bytes holding the event are
read. Both clocks are this process's monotonic clock. Prints the delays' p50 and p99 over every
event of every stream, and fails when a stream missed or repeated one. Standard library only.
"""
import re
import selectors
import socket
import statistics
import subprocess
import sys
import threading
import time
import urllib.parse

INSERT = ("INSERT INTO admin_notifications (reason, booking_id, user_id) "
          "VALUES ('pending_booking', 'be0000000001', 'bench-customer') RETURNING id;\n")
EVENT_ID = re.compile(rb"id: (\d+)\nevent: notification\n")
# After the last insert, how long the streams may take to bring what is left.
DRAIN_SECONDS = 3


def open_stream(url, token):
    parts = urllib.parse.urlsplit(url)
    sock = socket.create_connection((parts.hostname, parts.port))
    sock.sendall((f"GET /api/admin/notifications/stream HTTP/1.1\r\nHost: {parts.netloc}\r\n"
                  f"Authorization: Bearer {token}\r\n\r\n").encode())
    head = b""
    while b"\r\n\r\n" not in head:
        chunk = sock.recv(4096)
        if not chunk:
            sys.exit("a stream closed before its head")
        head += chunk
    status = head.split(b" ", 2)[1]
    if status != b"200":
        sys.exit(f"a stream was answered {status.decode()}")
    sock.setblocking(False)
    return sock, head.split(b"\r\n\r\n", 1)[1]


def read_streams(socks, arrivals, stop):
    """Records (stream, id, time) for each event; the chunk framing is left in the text, which
    the event pattern steps over."""
    selector = selectors.DefaultSelector()
    pending = {}
    for index, (sock, rest) in enumerate(socks):
        selector.register(sock, selectors.EVENT_READ, index)
        pending[index] = rest
    while not stop.is_set():
        for key, _ in selector.select(timeout=0.1):
            now = time.monotonic()
            try:
                data = key.fileobj.recv(65536)
            except BlockingIOError:
                continue
            if not data:
                selector.unregister(key.fileobj)
                continue
            text = pending[key.data] + data
            end = 0
            for match in EVENT_ID.finditer(text):
                arrivals.append((key.data, int(match.group(1)), now))
                end = match.end()
            pending[key.data] = text[end:] if end else text[-256:]


def insert(rate, seconds, commits):
    psql = subprocess.Popen(["psql", "-X", "-q", "-A", "-t", "-v", "ON_ERROR_STOP=1"],
                            stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True, bufsize=1)

    def read_ids():
        for line in psql.stdout:
            if line.strip().isdigit():
                commits[int(line)] = time.monotonic()

    reader = threading.Thread(target=read_ids)
    reader.start()
    start = time.monotonic()
    for n in range(rate * seconds):
        delay = start + n / rate - time.monotonic()
        if delay > 0:
            time.sleep(delay)
        psql.stdin.write(INSERT)
        psql.stdin.flush()
    psql.stdin.close()
    reader.join()
    if psql.wait() != 0:
        sys.exit("the inserting psql session failed")
    return time.monotonic() - start


def main():
    url, token, streams, rate, seconds = sys.argv[1:6]
    streams, rate, seconds = int(streams), int(rate), int(seconds)
    socks = [open_stream(url, token) for _ in range(streams)]
    arrivals, commits, stop = [], {}, threading.Event()
    reader = threading.Thread(target=read_streams, args=(socks, arrivals, stop))
    reader.start()
    took = insert(rate, seconds, commits)
    time.sleep(DRAIN_SECONDS)
    stop.set()
    reader.join()

    per_stream = {}
    delays = []
    for stream, event, at in arrivals:
        per_stream.setdefault(stream, []).append(event)
        if event in commits:
            delays.append((at - commits[event]) * 1000)
    expected = sorted(commits)
    wrong = [s for s in range(streams) if sorted(per_stream.get(s, [])) != expected]
    delays.sort()
    p = lambda q: delays[min(len(delays) - 1, int(len(delays) * q))]
    print(f"inserted {len(commits)} notifications in {took:.2f} s "
          f"({len(commits) / took:.1f}/s); {len(arrivals)} events arrived on {streams} streams")
    print(f"delay from commit to arrival, ms: p50 {statistics.median(delays):.2f}  "
          f"p99 {p(0.99):.2f}  max {delays[-1]:.2f}")
    if wrong:
        sys.exit(f"{len(wrong)} streams missed or repeated a notification")
    print("every stream got every notification once")


if __name__ == "__main__":
    main()
