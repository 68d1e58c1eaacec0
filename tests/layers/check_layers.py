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
(the system's) belong to no layer.

The generated message headers all share one directory, so the include
directories cannot tell them apart: each belongs to the layer of its
message source. With --deps, the headers every object of a target was
compiled with (the build tool's record of them) are read too, and a
target that included a higher layer's message header is refused."""
import argparse
import os
import re
import subprocess
import sys

# (layer, directories below the source root); the longest match decides.
LAYERS = [
    ("text formats", ["formats"]),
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
                found.append((target, LAYERS[own][0], "sees " + os.path.relpath(inc, source),
                              LAYERS[seen][0]))
    return found


def read_deps(text, build):
    """{target: set of headers} from the build tool's record of the headers
    each object was compiled with (paths relative to the build directory)."""
    deps = {}
    current = None
    for line in text.splitlines():
        if not line.strip():
            continue
        if not line[0].isspace():
            m = re.search(r"(?:^|/)CMakeFiles/([^/]+)\.dir/", line.split(":", 1)[0])
            current = deps.setdefault(m.group(1), set()) if m else None
            continue
        if current is not None:
            current.add(os.path.normpath(os.path.join(build, line.strip())))
    return deps


def read_message_headers(path):
    headers = {}
    with open(path, encoding="utf-8") as f:
        for line in f:
            fields = line.rstrip("\n").split("\t")
            if len(fields) == 2:
                headers[os.path.normpath(fields[0])] = fields[1]
    return headers


def message_refusals(lines, source, deps, headers):
    found = []
    for line in lines:
        fields = line.rstrip("\n").split("\t")
        if len(fields) < 2 or fields[0] not in deps:
            continue
        own = layer_of(fields[1], source)
        if own is None:
            continue
        for dep in sorted(deps[fields[0]]):
            home = headers.get(dep)
            seen = layer_of(home, source) if home is not None else None
            if seen is not None and seen > own:
                found.append((fields[0], LAYERS[own][0], "includes " + os.path.basename(dep),
                              LAYERS[seen][0]))
    return found


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--source", required=True, help="the source tree's root")
    ap.add_argument("--expect-refusals", metavar="TARGETS",
                    help="comma-separated targets that must be refused (and no other)")
    ap.add_argument("--message-headers", metavar="FILE",
                    help="generated message headers and their sources' directories, one a line")
    ap.add_argument("--deps", metavar="FILE",
                    help="the build tool's record of each object's headers (ninja -t deps)")
    ap.add_argument("--build", metavar="DIR", help="the build directory (for --deps paths); with "
                    "--ninja, the record is asked of the build tool there")
    ap.add_argument("--ninja", metavar="PROGRAM", help="the build tool that keeps the record")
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
    if args.message_headers:
        if args.deps:
            with open(args.deps, encoding="utf-8") as f:
                record = f.read()
        else:
            record = subprocess.run([args.ninja, "-C", args.build, "-t", "deps"], check=True,
                                    capture_output=True, text=True).stdout
        deps = read_deps(record, args.build)
        if not deps:
            # Nothing built yet: the headers were never seen, so nothing is shown.
            print("no object of any target is built in %s: build first" % args.build)
            return 1
        found += message_refusals(lines, os.path.normpath(args.source), deps,
                                  read_message_headers(args.message_headers))
    for target, own, inc, seen in found:
        print("%s (%s) %s (%s)" % (target, own, inc, seen))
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
