#!/usr/bin/env bash
# vortaned as a reverse proxy against nginx and haproxy as plain reverse
# proxies, on loopback.
#
# One nginx (the back end) serves a 1 KB and a 100 KB file. Three proxies
# forward to it with keep-alive connections to the back end:
#   - vortaned, through its junction "/demo" (scripts/run.sh starts it with
#     the shipped configuration and the junction pointed at the back end);
#   - nginx as a reverse proxy;
#   - haproxy in HTTP mode.
# Every proxy runs pinned to the same cores (BENCH_PROXY_CPUS, taskset);
# nginx and haproxy get one worker (process or thread) per pinned core.
# vortaned keeps the worker-threads of its shipped configuration: its
# workers wait on the back end rather than each owning a core. The back end
# and wrk run pinned to other cores.
#
# For each file size and each connection count, wrk measures every proxy in
# turn, BENCH_ROUNDS times with the proxies interleaved (so that load from
# elsewhere on the machine falls on all of them alike). Printed per run:
# requests/s answered 2xx/3xx, p50 and p99 latency, wrk's socket errors,
# answers other than 2xx/3xx, and the CPU time the proxy's processes used
# (from /proc) per request answered. Last, per setting, the medians and the
# ratios vortaned/nginx and vortaned/haproxy (throughput, p99, CPU per
# request).
#
# Then, when vortaned and nginx are both measured, a logged-in user's
# session cookie to the protected object "/demo/private/" (a session look-up
# and an ACL decision per request), and the same over HTTPS with
# kept-alive client connections: vortaned's HTTPS listener against nginx
# terminating TLS with the same certificate (both forward plain HTTP to the
# back end), for each size and each of BENCH_HTTPS_CONNECTIONS.
#
# With BENCH_IDLE=N (say 10000) it then opens N idle keep-alive clients
# against vortaned, each after one answered request, and reports how many
# are still open a second later and the daemon's resident memory.
#
# Settings (environment): BENCH_THREADS (4) for wrk, BENCH_CONNECTIONS
# ("64 1000"), BENCH_SIZES ("1k 100k"), BENCH_DURATION (10s), BENCH_ROUNDS
# (3), BENCH_PROXY_CPUS (0-3), BENCH_BACKEND_CPUS (4-7), BENCH_WRK_CPUS
# (8-11), BENCH_SYSTEMS ("vortaned nginx haproxy"), BENCH_HTTPS_CONNECTIONS
# ("64"; empty for no HTTPS run), BENCH_AUTH (1: the authenticated run),
# BENCH_AUTH_CONNECTIONS ("64"), BENCH_IDLE (0);
# KV_BUILD_DIR as for scripts/build.sh. Everything runs under a temporary
# directory as the invoking user's processes; nothing is installed or left
# behind.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
threads=${BENCH_THREADS:-4}
connection_counts=${BENCH_CONNECTIONS:-64 1000}
sizes=${BENCH_SIZES:-1k 100k}
duration=${BENCH_DURATION:-10s}
rounds=${BENCH_ROUNDS:-3}
proxy_cpus=${BENCH_PROXY_CPUS:-0-3}
backend_cpus=${BENCH_BACKEND_CPUS:-4-7}
wrk_cpus=${BENCH_WRK_CPUS:-8-11}
systems=${BENCH_SYSTEMS:-vortaned nginx haproxy}
https_connection_counts=${BENCH_HTTPS_CONNECTIONS-64}
idle=${BENCH_IDLE:-0}
auth=${BENCH_AUTH:-1}
auth_connection_counts=${BENCH_AUTH_CONNECTIONS:-64}

PATH="$PATH:/usr/sbin:/sbin"
for tool in nginx wrk curl python3 taskset; do
  command -v "$tool" >/dev/null || { echo "$0: $tool is not installed (scripts/setup.sh bench installs it)" >&2; exit 1; }
done
case " $systems " in
  *" haproxy "*) command -v haproxy >/dev/null || { echo "$0: haproxy is not installed (scripts/setup.sh bench installs it)" >&2; exit 1; } ;;
esac

# The number of cores in a taskset list such as "0-3" or "0,2,4-5".
count_cpus() {
  python3 -c '
import sys
n = 0
for part in sys.argv[1].split(","):
    a, _, b = part.partition("-")
    n += (int(b) - int(a) + 1) if b else 1
print(n)' "$1"
}
proxy_workers=$(count_cpus "$proxy_cpus")
# 1000 client connections, the back-end connections and the files of each
# process.
ulimit -n "$(ulimit -Hn)" 2>/dev/null || true

work_prefix=proxy-vs-nginx
# shellcheck source=bench/lib/proxy_bench.sh
. "$top/bench/lib/proxy_bench.sh"

start_backend "$backend_cpus" "$(count_cpus "$backend_cpus")"

