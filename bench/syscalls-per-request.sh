#!/usr/bin/env bash
# System calls per request of the live vortaned daemon, by kind, counted by
# perf on the daemon's threads under a fixed wrk load (a figure that does
# not depend on what else the machine runs, unlike requests/s).
#
# One nginx (the back end) serves the 1 KB file; vortaned runs through
# scripts/run.sh (its junction "/demo" pointed at the back end). For each
# kind of request, wrk runs for BENCH_DURATION; perf counts every system
# call the daemon enters, by name, from BENCH_SETTLE seconds after the start
# to BENCH_SETTLE seconds before the end, and the counts are divided by the
# requests the back end received meanwhile. The kinds: anonymous
# ("/demo/1k.html") and logged-in (the cookies of BENCH_SESSIONS sessions
# of the demo user taken in turn, to the protected object "/demo/private/").
#
# Printed per kind: the calls per request of each system call made, their
# total, and the epoll_ctl calls that take
# a socket out of a set (EPOLL_CTL_DEL): with kept-alive clients these are
# back-end connections moving from one serving thread's loop to another's
# (the taker registers it in its own set with one more epoll_ctl), so they
# count the requests that took another thread's pooled connection. Then the
# writes of 8 bytes, the wake-ups of one thread by another (an eventfd
# write each: a serving thread's loop or lane woken, the timer thread), and
# the daemon's context switches per request.
#
# Settings (environment): BENCH_DURATION (20s), BENCH_SETTLE (4),
# BENCH_THREADS (2) and BENCH_CONNECTIONS (64) for wrk, BENCH_PAUSE (0:
# milliseconds each connection waits before each request, so that its
# connection is parked between requests), BENCH_SESSIONS (64), BENCH_KINDS
# ("anonymous logged-in"), BENCH_FILE (1k.html), BENCH_PROXY_CPUS (0-3),
# BENCH_BACKEND_CPUS (4-7), BENCH_WRK_CPUS (8-9); KV_BUILD_DIR and
# KV_RUN_BUILT as for scripts/run.sh. Everything runs under a temporary
# directory; nothing is left behind.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
duration=${BENCH_DURATION:-20s}
settle=${BENCH_SETTLE:-4}
threads=${BENCH_THREADS:-2}
connections=${BENCH_CONNECTIONS:-64}
pause=${BENCH_PAUSE:-0}
session_count=${BENCH_SESSIONS:-64}
kinds=${BENCH_KINDS:-anonymous logged-in}
file=${BENCH_FILE:-1k.html}
proxy_cpus=${BENCH_PROXY_CPUS:-0-3}
backend_cpus=${BENCH_BACKEND_CPUS:-4-7}
wrk_cpus=${BENCH_WRK_CPUS:-8-9}
seconds=${duration%s}

PATH="$PATH:/usr/sbin:/sbin"
work_prefix=syscalls-per-request
# shellcheck source=bench/lib/proxy_bench.sh
. "$top/bench/lib/proxy_bench.sh"
need_tools nginx wrk curl python3 taskset perf
check_kinds "$kinds" "$seconds" "$settle"
ulimit -n "$(ulimit -Hn)" 2>/dev/null || true

if ! perf stat -e 'syscalls:sys_enter_read' -p "$$" -- sleep 0.1 >/dev/null 2>&1; then
  echo "$0: perf cannot count system call tracepoints here (perf_event_paranoid, tracefs)" >&2
  exit 1
fi

BENCH_PLAIN_TYPE=1 start_backend "$backend_cpus" 4
vortaned_port=$(free_port)
start_vortaned "$vortaned_port" "$backend_port" "$proxy_cpus"
base="http://127.0.0.1:$vortaned_port"

echo "wrk -t$threads -c$connections for $duration per run (pause $pause ms), counted from $settle s after its start to $settle s before its end;"
echo "vortaned on cores $proxy_cpus, the $file file"
for kind in $kinds; do
  script="$work/load-$kind.lua"
  kind_load "$kind" "$pause" "$script"
  url=$load_url
  echo
  echo "== $kind"
  taskset -c "$wrk_cpus" wrk -t"$threads" -c"$connections" -d"$duration" -s "$script" "$url" > "$work/wrk.out" &
  wrk_pid=$!
  sleep "$settle"
  before=$(backend_requests)
  # Every system call by name, epoll_ctl once more for EPOLL_CTL_DEL (op 2)
  # alone, write once more for the eventfd writes (8 bytes) alone, and the
  # context switches; -p covers every thread of the daemon.
  perf stat -x, -e 'syscalls:sys_enter_*' -e syscalls:sys_enter_epoll_ctl --filter 'op == 2' \
    -e syscalls:sys_enter_write --filter 'count == 8' -e context-switches \
    -p "$vortaned_pid" -- sleep $((seconds - 2 * settle)) 2> "$work/perf.out" || true
  after=$(backend_requests)
  wait "$wrk_pid"
  received=$((after - before - 1))
  awk '/requests in|Socket errors|Non-2xx/ { sub(/^ +/, ""); print "wrk: " $0 }' "$work/wrk.out"
  echo "requests the back end received while perf counted: $received"
  python3 - "$work/perf.out" "$received" <<'EOF'
import sys
path, requests = sys.argv[1], int(sys.argv[2])
if requests <= 0:
    sys.exit("no requests were counted")
calls, removals, wakes, switches, seen = {}, 0, 0, 0, set()
for line in open(path):
    fields = line.strip().split(",")
    if len(fields) < 3:
        continue
    try:
        count = int(fields[0])
    except ValueError:
        continue
    if fields[2] == "context-switches":
        switches = count
        continue
    if not fields[2].startswith("syscalls:sys_enter_"):
        continue
    name = fields[2][len("syscalls:sys_enter_"):]
    # The filtered epoll_ctl and write come second in perf's output.
    if name == "epoll_ctl" and name in seen:
        removals = count
        continue
    if name == "write" and name in seen:
        wakes = count
        continue
    seen.add(name)
    calls[name] = calls.get(name, 0) + count
total = sum(calls.values())
print(f"{'system call':<20} {'per request':>12}")
for name, count in sorted(calls.items(), key=lambda kv: -kv[1]):
    if count > 0:
        print(f"{name:<20} {count / requests:>12.4f}")
print(f"{'all':<20} {total / requests:>12.4f}")
print(f"{'epoll_ctl DEL':<20} {removals / requests:>12.4f}  (back-end connections moved between serving threads)")
print(f"{'eventfd writes':<20} {wakes / requests:>12.4f}  (writes of 8 bytes: one thread waking another)")
print(f"{'context switches':<20} {switches / requests:>12.4f}")
EOF
done
