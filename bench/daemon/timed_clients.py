#!/usr/bin/env python3
"""Times new clients of loopback URLs for DURATION seconds: one after the
other, each --url in turn, every client on a new connection (its TLS
handshake included, the certificate not checked), GET of the URL with
"Connection: close", from the connect to the last byte of the answer.
Prints, per URL, how many were answered within --within seconds, how many
later or not at all (a client waits --patience seconds at most), and the
slowest."""
import argparse
import socket
import ssl
import sys
import time
from urllib.parse import urlsplit


def one(url, patience):
    parts = urlsplit(url)
    tls = parts.scheme == "https"
    host = parts.hostname
    port = parts.port or (443 if tls else 80)
    start = time.monotonic()
    try:
        sock = socket.create_connection((host, port), timeout=patience)
        if tls:
            ctx = ssl.create_default_context()
            ctx.check_hostname = False
            ctx.verify_mode = ssl.CERT_NONE
            sock = ctx.wrap_socket(sock, server_hostname=host)
        sock.settimeout(max(0.1, patience - (time.monotonic() - start)))
        path = parts.path or "/"
        sock.sendall(f"GET {path} HTTP/1.1\r\nHost: {host}\r\nConnection: close\r\n\r\n".encode())
        data = b""
        while True:
            chunk = sock.recv(65536)
            if not chunk:
                break
            data += chunk
        sock.close()
        if not data.startswith(b"HTTP/1.1 200"):
            return None
    except (OSError, ssl.SSLError):
        return None
    return time.monotonic() - start


def main():
    p = argparse.ArgumentParser(description=__doc__)
    p.add_argument("--url", required=True, action="append")
    p.add_argument("--duration", type=float, default=60.0)
    p.add_argument("--within", type=float, default=1.0)
    p.add_argument("--patience", type=float, default=10.0)
    p.add_argument("--pause", type=float, default=0.2, help="seconds between two clients")
    args = p.parse_args()
    times = {url: [] for url in args.url}
    failed = {url: 0 for url in args.url}
    end = time.monotonic() + args.duration
    while time.monotonic() < end:
        for url in args.url:
            t = one(url, args.patience)
            if t is None:
                failed[url] += 1
            else:
                times[url].append(t)
        time.sleep(args.pause)
    for url in args.url:
        got = times[url]
        within = sum(1 for t in got if t <= args.within)
        total = len(got) + failed[url]
        slowest = max(got) if got else float("nan")
        print(f"{url}: {within} of {total} new clients answered within {args.within:g} s, "
              f"{len(got) - within} later, {failed[url]} not within {args.patience:g} s; "
              f"slowest answered {slowest:.3f} s")
    return 0


if __name__ == "__main__":
    sys.exit(main())
