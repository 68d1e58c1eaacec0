#!/usr/bin/env python3
"""Holds COUNT connections to a loopback URL (--held-url, else the first
--url) that send nothing (--kind silent), that do their TLS handshake and
then send nothing (--kind handshaken), that send a request head one byte a
second, its first byte as soon as each is connected (after its TLS
handshake on an https URL), so that none of them waits silent
(--kind trickle), or that
send one keep-alive request, read its answer and then stay idle (--kind
kept); then times CLIENTS normal clients of each --url, one after the
other, each on a new connection (its TLS handshake included): GET of the URL
with "Connection: close", from the connect to the last byte of the answer.
Prints, per URL, how many were answered within --within seconds, the
slowest, those not answered within --patience seconds, and how many of the
held connections the server had closed by then; for trickling ones, also
how many the server cut afterwards and how long after their first byte.
With --rss-pid, that process's resident memory and open descriptors while
they are held. With --places (a server that answers "active=<requests in
progress>", the connection runtime's test server), the most requests in
progress any timed client found, and the pool's report line of them read
while the connections are held."""
import argparse
import os
import re
import resource
import selectors
import socket
import ssl
import statistics
import sys
import threading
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


def tls_context():
    # The demo instance's own certificate: encryption is measured, not trust.
    ctx = ssl.create_default_context()
    ctx.check_hostname = False
    ctx.verify_mode = ssl.CERT_NONE
    return ctx


def open_held(host, port, count, kind, request, tls, first=b""):
    """The held connections; for "kept", each once answered; for
    "handshaken" and "trickle" over TLS, each through its handshake; the
    bytes `first` sent on each as soon as it is connected (and through its
    handshake). Also how many failed to connect, how many the server closed
    before their handshake ended, and how many kept ones were not
    answered."""
    sel = selectors.DefaultSelector()
    socks, failed, cut = [], 0, 0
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
    if kind != "kept":
        # Connected, not merely begun: a connect the server's full listen
        # queue holds back has not reached it yet.
        failed += established(socks, deadline, b"" if tls else first)
    if tls and kind in ("handshaken", "trickle"):
        socks, cut = handshakes(socks, deadline, first)
    while pending and time.monotonic() < deadline:
        drive(sel, pending, request, 0.2)
    unanswered = len(pending)
    for s in list(pending):
        sel.unregister(s)
    sel.close()
    return socks, failed, cut, unanswered


def established(socks, deadline, first=b""):
    """Waits until every connect of socks has completed, sending `first`
    on each as it does; those that failed or are still on their way at the
    deadline are closed and dropped from socks. Returns how many."""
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
            elif first:
                try:
                    s.send(first)
                except OSError:
                    lost.append(s)
    sel.close()
    lost.extend(waiting)
    for s in lost:
        socks.remove(s)
        s.close()
    return len(lost)


def handshakes(socks, deadline, first=b""):
    """Every connected socket through its TLS handshake, all at once,
    sending `first` on each once its handshake is done: the TLS sockets
    that made it, and how many did not."""
    ctx = tls_context()
    sel = selectors.DefaultSelector()
    done, lost = [], 0
    for s in socks:
        t = ctx.wrap_socket(s, server_hostname="localhost", do_handshake_on_connect=False)
        sel.register(t, selectors.EVENT_READ | selectors.EVENT_WRITE)
    while sel.get_map() and time.monotonic() < deadline:
        for key, _ in sel.select(timeout=0.2):
            t = key.fileobj
            try:
                t.do_handshake()
            except ssl.SSLWantReadError:
                sel.modify(t, selectors.EVENT_READ)
                continue
            except ssl.SSLWantWriteError:
                sel.modify(t, selectors.EVENT_WRITE)
                continue
            except OSError:
                sel.unregister(t)
                t.close()
                lost += 1
                continue
            sel.unregister(t)
            if first:
                try:
                    t.send(first)
                except OSError:
                    t.close()
                    lost += 1
                    continue
            done.append(t)
    for key in list(sel.get_map().values()):
        key.fileobj.close()
        lost += 1
    sel.close()
    return done, lost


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


