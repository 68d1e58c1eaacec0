#!/usr/bin/env bash
# vortaned as a reverse proxy against nginx and haproxy as plain reverse
# proxies, on loopback.
#
# One nginx (the back end) serves a 1 KB and a 100 KB file, as
# "application/octet-stream" so that no proxy rewrites them (vortaned
# rewrites the links of the types [filter-content-types] lists, text/html;
# the cost of that is measured on its own, last). Three proxies forward to
# it with keep-alive connections to the back end:
#   - vortaned, through its junction "/demo" (scripts/run.sh starts it with
#     the shipped configuration and the junction pointed at the back end);
#   - nginx as a reverse proxy, with proxy buffers that hold a 100 KB
#     answer and an access log like vortaned's request log (the same common
#     format, buffered and flushed every 20 s as vortaned's is; BENCH_LOGS=0
#     runs both without one);
#   - haproxy in HTTP mode.
# Every proxy runs pinned to the same cores (BENCH_PROXY_CPUS, taskset);
# nginx and haproxy get one worker (process or thread) per pinned core.
# vortaned keeps the worker-threads of its shipped configuration: its
# workers wait on the back end rather than each owning a core. Its
# connection-request-limit is set to the nginx peers' keepalive_requests
# (1000000), so that neither closes a client connection during a run. The back end
# and wrk run pinned to other cores; the back end gets enough of them not to
# be the bottleneck of the fastest proxy, and its CPU use is printed.
#
# For each file size and each connection count, wrk measures every proxy in
# turn, BENCH_ROUNDS times with the proxies interleaved (so that load from
# elsewhere on the machine falls on all of them alike). Printed per run:
# requests/s answered 2xx/3xx, p50 and p99 latency, wrk's socket errors,
# answers other than 2xx/3xx, the CPU time the proxy's processes used
# (from /proc) per request answered, the back end's CPU use (percent of one
# core), and the proxy's system calls and context switches per request
# (perf stat; "-" when perf can't count them). Last, per setting, the
# medians and the ratios vortaned/nginx and vortaned/haproxy (throughput,
# p99, CPU, system calls per request).
#
# Then, when vortaned and nginx are both measured, logged-in users' session
# cookies to the protected object "/demo/private/" (a session look-up and an
# ACL decision per request): for each count of BENCH_AUTH_SESSIONS ("64 6":
# 64 distinct sessions, and sessions of 6 connections each as a browser
# opens them) the requests of every wrk thread take the sessions in turn,
# against nginx serving the same files and against the gateway pattern
# ("nginx-gateway": nginx with auth_request to a second server block of its
# own that answers 204 when the session cookie is there, 401 when not).
# Then the same over HTTPS with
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
# BENCH_AUTH_CONNECTIONS ("64"), BENCH_AUTH_SESSIONS ("64 per6": distinct
# sessions, or "perN" for N connections per session),
# BENCH_IDLE (0), BENCH_LOGS (1), BENCH_REWRITE (1: the rewriting figure),
# BENCH_JUNCTION_SHARE (unset: the shipped shares), BENCH_KEEP_LOGS (a
# directory that receives vortaned's logs and output, where its errors and
# warnings go, and the back end's error log, to explain non-2xx answers);
# KV_BUILD_DIR as for scripts/build.sh. Everything runs under a temporary
# directory as the invoking user's processes; nothing is installed or left
# behind but what BENCH_KEEP_LOGS asks for.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
threads=${BENCH_THREADS:-4}
connection_counts=${BENCH_CONNECTIONS:-64 1000}
sizes=${BENCH_SIZES:-1k 100k}
duration=${BENCH_DURATION:-10s}
rounds=${BENCH_ROUNDS:-3}
proxy_cpus=${BENCH_PROXY_CPUS:-0-3}
backend_cpus=${BENCH_BACKEND_CPUS:-4-9}
wrk_cpus=${BENCH_WRK_CPUS:-10-13}
systems=${BENCH_SYSTEMS:-vortaned nginx haproxy}
https_connection_counts=${BENCH_HTTPS_CONNECTIONS-64}
idle=${BENCH_IDLE:-0}
auth=${BENCH_AUTH:-1}
auth_connection_counts=${BENCH_AUTH_CONNECTIONS:-64}
auth_sessions=${BENCH_AUTH_SESSIONS:-64 per6}
logs=${BENCH_LOGS:-1}
rewrite=${BENCH_REWRITE:-1}
seconds=${duration%s}

