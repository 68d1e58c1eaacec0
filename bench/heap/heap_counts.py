#!/usr/bin/env python3
"""Reads the heap counts that the LD_PRELOAD counter (heap_counter.cpp) keeps
per process in DIR/heap.<pid>.

  heap_counts.py snapshot DIR            the counts of every process, as JSON
  heap_counts.py report BEFORE AFTER N   the calls and bytes between two
                                         snapshots, per process and divided
                                         by N (the requests answered)
"""
import json
import os
import struct
import sys

# The layout of heap_counter.h: magic, pid, then calls and bytes per kind.
KINDS = ["malloc", "calloc", "realloc", "aligned", "new", "free", "delete"]
ALLOCATING = ["malloc", "calloc", "realloc", "aligned", "new"]
MAGIC = int.from_bytes(b"kvheap01", "little")
LAYOUT = struct.Struct("=QQ%dQ%dQ" % (len(KINDS), len(KINDS)))


def read(path):
    with open(path, "rb") as f:
        data = f.read(LAYOUT.size)
    if len(data) < LAYOUT.size:
        return None
    fields = LAYOUT.unpack(data)
    if fields[0] != MAGIC:
        return None
    calls = fields[2 : 2 + len(KINDS)]
    sizes = fields[2 + len(KINDS) :]
    return {"pid": fields[1], "calls": dict(zip(KINDS, calls)), "bytes": dict(zip(KINDS, sizes))}


def command_of(pid):
    try:
        with open("/proc/%d/comm" % pid) as f:
            return f.read().strip()
    except OSError:
        return "(ended)"


def snapshot(directory):
    out = {}
    for name in sorted(os.listdir(directory)):
        if not name.startswith("heap."):
            continue
        counts = read(os.path.join(directory, name))
        if counts is not None:
            counts["command"] = command_of(counts["pid"])
            out[str(counts["pid"])] = counts
    json.dump(out, sys.stdout)
    print()


def report(before_path, after_path, requests):
    with open(before_path) as f:
        before = json.load(f)
    with open(after_path) as f:
        after = json.load(f)
    requests = int(requests)
    if requests <= 0:
        sys.exit("heap_counts.py: no requests to divide by")
    for pid, now in sorted(after.items(), key=lambda item: int(item[0])):
        then = before.get(pid, {"calls": dict.fromkeys(KINDS, 0), "bytes": dict.fromkeys(KINDS, 0)})
        calls = {k: now["calls"][k] - then["calls"][k] for k in KINDS}
        sizes = {k: now["bytes"][k] - then["bytes"][k] for k in KINDS}
        allocations = sum(calls[k] for k in ALLOCATING)
        if allocations == 0 and calls["free"] + calls["delete"] == 0:
            continue
        total = sum(sizes[k] for k in ALLOCATING)
        releases = calls["free"] + calls["delete"]
        print(
            "  %s (pid %s): %.2f allocations and %.0f bytes per request, %.2f releases"
            % (now["command"], pid, allocations / requests, total / requests, releases / requests)
        )
        print(
            "    per request: "
            + ", ".join(
                "%s %.2f (%.0f B)" % (k, calls[k] / requests, sizes[k] / requests) for k in ALLOCATING
            )
            + ", free %.2f, delete %.2f" % (calls["free"] / requests, calls["delete"] / requests)
        )


def main(argv):
    if len(argv) == 3 and argv[1] == "snapshot":
        snapshot(argv[2])
    elif len(argv) == 5 and argv[1] == "report":
        report(argv[2], argv[3], argv[4])
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main(sys.argv)