def ended(s):
    """Whether the server has closed the connection, looking without
    waiting (a TLS server's session tickets are read and are no end)."""
    if not readable_now(s):
        return False
    try:
        if isinstance(s, ssl.SSLSocket):
            s.setblocking(False)
            try:
                return s.recv(65536) == b""
            except (ssl.SSLWantReadError, ssl.SSLWantWriteError):
                return False
        return s.recv(65536, socket.MSG_PEEK) == b""
    except OSError:
        return True


def readable_now(s):
    sel = selectors.DefaultSelector()
    sel.register(s, selectors.EVENT_READ)
    ready = sel.select(timeout=0)
    sel.close()
    return bool(ready)


def closed_by_server(socks):
    """How many of the held connections the server has closed."""
    sel = selectors.DefaultSelector()
    for s in socks:
        sel.register(s, selectors.EVENT_READ)
    readable = [key.fileobj for key, _ in sel.select(timeout=0)]
    sel.close()
    return sum(1 for s in readable if ended(s))


class Trickle(threading.Thread):
    """Sends each connection's request head one byte a second from its
    byte `start` on (those before it are sent), the same byte to all of them at once, and notes when
    the server cuts each one; until every one is cut, the head is out, or
    `limit` seconds passed. The connections are this thread's alone while
    it runs."""

    def __init__(self, socks, head, limit, start=0):
        super().__init__(daemon=True)
        self.socks, self.head, self.limit, self.from_byte = list(socks), head, limit, start
        self.lock = threading.Lock()
        self.cut = []  # seconds after the first byte at which each was cut
        self.sent = start
        self.started_at = None

    def run(self):
        for s in self.socks:
            s.setblocking(False)
        self.started_at = time.monotonic()
        open_ = list(self.socks)
        for i in range(self.from_byte, len(self.head)):
            if not open_ or time.monotonic() - self.started_at > self.limit:
                break
            for s in open_:
                try:
                    s.send(self.head[i:i + 1])
                except (OSError, ssl.SSLWantWriteError, ssl.SSLWantReadError):
                    pass
            with self.lock:
                self.sent = i + 1
            next_at = self.started_at + i + 1 - self.from_byte
            while open_ and time.monotonic() < next_at:
                sel = selectors.DefaultSelector()
                for s in open_:
                    sel.register(s, selectors.EVENT_READ)
                ready = [key.fileobj for key, _ in sel.select(timeout=max(0, next_at - time.monotonic()))]
                sel.close()
                for s in ready:
                    if ended(s):
                        open_.remove(s)
                        with self.lock:
                            self.cut.append(time.monotonic() - self.started_at)

    def cut_count(self):
        with self.lock:
            return len(self.cut)


def timed_client(host, port, request, limit, tls):
    start = time.monotonic()
    s = socket.create_connection((host, port), timeout=limit)
    try:
        if tls:
            s = tls_context().wrap_socket(s, server_hostname="localhost")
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
        return None, data
    return time.monotonic() - start, data


def report_line(host, port, pattern):
    """The first line of the connection runtime's test server's report
    (GET /stats) that matches the pattern."""
    try:
        _, data = timed_client(host, port, b"GET /stats HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n", 10, False)
    except OSError:
        return "?"
    for line in data.decode(errors="replace").split("\n"):
        if re.search(pattern, line):
            return line.strip()
    return "?"


