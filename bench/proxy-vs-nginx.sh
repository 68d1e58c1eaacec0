#!/usr/bin/env bash
# Throughput of vortaned as a reverse proxy against nginx as one, on loopback.
#
# One nginx serves a 1 KB file (the back end). wrk then measures, with the
# same client settings each time:
#   1. the back end directly;
#   2. vortaned, through a junction to the back end (scripts/run.sh starts it
#      with its junction "/demo" pointed at the back end);
#   3. a second nginx as a plain reverse proxy to the same back end, with
#      keep-alive connections to it.
# It prints the requests per second of each and the ratio vortaned/nginx;
# then the same over HTTPS with kept-alive client connections (vortaned's
# HTTPS listener against nginx terminating TLS with the same certificate),
# and that ratio as the last line. Everything runs under a temporary directory as the invoking
# user's processes; nothing is installed or left behind.
#
# Settings (environment): BENCH_THREADS (4), BENCH_CONNECTIONS (64),
# BENCH_DURATION (10s) for wrk; BENCH_NGINX_WORKERS (auto) for both nginx;
# KV_BUILD_DIR as for scripts/build.sh.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
threads=${BENCH_THREADS:-4}
connections=${BENCH_CONNECTIONS:-64}
duration=${BENCH_DURATION:-10s}
workers=${BENCH_NGINX_WORKERS:-auto}

for tool in nginx wrk curl python3; do
  command -v "$tool" >/dev/null || PATH="$PATH:/usr/sbin:/sbin"
  command -v "$tool" >/dev/null || { echo "$0: $tool is not installed (scripts/setup.sh bench installs it)" >&2; exit 1; }
done

work=$(mktemp -d "${TMPDIR:-/tmp}/proxy-vs-nginx.XXXXXX")
# nginx's workers drop to an unprivileged user when started as root; they
# must reach the file they serve.
chmod 755 "$work"
pids=()
run_pid=
vortaned_pidfile="$work/vortaned-root/opt/kvweb/log/vortaned.pid"
cleanup() {
  if [ -s "$vortaned_pidfile" ]; then
    kill "$(cat "$vortaned_pidfile")" 2>/dev/null || true
  fi
  if [ -n "$run_pid" ]; then
    wait "$run_pid" 2>/dev/null || true
  fi
  for pid in "${pids[@]}"; do
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  rm -rf "$work"
}
trap cleanup EXIT

free_port() {
  python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1]); s.close()'
}

# Waits until the URL answers 200 (bounded; the first vortaned start may
# include a build).
wait_ok() {
  local url=$1 seconds=$2 watched=${3:-}
  for _ in $(seq $((seconds * 10))); do
    [ "$(curl -s -o /dev/null -w '%{http_code}' "$url" || true)" = 200 ] && return 0
    if [ -n "$watched" ] && ! kill -0 "$watched" 2>/dev/null; then
      return 1
    fi
    sleep 0.1
  done
  return 1
}

# An nginx of its own under $work/<name> with the given server block.
start_nginx() {
  local name=$1 server=$2 prefix="$work/$1"
  mkdir -p "$prefix/conf" "$prefix/logs" "$prefix/tmp"
  cat > "$prefix/conf/nginx.conf" <<EOF
worker_processes $workers;
pid $prefix/logs/nginx.pid;
error_log $prefix/logs/error.log warn;
events { worker_connections 4096; }
http {
  access_log off;
  client_body_temp_path $prefix/tmp/body;
  proxy_temp_path $prefix/tmp/proxy;
  fastcgi_temp_path $prefix/tmp/fastcgi;
  uwsgi_temp_path $prefix/tmp/uwsgi;
  scgi_temp_path $prefix/tmp/scgi;
  keepalive_requests 1000000;
  $server
}
EOF
  nginx -p "$prefix" -c "$prefix/conf/nginx.conf" -g 'daemon off;' 2>"$prefix/logs/stderr" &
  pids+=($!)
}

measure() {
  local label=$1 url=$2 out
  out=$(wrk -t"$threads" -c"$connections" -d"$duration" "$url")
  if grep -qE 'Non-2xx|Socket errors' <<<"$out"; then
    echo "$0: $label: errors or answers other than 2xx/3xx:" >&2
    echo "$out" >&2
  fi
  awk '/^Requests\/sec:/ { print $2 }' <<<"$out"
}