declare -A url pid_of header
for system in $systems; do
  port=$(free_port)
  case $system in
    nginx)
      start_nginx proxy "$proxy_cpus" "$proxy_workers" \
        "upstream backend { server 127.0.0.1:$backend_port; keepalive 256; }
        server {
          listen 127.0.0.1:$port backlog=4096;
          location / {
            proxy_pass http://backend;
            proxy_http_version 1.1;
            proxy_set_header Connection \"\";
          }
        }"
      url[nginx]="http://127.0.0.1:$port/"
      pid_of[nginx]=$pid_proxy
      ;;
    haproxy)
      cat > "$work/haproxy.cfg" <<EOF
global
  nbthread $proxy_workers
  maxconn 8000
defaults
  mode http
  timeout connect 5s
  timeout client 60s
  timeout server 60s
  http-reuse always
frontend bench
  bind 127.0.0.1:$port
  default_backend origin
backend origin
  server origin 127.0.0.1:$backend_port
EOF
      taskset -c "$proxy_cpus" haproxy -f "$work/haproxy.cfg" -db > "$work/haproxy.log" 2>&1 &
      pids+=($!)
      url[haproxy]="http://127.0.0.1:$port/"
      pid_of[haproxy]=$!
      ;;
    vortaned)
      start_vortaned "$port" "$backend_port" "$proxy_cpus"
      url[vortaned]="http://127.0.0.1:$port/demo/"
      pid_of[vortaned]=$vortaned_pid
      ;;
    *) echo "$0: unknown system $system" >&2; exit 2 ;;
  esac
  wait_ok "${url[$system]}1k.html" 30 || { echo "$0: $system did not start" >&2; cat "$work/haproxy.log" >&2 2>/dev/null; exit 1; }
done

# One wrk run; prints "rps p50_ms p99_ms socket_errors non2xx cpu_us_per_request"
# (requests/s and CPU per request count only answers 2xx/3xx).
measure() {
  local system=$1 size=$2 connections=$3 out before after
  before=$(cpu_ticks "${pid_of[$system]}")
  local extra=()
  [ -n "${header[$system]:-}" ] && extra=(-H "${header[$system]}")
  out=$(taskset -c "$wrk_cpus" wrk --latency -t"$threads" -c"$connections" -d"$duration" "${extra[@]}" \
      "${url[$system]}$size.html")
  after=$(cpu_ticks "${pid_of[$system]}")
  awk -v ticks=$((after - before)) -v hz="$hz" '
    function ms(v) {
      if (v ~ /us$/) return substr(v, 1, length(v) - 2) / 1000
      if (v ~ /ms$/) return substr(v, 1, length(v) - 2) + 0
      if (v ~ /s$/) return substr(v, 1, length(v) - 1) * 1000
      return v + 0
    }
    /^ +50%/ { p50 = ms($2) }
    /^ +99%/ { p99 = ms($2) }
    /Socket errors/ { gsub(/,/, ""); errors = $4 + $6 + $8 + $10 }
    /Non-2xx/ { non2xx = $NF }
    /requests in/ { requests = $1; seconds = $4; sub(/s,?$/, "", seconds) }
    END {
      # Only answers 2xx/3xx count as served.
      ok = requests - non2xx
      rps = seconds > 0 ? ok / seconds : 0
      cpu = ok > 0 ? ticks / hz * 1e6 / ok : 0
      printf "%.0f %.2f %.2f %d %d %.1f\n", rps, p50, p99, errors, non2xx, cpu
    }' <<<"$out"
}

median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# Every system of $1 (a list) measured for the size $2 and $3 connections,
# $rounds rounds interleaved; then the medians and the ratios of vortaned
# (the first system) to each other one.
run_setting() {
  local list=$1 size=$2 connections=$3 system round field r first other
  declare -A results
  printf '%-13s %5s %10s %9s %9s %7s %7s %11s\n' system round "req/s" "p50 ms" "p99 ms" errors non2xx "cpu us/req"
  for round in $(seq "$rounds"); do
    for system in $list; do
      r=$(measure "$system" "$size" "$connections")
      results[$system,$round]=$r
      set -- $r
      printf '%-13s %5s %10s %9s %9s %7s %7s %11s\n' "$system" "$round" "$1" "$2" "$3" "$4" "$5" "$6"
    done
  done
  declare -A med
  for system in $list; do
    for field in 1 3 4 6; do
      med[$system,$field]=$(for round in $(seq "$rounds"); do echo "${results[$system,$round]}" | cut -d' ' -f$field; done | median)
    done
    echo "median $system: ${med[$system,1]} req/s, p99 ${med[$system,3]} ms, ${med[$system,6]} us CPU/request, socket errors ${med[$system,4]}"
  done
  set -- $list
  first=$1
  shift
  for other in "$@"; do
    awk -v a1="${med[$first,1]}" -v b1="${med[$other,1]}" -v a3="${med[$first,3]}" -v b3="${med[$other,3]}" \
        -v a6="${med[$first,6]}" -v b6="${med[$other,6]}" -v f="$first" -v o="$other" -v s="$size" -v c="$connections" \
      'function r(a, b) { return b > 0 ? sprintf("%.3f", a / b) : "n/a" }
       BEGIN { printf "%s/%s %s %s conns: throughput %s, p99 %s, CPU per request %s\n", f, o, s, c, r(a1, b1), r(a3, b3), r(a6, b6) }'
  done
}

