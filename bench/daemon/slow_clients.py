#!/usr/bin/env python3
"""Slow clients against a loopback server: HEADERS connections that send
their request head one byte every INTERVAL seconds, and BODIES connections
that send a whole head announcing a body and then the body one byte every
INTERVAL seconds. Runs for DURATION seconds, then reports how many of each
kind the server closed and after how long (from each connection's start).

Prints "ready" on its own line once every connection is open, so a caller
can start measuring normal traffic."""
import argparse
import asyncio
import statistics
import sys
import time
from urllib.parse import urlsplit


async def slow(kind, host, port, path, interval, duration, results, opened):
    start = time.monotonic()
    try:
        reader, writer = await asyncio.open_connection(host, port)
    except OSError:
        results.append((kind, "refused", 0.0))
        opened.append(1)
        return
    opened.append(1)
    if kind == "headers":
        first = f"GET {path} HTTP/1.1\r\nHost: {host}\r\nX-Slow: ".encode()
        drip = b"a"
    else:
        first = (f"POST {path} HTTP/1.1\r\nHost: {host}\r\nContent-Type: text/plain\r\n"
                 "Content-Length: 100000\r\n\r\n").encode()
        drip = b"b"
    outcome = "open"
    try:
        writer.write(first)
        await writer.drain()
        end = start + duration
        while time.monotonic() < end:
            # A close (or an answer) from the server ends the client.
            try:
                data = await asyncio.wait_for(reader.read(4096), timeout=interval)
                outcome = "closed" if not data else "answered"
                break
            except asyncio.TimeoutError:
                pass
            writer.write(drip)
            await writer.drain()
    except (ConnectionError, OSError):
        outcome = "closed"
    results.append((kind, outcome, time.monotonic() - start))
    writer.close()


async def main_async(a):
    u = urlsplit(a.url)
    if u.hostname not in ("127.0.0.1", "localhost", "::1"):
        sys.exit("only loopback targets")
    results, opened = [], []
    tasks = []
    for i in range(a.headers + a.bodies):
        kind = "headers" if i < a.headers else "bodies"
        tasks.append(asyncio.create_task(
            slow(kind, u.hostname, u.port or 80, u.path or "/", a.interval, a.duration, results, opened)))
        if i % 100 == 99:
            await asyncio.sleep(0.05)
    while len(opened) < len(tasks):
        await asyncio.sleep(0.1)
    print("ready", flush=True)
    await asyncio.gather(*tasks)
    for kind in ("headers", "bodies"):
        rows = [r for r in results if r[0] == kind]
        closed = [t for k, o, t in rows if o == "closed"]
        other = {}
        for _, o, _ in rows:
            other[o] = other.get(o, 0) + 1
        summary = ", ".join(f"{v} {k}" for k, v in sorted(other.items()))
        when = (f"; closed after {min(closed):.1f}-{max(closed):.1f} s (median {statistics.median(closed):.1f} s)"
                if closed else "")
        print(f"slow {kind}: {len(rows)} connections: {summary}{when}", flush=True)


def main():
    p = argparse.ArgumentParser(description=__doc__)
    p.add_argument("--url", required=True)
    p.add_argument("--headers", type=int, default=1000)
    p.add_argument("--bodies", type=int, default=200)
    p.add_argument("--interval", type=float, default=1.0)
    p.add_argument("--duration", type=float, default=60.0)
    a = p.parse_args()
    import resource
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))
    asyncio.run(main_async(a))


if __name__ == "__main__":
    main()
