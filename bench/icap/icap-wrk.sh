#!/usr/bin/env bash
# Requests per second and p99 latency of 10 KB pages through vortaned's
# junction "/demo" to nginx, with and without a RESPMOD exchange with
# c-icap's echo service: "/demo/icap/page.html" is an object whose policy
# names the ICAP resource "kv-bench-scan", "/demo/page.html" the same page
# without it. Every exchange opens a new connection to c-icap, so the ratio
# shows the ICAP client's cost. Goals: 1000 exchanges per second or more,
# p99 under 20 ms, and at least 0.25 of the run without ICAP.
#
# Settings (environment): BENCH_THREADS (8), BENCH_CONNECTIONS (8),
# BENCH_DURATION (10s), BENCH_CICAP_SERVERS (4 c-icap processes);
# KV_BUILD_DIR as for scripts/build.sh. The POP "kv-bench-icap" is added to
# the demo instance's policy store (build/instance) once; without an ICAP
# stanza in the configuration it does nothing.
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
build=${KV_BUILD_DIR:-$top/build}
threads=${BENCH_THREADS:-8}
connections=${BENCH_CONNECTIONS:-8}
duration=${BENCH_DURATION:-10s}
servers=${BENCH_CICAP_SERVERS:-4}
PATH="$PATH:/usr/sbin:/sbin"
for tool in nginx wrk curl python3 c-icap; do
  command -v "$tool" >/dev/null || { echo "$0: $tool is not installed (scripts/setup.sh bench test installs it)" >&2; exit 1; }
done
work=$(mktemp -d "${TMPDIR:-/tmp}/icap-wrk.XXXXXX")
chmod 755 "$work"
nginx_pid=
cicap_pid=
run_pid=
pidfile="$work/root/opt/kvweb/log/vortaned.pid"
cleanup() {
  if [ -s "$pidfile" ]; then kill "$(cat "$pidfile")" 2>/dev/null || true; fi
  if [ -n "$run_pid" ]; then wait "$run_pid" 2>/dev/null || true; fi
  for pid in "$cicap_pid" "$nginx_pid"; do
    if [ -n "$pid" ]; then kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; fi
  done
  rm -rf "$work"
}
trap cleanup EXIT
free_port() {
  python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1]); s.close()'
}

# nginx: the 10 KB page at /page.html and /icap/page.html.
backend=$(free_port)
mkdir -p "$work/nginx/conf" "$work/nginx/logs" "$work/nginx/tmp" "$work/html/icap"
python3 -c 'import sys; sys.stdout.write("<html><body>" + "".join("<p>row %d of the page</p>\n" % i for i in range(600))[:10200] + "</body></html>\n")' \
  > "$work/html/page.html"
cp "$work/html/page.html" "$work/html/icap/page.html"
chmod -R a+rX "$work/html"
cat > "$work/nginx/conf/nginx.conf" <<EOF2
worker_processes 2;
pid $work/nginx/logs/nginx.pid;
error_log $work/nginx/logs/error.log warn;
events { worker_connections 4096; }
http {
  access_log off;
  client_body_temp_path $work/nginx/tmp/body;
  proxy_temp_path $work/nginx/tmp/proxy;
  fastcgi_temp_path $work/nginx/tmp/fastcgi;
  uwsgi_temp_path $work/nginx/tmp/uwsgi;
  scgi_temp_path $work/nginx/tmp/scgi;
  types { text/html html; }
  server { listen 127.0.0.1:$backend; root $work/html; }
}
EOF2
nginx -p "$work/nginx" -c "$work/nginx/conf/nginx.conf" -g 'daemon off;' 2>"$work/nginx/logs/stderr" &
nginx_pid=$!

# c-icap with its echo service, in the foreground, on its own port.
icap_port=$(free_port)
mkdir -p "$work/c-icap"
cat > "$work/c-icap/c-icap.conf" <<EOF2
PidFile $work/c-icap/c-icap.pid
CommandsSocket $work/c-icap/c-icap.ctl
Timeout 30
StartServers $servers
MaxServers $servers
MinSpareThreads 8
MaxSpareThreads 64
ThreadsPerChild 64
MaxRequestsPerChild 0
Port 127.0.0.1:$icap_port
TmpDir $work/c-icap
MaxMemObject 1048576
DebugLevel 0
ModulesDir /usr/lib/x86_64-linux-gnu/c_icap
ServicesDir /usr/lib/x86_64-linux-gnu/c_icap
TemplateDir /usr/share/c_icap/templates/
ServerLog $work/c-icap/server.log
AccessLog $work/c-icap/access.log
Service echo srv_echo.so
EOF2
c-icap -N -f "$work/c-icap/c-icap.conf" > "$work/c-icap/out" 2>&1 &
cicap_pid=$!

# The policy of "/demo/icap" names the resource.
KV_RUN_NO_DAEMON=1 KV_RUN_BUILT=1 "$top/scripts/run.sh" > "$work/store.log" 2>&1
policyctl="$build/platform/azn/policyctl/policyctl"
store="$build/instance/etc/policy"
server_name=$(awk -F' *= *' '/^\[/ { s = $0 } s == "[server]" && $1 == "server-name" { print $2; exit }' \
    "$build/instance/etc/vortaned.conf")
if ! "$policyctl" --store "$store" pop show kv-bench-icap >/dev/null 2>&1; then
  "$policyctl" --store "$store" pop create kv-bench-icap --attribute ICAP=kv-bench-scan >/dev/null
  "$policyctl" --store "$store" pop attach "/Vortane/$server_name/demo/icap" kv-bench-icap >/dev/null
fi
cat > "$work/stanzas" <<EOF2
[ICAP:kv-bench-scan]
URL = icap://127.0.0.1:$icap_port/echo
transaction = rsp
timeout = 30
EOF2

port=$(free_port)
KV_RUN_BUILT=1 KV_RUN_ROOT="$work/root" KV_RUN_PORT="$port" KV_RUN_BACKEND="127.0.0.1:$backend" \
  KV_RUN_STANZAS="$work/stanzas" "$top/scripts/run.sh" > "$work/run.log" 2>&1 < /dev/null &
run_pid=$!
for _ in $(seq 9000); do
  [ "$(curl -s -o /dev/null -w '%{http_code}' "http://127.0.0.1:$port/demo/icap/page.html" || true)" = 200 ] && break
  kill -0 "$run_pid" 2>/dev/null || { tail -30 "$work/run.log" >&2; exit 1; }
  sleep 0.1
done
curl -s -D - -o /dev/null "http://127.0.0.1:$port/demo/icap/page.html" | grep -qi '^via: ICAP' ||
  { echo "$0: the page did not pass c-icap" >&2; exit 1; }

measure() {
  local label=$1 path=$2 out rps
  out=$(wrk -t"$threads" -c"$connections" -d"$duration" --latency "http://127.0.0.1:$port$path")
  rps=$(awk '/^Requests\/sec:/ { print $2 }' <<<"$out")
  printf '%-24s %10s requests/s  p99 %s\n' "$label" "$rps" "$(awk '$1 == "99%" { print $2 }' <<<"$out")" >&2
  echo "$rps"
}
echo "wrk -t$threads -c$connections -d$duration, 10 KB page through /demo to nginx" >&2
plain=$(measure "without ICAP" /demo/page.html)
icap=$(measure "RESPMOD to c-icap echo" /demo/icap/page.html)
python3 -c "import sys; print('ratio (ICAP / without) %.2f' % (float(sys.argv[1]) / float(sys.argv[2])))" "$icap" "$plain"
