#!/usr/bin/env python3
"""Where a callgrind profile's instructions go, per request.

  callgrind_table.py PROFILE REQUESTS SOURCE_TOP [ROWS]

Prints the profile's instructions per request (its "totals" divided by
REQUESTS), then the instructions per request of each component, of each
loaded object, and of the ROWS (25) costliest functions: inclusive
(callgrind_annotate's figures), inclusive among the functions that never
wait (reach no switch between fibers), and exclusive, all divided by REQUESTS.

A component is the directory of the project's own code, up to three
levels below the source top ("proxy-server/http/protocol"), "C++ library
(inlined)" for code the compiler took from the C++ library's headers into
the project's functions, and the object (shared library) for everything
else. The project's files are recognised by their top directory, wherever
the build that compiled them ran (a shared compiler cache keeps the path
of the first one). Costs of components, objects and the exclusive table
are each instruction counted once, where it ran.

The exclusive figures are read from the profile here, not taken from
callgrind_annotate: a call that had not returned when the counts were
zeroed (the serving threads' fibers are entered by a context switch, not a
call) is written with a call count of 0, and callgrind_annotate then takes
the whole cost of the call as its caller's own. And callgrind follows
calls, not fibers: what the serving loop runs while a request waits (other
requests) is counted inside every call on the waiting request's way to the
switch, so inclusive figures are exact only for the functions that never
reach a switch between fibers, the second table.

A profile made with callgrind's cache simulation (--cache-sim=yes) also
gets the first-level cache misses per request (instruction fetches, data
reads, data writes) of each component, and the ROWS functions that miss
the data cache most, exclusive.
"""
import collections
import os
import re
import subprocess
import sys

NAMED = re.compile(r"^\((\d+)\)(?: (.*))?$")


class Names:
    """The name compression of the callgrind format: "(id) name" defines,
    "(id)" refers to one defined earlier."""

    def __init__(self):
        self.known = {}

    def __call__(self, text):
        m = NAMED.match(text)
        if not m:
            return text
        if m.group(2) is not None:
            self.known[m.group(1)] = m.group(2)
            return m.group(2)
        return self.known.get(m.group(1), text)


MISS_EVENTS = ("I1mr", "D1mr", "D1mw")


def read_profile(path, misses=None):
    """Exclusive instructions by (object, file, function), the calls'
    inclusive instructions by (caller, callee) and the profile's totals.
    With a dict for `misses`, it receives the exclusive first-level cache
    misses by place too ({place: [I1mr, D1mr, D1mw]}), where the profile
    simulated the caches."""
    objects, files, functions = Names(), Names(), Names()
    by_place = collections.Counter()
    miss_columns = []
    calls = collections.Counter()
    totals = None
    ob = fl = fi = fn = callee = ""
    after_call = False
    position_columns = 1
    with open(path, errors="replace") as f:
        for line in f:
            line = line.rstrip("\n")
            if not line or line[0] == "#":
                continue
            head = line[0]
            if head.isdigit() or head in "+-*":
                fields = line.split()
                cost = int(fields[position_columns]) if len(fields) > position_columns else 0
                if after_call:
                    # The inclusive cost of the call just named: not this
                    # function's own.
                    after_call = False
                    calls[(fn, callee)] += cost
                    continue
                by_place[(ob, fi or fl, fn)] += cost
                if miss_columns and misses is not None:
                    place = misses.setdefault((ob, fi or fl, fn), [0] * len(miss_columns))
                    for i, column in enumerate(miss_columns):
                        if len(fields) > column:
                            place[i] += int(fields[column])
                continue
            key, _, value = line.partition("=")
            if key == "ob":
                ob = objects(value)
            elif key == "fl":
                fl = files(value)
                fi = ""
            elif key in ("fi", "fe"):
                fi = files(value)
                if fi == fl:
                    fi = ""
            elif key == "fn":
                fn = functions(value)
                fi = ""
            elif key in ("cob",):
                objects(value)
            elif key in ("cfi", "cfl"):
                files(value)
            elif key == "cfn":
                callee = functions(value)
            elif key == "calls":
                after_call = True
            elif line.startswith("positions:"):
                position_columns = len(line.split(":", 1)[1].split())
            elif line.startswith("events:"):
                names = line.split(":", 1)[1].split()
                if all(event in names for event in MISS_EVENTS):
                    miss_columns = [position_columns + names.index(event) for event in MISS_EVENTS]
            elif line.startswith("totals:"):
                totals = int(line.split()[1])
    return by_place, calls, totals


