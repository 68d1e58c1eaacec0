#!/usr/bin/env bash
# One junction's back end hangs: how much of its rate does another junction
# keep? On loopback.
#
# An nginx back end serves a 1 KB file behind the junction "/demo";
# another back end behind "/hang" reads requests and never answers them
# (it answers the proxy's health pings, so its server stays "running").
# vortaned runs on the shipped configuration (scripts/run.sh): its
# [junction] worker-thread-hard-limit is the share of the workers one
# junction may hold. wrk measures "/demo" alone, then while
# BENCH_HANG_REQUESTS requests (700: more than the shipped share, 60 % of
# 1000 workers, so that the share holds 600 and refuses the rest) wait on
# "/hang" on connections of their own; BENCH_ROUNDS times, alternating
# (the hanging back end is restarted between rounds, which frees the workers that waited on it, and
# the next round waits until the proxy has pinged it back into rotation).
# wrk's BENCH_CONNECTIONS default (16) stays below the workers the hang
# leaves to "/demo", so both runs ask the same of the same junction.
# Printed per round: requests/s of both runs, wrk's socket errors and
# non-2xx answers, and how the hanging requests were answered (refused at
# once with 503 because the junction's share was full, or still waiting);
# last the medians and their ratio (goal: 0.9 or more). The threads of the
# vortaned process are counted before the hang, while its requests wait
# (sampled through the run with the hang) and after: a request waiting on
# its back end holds no thread, so the count stays flat. Its resident
# memory before and during the hang tells what the waiting requests cost.
#
# To hold 1000 requests on "/hang" the workers and the share must admit
# them: BENCH_HANG_REQUESTS=1000 BENCH_WORKERS=1100 BENCH_JUNCTION_SHARE=95.
#
# Settings (environment): BENCH_THREADS (4), BENCH_CONNECTIONS (16),
# BENCH_DURATION (10s) for wrk; BENCH_HANG_REQUESTS (700), BENCH_ROUNDS (3);
# BENCH_WORKERS ([server] worker-threads; unset: the shipped count),
# BENCH_JUNCTION_SHARE (both junction shares, percent; unset: the shipped
# ones); KV_BUILD_DIR as for scripts/build.sh.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
threads=${BENCH_THREADS:-4}
connections=${BENCH_CONNECTIONS:-16}
duration=${BENCH_DURATION:-10s}
hang_requests=${BENCH_HANG_REQUESTS:-700}
rounds=${BENCH_ROUNDS:-3}

PATH="$PATH:/usr/sbin:/sbin"
for tool in nginx wrk curl python3; do
  command -v "$tool" >/dev/null || { echo "$0: $tool is not installed (scripts/setup.sh bench installs it)" >&2; exit 1; }
done
ulimit -n "$(ulimit -Hn)" 2>/dev/null || true

work_prefix=hanging-backend
# shellcheck source=bench/lib/proxy_bench.sh
. "$top/bench/lib/proxy_bench.sh"

start_backend "" auto
hang_port=$(free_port)
hang_pid=
start_hang_backend() {
  rm -f "$work/hang.port"
  python3 "$top/proxy-server/junctions/remote/tests/backends/echo_backend.py" --port "$hang_port" \
      --mode hang --echo-head --name hang --port-file "$work/hang.port" --log "$work/hang.log" \
      >> "$work/hang.out" 2>&1 &
  hang_pid=$!
  pids+=("$hang_pid")
  for _ in $(seq 100); do
    [ -e "$work/hang.port" ] && return 0
    sleep 0.1
  done
  echo "$0: the hanging back end did not start" >&2
  exit 1
}
start_hang_backend

settings=""
[ -n "${BENCH_WORKERS:-}" ] && settings="[server] worker-threads = $BENCH_WORKERS
[server] max-queue-entries = $((BENCH_WORKERS * 2 + 4000))"
if [ -n "${BENCH_JUNCTION_SHARE:-}" ]; then
  settings="$settings${settings:+
}[junction] worker-thread-hard-limit = $BENCH_JUNCTION_SHARE
[junction] worker-thread-soft-limit = $BENCH_JUNCTION_SHARE"
fi
[ -n "$settings" ] && export KV_RUN_SET="$settings"

port=$(free_port)
KV_RUN_EXTRA_JUNCTIONS="/hang=127.0.0.1:$hang_port" start_vortaned "$port" "$backend_port"
url="http://127.0.0.1:$port/demo/1k.html"

# The threads of the vortaned process now.
threads_now() { awk '/^Threads:/ { print $2 }' "/proc/$vortaned_pid/status" 2>/dev/null || echo "?"; }
# Samples the thread count once a second into $work/threads.samples while
# wrk runs.
sample_threads() {
  : > "$work/threads.samples"
  while :; do
    threads_now >> "$work/threads.samples"
    sleep 1
  done
}

