#!/usr/bin/env python3
"""Holds COUNT connections to a loopback URL that either send nothing
(--kind silent) or send one keep-alive request, read its answer and then
stay idle (--kind kept), then times CLIENTS normal clients, one after the
other, each on a new connection: GET of the URL with "Connection: close",
from the connect to the last byte of the answer. Prints how many of them
were answered within --within seconds, the slowest, those not answered
within --patience seconds, and how many of the held connections the server
had closed by then. With --rss-pid, that process's resident memory and
open descriptors while they are held."""
import argparse
import os
import resource
import selectors
import socket
import sys
import time
from urllib.parse import urlsplit

from idle_clients import connect_nonblocking, read_rss


def answer_complete(data):
    head, sep, body = data.partition(b"\r\n\r\n")
    if not sep:
        return False
    for line in head.split(b"\r\n")[1:]:
        name, _, value = line.partition(b":")
        name = name.strip().lower()
        if name == b"content-length":
            return len(body) >= int(value.strip())
        if name == b"transfer-encoding" and value.strip().lower() == b"chunked":
            return body.endswith(b"0\r\n\r\n")
    return False


def open_held(host, port, count, kind, request):
    """The held connections; for "kept", each once answered."""
    sel = selectors.DefaultSelector()
    socks, failed = [], 0
    pending = {}
    for i in range(count):
        s = connect_nonblocking(host, port)
        if s is None:
            failed += 1
            continue
        socks.append(s)
        if kind == "kept":
            pending[s] = b""
            sel.register(s, selectors.EVENT_WRITE)
        if kind == "kept" and i % 200 == 199:
            drive(sel, pending, request, 0)
    deadline = time.monotonic() + 120
    if kind == "silent":
        # Connected, not merely begun: a connect the server's full listen
        # queue holds back has not reached it yet.
        failed += established(socks, deadline)
    while pending and time.monotonic() < deadline:
        drive(sel, pending, request, 0.2)
    unanswered = len(pending)
    for s in list(pending):
        sel.unregister(s)
    sel.close()
    return socks, failed, unanswered


def established(socks, deadline):
    """Waits until every connect of socks has completed; those that failed
    or are still on their way at the deadline are closed and dropped from
    socks. Returns how many."""
    sel = selectors.DefaultSelector()
    for s in socks:
        sel.register(s, selectors.EVENT_WRITE)
    waiting, lost = set(socks), []
    while waiting and time.monotonic() < deadline:
        for key, _ in sel.select(timeout=0.2):
            s = key.fileobj
            sel.unregister(s)
            waiting.discard(s)
            if s.getsockopt(socket.SOL_SOCKET, socket.SO_ERROR) != 0:
                lost.append(s)
    sel.close()
    lost.extend(waiting)
    for s in lost:
        socks.remove(s)
        s.close()
    return len(lost)


def descriptors(pid):
    try:
        return str(len(os.listdir(f"/proc/{pid}/fd")))
    except OSError:
        return "?"


def drive(sel, pending, request, timeout):
    for key, mask in sel.select(timeout=timeout):
        s = key.fileobj
        try:
            if mask & selectors.EVENT_WRITE:
                s.send(request)
                sel.modify(s, selectors.EVENT_READ)
                continue
            chunk = s.recv(65536)
        except OSError:
            chunk = b""
        if not chunk:
            sel.unregister(s)
            del pending[s]
            continue
        pending[s] += chunk
        if answer_complete(pending[s]):
            sel.unregister(s)
            del pending[s]


def closed_by_server(socks):
    """How many of the held connections the server has closed."""
    sel = selectors.DefaultSelector()
    for s in socks:
        sel.register(s, selectors.EVENT_READ)
    closed = 0
    for key, _ in sel.select(timeout=0):
        try:
            data = key.fileobj.recv(65536, socket.MSG_PEEK)
        except OSError:
            data = b""
        if not data:
            closed += 1
    sel.close()
    return closed


def timed_client(host, port, request, limit):
    start = time.monotonic()
    s = socket.create_connection((host, port), timeout=limit)
    try:
        s.sendall(request)
        data = b""
        while not answer_complete(data):
            chunk = s.recv(65536)
            if not chunk:
                break
            data += chunk
    finally:
        s.close()
    if not data.startswith(b"HTTP/1.1 200"):
        return None
    return time.monotonic() - start


def main():
    p = argparse.ArgumentParser(description=__doc__)
    p.add_argument("--url", required=True)
    p.add_argument("--kind", choices=["silent", "kept"], default="silent")
    p.add_argument("--count", type=int, default=10000)
    p.add_argument("--clients", type=int, default=100)
    p.add_argument("--within", type=float, default=1.0)
    p.add_argument("--patience", type=float, default=5.0,
                   help="how long a client waits for its answer before it gives up")
    p.add_argument("--rss-pid", type=int)
    a = p.parse_args()
    u = urlsplit(a.url)
    if u.hostname not in ("127.0.0.1", "localhost"):
        sys.exit("only loopback targets")
    host, port = "127.0.0.1", u.port or 80
    _, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))
    if hard < a.count + a.clients + 64:
        sys.exit(f"needs {a.count + a.clients + 64} descriptors, the limit is {hard}")
    path = u.path or "/"
    kept = f"GET {path} HTTP/1.1\r\nHost: {u.netloc}\r\nConnection: keep-alive\r\n\r\n".encode()
    once = f"GET {path} HTTP/1.1\r\nHost: {u.netloc}\r\nConnection: close\r\n\r\n".encode()

    socks, failed, unanswered = open_held(host, port, a.count, a.kind, kept)
    what = "that send nothing" if a.kind == "silent" else "kept alive after one answer"
    print(f"{len(socks)} connections {what} ({failed} failed to connect"
          + (f", {unanswered} not answered" if a.kind == "kept" else "") + ")")
    if a.rss_pid:
        print("daemon resident with them: " + read_rss(a.rss_pid)
              + ", descriptors open: " + descriptors(a.rss_pid))

    times, missing = [], 0
    for _ in range(a.clients):
        try:
            took = timed_client(host, port, once, a.patience)
        except OSError:
            took = None
        if took is None:
            missing += 1
        else:
            times.append(took)
    within = sum(1 for t in times if t <= a.within)
    slowest = max(times) if times else float("nan")
    print(f"{a.clients} clients: {within} answered within {a.within:g} s, slowest {slowest:.3f} s, "
          f"{missing} not answered within {a.patience:g} s")
    print(f"held connections closed by the server meanwhile: {closed_by_server(socks)} of {len(socks)}")
    for s in socks:
        s.close()
    return 0 if within == a.clients else 1


if __name__ == "__main__":
    sys.exit(main())
