#!/usr/bin/env bash
# New clients of vortaned while many connections hold it, on loopback.
#
# An nginx back end serves a 1 KB file; vortaned (scripts/run.sh, shipped
# configuration) forwards /demo to it. bench/daemon/silent_clients.py first
# holds BENCH_HELD connections that connect and send nothing, then times
# BENCH_CLIENTS normal clients one after the other (a new connection each,
# connect to last byte); the same again with BENCH_HELD connections kept
# alive after one answer each. Printed per run: how many of the clients were
# answered within a second (goal: all of them), the slowest, and how many of
# the held connections vortaned closed meanwhile (with the shipped limits it
# closes the oldest silent ones to admit new clients), and the daemon's
# resident memory and open descriptors while they are held (with a hard
# descriptor limit it may not raise, it holds fewer silent ones: see the
# README).
#
# Settings (environment): BENCH_HELD (10000), BENCH_CLIENTS (100),
# BENCH_KEEPALIVE (60: [server] persistent-con-timeout for the run, so that
# the kept-alive connections outlive their opening); KV_BUILD_DIR as for
# scripts/build.sh.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
held=${BENCH_HELD:-10000}
clients=${BENCH_CLIENTS:-100}
keepalive=${BENCH_KEEPALIVE:-60}

PATH="$PATH:/usr/sbin:/sbin"
for tool in nginx curl python3; do
  command -v "$tool" >/dev/null || { echo "$0: $tool is not installed (scripts/setup.sh bench installs it)" >&2; exit 1; }
done
ulimit -n "$(ulimit -Hn)" 2>/dev/null || true
# The clients' process holds them all; vortaned raises its own limit when
# started as root, else it needs as many again.
if [ "$(ulimit -n)" -lt $((held + clients + 64)) ]; then
  echo "$0: needs $((held + clients + 64)) descriptors, the limit is $(ulimit -n)" >&2
  exit 1
fi

work_prefix=silent-clients
# shellcheck source=bench/lib/proxy_bench.sh
. "$top/bench/lib/proxy_bench.sh"

# A type no proxy rewrites: the connections are measured, not the filters.
BENCH_PLAIN_TYPE=1 start_backend "" auto
port=$(free_port)
export KV_RUN_SET="[server] persistent-con-timeout = $keepalive"
start_vortaned "$port" "$backend_port"
url="http://127.0.0.1:$port/demo/1k.html"

status=0
for kind in silent kept; do
  echo "== $held $kind connections, then $clients clients of $url"
  python3 "$top/bench/daemon/silent_clients.py" --url "$url" --kind "$kind" --count "$held" \
      --clients "$clients" --rss-pid "$vortaned_pid" || status=1
done
exit "$status"