echo "proxies on cores $proxy_cpus ($proxy_workers nginx/haproxy workers), back end on $backend_cpus, wrk -t$threads on $wrk_cpus, $duration per run, $rounds rounds"
echo "load average at start: $(cut -d' ' -f1-3 /proc/loadavg)"
# vortaned first: the ratios are of it to the others.
ordered=""
for system in vortaned $systems; do
  case " $ordered " in *" $system "*) ;; *) case " $systems " in *" $system "*) ordered="$ordered $system" ;; esac ;; esac
done
for size in $sizes; do
  for connections in $connection_counts; do
    echo
    echo "== $size file, $connections connections"
    run_setting "$ordered" "$size" "$connections"
  done
done

# Authenticated: a logged-in session's cookie sent with every request to the
# demo's protected object "/demo/private/" (a session look-up and an ACL
# decision per request) against nginx serving the same files.
if [ "$auth" = 1 ] && [ -n "${pid_of[vortaned]:-}" ] && [ -n "${pid_of[nginx]:-}" ]; then
  base=${url[vortaned]%/demo/}
  jar="$work/auth.jar"
  curl -s -o /dev/null -c "$jar" -b "$jar" "${base}/demo/private/1k.html"
  curl -s -o /dev/null -c "$jar" -b "$jar" --data-urlencode "username=demo" \
      --data-urlencode "password=$(cat "${KV_BUILD_DIR:-$top/build}/instance/etc/policy-admin.pw")" \
      --data-urlencode "login-form-type=pwd" "${base}/qzrvlogin.form"
  session=$(awk '$6 == "KV-H-session-id" { print $7 }' "$jar" | tail -1)
  url[vortaned-auth]="${base}/demo/private/"
  pid_of[vortaned-auth]=${pid_of[vortaned]}
  header[vortaned-auth]="Cookie: KV-H-session-id=$session"
  url[nginx-private]="${url[nginx]}private/"
  pid_of[nginx-private]=${pid_of[nginx]}
  status=$(curl -s -o /dev/null -w '%{http_code}' -H "${header[vortaned-auth]}" "${url[vortaned-auth]}1k.html")
  if [ -z "$session" ] || [ "$status" != 200 ]; then
    echo "$0: the demo login did not give a session that reaches /demo/private/ (status $status)" >&2
    exit 1
  fi
  for size in $sizes; do
    for connections in $auth_connection_counts; do
      echo
      echo "== authenticated session, protected object, $size file, $connections connections"
      run_setting "vortaned-auth nginx-private" "$size" "$connections"
    done
  done
fi

# HTTPS: client connections kept alive over TLS, vortaned's HTTPS listener
# against nginx terminating TLS with the same demo server certificate, both
# forwarding in plain HTTP to the back end.
if [ -n "$https_connection_counts" ] && [ -n "${pid_of[vortaned]:-}" ] && [ -n "${pid_of[nginx]:-}" ]; then
  tls_port=$(free_port)
  start_nginx tlsproxy "$proxy_cpus" "$proxy_workers" \
    "upstream backend { server 127.0.0.1:$backend_port; keepalive 256; }
    server {
      listen 127.0.0.1:$tls_port ssl backlog=4096;
      ssl_certificate $vortaned_pki/server.pem;
      ssl_certificate_key $vortaned_pki/server.key;
      ssl_protocols TLSv1.2 TLSv1.3;
      location / {
        proxy_pass http://backend;
        proxy_http_version 1.1;
        proxy_set_header Connection \"\";
      }
    }"
  url[nginx-https]="https://127.0.0.1:$tls_port/"
  pid_of[nginx-https]=$pid_tlsproxy
  url[vortaned-https]="https://127.0.0.1:$vortaned_https_port/demo/"
  pid_of[vortaned-https]=${pid_of[vortaned]}
  wait_ok "${url[nginx-https]}1k.html" 10 || { echo "$0: nginx over HTTPS did not start" >&2; exit 1; }
  wait_ok "${url[vortaned-https]}1k.html" 10 || { echo "$0: vortaned did not answer over HTTPS" >&2; exit 1; }
  for size in $sizes; do
    for connections in $https_connection_counts; do
      echo
      echo "== HTTPS, $size file, $connections kept-alive connections"
      run_setting "vortaned-https nginx-https" "$size" "$connections"
    done
  done
fi
echo "load average at end: $(cut -d' ' -f1-3 /proc/loadavg)"

if [ "$idle" -gt 0 ] && [ -n "${pid_of[vortaned]:-}" ]; then
  echo
  echo "== $idle idle keep-alive clients against vortaned"
  daemon=${pid_of[vortaned]}
  echo "resident before: $(rss_of "$daemon")"
  python3 "$top/bench/daemon/idle_clients.py" --url "${url[vortaned]}1k.html" --count "$idle" \
      --rss-pid "$daemon"
fi
