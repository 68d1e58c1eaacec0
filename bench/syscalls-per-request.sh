#!/usr/bin/env bash
# System calls per request of the live vortaned daemon against nginx as a
# plain reverse proxy, by kind of call, counted by perf on each proxy's
# threads under the same wrk load in the same run (a figure that depends
# far less on what else the machine runs than requests/s do).
#
# One nginx (the back end) serves the 1 KB file; vortaned runs through
# scripts/run.sh (its junction "/demo" pointed at the back end), and nginx
# forwards to the same back end with kept-alive connections (configured as
# bench/proxy-vs-nginx.sh configures it, with its request log; over HTTPS
# with vortaned's demo server certificate). Both proxies are pinned to the
# same cores, as bench/proxy-vs-nginx.sh pins them. For each kind of request
# and each count of connections, each peer in turn gets wrk for
# BENCH_DURATION; perf counts every system call the proxy enters, by name,
# from BENCH_SETTLE seconds after the start to BENCH_SETTLE seconds before
# the end, and the counts are divided by the requests the back end received
# meanwhile. The kinds: anonymous ("/demo/1k.html"; nginx "/1k.html"),
# https (the same over kept-alive TLS connections), logged-in (the
# cookies of BENCH_SESSIONS sessions of the demo user taken in turn, to the
# protected object "/demo/private/"; nginx gets the same cookies) and
# new-connection (the anonymous request with "Connection: close", so that
# each request comes on a connection of its own and its figures are what a
# new connection costs, from its accept to its close; not among the
# default kinds).
#
# Printed per kind and count: the calls per request of each system call
# either proxy made, for each peer, and vortaned's excess over nginx; their
# total and the ratio (and, where connections were accepted meanwhile, the
# calls per accepted connection); then the calls that say why: epoll_ctl by operation
# (with kept-alive clients a DEL and an ADD are a back-end connection moving
# from one serving thread's loop to another's), epoll_wait calls that found
# nothing, reads (read, recvfrom) that found nothing (EAGAIN), sends that
# found no room, the writes and reads of 8 bytes (eventfd: one thread
# waking another, and the woken one clearing it), futex wakes, and the
# context switches.
#
# Settings (environment): BENCH_DURATION (20s), BENCH_SETTLE (4),
# BENCH_THREADS (4) for wrk, BENCH_CONNECTIONS ("64 1000"), BENCH_PAUSE (0:
# milliseconds each connection waits before each request, so that its
# connection is parked between requests), BENCH_SESSIONS (64), BENCH_KINDS
# ("anonymous https logged-in"), BENCH_PEERS ("vortaned nginx"; nginx may be
# left out), BENCH_FILE (1k.html), BENCH_PROXY_CPUS (0-3), BENCH_BACKEND_CPUS
# (4-9), BENCH_WRK_CPUS (10-13); KV_BUILD_DIR and KV_RUN_BUILT as for
# scripts/run.sh. Everything runs under a temporary directory; nothing is
# left behind.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
duration=${BENCH_DURATION:-20s}
settle=${BENCH_SETTLE:-4}
threads=${BENCH_THREADS:-4}
connection_counts=${BENCH_CONNECTIONS:-64 1000}
pause=${BENCH_PAUSE:-0}
session_count=${BENCH_SESSIONS:-64}
kinds=${BENCH_KINDS:-anonymous https logged-in}
peers=${BENCH_PEERS:-vortaned nginx}
file=${BENCH_FILE:-1k.html}
proxy_cpus=${BENCH_PROXY_CPUS:-0-3}
backend_cpus=${BENCH_BACKEND_CPUS:-4-9}
wrk_cpus=${BENCH_WRK_CPUS:-10-13}
seconds=${duration%s}

PATH="$PATH:/usr/sbin:/sbin"
work_prefix=syscalls-per-request
# shellcheck source=bench/lib/proxy_bench.sh
. "$top/bench/lib/proxy_bench.sh"
need_tools nginx wrk curl python3 taskset perf
# The https and new-connection kinds are the anonymous load, over TLS and
# a connection per request.
plain_kinds=${kinds//https/anonymous}
check_kinds "${plain_kinds//new-connection/anonymous}" "$seconds" "$settle"
for peer in $peers; do
  case $peer in vortaned|nginx) ;; *) echo "$0: unknown peer $peer" >&2; exit 2 ;; esac