# The switch between fibers (boost.context): the code that runs after it is
# another request's.
SWITCH = re.compile(r"^(jump|ontop)_fcontext")


def never_waiting(by_place, calls):
    """The inclusive instructions of the functions that never reach a
    switch between fibers: for those, what their calls cost is their own
    request's, exact."""
    own = collections.Counter()
    for (_, _, fn), cost in by_place.items():
        own[fn] += cost
    callers = collections.defaultdict(set)
    for caller, callee in calls:
        callers[callee].add(caller)
    waiting = set()
    todo = [fn for fn in set(own) | set(callers) if SWITCH.match(fn)]
    while todo:
        fn = todo.pop()
        if fn in waiting:
            continue
        waiting.add(fn)
        todo.extend(callers.get(fn, ()))
    inclusive = collections.Counter({fn: cost for fn, cost in own.items() if fn not in waiting})
    for (caller, callee), cost in calls.items():
        # A recursive call is already inside its caller's own figure.
        if caller not in waiting and caller != callee:
            inclusive[caller] += cost
    return inclusive


def project_path(path, top_dirs):
    """The path below the project's top when it is one of the project's
    files (its first directory one of the top's), else None."""
    parts = os.path.normpath(path).split(os.sep)
    for i, part in enumerate(parts):
        if part in top_dirs and i + 1 < len(parts):
            return parts[i:]
    return None


def component(ob, fl, top_dirs):
    if "/include/c++/" in fl:
        return "C++ library (inlined)"
    parts = project_path(fl, top_dirs)
    if parts is not None:
        return "/".join(parts[:-1][:3])
    return os.path.basename(ob) or "?"


def table(title, counts, requests, total, rows):
    print(title)
    shown = 0
    for name, cost in counts.most_common():
        if rows is not None and shown == rows:
            break
        shown += 1
        print("  %10.0f  %5.1f%%  %s" % (cost / requests, 100.0 * cost / total if total else 0, name))


COST = re.compile(r"^\s*([\d,]+)\s+\(\s*[\d.]+%\)\s+(.*)$")


def inclusive_functions(path, total, rows):
    """callgrind_annotate's inclusive function lines, (cost, "file:function
    [object]"), the ROWS costliest below 95% of the total: those above are
    the frames every request runs under (the threads' start, the fibers'
    entry, the serving loop), which say nothing of where it goes. Also
    returns how many were left out so."""
    out = subprocess.run(
        ["callgrind_annotate", "--inclusive=yes", "--threshold=100", "--auto=no", path],
        check=True,
        capture_output=True,
        text=True,
    ).stdout
    found, outer = [], 0
    for line in out.splitlines():
        m = COST.match(line)
        if not m or "PROGRAM TOTALS" in m.group(2):
            continue
        cost = int(m.group(1).replace(",", ""))
        if cost > 0.95 * total:
            outer += 1
            continue
        found.append((cost, m.group(2)))
        if len(found) == rows:
            break
    return found, outer


def short(name, top_dirs, width=150):
    # The project's files relative to its top, and names cut to a line.
    path, colon, rest = name.partition(":")
    parts = project_path(path, top_dirs) if colon else None
    if parts is not None:
        name = "/".join(parts) + colon + rest
    return name if len(name) <= width else name[: width - 3] + "..."


