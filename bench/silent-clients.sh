#!/usr/bin/env bash
# New clients of vortaned while many connections hold it, on loopback.
#
# An nginx back end serves a 1 KB file; vortaned (scripts/run.sh, shipped
# configuration) forwards /demo to it on its HTTP and its HTTPS port.
# bench/daemon/silent_clients.py first holds connections, then times
# BENCH_CLIENTS normal clients of each port one after the other (a new
# connection each, connect to last byte, the TLS handshake included), while
# they are held:
#  - BENCH_HELD connections to the HTTP port that connect and send nothing;
#  - BENCH_HELD connections kept alive after one answer each;
#  - BENCH_HELD connections to the HTTPS port that connect and send nothing;
#  - BENCH_HANDSHAKEN TLS clients that do their handshake and send nothing;
#  - BENCH_TRICKLING clients of the HTTP port, then as many TLS clients,
#    that send their request head one byte a second, the first as soon as
#    each is connected (after its handshake), so that none of them waits
#    silent (after which it waits for the server to cut them, at the
#    shipped head deadline, [server] client-header-timeout).
# Printed per run: how many of each port's clients were answered within a
# second (goal: all of them), the slowest, how many of the held connections
# vortaned closed meanwhile (with the shipped limits it closes the oldest
# waiting ones to admit new clients), and the daemon's resident memory and
# open descriptors while they are held (with a hard descriptor limit it may
# not raise, it holds fewer waiting ones: see the README).
#
# Then the worker places: the connection runtime's test server
# (build/proxy-server/kx_testserver, which answers every request with the
# number of requests in progress, and GET /stats with the pool's report)
# runs in vortaned's place on the same instance and configuration, and the
# HTTPS runs are made again with BENCH_PLACES_CLIENTS clients of each port:
# printed are the most requests in progress any of them saw (1: only
# itself, so no held connection took a worker place) and the pool's
# "active" line meanwhile.
#
# Settings (environment): BENCH_HELD (10000), BENCH_HANDSHAKEN (10000),
# BENCH_TRICKLING (10000), BENCH_CLIENTS (100), BENCH_PLACES_CLIENTS (20),
# BENCH_KEEPALIVE (60: [server] persistent-con-timeout for the run, so that
# the kept-alive connections outlive their opening); KV_BUILD_DIR as for
# scripts/build.sh; KV_RUN_BUILT=1 runs the programs already built.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
held=${BENCH_HELD:-10000}
handshaken=${BENCH_HANDSHAKEN:-10000}
trickling=${BENCH_TRICKLING:-10000}
clients=${BENCH_CLIENTS:-100}
places_clients=${BENCH_PLACES_CLIENTS:-20}
keepalive=${BENCH_KEEPALIVE:-60}
build=${KV_BUILD_DIR:-$top/build}

PATH="$PATH:/usr/sbin:/sbin"
for tool in nginx curl python3; do
  command -v "$tool" >/dev/null || { echo "$0: $tool is not installed (scripts/setup.sh bench installs it)" >&2; exit 1; }
done
ulimit -n "$(ulimit -Hn)" 2>/dev/null || true
most=$held
[ "$handshaken" -gt "$most" ] && most=$handshaken
[ "$trickling" -gt "$most" ] && most=$trickling
# The clients' process holds them all; vortaned raises its own limit when
# started as root, else it needs as many again.
if [ "$(ulimit -n)" -lt $((most + clients + 64)) ]; then
  echo "$0: needs $((most + clients + 64)) descriptors, the limit is $(ulimit -n)" >&2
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
https_url="https://127.0.0.1:$vortaned_https_port/demo/1k.html"
held_clients() {
  python3 "$top/bench/daemon/silent_clients.py" --url "$url" --url "$https_url" --clients "$clients" "$@"
}

status=0
for kind in silent kept; do
  echo "== $held $kind connections to $url, then $clients clients of each port"
  held_clients --held-url "$url" --kind "$kind" --count "$held" --rss-pid "$vortaned_pid" || status=1
done
echo "== $held silent connections to $https_url, then $clients clients of each port"
held_clients --held-url "$https_url" --kind silent --count "$held" --rss-pid "$vortaned_pid" || status=1
echo "== $handshaken TLS clients that did their handshake, then $clients clients of each port"
held_clients --held-url "$https_url" --kind handshaken --count "$handshaken" --rss-pid "$vortaned_pid" || status=1
echo "== $trickling clients trickling their head to $url, then $clients clients of each port"
held_clients --held-url "$url" --kind trickle --count "$trickling" --rss-pid "$vortaned_pid" || status=1
echo "== $trickling TLS clients trickling their head, then $clients clients of each port"
held_clients --held-url "$https_url" --kind trickle --count "$trickling" --rss-pid "$vortaned_pid" || status=1

# The test server in vortaned's place, on the same ports and configuration.
kill "$vortaned_pid"
wait "$run_pid" 2>/dev/null || true
run_pid=
rm -f "$vortaned_pidfile"
cat > "$work/testserver.sh" <<EOF
#!/bin/sh
# vortaned's arguments are not the test server's: the instance's
# configuration, and room for the held connections.
echo \$\$ > "$vortaned_pidfile"
exec "$build/proxy-server/kx_testserver" "\$KV_INSTALL_ROOT/opt/kvweb/etc/vortaned-default.conf" \
  --nofile 30000 --max-fd 30000
EOF
chmod +x "$work/testserver.sh"
KV_RUN_BUILT=1 KV_RUN_PROGRAM="$work/testserver.sh" start_vortaned "$port" "$backend_port"
places() {
  python3 "$top/bench/daemon/silent_clients.py" --url "$url" --url "$https_url" --clients "$places_clients" \
    --places "$@"
}
echo "== worker places (the connection runtime's test server in vortaned's place)"
echo "-- $held silent connections to $https_url"
places --held-url "$https_url" --kind silent --count "$held" || status=1
echo "-- $handshaken TLS clients that did their handshake"
places --held-url "$https_url" --kind handshaken --count "$handshaken" || status=1
echo "-- $trickling TLS clients trickling their head"
places --held-url "$https_url" --kind trickle --count "$trickling" || status=1
exit "$status"