done
ulimit -n "$(ulimit -Hn)" 2>/dev/null || true

if ! perf stat -e 'syscalls:sys_enter_read' -p "$$" -- sleep 0.1 >/dev/null 2>&1; then
  echo "$0: perf cannot count system call tracepoints here (perf_event_paranoid, tracefs)" >&2
  exit 1
fi

BENCH_PLAIN_TYPE=1 start_backend "$backend_cpus" "$(count_cpus "$backend_cpus")"
vortaned_port=$(free_port)
start_vortaned "$vortaned_port" "$backend_port" "$proxy_cpus"
base="http://127.0.0.1:$vortaned_port"
declare -A url_of pid_of
pid_of[vortaned]=$vortaned_pid
url_of[vortaned,anonymous]="$base/demo/"
url_of[vortaned,logged-in]="$base/demo/private/"
url_of[vortaned,https]="https://127.0.0.1:$vortaned_https_port/demo/"
url_of[vortaned,new-connection]="$base/demo/"
wait_ok "${url_of[vortaned,https]}$file" 10 || { echo "$0: vortaned did not answer over HTTPS" >&2; exit 1; }
case " $peers " in
  *" nginx "*)
    nginx_port=$(free_port)
    nginx_tls_port=$(free_port)
    # One nginx, one worker per pinned core, plain and TLS listeners.
    start_nginx proxy "$proxy_cpus" "$(count_cpus "$proxy_cpus")" "$(nginx_proxy_server "$nginx_port" "$work/proxy/logs")
    $(nginx_tls_server "$nginx_tls_port" "$work/proxy/logs")"
    pid_of[nginx]=$pid_proxy
    url_of[nginx,anonymous]="http://127.0.0.1:$nginx_port/"
    url_of[nginx,logged-in]="http://127.0.0.1:$nginx_port/private/"
    url_of[nginx,https]="https://127.0.0.1:$nginx_tls_port/"
    url_of[nginx,new-connection]="http://127.0.0.1:$nginx_port/"
    wait_ok "${url_of[nginx,anonymous]}$file" 10 || { echo "$0: nginx did not start" >&2; exit 1; }
    wait_ok "${url_of[nginx,https]}$file" 10 || { echo "$0: nginx over HTTPS did not start" >&2; exit 1; }
    ;;
esac

# The counts of one peer under one load, into $work/counts-$peer: perf's
# output and the requests the back end received while it counted.
count_peer() {
  local peer=$1 kind=$2 connections=$3 script=$4 before after wrk_pid
  taskset -c "$wrk_cpus" wrk -t"$threads" -c"$connections" -d"$duration" -s "$script" \
      "${url_of[$peer,$kind]}$file" > "$work/wrk-$peer.out" &
  wrk_pid=$!
  sleep "$settle"
  before=$(backend_requests)
  # Every system call by name; then, under the same names again (perf
  # prints them after the wildcard's, in this order), the filtered counts
  # the python below reads as `extras`.
  perf stat -x, -e 'syscalls:sys_enter_*' \
    -e syscalls:sys_enter_epoll_ctl --filter 'op == 1' \
    -e syscalls:sys_enter_epoll_ctl --filter 'op == 2' \
    -e syscalls:sys_enter_epoll_ctl --filter 'op == 3' \
    -e syscalls:sys_exit_epoll_wait --filter 'ret == 0' \
    -e syscalls:sys_exit_read --filter 'ret == -11' \
    -e syscalls:sys_exit_recvfrom --filter 'ret == -11' \
    -e syscalls:sys_exit_sendto --filter 'ret == -11' \
    -e syscalls:sys_enter_write --filter 'count == 8' \
    -e syscalls:sys_enter_read --filter 'count == 8' \
    -e syscalls:sys_enter_futex --filter 'op == 129 || op == 1' \
    -e context-switches \
    -p "$(tree_pids "${pid_of[$peer]}")" -- sleep $((seconds - 2 * settle)) 2> "$work/perf-$peer.out" || true
  after=$(backend_requests)
  wait "$wrk_pid"
  echo "$((after - before - 1))" > "$work/received-$peer"
  awk -v p="$peer" '/requests in|Socket errors|Non-2xx/ { sub(/^ +/, ""); print "wrk (" p "): " $0 }' "$work/wrk-$peer.out"
}