def main(argv):
    if len(argv) not in (4, 5):
        sys.exit(__doc__)
    path, requests, source_top = argv[1], int(argv[2]), os.path.normpath(argv[3])
    rows = int(argv[4]) if len(argv) == 5 else 25
    if requests <= 0:
        sys.exit("callgrind_table.py: no requests to divide by")
    top_dirs = {d for d in os.listdir(source_top) if os.path.isdir(os.path.join(source_top, d)) and not d.startswith(".")}
    top_dirs.discard("build")
    misses = {}
    by_place, calls, totals = read_profile(path, misses)
    total = sum(by_place.values())
    print("instructions per request: %.0f (%d in %d requests)" % ((totals or total) / requests, totals or total, requests))
    components = collections.Counter()
    objects = collections.Counter()
    functions = collections.Counter()
    for (ob, fl, fn), cost in by_place.items():
        components[component(ob, fl, top_dirs)] += cost
        objects[os.path.basename(ob) or "?"] += cost
        functions["%s [%s]" % (fn or "?", os.path.basename(ob) or "?")] += cost
    table("per component (exclusive, instructions per request):", components, requests, total, None)
    table("per object (exclusive, instructions per request):", objects, requests, total, None)
    found, outer = inclusive_functions(path, total, rows)
    print(
        "the %d costliest functions, inclusive (instructions per request; %d frames above 95%% left out):"
        % (rows, outer)
    )
    # callgrind follows calls, not fibers: what the loop runs while a
    # request waits is counted inside the call that parked it.
    print("  (a function that waits on a socket includes what the serving loop ran meanwhile)")
    for cost, name in found:
        print("  %10.0f  %5.1f%%  %s" % (cost / requests, 100.0 * cost / total if total else 0, short(name, top_dirs)))
    print("the %d costliest functions that never wait (reach no switch between fibers), inclusive (instructions per request):" % rows)
    for name, cost in never_waiting(by_place, calls).most_common(rows):
        print("  %10.0f  %5.1f%%  %s" % (cost / requests, 100.0 * cost / total if total else 0, short(name, top_dirs)))
    print("the %d costliest functions, exclusive (instructions per request):" % rows)
    for name, cost in functions.most_common(rows):
        print("  %10.0f  %5.1f%%  %s" % (cost / requests, 100.0 * cost / total if total else 0, short(name, top_dirs)))
    if misses:
        miss_table(misses, requests, top_dirs, rows)


def miss_table(misses, requests, top_dirs, rows):
    """First-level cache misses per request by component, and the functions
    that miss the data cache most."""
    by_component = collections.defaultdict(lambda: [0] * len(MISS_EVENTS))
    by_function = collections.defaultdict(lambda: [0] * len(MISS_EVENTS))
    for (ob, fl, fn), counts in misses.items():
        for target in (by_component[component(ob, fl, top_dirs)],
                       by_function["%s [%s]" % (fn or "?", os.path.basename(ob) or "?")]):
            for i, count in enumerate(counts):
                target[i] += count
    totals = [sum(counts[i] for counts in by_component.values()) for i in range(len(MISS_EVENTS))]
    print("first-level cache misses per request: instruction %.0f, data read %.0f, data write %.0f"
          % tuple(t / requests for t in totals))
    print("per component (exclusive; instruction, data read, data write misses per request):")
    for name, counts in sorted(by_component.items(), key=lambda item: -(item[1][1] + item[1][2] + item[1][0])):
        if sum(counts) / requests < 0.5:
            continue
        print("  %8.0f %8.0f %8.0f  %s" % (counts[0] / requests, counts[1] / requests, counts[2] / requests, name))
    print("the %d functions that miss the data cache most, exclusive (data read, data write, instruction misses per request):" % rows)
    ranked = sorted(by_function.items(), key=lambda item: -(item[1][1] + item[1][2]))[:rows]
    for name, counts in ranked:
        print("  %8.1f %8.1f %8.1f  %s" % (counts[1] / requests, counts[2] / requests, counts[0] / requests, short(name, top_dirs)))


if __name__ == "__main__":
    main(sys.argv)