measure() {
  local out
  out=$(wrk -t"$threads" -c"$connections" -d"$duration" "$url")
  awk '/^Requests\/sec:/ { rps = $2 } /Socket errors/ { gsub(/,/, ""); errors = $4 + $6 + $8 + $10 }
       /Non-2xx or 3xx/ { bad = $5 }
       END { printf "%s %d %d\n", rps, errors, bad }' <<<"$out"
}

# The hanging requests: each on a connection of its own, held open until
# stopped; how they were answered in their first two seconds goes to
# $work/hang.status.
holder_pid=
start_hang() {
  rm -f "$work/hang.status"
  python3 - "$port" "$hang_requests" "$work/hang.status" <<'PY' &
import socket, sys, time
port, count, out = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3]
conns = []
for i in range(count):
    s = socket.create_connection(("127.0.0.1", port))
    s.sendall(b"GET /hang/x%d HTTP/1.1\r\nHost: h\r\n\r\n" % i)
    s.setblocking(False)
    conns.append(s)
answered = {}
end = time.time() + 2
while time.time() < end:
    for i, s in enumerate(conns):
        if i in answered:
            continue
        try:
            data = s.recv(64)
        except BlockingIOError:
            continue
        answered[i] = data.split(b" ")[1].decode() if data.startswith(b"HTTP/") else "closed"
    time.sleep(0.05)
codes = {}
for code in answered.values():
    codes[code] = codes.get(code, 0) + 1
with open(out + ".tmp", "w") as f:
    f.write(" ".join("%s:%d" % kv for kv in sorted(codes.items())) + " waiting:%d\n" % (count - len(answered)))
import os
os.rename(out + ".tmp", out)
time.sleep(3600)
PY
  holder_pid=$!
  pids+=("$holder_pid")
  for _ in $(seq 100); do
    [ -s "$work/hang.status" ] && return 0
    sleep 0.1
  done
}
# Ends the hang: the client goes, and the back end is restarted, which
# frees the workers waiting on it; then waits (bounded) until the proxy's
# monitor has pinged the restarted server back into rotation.
stop_hang() {
  kill "$holder_pid" 2>/dev/null || true
  wait "$holder_pid" 2>/dev/null || true
  local pings
  pings=$(grep -c ' HEAD ' "$work/hang.log" 2>/dev/null || true)
  kill "$hang_pid" 2>/dev/null || true
  wait "$hang_pid" 2>/dev/null || true
  start_hang_backend
  for _ in $(seq 300); do
    [ "$(grep -c ' HEAD ' "$work/hang.log" 2>/dev/null || true)" -gt "$pings" ] && return 0
    sleep 0.1
  done
}

echo "wrk -t$threads -c$connections -d$duration $url; $hang_requests requests held on /hang"
alone_all=()
hung_all=()
for round in $(seq "$rounds"); do
  read -r alone alone_errors alone_bad <<<"$(measure)"
  echo "round $round without the hang: $alone requests/s, $alone_errors socket errors, $alone_bad non-2xx"
  before_threads=$(threads_now)
  before_rss=$(rss_of "$vortaned_pid")
  start_hang
  echo "round $round the $hang_requests requests to /hang after 2 s: $(cat "$work/hang.status" 2>/dev/null || echo unknown)"
  sample_threads &
  sampler=$!
  read -r hung hung_errors hung_bad <<<"$(measure)"
  kill "$sampler" 2>/dev/null || true
  wait "$sampler" 2>/dev/null || true
  echo "round $round with the hang:    $hung requests/s, $hung_errors socket errors, $hung_bad non-2xx"
  echo "round $round threads of vortaned: $before_threads before the hang, while the requests wait $(sort -g "$work/threads.samples" | awk 'NR == 1 { lo = $1 } { hi = $1 } END { printf "%s to %s", lo, hi }'), $(threads_now) at the end"
  echo "round $round resident memory of vortaned: $before_rss before the hang, $(rss_of "$vortaned_pid") while the requests wait"
  [ "$round" -lt "$rounds" ] && stop_hang
  alone_all+=("$alone")
  hung_all+=("$hung")
done
median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
a=$(median "${alone_all[@]}")
h=$(median "${hung_all[@]}")
echo "medians: without the hang $a requests/s, with the hang $h requests/s"
awk -v a="$h" -v b="$a" \
    'BEGIN { if (b > 0) printf "with/without the hang: %.3f (goal: 0.9 or more)\n", a / b; else print "with/without the hang: n/a" }'