echo "wrk -t$threads for $duration per run (pause $pause ms), counted from $settle s after its start to $settle s before its end;"
echo "proxies on cores $proxy_cpus, back end on $backend_cpus, wrk on $wrk_cpus, the $file file; load average $(cut -d' ' -f1-3 /proc/loadavg)"
for kind in $kinds; do
  script="$work/load-$kind.lua"
  case $kind in
    https) kind_load anonymous "$pause" "$script" ;;
    new-connection)
      kind_load anonymous "$pause" "$script"
      # wrk connects again whenever the server closes after an answer.
      echo 'wrk.headers["Connection"] = "close"' >> "$script"
      ;;
    *) kind_load "$kind" "$pause" "$script" ;;
  esac
  for connections in $connection_counts; do
    echo
    echo "== $kind, $connections connections"
    for peer in $peers; do count_peer "$peer" "$kind" "$connections" "$script"; done
    python3 - "$work" $peers <<'EOF'
import sys
work, peers = sys.argv[1], sys.argv[2:]
extras = [
    ("epoll_ctl", "epoll_ctl ADD"), ("epoll_ctl", "epoll_ctl DEL"), ("epoll_ctl", "epoll_ctl MOD"),
    ("epoll_wait", "epoll_wait found nothing"), ("read", "read EAGAIN"), ("recvfrom", "recvfrom EAGAIN"),
    ("sendto", "sendto EAGAIN"), ("write", "writes of 8 bytes"), ("read", "reads of 8 bytes"),
    ("futex", "futex wakes"),
]
def load(peer):
    requests = int(open(f"{work}/received-{peer}").read())
    if requests <= 0:
        sys.exit(f"no requests were counted for {peer}")
    calls, named, seen, pending = {}, {}, set(), list(extras)
    for line in open(f"{work}/perf-{peer}.out"):
        fields = line.strip().split(",")
        if len(fields) < 3:
            continue
        try:
            count = int(fields[0])
        except ValueError:
            continue
        event = fields[2]
        if event == "context-switches":
            named["context switches"] = count
            continue
        for prefix in ("syscalls:sys_enter_", "syscalls:sys_exit_"):
            if event.startswith(prefix):
                name = event[len(prefix):]
                break
        else:
            continue
        # A name met again (or an exit tracepoint) is the next filtered count.
        if name in seen or event.startswith("syscalls:sys_exit_"):
            for i, (call, label) in enumerate(pending):
                if call == name:
                    named[label] = count
                    del pending[i]
                    break
            continue
        seen.add(name)
        calls[name] = count
    return requests, calls, named
data = {peer: load(peer) for peer in peers}
names = sorted({n for _, calls, _ in data.values() for n, c in calls.items() if c > 0},
               key=lambda n: -data[peers[0]][1].get(n, 0))
def row(label, values):
    cells = "".join(f"{v:>12.4f}" for v in values)
    excess = f"{values[0] - values[1]:>+12.4f}" if len(values) > 1 else ""
    print(f"{label:<26}{cells}{excess}")
print(f"{'per request':<26}" + "".join(f"{p:>12}" for p in peers) + (f"{'excess':>12}" if len(peers) > 1 else ""))
for name in names:
    row(name, [data[p][1].get(name, 0) / data[p][0] for p in peers])
totals = [sum(data[p][1].values()) / data[p][0] for p in peers]
row("all", totals)
for label in [l for _, l in extras] + ["context switches"]:
    row(label, [data[p][2].get(label, 0) / data[p][0] for p in peers])
print("requests counted: " + ", ".join(f"{p} {data[p][0]}" for p in peers))
# Per connection the count is divided by the connections accepted while it
# was counted (the requests the back end saw may include some from before
# the count started): what a new connection costs in the new-connection
# kind (goal for vortaned: at most 12).
accepted = {p: data[p][1].get("accept4", 0) + data[p][1].get("accept", 0) for p in peers}
if all(accepted[p] > 0 for p in peers):
    print("system calls per accepted connection: "
          + ", ".join(f"{p} {sum(data[p][1].values()) / accepted[p]:.2f}" for p in peers))
if len(peers) > 1 and totals[1] > 0:
    print(f"system calls per request, {peers[0]}/{peers[1]}: {totals[0] / totals[1]:.3f}")
EOF
  done
done
