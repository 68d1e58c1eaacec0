#!/bin/sh
# Smoke load on the connection runtime: starts the test server on a free
# loopback port, runs wrk against it with kept-alive connections, and fails
# when wrk reports any socket error or non-2xx response.
#
#   bench/conn/wrk-smoke.sh [BUILD_DIR] [DURATION] [CONNECTIONS] [THREADS]
set -eu

here=$(cd "$(dirname "$0")" && pwd)
build=${1:-${KV_BUILD_DIR:-$here/../../build}}
duration=${2:-10s}
connections=${3:-64}
threads=${4:-4}
server=$build/proxy-server/kx_testserver

command -v wrk >/dev/null || { echo "wrk is not installed" >&2; exit 2; }
[ -x "$server" ] || { echo "no test server at $server (build first)" >&2; exit 2; }

dir=$(mktemp -d)
pid=
cleanup() {
    [ -n "$pid" ] && kill -TERM "$pid" 2>/dev/null && wait "$pid" 2>/dev/null || true
    rm -rf "$dir"
}
trap cleanup EXIT INT TERM

# A kept-alive connection that comes back from the parked set is closed when
# no work entry is free (it is never made to wait), and for a moment after a
# request one connection holds two entries. The default budget of 2 entries
# per thread is too tight for 64 busy connections on 32 threads, so the run
# gives the queue room: 256 extra entries and a descriptor ceiling that
# allows them.
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
cat > "$dir/conn.conf" <<CONF
[server]
http = yes
http-port = $port
https = no
network-interface = 127.0.0.1
ipv6-support = no
worker-threads = 32
client-connect-timeout = 60
persistent-con-timeout = 30
max-idle-persistent-connections = 4096
max-queue-entries = 256
CONF

KV_INSTALL_ROOT=$dir "$server" "$dir/conn.conf" --nofile 8192 --max-fd 2048 >"$dir/out" 2>"$dir/err" &
pid=$!
i=0
until grep -q READY "$dir/out" 2>/dev/null; do
    i=$((i + 1))
    if [ $i -gt 300 ] || ! kill -0 "$pid" 2>/dev/null; then
        echo "test server did not start:" >&2
        cat "$dir/err" >&2
        exit 1
    fi
    sleep 0.1
done

wrk -t"$threads" -c"$connections" -d"$duration" "http://127.0.0.1:$port/" | tee "$dir/wrk"

if grep -q "Socket errors" "$dir/wrk"; then
    echo "FAIL: wrk saw socket errors" >&2
    exit 1
fi
if grep -q "Non-2xx" "$dir/wrk"; then
    echo "FAIL: wrk saw non-2xx responses" >&2
    exit 1
fi
echo "OK: no socket errors"
