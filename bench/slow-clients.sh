#!/usr/bin/env bash
# Normal traffic through vortaned while slow clients attack it, on loopback.
#
# An nginx back end serves a 1 KB file; vortaned (scripts/run.sh, shipped
# configuration) forwards /demo to it. wrk measures normal requests through
# the junction, first alone, then while bench/daemon/slow_clients.py holds
# BENCH_SLOW_HEADERS connections that send their request head one byte a
# second and BENCH_SLOW_BODIES that send their body one byte a second.
# Printed: requests/s of both runs and their ratio (goal: 0.9 or more),
# wrk's socket errors, the daemon's resident memory before, during and
# after the attack, and how the server ended the slow connections.
#
# Settings (environment): BENCH_THREADS (4), BENCH_CONNECTIONS (64),
# BENCH_DURATION (10s) for wrk; BENCH_SLOW_HEADERS (1000),
# BENCH_SLOW_BODIES (200), BENCH_SLOW_SECONDS (45: how long the slow
# clients keep going); KV_BUILD_DIR as for scripts/build.sh.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
threads=${BENCH_THREADS:-4}
connections=${BENCH_CONNECTIONS:-64}
duration=${BENCH_DURATION:-10s}
slow_headers=${BENCH_SLOW_HEADERS:-1000}
slow_bodies=${BENCH_SLOW_BODIES:-200}
slow_seconds=${BENCH_SLOW_SECONDS:-45}

PATH="$PATH:/usr/sbin:/sbin"
for tool in nginx wrk curl python3; do
  command -v "$tool" >/dev/null || { echo "$0: $tool is not installed (scripts/setup.sh bench installs it)" >&2; exit 1; }
done
ulimit -n "$(ulimit -Hn)" 2>/dev/null || true

work_prefix=slow-clients
# shellcheck source=bench/lib/proxy_bench.sh
. "$top/bench/lib/proxy_bench.sh"

start_backend "" auto
port=$(free_port)
start_vortaned "$port" "$backend_port"
url="http://127.0.0.1:$port/demo/1k.html"

measure() {
  local out
  out=$(wrk -t"$threads" -c"$connections" -d"$duration" "$url")
  awk '/^Requests\/sec:/ { rps = $2 } /Socket errors/ { gsub(/,/, ""); errors = $4 + $6 + $8 + $10 }
       END { printf "%s %d\n", rps, errors }' <<<"$out"
}

echo "wrk -t$threads -c$connections -d$duration $url"
echo "resident at start: $(rss_of "$vortaned_pid")"
read -r alone alone_errors <<<"$(measure)"
echo "without slow clients: $alone requests/s, $alone_errors socket errors"

python3 "$top/bench/daemon/slow_clients.py" --url "$url" --headers "$slow_headers" --bodies "$slow_bodies" \
    --duration "$slow_seconds" > "$work/slow.out" 2>&1 &
slow_pid=$!
pids+=("$slow_pid")
for _ in $(seq 600); do
  grep -q '^ready' "$work/slow.out" && break
  kill -0 "$slow_pid" 2>/dev/null || break
  sleep 0.1
done
echo "$slow_headers slow-header and $slow_bodies slow-body connections open"
read -r attacked attacked_errors <<<"$(measure)"
echo "with slow clients:    $attacked requests/s, $attacked_errors socket errors"
echo "resident during the attack: $(rss_of "$vortaned_pid")"
wait "$slow_pid" || true
grep -v '^ready' "$work/slow.out" || true
echo "resident after the attack: $(rss_of "$vortaned_pid")"
awk -v a="$attacked" -v b="$alone" \
    'BEGIN { if (b > 0) printf "with/without slow clients: %.3f\n", a / b; else print "with/without slow clients: n/a" }'
