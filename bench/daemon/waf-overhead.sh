#!/usr/bin/env bash
# What the web-application-firewall link costs: wrk on loopback against
# vortaned serving a small page from its root junction, once with the link
# off (as shipped) and once with every request and response fed to the test
# tree's inspection engine with a pattern that matches nothing. Prints the
# requests per second and socket errors of each run and, last, the ratio
# on/off. The engine is the tests' stand-in (build the tests first); a
# deployment's engine costs what it costs.
#
# Settings (environment): BENCH_THREADS (4), BENCH_CONNECTIONS (64),
# BENCH_DURATION (10s); KV_BUILD_DIR as for scripts/build.sh; KV_RUN_BUILT=1
# runs the programs already built.
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
build=${KV_BUILD_DIR:-$top/build}
threads=${BENCH_THREADS:-4}
connections=${BENCH_CONNECTIONS:-64}
duration=${BENCH_DURATION:-10s}
for tool in wrk curl python3; do
  command -v "$tool" >/dev/null || { echo "$0: $tool is not installed (scripts/setup.sh installs it)" >&2; exit 1; }
done
engine="$build/proxy-server/waf/engines/full/obrel-ixe1.so"
[ -f "$engine" ] || { echo "$0: $engine is missing (build the tests)" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/waf-overhead.XXXXXX")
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

# The engine and its tables, and the [IXE] stanza that feeds it everything.
dist="$work/ixe"
mkdir -p "$dist"
cp "$engine" "$dist/"
cp "$top"/proxy-server/waf/ixe/tests/tables/*.csv "$dist/"
cat > "$work/ixe.stanzas" <<EOS
[IXE]
ixe-enabled = yes
ixe-distribution-directory = $dist
ixe-max-memory = 0
ixe-use-proxy-header = no
ixe-log-cfg = DISCARD:
ixe-log-audit-events = no
ixe-resource-rule = +*
ixe-http-parameter = obrel.match.2000123:never-seen-in-a-benchmark
EOS

# One run of the daemon, the link on ("ixe") or off; prints "requests/s errors".
measure() {
  local mode=$1 port root out
  port=$(free_port)
  root="$work/root-$mode"
  pidfile="$root/opt/kvweb/log/vortaned.pid"
  local stanzas=()
  [ "$mode" = ixe ] && stanzas=(KV_RUN_STANZAS="$work/ixe.stanzas")
  env "${stanzas[@]}" KV_RUN_ROOT="$root" KV_RUN_PORT="$port" KV_RUN_BACKEND="127.0.0.1:1" \
    "$top/scripts/run.sh" > "$work/run-$mode.log" 2>&1 < /dev/null &
  run_pid=$!
  local url="http://127.0.0.1:$port/index.html"
  for _ in $(seq 9000); do
    [ "$(curl -s -o /dev/null -w '%{http_code}' "$url" || true)" = 200 ] && break
    kill -0 "$run_pid" 2>/dev/null || { echo "$0: vortaned did not start:" >&2; tail -30 "$work/run-$mode.log" >&2; exit 1; }
    sleep 0.1
  done
  if [ "$mode" = ixe ] && [ ! -f "$root/opt/kvweb/log/obrel-ixe1.so" ]; then
    echo "$0: the inspection link did not load the engine" >&2
    exit 1
  fi
  out=$(wrk -t"$threads" -c"$connections" -d"$duration" "$url")
  stop_daemon
  local rate errors
  rate=$(awk '/^Requests\/sec:/ { print $2 }' <<<"$out")
  errors=$(awk '/Socket errors/ { print } /Non-2xx/ { print }' <<<"$out" | tr '\n' ' ')
  echo "$rate ${errors:-no socket errors}"
}

echo "wrk -t$threads -c$connections -d$duration on loopback, vortaned root junction page"
off=$(measure off)
echo "link off:               $off requests/s"
on=$(measure ixe)
echo "link on (no findings):  $on requests/s"
awk -v a="${on%% *}" -v b="${off%% *}" 'BEGIN { if (b > 0) printf "on/off: %.3f\n", a / b; else print "on/off: n/a" }'
