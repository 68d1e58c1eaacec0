#!/usr/bin/env bash
# Heap calls per request of the live vortaned daemon, counted by an
# LD_PRELOAD counter (bench/heap/heap_counter.cpp: malloc, calloc, realloc,
# the aligned forms, free and every operator new and delete, with the bytes
# asked for, per process) under a wrk load whose connections pause between
# their requests, so that each kept-alive connection goes idle and is
# parked before its next request, as a browser's connections do.
#
# One nginx (the back end) serves the 1 KB file; vortaned runs through
# scripts/run.sh (its junction "/demo" pointed at the back end) with the
# counter loaded. For each kind of request and each pause, wrk runs for
# BENCH_DURATION; the counts are read from the running daemon once the load
# has settled (every connection open, the threads' caches warm) and again
# shortly before it ends, and the difference is divided by the requests the
# back end received between the two readings. The kinds: anonymous
# ("/demo/1k.html") and logged-in (the cookies of BENCH_SESSIONS sessions of
# the demo user taken in turn, to the protected object "/demo/private/").
# Printed per kind and pause: allocations, bytes and releases per request,
# and the calls of each kind. Goals: 2 allocations and 1 KB per request or
# less anonymous, 4 allocations or less logged in.
#
# Settings (environment): BENCH_DURATION (20s), BENCH_SETTLE (4: seconds
# before the first reading, and the second one that long before the end),
# BENCH_THREADS (2) and BENCH_CONNECTIONS (256) for wrk, BENCH_PAUSES ("10
# 0": milliseconds each connection waits before each request; 0 is wrk at
# full speed, where most requests find the next one already sent),
# BENCH_SESSIONS (64), BENCH_KINDS ("anonymous logged-in"), BENCH_FILE
# (1k.html), BENCH_PROXY_CPUS (0-3), BENCH_BACKEND_CPUS (4-7),
# BENCH_WRK_CPUS (8-9); KV_BUILD_DIR and KV_RUN_BUILT as for scripts/run.sh.
# Everything runs under a temporary directory; nothing is left behind.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${KV_BUILD_DIR:-$top/build}
duration=${BENCH_DURATION:-20s}
settle=${BENCH_SETTLE:-4}
threads=${BENCH_THREADS:-2}
connections=${BENCH_CONNECTIONS:-256}
pauses=${BENCH_PAUSES:-10 0}
session_count=${BENCH_SESSIONS:-64}
kinds=${BENCH_KINDS:-anonymous logged-in}
file=${BENCH_FILE:-1k.html}
proxy_cpus=${BENCH_PROXY_CPUS:-0-3}
backend_cpus=${BENCH_BACKEND_CPUS:-4-7}
wrk_cpus=${BENCH_WRK_CPUS:-8-9}
seconds=${duration%s}
counter="$build/bench/heap/libkvbench_heap_counter.so"

PATH="$PATH:/usr/sbin:/sbin"
work_prefix=heap-per-request
# shellcheck source=bench/lib/proxy_bench.sh
. "$top/bench/lib/proxy_bench.sh"
need_tools nginx wrk curl python3 taskset
check_kinds "$kinds" "$seconds" "$settle"
ulimit -n "$(ulimit -Hn)" 2>/dev/null || true
counts="$work/heap"
mkdir -p "$counts"

BENCH_PLAIN_TYPE=1 start_backend "$backend_cpus" 4

# vortaned with the counter: scripts/run.sh runs the wrapper in its place,
# with the daemon's arguments; only the daemon gets the counter.
if [ "${KV_RUN_BUILT:-}" = 1 ] && [ ! -f "$counter" ]; then
  echo "$0: $counter is not built (target kvbench_heap_counter)" >&2
  exit 1
fi
wrapper="$work/vortaned-counted"
printf '#!/bin/sh\nexec env LD_PRELOAD=%s KV_HEAP_COUNTER_DIR=%s %s "$@"\n' \
  "$counter" "$counts" "$build/proxy-server/vortaned" > "$wrapper"
chmod +x "$wrapper"
vortaned_port=$(free_port)
KV_RUN_PROGRAM="$wrapper" start_vortaned "$vortaned_port" "$backend_port" "$proxy_cpus"
base="http://127.0.0.1:$vortaned_port"
[ -f "$counts/heap.$vortaned_pid" ] ||
  { echo "$0: vortaned (pid $vortaned_pid) runs without the heap counter ($counter)" >&2; exit 1; }

snapshot() { python3 "$top/bench/heap/heap_counts.py" snapshot "$counts" > "$1"; }

echo "wrk -t$threads -c$connections for $duration per run, counts read from $settle s after its start to $settle s before its end;"
echo "vortaned on cores $proxy_cpus, the $file file"
for kind in $kinds; do
  for pause in $pauses; do
    script="$work/load-$kind-$pause.lua"
    kind_load "$kind" "$pause" "$script"
    url=$load_url
    echo
    if [ "$pause" -gt 0 ]; then
      echo "== $kind, each connection pausing $pause ms before each request"
    else
      echo "== $kind, no pause"
    fi
    taskset -c "$wrk_cpus" wrk -t"$threads" -c"$connections" -d"$duration" -s "$script" "$url" > "$work/wrk.out" &
    wrk_pid=$!
    sleep "$settle"
    snapshot "$work/before.json"
    before=$(backend_requests)
    sleep $((seconds - 2 * settle))
    snapshot "$work/after.json"
    after=$(backend_requests)
    wait "$wrk_pid"
    received=$((after - before - 1))
    awk '/requests in|Socket errors|Non-2xx/ { sub(/^ +/, ""); print "wrk: " $0 }' "$work/wrk.out"
    echo "requests the back end received between the readings: $received"
    python3 "$top/bench/heap/heap_counts.py" report "$work/before.json" "$work/after.json" "$received"
  done
done