def main():
    p = argparse.ArgumentParser(description=__doc__)
    p.add_argument("--url", required=True, action="append",
                   help="a URL of the normal clients (given again: each gets --clients of them)")
    p.add_argument("--held-url", help="where the held connections go (default: the first --url)")
    p.add_argument("--kind", choices=["silent", "handshaken", "trickle", "kept"], default="silent")
    p.add_argument("--count", type=int, default=10000)
    p.add_argument("--clients", type=int, default=100)
    p.add_argument("--within", type=float, default=1.0)
    p.add_argument("--patience", type=float, default=5.0,
                   help="how long a client waits for its answer before it gives up")
    p.add_argument("--cut-limit", type=float, default=90.0,
                   help="how long to wait for the server to cut trickling connections")
    p.add_argument("--rss-pid", type=int)
    p.add_argument("--places", action="store_true")
    a = p.parse_args()
    targets = []
    for url in a.url:
        u = urlsplit(url)
        if u.hostname not in ("127.0.0.1", "localhost"):
            sys.exit("only loopback targets")
        targets.append(u)
    held = urlsplit(a.held_url) if a.held_url else targets[0]
    if held.hostname not in ("127.0.0.1", "localhost"):
        sys.exit("only loopback targets")
    tls = held.scheme == "https"
    if a.kind == "handshaken" and not tls:
        sys.exit("--kind handshaken needs an https --held-url")
    _, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))
    if hard < a.count + a.clients + 64:
        sys.exit(f"needs {a.count + a.clients + 64} descriptors, the limit is {hard}")
    host = "127.0.0.1"
    held_port = held.port or (443 if tls else 80)
    held_path = held.path or "/"
    kept = f"GET {held_path} HTTP/1.1\r\nHost: {held.netloc}\r\nConnection: keep-alive\r\n\r\n".encode()

    head = f"GET {held_path} HTTP/1.1\r\nHost: {held.netloc}\r\nX-Trickle: {'a' * 200}\r\n\r\n".encode()
    socks, failed, cut, unanswered = open_held(host, held_port, a.count, a.kind, kept, tls,
                                               head[:1] if a.kind == "trickle" else b"")
    what = {"silent": "that send nothing", "handshaken": "that did their TLS handshake and send nothing",
            "trickle": "that send their head a byte a second", "kept": "kept alive after one answer"}[a.kind]
    print(f"{len(socks)} connections to {held.geturl()} {what} ({failed} failed to connect"
          + (f", {cut} closed by the server before their handshake ended" if cut else "")
          + (f", {unanswered} not answered" if a.kind == "kept" else "") + ")")
    trickle = None
    if a.kind == "trickle":
        trickle = Trickle(socks, head, a.cut_limit, 1)
        trickle.start()
        while trickle.started_at is None:
            time.sleep(0.05)
    if a.rss_pid:
        print("daemon resident with them: " + read_rss(a.rss_pid)
              + ", descriptors open: " + descriptors(a.rss_pid))

    status = 0
    busiest = 0
    for u in targets:
        port = u.port or (443 if u.scheme == "https" else 80)
        once = f"GET {u.path or '/'} HTTP/1.1\r\nHost: {u.netloc}\r\nConnection: close\r\n\r\n".encode()
        times, missing = [], 0
        for _ in range(a.clients):
            try:
                took, data = timed_client(host, port, once, a.patience, u.scheme == "https")
            except OSError:
                took, data = None, b""
            if took is None:
                missing += 1
            else:
                times.append(took)
                m = re.search(rb"active=(\d+)", data)
                if m:
                    busiest = max(busiest, int(m.group(1)))
        within = sum(1 for t in times if t <= a.within)
        slowest = max(times) if times else float("nan")
        print(f"{a.clients} clients of {u.geturl()}: {within} answered within {a.within:g} s, "
              f"slowest {slowest:.3f} s, {missing} not answered within {a.patience:g} s")
        if within != a.clients:
            status = 1
    if a.places:
        plain = next((u for u in targets if u.scheme == "http"), None)
        line = report_line(host, plain.port or 80, r"'default' active") if plain else "?"
        print(f"requests in progress: at most {busiest} seen by a timed client (itself included, and the one "
              f"answered just before it while its worker finishes); report meanwhile: {line}")
    closed = trickle.cut_count() if trickle is not None else closed_by_server(socks)
    print(f"held connections closed by the server meanwhile: {closed} of {len(socks)}")
    if trickle is not None:
        trickle.join()
        sent, times = trickle.sent, trickle.cut
        if times:
            print(f"trickling connections cut by the server: {len(times)} of {len(socks)}, "
                  f"{statistics.median(times):.1f} s (median) after their first byte "
                  f"({min(times):.1f}-{max(times):.1f} s; {sent}+ bytes of the head sent)")
        else:
            print(f"trickling connections cut by the server: none of {len(socks)} within {a.cut_limit:g} s")
    for s in socks:
        s.close()
    return status


if __name__ == "__main__":
    sys.exit(main())
