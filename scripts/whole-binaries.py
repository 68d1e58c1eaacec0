#!/usr/bin/env python3
"""Runs every GoogleTest program of a build once as a whole.

ctest starts each test in a process of its own, which hides state that one
test leaves to the next (module state kept across a shutdown, shared files,
the working directory). This runs each program once with no filter, the way
ctest starts it (its launcher, its working directory), several at a time,
and fails when any of them fails.

Usage: whole-binaries.py [--jobs N] [--timeout SECONDS] [--only REGEX] BUILD_DIR
"""

import argparse
import json
import os
import re
import signal
import subprocess
import sys
import time
from concurrent.futures import ThreadPoolExecutor, as_completed


def programs(build):
    """The distinct (command, working directory) of the build's GoogleTest
    programs without the per-test arguments, those with the most tests
    first (they take longest: started first, they end the run sooner). A
    program whose tests name several working directories runs once, from
    the one most of them name (tests pass from any working directory)."""
    listing = subprocess.run(["ctest", "--show-only=json-v1"], cwd=build, check=True,
                             stdout=subprocess.PIPE, text=True).stdout
    cwds = {}
    for test in json.loads(listing).get("tests", []):
        command = test.get("command") or []
        if not any(a.startswith("--gtest_filter=") for a in command):
            continue
        command = tuple(a for a in command
                        if not a.startswith("--gtest_filter=") and a != "--gtest_also_run_disabled_tests")
        cwd = build
        for prop in test.get("properties", []):
            if prop.get("name") == "WORKING_DIRECTORY":
                cwd = prop["value"]
        counts = cwds.setdefault(command, {})
        counts[cwd] = counts.get(cwd, 0) + 1
    found = [(command, max(counts, key=counts.get)) for command, counts in cwds.items()]
    return sorted(found, key=lambda key: -sum(cwds[key[0]].values()))


def name_of(command):
    return os.path.basename(command[-1])


def run(command, cwd, timeout, logs):
    log = os.path.join(logs, name_of(command) + ".log")
    start = time.monotonic()
    with open(log, "w") as out:
        try:
            rc = subprocess.run(list(command), cwd=cwd, stdout=out, stderr=subprocess.STDOUT,
                                stdin=subprocess.DEVNULL, timeout=timeout).returncode
            why = "" if rc == 0 else f"exit status {rc}" if rc > 0 else f"signal {-rc}"
        except subprocess.TimeoutExpired:
            why = f"no end within {timeout} s"
    return why, time.monotonic() - start, log


def summary(log):
    """The lines of a failed run worth showing: each failed test with the
    first lines of what it printed, or the run's end when no test failed
    (a crash, a hang)."""
    with open(log, errors="replace") as f:
        lines = f.read().splitlines()
    shown, test, body = [], None, []
    for line in lines:
        if line.startswith("[ RUN      ] "):
            test, body = line[13:], []
        elif test and line.startswith("[       OK ] "):
            test = None
        elif test and line.startswith("[  FAILED  ] " + test):
            shown += [line] + ["  " + l for l in body[:25]]
            test = None
        elif test:
            body.append(line)
    return shown if shown else lines[-20:]


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("build")
    parser.add_argument("--jobs", type=int, default=os.cpu_count() or 1)
    # A bound against a hang, not a speed goal: the largest program runs
    # for some twenty minutes on a machine loaded by other work.
    parser.add_argument("--timeout", type=int, default=3600)
    parser.add_argument("--only", default="", help="run only the programs whose name matches")
    args = parser.parse_args()
    # A job that a shell started in the background inherits SIGINT and
    # SIGQUIT ignored; ctest's children and a terminal's do not, and tests
    # that look at a daemon's inherited actions expect what they get there.
    # Set here, before any thread starts, the programs inherit the defaults.
    signal.signal(signal.SIGINT, signal.SIG_DFL)
    signal.signal(signal.SIGQUIT, signal.SIG_DFL)

    build = os.path.abspath(args.build)
    found = [p for p in programs(build) if re.search(args.only, name_of(p[0]))]
    if not found:
        print(f"whole-binaries: no GoogleTest program in {build}", file=sys.stderr)
        return 1
    logs = os.path.join(build, "whole-binaries")
    os.makedirs(logs, exist_ok=True)
    began = time.monotonic()
    failures = []
    with ThreadPoolExecutor(max_workers=max(1, args.jobs)) as pool:
        futures = {pool.submit(run, command, cwd, args.timeout, logs): command for command, cwd in found}
        for future in as_completed(futures):
            command = futures[future]
            why, seconds, log = future.result()
            print(f"{'ok  ' if not why else 'FAIL'} {name_of(command):40s} {seconds:7.1f} s"
                  + (f"  ({why}; {log})" if why else ""), flush=True)
            if why:
                failures.append((name_of(command), why, log))
    print(f"whole-binaries: {len(found)} programs in {time.monotonic() - began:.0f} s, "
          f"{len(failures)} failed", flush=True)
    for name, why, log in failures:
        print(f"--- {name}: {why}", file=sys.stderr)
        for line in summary(log):
            print("    " + line, file=sys.stderr)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
