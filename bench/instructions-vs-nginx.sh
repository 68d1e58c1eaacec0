#!/usr/bin/env bash
# User-space instructions per request of the whole vortaned daemon against
# nginx as a plain reverse proxy, counted by callgrind in the same run.
#
# One nginx (the back end) serves the 1 KB file as
# "application/octet-stream"; vortaned (scripts/run.sh, its junction "/demo"
# pointed at the back end) and nginx as a reverse proxy (one process, with
# an access log like vortaned's request log, as bench/proxy-vs-nginx.sh
# configures it) each run under callgrind. For each kind of request, each
# proxy in turn gets a short warm-up load, then its counts are zeroed, wrk
# sends the minimal request (a request line and Host) for BENCH_DURATION,
# and the counts are dumped: the instructions divided by the requests the
# back end received in that time are one request's. The kinds:
#   - anonymous: "/demo/1k.html" (vortaned), "/1k.html" (nginx);
#   - logged-in: the cookies of BENCH_SESSIONS logged-in sessions of the
#     demo user taken in turn, to the protected object "/demo/private/" (a
#     session look-up and an ACL decision per request), and the same
#     requests with the same cookies to nginx's "/private/".
# Printed per kind: each proxy's instructions per request, the ratio
# vortaned/nginx, and where vortaned's instructions go: per component (the
# project's source directories, the C++ library's inlined code, the other
# libraries), per loaded object, and the costliest functions inclusive
# (callgrind_annotate's figures, where a function that waits on a socket
# includes what the serving loop ran meanwhile), inclusive among those that
# never wait (exact), and exclusive (bench/lib/callgrind_table.py), all per
# request.
#
# The figures are instructions, not time: the same binary and the same
# requests give the same counts however loaded the machine is.
#
# Settings (environment): BENCH_DURATION (20s), BENCH_WARMUP (3s),
# BENCH_CONNECTIONS (8; wrk runs one thread), BENCH_SESSIONS (8),
# BENCH_KINDS ("anonymous logged-in"), BENCH_FILE (1k.html, or 100k.html),
# BENCH_ROWS (25 functions per table), BENCH_PROXY_CPUS (0-3; both proxies),
# BENCH_BACKEND_CPUS (4-5), BENCH_WRK_CPUS (6), BENCH_LOGS (1: both proxies
# write their request log), BENCH_KEEP_PROFILES (a directory that receives
# the callgrind profiles, for callgrind_annotate or kcachegrind);
# KV_BUILD_DIR and KV_RUN_BUILT as for scripts/run.sh. Everything runs
# under a temporary directory; nothing is left behind but what
# BENCH_KEEP_PROFILES and BENCH_KEEP_LOGS ask for.
#
# BENCH_CACHE_SIM=1 also has callgrind simulate the caches (first-level
# instruction and data caches and the last level, as callgrind models this
# machine's) and prints each proxy's misses per request beside its
# instructions: a gap in time per request that the instruction counts do
# not explain shows there, where the virtual machine has no hardware
# counters to ask. BENCH_CALLGRIND_OPTIONS adds options of callgrind's own
# for both proxies (such as --dump-instr=yes, for costs per instruction).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${KV_BUILD_DIR:-$top/build}
duration=${BENCH_DURATION:-20s}
warmup=${BENCH_WARMUP:-3s}
connections=${BENCH_CONNECTIONS:-8}
session_count=${BENCH_SESSIONS:-8}
kinds=${BENCH_KINDS:-anonymous logged-in}
file=${BENCH_FILE:-1k.html}
rows=${BENCH_ROWS:-25}
proxy_cpus=${BENCH_PROXY_CPUS:-0-3}
backend_cpus=${BENCH_BACKEND_CPUS:-4-5}
wrk_cpus=${BENCH_WRK_CPUS:-6}

PATH="$PATH:/usr/sbin:/sbin"
for tool in nginx wrk curl python3 taskset valgrind callgrind_control callgrind_annotate; do
  command -v "$tool" >/dev/null || { echo "$0: $tool is not installed (scripts/setup.sh bench installs it)" >&2; exit 1; }
done
for kind in $kinds; do
  case $kind in anonymous|logged-in) ;; *) echo "$0: unknown kind $kind" >&2; exit 2 ;; esac
done