# The back end: a 1 KB file.
backend_port=$(free_port)
mkdir -p "$work/backend/html"
head -c 1024 /dev/zero | tr '\0' 'x' > "$work/backend/html/bench.html"
chmod -R a+rX "$work/backend"
start_nginx backend "server { listen 127.0.0.1:$backend_port; root $work/backend/html; }"
wait_ok "http://127.0.0.1:$backend_port/bench.html" 10 || { echo "$0: back-end nginx did not start" >&2; exit 1; }

# nginx as reverse proxy, keep-alive to the back end.
proxy_port=$(free_port)
start_nginx proxy "upstream backend { server 127.0.0.1:$backend_port; keepalive 64; }
  server {
    listen 127.0.0.1:$proxy_port;
    location / {
      proxy_pass http://backend;
      proxy_http_version 1.1;
      proxy_set_header Connection \"\";
    }
  }"
wait_ok "http://127.0.0.1:$proxy_port/bench.html" 10 || { echo "$0: proxy nginx did not start" >&2; exit 1; }

# vortaned with its junction "/demo" to the back end.
vortaned_port=$(free_port)
vortaned_https_port=$(free_port)
KV_RUN_ROOT="$work/vortaned-root" KV_RUN_PORT="$vortaned_port" KV_RUN_HTTPS_PORT="$vortaned_https_port" \
  KV_RUN_BACKEND="127.0.0.1:$backend_port" \
  "$top/scripts/run.sh" > "$work/run.log" 2>&1 < /dev/null &
run_pid=$!
if ! wait_ok "http://127.0.0.1:$vortaned_port/demo/bench.html" 900 "$run_pid"; then
  echo "$0: vortaned did not forward /demo/bench.html; its output:" >&2
  tail -40 "$work/run.log" >&2
  exit 1
fi

echo "wrk -t$threads -c$connections -d$duration on loopback, 1 KB file"
direct=$(measure "back end" "http://127.0.0.1:$backend_port/bench.html")
echo "back end (nginx) directly:       $direct requests/s"
through_vortaned=$(measure vortaned "http://127.0.0.1:$vortaned_port/demo/bench.html")
echo "vortaned through a junction:     $through_vortaned requests/s"
through_nginx=$(measure "nginx proxy" "http://127.0.0.1:$proxy_port/bench.html")
echo "nginx as reverse proxy:          $through_nginx requests/s"
awk -v a="$through_vortaned" -v b="$through_nginx" \
    'BEGIN { if (b > 0) printf "vortaned/nginx: %.3f\n", a / b; else print "vortaned/nginx: n/a" }'

# HTTPS: nginx terminates TLS with the demo instance's server certificate.
pki="$work/vortaned-root/opt/kvweb/etc/demo-pki"
tls_proxy_port=$(free_port)
start_nginx tlsproxy "upstream backend { server 127.0.0.1:$backend_port; keepalive 64; }
  server {
    listen 127.0.0.1:$tls_proxy_port ssl;
    ssl_certificate $pki/server.pem;
    ssl_certificate_key $pki/server.key;
    ssl_protocols TLSv1.2 TLSv1.3;
    location / {
      proxy_pass http://backend;
      proxy_http_version 1.1;
      proxy_set_header Connection \"\";
    }
  }"
wait_ok_tls() {
  for _ in $(seq 100); do
    [ "$(curl -sk -o /dev/null -w '%{http_code}' "$1" || true)" = 200 ] && return 0
    sleep 0.1
  done
  return 1
}
wait_ok_tls "https://127.0.0.1:$tls_proxy_port/bench.html" || { echo "$0: TLS nginx did not start" >&2; exit 1; }
wait_ok_tls "https://127.0.0.1:$vortaned_https_port/demo/bench.html" || { echo "$0: vortaned HTTPS did not answer" >&2; exit 1; }
echo "HTTPS, kept-alive connections"
tls_vortaned=$(measure "vortaned https" "https://127.0.0.1:$vortaned_https_port/demo/bench.html")
echo "vortaned over HTTPS:             $tls_vortaned requests/s"
tls_nginx=$(measure "nginx https" "https://127.0.0.1:$tls_proxy_port/bench.html")
echo "nginx over HTTPS:                $tls_nginx requests/s"
awk -v a="$tls_vortaned" -v b="$tls_nginx" \
    'BEGIN { if (b > 0) printf "vortaned/nginx over HTTPS: %.3f\n", a / b; else print "vortaned/nginx over HTTPS: n/a" }'