PATH="$PATH:/usr/sbin:/sbin"
for tool in nginx wrk curl python3 taskset; do
  command -v "$tool" >/dev/null || { echo "$0: $tool is not installed (scripts/setup.sh bench installs it)" >&2; exit 1; }
done
case " $systems " in
  *" haproxy "*) command -v haproxy >/dev/null || { echo "$0: haproxy is not installed (scripts/setup.sh bench installs it)" >&2; exit 1; } ;;
esac

# 1000 client connections, the back-end connections and the files of each
# process.
ulimit -n "$(ulimit -Hn)" 2>/dev/null || true

work_prefix=proxy-vs-nginx
# shellcheck source=bench/lib/proxy_bench.sh
. "$top/bench/lib/proxy_bench.sh"
proxy_workers=$(count_cpus "$proxy_cpus")

BENCH_PLAIN_TYPE=1 start_backend "$backend_cpus" "$(count_cpus "$backend_cpus")"
have_perf=0
if command -v perf >/dev/null && perf stat -e raw_syscalls:sys_enter,context-switches -p "$backend_pid" -- sleep 0.1 >/dev/null 2>&1; then
  have_perf=1
fi
# vortaned's request log is on in the shipped configuration; with
# BENCH_LOGS=0 it is switched off.
[ "$logs" = 1 ] || export KV_RUN_LOGS=none
# The shipped share of the workers one junction may hold answers 503 once
# more requests than that wait on the one junction of the benchmark;
# BENCH_JUNCTION_SHARE=P (percent) sets both shares to P for a run that
# measures the proxy rather than that limit.
# Every nginx here keeps a client connection for 1000000 requests
# (keepalive_requests); vortaned's shipped connection-request-limit closes
# one after 1000, and over HTTPS each new connection costs wrk's client a
# full handshake on one of vortaned's serving threads (one accept and one
# handshake per 1000 requests, none for nginx). Both proxies keep their
# clients equally long, so that the comparison is of serving requests.
run_set="[server] connection-request-limit = 1000000"
if [ -n "${BENCH_JUNCTION_SHARE:-}" ]; then
  run_set="$run_set
[junction] worker-thread-hard-limit = $BENCH_JUNCTION_SHARE
[junction] worker-thread-soft-limit = $BENCH_JUNCTION_SHARE"
fi
export KV_RUN_SET="$run_set${KV_RUN_SET:+
$KV_RUN_SET}"

declare -A url pid_of header script_of script_args
for system in $systems; do
  port=$(free_port)
  case $system in
    nginx)
      start_nginx proxy "$proxy_cpus" "$proxy_workers" "$(nginx_proxy_server "$port" "$work/proxy/logs")"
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

