#!/usr/bin/env bash
# Requests per second through vortaned's junction "/demo" (scripts/run.sh)
# to an nginx serving a 50 KB HTML page with an absolute link to the back
# end itself about every 200 bytes: plain proxying (no type listed in [filter-content-types], no
# compression), the pages rewritten, and rewritten and gzip-compressed for a
# client that accepts it. Goal: rewritten and compressed reaches 40% or more
# of plain proxying.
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
work=$(mktemp -d "${TMPDIR:-/tmp}/html-wrk.XXXXXX")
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
python3 - "$backend" > "$work/html/page.html" <<'PY'
import sys
port = sys.argv[1]
# About one absolute back-end link every 200 bytes.
rows = "".join('<p class="row"><a href="http://127.0.0.1:%s/item/%d">item %d</a> costs less than before '
               '<img src="/img/%d.png" alt="icon"> and a few more words.</p>\n' % (port, i, i, i) for i in range(400))
sys.stdout.write("<html><head><title>links</title></head><body>" + rows[:51000] + "</body></html>\n")
PY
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

# One configuration: starts vortaned with these stanzas, measures, stops it.
# Prints the requests per second.
measure() {
  local label=$1 stanzas=$2 header=$3 port out rps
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
  if curl -s "http://127.0.0.1:$port/demo/page.html" | grep -q "127.0.0.1:$backend"; then
    rewritten=no
  else
    rewritten=yes
  fi
  out=$(wrk -t"$threads" -c"$connections" -d"$duration" --latency -H "$header" \
        "http://127.0.0.1:$port/demo/page.html")
  rps=$(awk '/^Requests\/sec:/ { print $2 }' <<<"$out")
  printf '%-34s %10s requests/s  p99 %-9s links rewritten: %s\n' "$label" "$rps" \
    "$(awk '$1 == "99%" { print $2 }' <<<"$out")" "$rewritten" >&2
  stop_vortaned
  echo "$rps"
}

echo "wrk -t$threads -c$connections -d$duration, 50 KB page of links through /demo to nginx"
plain=$(measure "plain proxying" $'[filter-content-types]\n[compress-mime-types]\n*/* = -1' "Accept-Encoding: identity")
measure "rewritten" $'[compress-mime-types]\n*/* = -1' "Accept-Encoding: identity" > /dev/null
both=$(measure "rewritten and gzip level 1" $'[compress-mime-types]\ntext/html = 0:1\n[compress-user-agents]' \
  "Accept-Encoding: gzip")
python3 -c "import sys; p, b = float(sys.argv[1]), float(sys.argv[2]); print('rewritten and compressed / plain: %.2f (goal 0.40 or more)' % (b / p if p else 0))" "$plain" "$both"
