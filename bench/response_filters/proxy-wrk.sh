#!/usr/bin/env bash
# Requests per second and p99 latency through vortaned's junction "/demo" to
# an nginx serving a 50 KB HTML page (expires 60s): compression off, gzip
# compression on, and the document cache on. Goal: a cache hit serves at
# least twice the requests per second of the back-end path.
#
# Settings (environment): BENCH_THREADS (4), BENCH_CONNECTIONS (32),
# BENCH_DURATION (10s); KV_BUILD_DIR as for scripts/build.sh.
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
threads=${BENCH_THREADS:-4}
connections=${BENCH_CONNECTIONS:-32}
duration=${BENCH_DURATION:-10s}
for tool in nginx wrk curl python3; do
  command -v "$tool" >/dev/null || PATH="$PATH:/usr/sbin:/sbin"
  command -v "$tool" >/dev/null || { echo "$0: $tool is not installed (scripts/setup.sh bench installs it)" >&2; exit 1; }
done
work=$(mktemp -d "${TMPDIR:-/tmp}/proxy-wrk.XXXXXX")
chmod 755 "$work"
nginx_pid=
run_pid=
pidfile="$work/root/opt/kvweb/log/vortaned.pid"
stop_vortaned() {
  if [ -s "$pidfile" ]; then kill "$(cat "$pidfile")" 2>/dev/null || true; fi
  if [ -n "$run_pid" ]; then wait "$run_pid" 2>/dev/null || true; fi
  run_pid=
  rm -f "$pidfile"
}
cleanup() {
  stop_vortaned
  if [ -n "$nginx_pid" ]; then kill "$nginx_pid" 2>/dev/null || true; wait "$nginx_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
free_port() {
  python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1]); s.close()'
}

backend=$(free_port)
mkdir -p "$work/nginx/conf" "$work/nginx/logs" "$work/nginx/tmp" "$work/html"
python3 -c 'import sys; sys.stdout.write("<html><body>" + "".join("<p>row %d of the page</p>\n" % i for i in range(2300))[:51000] + "</body></html>\n")' > "$work/html/page.html"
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
  server { listen 127.0.0.1:$backend; root $work/html; expires 60s; }
}
EOF2
nginx -p "$work/nginx" -c "$work/nginx/conf/nginx.conf" -g 'daemon off;' 2>"$work/nginx/logs/stderr" &
nginx_pid=$!

# One configuration: starts vortaned with these stanzas, measures, stops it.
measure() {
  local label=$1 stanzas=$2 port out
  printf '%s\n' "$stanzas" > "$work/stanzas"
  port=$(free_port)
  KV_RUN_ROOT="$work/root" KV_RUN_PORT="$port" KV_RUN_BACKEND="127.0.0.1:$backend" KV_RUN_STANZAS="$work/stanzas" \
    "$top/scripts/run.sh" > "$work/run.log" 2>&1 < /dev/null &
  run_pid=$!
  for _ in $(seq 9000); do
    [ "$(curl -s -o /dev/null -w '%{http_code}' "http://127.0.0.1:$port/demo/page.html" || true)" = 200 ] && break
    kill -0 "$run_pid" 2>/dev/null || { tail -30 "$work/run.log" >&2; exit 1; }
    sleep 0.1
  done
  out=$(wrk -t"$threads" -c"$connections" -d"$duration" --latency -H 'Accept-Encoding: gzip' \
        "http://127.0.0.1:$port/demo/page.html")
  printf '%-28s %10s requests/s  p99 %s\n' "$label" "$(awk '/^Requests\/sec:/ { print $2 }' <<<"$out")" \
    "$(awk '$1 == "99%" { print $2 }' <<<"$out")"
  stop_vortaned
}

echo "wrk -t$threads -c$connections -d$duration, 50 KB page through /demo to nginx"
measure "compression off, no cache" $'[compress-mime-types]\n*/* = -1\n[content-cache]'
measure "gzip level 1" $'[compress-mime-types]\ntext/html = 0:1\n[compress-user-agents]\n[content-cache]'
measure "document cache (hits)" $'[compress-mime-types]\n*/* = -1\n[content-cache]\ntext/html = memory:8192'
