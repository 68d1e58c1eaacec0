#!/usr/bin/env bash
# What the per-request records cost: wrk on loopback against vortaned serving
# a small page from its root junction, once with no logs at all and once
# with every log on (request, referer and agent logs, HTTP audit events on
# both sinks and a legacy audit log observing them). Prints the requests per
# second and socket errors of each run and, last, the ratio on/off.
#
# Settings (environment): BENCH_THREADS (4), BENCH_CONNECTIONS (64),
# BENCH_DURATION (10s); KV_BUILD_DIR as for scripts/build.sh.
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
threads=${BENCH_THREADS:-4}
connections=${BENCH_CONNECTIONS:-64}
duration=${BENCH_DURATION:-10s}
for tool in wrk curl python3; do
  command -v "$tool" >/dev/null || { echo "$0: $tool is not installed (scripts/setup.sh installs it)" >&2; exit 1; }
done

work=$(mktemp -d "${TMPDIR:-/tmp}/logging-overhead.XXXXXX")
run_pid=
pidfile=
stop_daemon() {
  if [ -n "$pidfile" ] && [ -s "$pidfile" ]; then kill "$(cat "$pidfile")" 2>/dev/null || true; fi
  if [ -n "$run_pid" ]; then wait "$run_pid" 2>/dev/null || true; fi
  run_pid=
}
trap 'stop_daemon; rm -rf "$work"' EXIT

free_port() {
  python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1]); s.close()'
}

# One run of the daemon with KV_RUN_LOGS=$1; prints "requests/s errors".
measure() {
  local logs=$1 port root out
  port=$(free_port)
  root="$work/root-$logs"
  pidfile="$root/opt/kvweb/log/vortaned.pid"
  KV_RUN_ROOT="$root" KV_RUN_PORT="$port" KV_RUN_LOGS="$logs" KV_RUN_BACKEND="127.0.0.1:1" \
    "$top/scripts/run.sh" > "$work/run-$logs.log" 2>&1 < /dev/null &
  run_pid=$!
  local url="http://127.0.0.1:$port/index.html"
  for _ in $(seq 9000); do
    [ "$(curl -s -o /dev/null -w '%{http_code}' "$url" || true)" = 200 ] && break
    kill -0 "$run_pid" 2>/dev/null || { echo "$0: vortaned did not start:" >&2; tail -30 "$work/run-$logs.log" >&2; exit 1; }
    sleep 0.1
  done
  out=$(wrk -t"$threads" -c"$connections" -d"$duration" "$url")
  stop_daemon
  local rate errors
  rate=$(awk '/^Requests\/sec:/ { print $2 }' <<<"$out")
  errors=$(awk '/Socket errors/ { print } /Non-2xx/ { print }' <<<"$out" | tr '\n' ' ')
  echo "$rate ${errors:-no socket errors}"
  if [ "$logs" = all ]; then
    echo "  request log lines: $(cat "$root"/opt/kvweb/log/request.log* | wc -l), audit records:" \
         "$(cat "$root"/var/kvweb/log/audit/http.*.log | wc -l)" >&2
  fi
}

echo "wrk -t$threads -c$connections -d$duration on loopback, vortaned root junction page"
off=$(measure none)
echo "logging off: $off requests/s"
on=$(measure all)
echo "logging on:  $on requests/s"
awk -v a="${on%% *}" -v b="${off%% *}" 'BEGIN { if (b > 0) printf "on/off: %.3f\n", a / b; else print "on/off: n/a" }'