work_prefix=instructions-vs-nginx
# shellcheck source=bench/lib/proxy_bench.sh
. "$top/bench/lib/proxy_bench.sh"
profiles="$work/callgrind"
mkdir -p "$profiles"
keep_profiles() {
  if [ -n "${BENCH_KEEP_PROFILES:-}" ]; then
    mkdir -p "$BENCH_KEEP_PROFILES"
    cp "$profiles"/*.out.* "$BENCH_KEEP_PROFILES/" 2>/dev/null || true
  fi
}

# callgrind's options for both proxies: a profile named $1, dumped on
# request (callgrind_control), its own messages in a log beside it.
cache_sim=${BENCH_CACHE_SIM:-0}
callgrind() {
  local options=""
  [ "$cache_sim" = 1 ] && options=" --cache-sim=yes"
  [ -n "${BENCH_CALLGRIND_OPTIONS:-}" ] && options="$options $BENCH_CALLGRIND_OPTIONS"
  echo "valgrind --tool=callgrind$options --callgrind-out-file=$profiles/$1.out.%p --log-file=$profiles/$1.log"
}

BENCH_PLAIN_TYPE=1 start_backend "$backend_cpus" 2

# vortaned under callgrind: scripts/run.sh runs the wrapper in its place,
# with the daemon's arguments.
wrapper="$work/vortaned-under-callgrind"
printf '#!/bin/sh\nexec %s %s "$@"\n' "$(callgrind vortaned)" "$build/proxy-server/vortaned" > "$wrapper"
chmod +x "$wrapper"
vortaned_port=$(free_port)
KV_RUN_PROGRAM="$wrapper" start_vortaned "$vortaned_port" "$backend_port" "$proxy_cpus"
base="http://127.0.0.1:$vortaned_port"

# nginx as a plain reverse proxy, one process (no master), under callgrind.
nginx_port=$(free_port)
NGINX_MAIN="master_process off;" NGINX_WRAP="$(callgrind nginx)" \
  start_nginx proxy "$proxy_cpus" 1 "$(nginx_proxy_server "$nginx_port" "$work/proxy/logs")"
wait_ok "http://127.0.0.1:$nginx_port/$file" 120 "$pid_proxy" ||
  { echo "$0: nginx did not start under callgrind" >&2; cat "$work/proxy/logs/stderr" >&2; exit 1; }

# The profile part callgrind wrote last for the process $1 named $2.
# callgrind numbers the parts it dumps while the process runs: PROFILE.1, .2...
# Prints nothing before the first.
last_part() {
  local part number last=0 found=""
  for part in "$profiles/$2.out.$1".*; do
    [ -e "$part" ] || continue
    number=${part##*.}
    case $number in ''|*[!0-9]*) continue ;; esac
    if [ "$number" -gt "$last" ]; then
      last=$number
      found=$part
    fi
  done
  echo "$found"
}

# callgrind_control's command $1 to the process $2; its chatter only when
# it fails.
control() {
  callgrind_control "$1" "$2" > "$work/control.out" 2>&1 ||
    { echo "$0: callgrind_control $1 $2 failed:" >&2; cat "$work/control.out" >&2; exit 1; }
}

# One measurement of the proxy $1 (process $2) at the URL $3 with the wrk
# arguments that follow; sets `instructions` (per request), `profile` (the
# dumped part) and `received` (the back end's requests).
measure() {
  local name=$1 pid=$2 url=$3 before after out answered non2xx totals previous
  shift 3
  taskset -c "$wrk_cpus" wrk -t1 -c"$connections" -d"$warmup" "$@" "$url" > /dev/null
  previous=$(last_part "$pid" "$name")
  control -z "$pid"
  before=$(backend_requests)
  out=$(taskset -c "$wrk_cpus" wrk -t1 -c"$connections" -d"$duration" "$@" "$url")
  after=$(backend_requests)
  control -d "$pid"
  # The dump is written by the profiled process; wait until it is whole.
  for _ in $(seq 600); do
    profile=$(last_part "$pid" "$name")
    if [ -n "$profile" ] && [ "$profile" != "$previous" ] && grep -q '^totals:' "$profile"; then
      break
    fi
    sleep 0.1
  done
  [ -n "$profile" ] && [ "$profile" != "$previous" ] || { echo "$0: no profile dumped for $name" >&2; exit 1; }
  received=$((after - before - 1))
  answered=$(awk '/requests in/ { print $1 }' <<<"$out")
  non2xx=$(awk '/Non-2xx/ { print $NF }' <<<"$out")
  totals=$(awk '/^totals:/ { print $2 }' "$profile")
  if [ "$received" -le 0 ]; then
    echo "$0: the back end received no request through $name" >&2
    exit 1
  fi
  instructions=$((totals / received))
  printf '%-9s %12s instructions in %d requests the back end received (wrk: %s answers, %s not 2xx/3xx): %d per request\n' \
    "$name" "$totals" "$received" "${answered:-0}" "${non2xx:-0}" "$instructions"
  if [ "$cache_sim" = 1 ]; then
    # The profile's "events:" line names the columns of its "totals:" line.
    awk -v n="$received" -v name="$name" '
      /^events:/ { for (i = 2; i <= NF; i++) event[i] = $i; count = NF }
      /^totals:/ {
        line = sprintf("%-9s per request:", name)
        for (i = 2; i <= count; i++) line = line sprintf(" %s %.0f", event[i], $i / n)
        print line
      }' "$profile"
  fi
}

echo "callgrind, wrk -t1 -c$connections for $duration after a $warmup warm-up, the $file file; proxies on cores $proxy_cpus"
for kind in $kinds; do
  echo
  echo "== $kind"
  extra=()
  case $kind in
    anonymous)
      vortaned_url="$base/demo/$file"
      nginx_url="http://127.0.0.1:$nginx_port/$file"
      ;;
    logged-in)
      make_sessions "$session_count" "$base" "$work/sessions.txt"
      sessions_script "$work/sessions.txt" "$work/sessions.lua"
      extra=(-s "$work/sessions.lua")
      vortaned_url="$base/demo/private/$file"
      nginx_url="http://127.0.0.1:$nginx_port/private/$file"
      ;;
  esac
  measure vortaned "$vortaned_pid" "$vortaned_url" "${extra[@]}"
  vortaned_instructions=$instructions
  vortaned_profile=$profile
  vortaned_received=$received
  measure nginx "$pid_proxy" "$nginx_url" "${extra[@]}"
  awk -v a="$vortaned_instructions" -v b="$instructions" -v k="$kind" \
    'BEGIN { printf "vortaned/nginx %s: %.2f (goal 1.3 or less)\n", k, (b > 0 ? a / b : 0) }'
  echo
  echo "where vortaned's instructions go, $kind:"
  python3 "$top/bench/lib/callgrind_table.py" "$vortaned_profile" "$vortaned_received" "$top" "$rows"
done
keep_profiles
