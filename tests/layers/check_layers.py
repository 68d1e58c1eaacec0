#!/usr/bin/env python3
"""Reads the include directories every product target is compiled with
(one line a target: name, the directory that defines it, then its include
directories, separated by tabs) and refuses each directory of the source
tree that belongs to a layer above the target's own.

The layers, bottom up: the text formats; the text services, on which the
serviceability layer stands; the serviceability layer; the other platform
stand-ins; the web runtime (with the directory registry adapter it loads);
the programs and their libraries (the proxy, the session tools, the
plug-in), which may use one another. Directories outside the source tree
(generated headers, the system's) belong to no layer."""
import argparse
import os
import sys

# (layer, directories below the source root); the longest match decides.
LAYERS = [
    ("text formats", ["formats", "proxy-server/admin/hashtable"]),
    ("text services", ["platform/textsvc"]),
    ("serviceability", ["serviceability"]),
    ("platform", ["platform"]),
    ("web runtime", ["web-runtime", "registry"]),
    ("programs", ["proxy-server", "session-server", "plugin", "tools", "etc", "tests"]),
]

def layer_of(path, source):
    rel = os.path.relpath(os.path.normpath(path), source)
    if rel == "." or rel.startswith(".."):
        return None
    best = None
    for rank, (_, dirs) in enumerate(LAYERS):
        for d in dirs:
            if (rel == d or rel.startswith(d + "/")) and (best is None or len(d) > best[1]):
                best = (rank, len(d))
    return None if best is None else best[0]


def refusals(lines, source):
    found = []
    for number, line in enumerate(lines, 1):
        fields = line.rstrip("\n").split("\t")
        if len(fields) < 2 or not fields[0]:
            continue
        target, home, includes = fields[0], fields[1], [f for f in fields[2:] if f]
        own = layer_of(home, source)
        if own is None:
            continue
        for inc in includes:
            seen = layer_of(inc, source)
            if seen is not None and seen > own:
                found.append((target, LAYERS[own][0], os.path.relpath(inc, source), LAYERS[seen][0]))
    return found


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--source", required=True, help="the source tree's root")
    ap.add_argument("--expect-refusals", metavar="TARGETS",
                    help="comma-separated targets that must be refused (and no other)")
    ap.add_argument("listing")
    args = ap.parse_args()
    with open(args.listing, encoding="utf-8") as f:
        lines = f.readlines()
    if not any(l.strip() for l in lines):
        print("%s: no target listed" % args.listing)
        return 1
    if args.expect_refusals is None:
        # A listing that misses a whole layer was collected or read wrongly
        # (another source root, targets left out), and would pass unseen.
        homes = {layer_of(l.split("\t")[1], os.path.normpath(args.source)) for l in lines if "\t" in l}
        for rank, (name, _) in enumerate(LAYERS):
            if rank not in homes:
                print("%s: no target of the %s layer listed" % (args.listing, name))
                return 1
    found = refusals(lines, os.path.normpath(args.source))
    for target, own, inc, seen in found:
        print("%s (%s) sees %s (%s)" % (target, own, inc, seen))
    if args.expect_refusals is not None:
        want = set(args.expect_refusals.split(","))
        got = {t for t, _, _, _ in found}
        if got != want:
            print("refused %s, expected %s" % (sorted(got), sorted(want)))
            return 1
        return 0
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main())
