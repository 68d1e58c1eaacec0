#!/usr/bin/env python3
"""Opens COUNT keep-alive clients against a loopback URL, each sending one
request and reading its whole answer, then leaves them idle. Reports how
many the server kept open for at least their keep-alive time-out
(--keepalive seconds from their answer; a connection closed sooner counts
as dropped) and, with --rss-pid, that process's resident memory once every
client is idle."""
import argparse
import resource
import selectors
import socket
import sys
import time
from urllib.parse import urlsplit


class Client:
    def __init__(self, sock):
        self.sock = sock
        self.data = b""
        self.answered_at = None
        self.closed_at = None


def read_rss(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS"):
                return line.split(":", 1)[1].strip()
    return "?"


def connect_nonblocking(host, port):
    """A socket connecting to the address without waiting; None when the
    connect failed at once."""
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    s.setblocking(False)
    try:
        s.connect((host, port))
    except BlockingIOError:
        pass
    except OSError:
        s.close()
        return None
    return s


def main():
    p = argparse.ArgumentParser(description=__doc__)
    p.add_argument("--url", required=True)
    p.add_argument("--count", type=int, default=10000)
    p.add_argument("--keepalive", type=float, default=5.0,
                   help="the server's keep-alive time-out in seconds")
    p.add_argument("--rss-pid", type=int)
    a = p.parse_args()
    u = urlsplit(a.url)
    if u.hostname not in ("127.0.0.1", "localhost", "::1"):
        sys.exit("only loopback targets")
    _, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))
    request = (f"GET {u.path or '/'} HTTP/1.1\r\nHost: {u.netloc}\r\n"
               "Connection: keep-alive\r\n\r\n").encode()

    sel = selectors.DefaultSelector()
    clients = []
    failed = 0
    start = time.monotonic()

    def step(timeout):
        for key, mask in sel.select(timeout=timeout):
            c = key.data
            now = time.monotonic()
            try:
                if mask & selectors.EVENT_WRITE:
                    c.sock.send(request)
                    sel.modify(c.sock, selectors.EVENT_READ, c)
                    continue
                chunk = c.sock.recv(65536)
            except OSError:
                chunk = b""
            if not chunk:
                c.closed_at = now
                sel.unregister(c.sock)
                continue
            if c.answered_at is not None:
                continue
            c.data += chunk
            head, sep, body = c.data.partition(b"\r\n\r\n")
            if not sep:
                continue
            length = 0
            for line in head.split(b"\r\n")[1:]:
                name, _, value = line.partition(b":")
                if name.strip().lower() == b"content-length":
                    length = int(value.strip())
            if len(body) >= length:
                c.answered_at = now
                c.data = b""

    for i in range(a.count):
        s = connect_nonblocking(u.hostname, u.port or 80)
        if s is None:
            failed += 1
            continue
        c = Client(s)
        clients.append(c)
        sel.register(s, selectors.EVENT_WRITE, c)
        if i % 200 == 199:
            step(0)
    deadline = time.monotonic() + 120
    while time.monotonic() < deadline and any(c.answered_at is None and c.closed_at is None for c in clients):
        step(0.2)
    answered = [c for c in clients if c.answered_at is not None]
    print(f"{len(answered)} of {a.count} answered in {time.monotonic() - start:.1f} s ({failed} failed to connect)")
    rss = read_rss(a.rss_pid) if a.rss_pid else None
    # Watch every client until its keep-alive time-out has passed.
    last = max((c.answered_at for c in answered), default=time.monotonic())
    while time.monotonic() < last + a.keepalive - 0.2:
        step(0.2)
    dropped = sum(1 for c in answered if c.closed_at is not None and c.closed_at - c.answered_at < a.keepalive - 0.2)
    print(f"{len(answered) - dropped} connections held idle for their {a.keepalive:.0f} s keep-alive time-out, "
          f"{dropped} closed sooner")
    if rss:
        print("daemon resident with the idle clients: " + rss)
    for c in clients:
        c.sock.close()


if __name__ == "__main__":
    main()