# One wrk run; prints "rps p50_ms p99_ms socket_errors non2xx
# cpu_us_per_request backend_cpu_percent syscalls_per_request
# switches_per_request" (per-request figures count only answers 2xx/3xx).
measure() {
  local system=$1 size=$2 connections=$3 out before after bbefore bafter perf_pid= syscalls=- switches=-
  before=$(cpu_ticks "${pid_of[$system]}")
  bbefore=$(cpu_ticks "$backend_pid")
  local extra=()
  [ -n "${header[$system]:-}" ] && extra=(-H "${header[$system]}")
  [ -n "${script_of[$system]:-}" ] && extra=(-s "${script_of[$system]}")
  if [ "$have_perf" = 1 ]; then
    perf stat -x, -e raw_syscalls:sys_enter,context-switches -p "$(tree_pids "${pid_of[$system]}")" \
      -o "$work/perf.out" -- sleep "$seconds" >/dev/null 2>&1 &
    perf_pid=$!
  fi
  out=$(taskset -c "$wrk_cpus" wrk --latency -t"$threads" -c"$connections" -d"$duration" "${extra[@]}" \
      "${url[$system]}$size.html" ${script_args[$system]:-})
  after=$(cpu_ticks "${pid_of[$system]}")
  bafter=$(cpu_ticks "$backend_pid")
  if [ -n "$perf_pid" ]; then
    wait "$perf_pid" 2>/dev/null || true
    syscalls=$(awk -F, '$3 ~ /sys_enter/ { print $1 }' "$work/perf.out")
    switches=$(awk -F, '$3 ~ /context-switches/ { print $1 }' "$work/perf.out")
  fi
  awk -v ticks=$((after - before)) -v bticks=$((bafter - bbefore)) -v hz="$hz" -v sc="${syscalls:--}" \
      -v cs="${switches:--}" '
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
      bcpu = seconds > 0 ? bticks / hz / seconds * 100 : 0
      # perf counted over the same length of time as wrk ran.
      scr = (sc ~ /^[0-9]+$/ && ok > 0) ? sprintf("%.2f", sc / ok) : "-"
      csr = (cs ~ /^[0-9]+$/ && ok > 0) ? sprintf("%.3f", cs / ok) : "-"
      printf "%.0f %.2f %.2f %d %d %.1f %.0f %s %s\n", rps, p50, p99, errors, non2xx, cpu, bcpu, scr, csr
    }' <<<"$out"
}

median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# Every system of $1 (a list) measured for the size $2 and $3 connections,
# $rounds rounds interleaved; then the medians and the ratios of vortaned
# (the first system) to each other one.
run_setting() {
  local list=$1 size=$2 connections=$3 system round field r first other
  declare -A results
  printf '%-15s %5s %9s %8s %8s %6s %6s %10s %8s %9s %8s\n' system round "req/s" "p50 ms" "p99 ms" errors non2xx \
    "cpu us/req" "backend%" "sysc/req" "cs/req"
  for round in $(seq "$rounds"); do
    for system in $list; do
      r=$(measure "$system" "$size" "$connections")
      results[$system,$round]=$r
      set -- $r
      printf '%-15s %5s %9s %8s %8s %6s %6s %10s %8s %9s %8s\n' "$system" "$round" "$1" "$2" "$3" "$4" "$5" "$6" "$7" "$8" "$9"
    done
  done
  declare -A med
  for system in $list; do
    for field in 1 3 4 6 7 8 9; do
      med[$system,$field]=$(for round in $(seq "$rounds"); do echo "${results[$system,$round]}" | cut -d' ' -f$field; done | grep -v '^-$' | median)
    done
    echo "median $system: ${med[$system,1]} req/s, p99 ${med[$system,3]} ms, ${med[$system,6]} us CPU/request, socket errors ${med[$system,4]}, back end ${med[$system,7]}% CPU, ${med[$system,8]:--} system calls and ${med[$system,9]:--} context switches per request"
  done
  set -- $list
  first=$1
  shift
  for other in "$@"; do
    awk -v a1="${med[$first,1]}" -v b1="${med[$other,1]}" -v a3="${med[$first,3]}" -v b3="${med[$other,3]}" \
        -v a6="${med[$first,6]}" -v b6="${med[$other,6]}" -v a8="${med[$first,8]:-0}" -v b8="${med[$other,8]:-0}" \
        -v f="$first" -v o="$other" -v s="$size" -v c="$connections" \
      'function r(a, b) { return b > 0 ? sprintf("%.3f", a / b) : "n/a" }
       BEGIN { printf "%s/%s %s %s conns: throughput %s, p99 %s, CPU per request %s, system calls per request %s\n", f, o, s, c, r(a1, b1), r(a3, b3), r(a6, b6), r(a8, b8) }'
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

# Authenticated: logged-in sessions' cookies sent with the requests to the
# demo's protected object "/demo/private/" (a session look-up and an ACL
# decision per request) against nginx serving the same files.
if [ "$auth" = 1 ] && [ -n "${pid_of[vortaned]:-}" ] && [ -n "${pid_of[nginx]:-}" ]; then
  base=${url[vortaned]%/demo/}
  wanted=1
  for connections in $auth_connection_counts; do
    for count in $auth_sessions; do
      case $count in per*) n=$(( (connections + ${count#per} - 1) / ${count#per} )) ;; *) n=$count ;; esac
      [ "$n" -gt "$wanted" ] && wanted=$n
    done
  done
  make_sessions "$wanted" "$base" "$work/sessions.txt"
  url[nginx-private]="${url[nginx]}private/"
  pid_of[nginx-private]=${pid_of[nginx]}
  # The gateway pattern put in front of an application instead: nginx asks
  # a second server block of its own (auth_request) whether the request
  # carries the session cookie, which answers 204 or 401, then forwards to
  # the back end; on the same cores as the proxies.
  gateway_port=$(free_port)
  check_port=$(free_port)
  start_nginx gateway "$proxy_cpus" "$proxy_workers" \
    "upstream backend { server 127.0.0.1:$backend_port; keepalive 256; }
    upstream check { server 127.0.0.1:$check_port; keepalive 256; }
    server {
      listen 127.0.0.1:$gateway_port backlog=4096;
      $(nginx_access_log "$work/gateway/logs")
      location / {
        auth_request /.check;
        proxy_pass http://backend;
        $nginx_proxy_settings
      }
      location = /.check {
        internal;
        proxy_pass http://check/;
        proxy_pass_request_body off;
        proxy_set_header Content-Length \"\";
        proxy_http_version 1.1;
        proxy_set_header Connection \"\";
      }
    }
    server {
      listen 127.0.0.1:$check_port backlog=4096;
      access_log off;
      location / {
        if (\$http_cookie ~ \"KV-H-session-id=[^;]+\") { return 204; }
        return 401;
      }
    }"
  url[nginx-gateway]="http://127.0.0.1:$gateway_port/private/"
  pid_of[nginx-gateway]=$pid_gateway
  wait_status() {
    local want=$1 got
    shift
    for _ in $(seq 50); do
      got=$(curl -s -o /dev/null -w '%{http_code}' "$@" || true)
      [ "$got" = "$want" ] && return 0
      sleep 0.2
    done
    return 1
  }
  wait_status 401 "${url[nginx-gateway]}1k.html" ||
    { echo "$0: the auth_request gateway did not refuse a request without a session" >&2; exit 1; }
  wait_status 200 -H "Cookie: KV-H-session-id=x" "${url[nginx-gateway]}1k.html" ||
    { echo "$0: the auth_request gateway did not pass a request with a session" >&2; exit 1; }
  for size in $sizes; do
    for connections in $auth_connection_counts; do
      for count in $auth_sessions; do
        case $count in
          per*) n=$(( (connections + ${count#per} - 1) / ${count#per} )); label="$n sessions of ${count#per} connections" ;;
          *) n=$count; label="$n distinct sessions" ;;
        esac
        head -n "$n" "$work/sessions.txt" > "$work/sessions-$n.txt"
        sessions_script "$work/sessions-$n.txt" "$work/sessions-$n.lua"
        system="vortaned-auth$n"
        url[$system]="${base}/demo/private/"
        pid_of[$system]=${pid_of[vortaned]}
        script_of[$system]="$work/sessions-$n.lua"
        script_of[nginx-gateway]="$work/sessions-$n.lua"
        echo
        echo "== authenticated, $label, protected object, $size file, $connections connections"
        run_setting "$system nginx-private nginx-gateway" "$size" "$connections"
      done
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
    $(nginx_tls_server "$tls_port" "$work/tlsproxy/logs")"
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
# The cost of vortaned's HTML rewriting: the same files sent as text/html
# (below html/ of the back end) pass its link-rewriting stage and go out
# chunked; measured against the plain files through vortaned itself.
if [ "$rewrite" = 1 ] && [ -n "${pid_of[vortaned]:-}" ]; then
  url[vortaned-rewritten]="${url[vortaned]}html/"
  pid_of[vortaned-rewritten]=${pid_of[vortaned]}
  for size in $sizes; do
    echo
    echo "== HTML rewriting: text/html through vortaned against the plain type, $size file, 64 connections"
    run_setting "vortaned-rewritten vortaned" "$size" 64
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
