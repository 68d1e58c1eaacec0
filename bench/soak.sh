#!/usr/bin/env bash
# A long run of both products side by side, for memory that is kept:
#   - vortaned (scripts/run.sh's demo instance, an nginx back end behind
#     its junction "/demo"): wrk sends anonymous requests for a public page
#     and, on as many connections again, requests of SOAK_SESSIONS users
#     who logged in (each request carries one of their session cookies in
#     turn) for a page only users who logged in may read, while
#     login_cycles.py logs users in, reads that page and logs them out
#     again on SOAK_CYCLE_WORKERS connections;
#   - the plug-in (scripts/plugin-instance.sh: Apache with the module and
#     kvsarnikd): the same three loads against its open and closed pages.
# Every SOAK_SAMPLE seconds it prints the resident memory of vortaned and
# kvsarnikd, and the anonymous part of it (what the heap and the daemon's
# own mappings hold: the file-backed rest is the programs and libraries,
# which the kernel may drop and read again under page-cache pressure, and
# so can hide a growth), and of Apache's processes for information; once
# more after the load has stopped, then the requests and cycles done and a
# verdict per daemon for each of the two, on the samples after the first
# SOAK_WARMUP seconds: resident memory "flat" when every sample is within
# 5% of the smallest of them, the anonymous part "flat" when the straight
# line fitted through them rises less than 5% from the first to the last;
# else "grows". It fails when a daemon grew, a request got an answer other
# than 2xx/3xx or a socket error, or a cycle failed.
#
# Settings (environment): SOAK_DURATION (seconds, 3600), SOAK_SAMPLE (600),
# SOAK_WARMUP (600), SOAK_CONNECTIONS (connections of each wrk, 100: four
# of them, 400 in all), SOAK_THREADS (threads of each wrk, 2),
# SOAK_SESSIONS (200), SOAK_CYCLE_WORKERS (2 per product), SOAK_PRODUCTS
# ("vortaned plugin", or one of them); KV_BUILD_DIR as for scripts/build.sh
# (built beforehand). Everything runs on loopback below a temporary
# directory, which is removed at the end.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${KV_BUILD_DIR:-$top/build}
duration=${SOAK_DURATION:-3600}
sample=${SOAK_SAMPLE:-600}
warmup=${SOAK_WARMUP:-600}
connections=${SOAK_CONNECTIONS:-100}
threads=${SOAK_THREADS:-2}
sessions=${SOAK_SESSIONS:-200}
cycle_workers=${SOAK_CYCLE_WORKERS:-2}
products=${SOAK_PRODUCTS:-vortaned plugin}
for tool in wrk curl python3 nginx apache2 apxs; do
  command -v "$tool" >/dev/null || { echo "$0: $tool is missing (scripts/setup.sh bench)" >&2; exit 1; }
done
want() { [[ " $products " == *" $1 "* ]]; }

work_prefix=soak
# shellcheck source=lib/proxy_bench.sh
. "$top/bench/lib/proxy_bench.sh"
# shellcheck source=../scripts/plugin-instance.sh
. "$top/scripts/plugin-instance.sh"
loads=()
soak_cleanup() {
  for pid in "${loads[@]}"; do
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  # Without the plug-in its instance was never made (nor its variables
  # set), and the clean-up of vortaned and the back end must still run.
  if want plugin; then plugin_stop; fi
  cleanup
}
trap soak_cleanup EXIT
export KV_RUN_BUILT=1
cycles="$top/bench/lib/login_cycles.py"
stop_file="$work/stop"
# The sessions of the users who logged in must outlive the run (they are
# never idle: the load uses each of them all the time).
session_life=$((duration + 3600))

vortaned_pid="" kvsarnikd_pid="" apache_pidfile=""
if want vortaned; then
  start_backend "" 2
  port=$(free_port)
  export KV_RUN_SET="[session] timeout = $session_life"
  start_vortaned "$port" "$backend_port"
  v_args=(--port "$port" --cookie KV-H-session-id --user demo --password-file "$build/instance/etc/policy-demo.pw"
          --protected /demo/private/1k.html --page-mark xxxxxxxx --login-mark qzrvlogin.form
          --field login-form-type=pwd)
  python3 "$cycles" sessions "$sessions" "${v_args[@]}" > "$work/vortaned.cookies"
fi
if want plugin; then
  root="$work/plugin-root"
  # Kept-alive connections stay open for the whole run, as vortaned keeps
  # them: Apache would close each after 100 requests, and those of a child
  # it stops when it finds too many threads idle. One child with a thread
  # for every connection: the event MPM closes every kept-alive connection
  # of a child whose threads are all busy at one moment, and wrk, which
  # has already sent its next request on it, counts each as a read error
  # (0.04% of an hour's requests with 25-thread children); a browser sends
  # the request again on another connection and sees nothing.
  PLUGIN_APACHE_EXTRA="MaxKeepAliveRequests 0
KeepAliveTimeout 60
ServerLimit 1
StartServers 1
ThreadLimit 400
ThreadsPerChild 400
MaxRequestWorkers 400
MaxSpareThreads 400"
  plugin_instance_make
  head -c 1024 /dev/zero | tr '\0' 'x' > "$apache_root/htdocs/open/page.html"
  head -c 1024 /dev/zero | tr '\0' 'y' > "$apache_root/htdocs/closed/page.html"
  conf="$root/opt/kvsarnik/etc/kvsarnik.conf"
  awk -v life="$session_life" '
    /^\[/ { stanza = $0 }
    stanza == "[sessions]" && /^timeout *=/ { print "timeout = " life; next }
    { print }
  ' "$conf" > "$conf.new" && mv "$conf.new" "$conf"
  plugin_start_daemon
  kvsarnikd_pid=$plugin_daemon_pid
  plugin_start_apache
  apache_pidfile="$apache_root/run/httpd.pid"
  p_cookie=$(awk -F' *= *' '/^\[/ { s = $0 } s == "[sesscookie]" && $1 == "http-cookie-name" { print $2; exit }' "$conf")
  p_args=(--port "$protected_port" --cookie "$p_cookie" --user "$demo_user" --password-file "$demo_password_file"
          --protected /closed/page.html --page-mark yyyyyyyy --login-mark "<h1>Log in</h1>")
  python3 "$cycles" sessions "$sessions" "${p_args[@]}" > "$work/plugin.cookies"
fi

# Apache's processes: the parent and its children.
apache_rss() {
  [ -n "$apache_pidfile" ] && [ -s "$apache_pidfile" ] || { echo "-"; return; }
  local total=0 pid
  for pid in $(tree_pids "$(cat "$apache_pidfile")" | tr ',' ' '); do
    total=$((total + $(awk '/VmRSS/ { print $2 }' "/proc/$pid/status" 2>/dev/null || echo 0)))
  done
  echo "$total"
}
kb() { [ -n "$1" ] && awk '/VmRSS/ { print $2 }' "/proc/$1/status" 2>/dev/null || echo "-"; }
anon_kb() { [ -n "$1" ] && awk '/RssAnon/ { print $2 }' "/proc/$1/status" 2>/dev/null || echo "-"; }
samples_v=() samples_p=() samples_va=() samples_pa=()
print_sample() {  # label
  local v p a va pa
  v=$(kb "$vortaned_pid") p=$(kb "$kvsarnikd_pid") a=$(apache_rss)
  va=$(anon_kb "$vortaned_pid") pa=$(anon_kb "$kvsarnikd_pid")
  printf '%-10s vortaned %8s kB (anonymous %8s)   kvsarnikd %8s kB (anonymous %8s)   apache (all) %8s kB\n' \
    "$1" "$v" "$va" "$p" "$pa" "$a"
  last_v=$v last_p=$p last_va=$va last_pa=$pa
}

wrk_run() {  # name url [cookie file]
  local name=$1 url=$2 script=()
  if [ $# -gt 2 ]; then
    script=(-s "$top/bench/lib/cookies.lua" "$url" -- "$3")
  else
    script=("$url")
  fi
  wrk -t"$threads" -c"$connections" -d"${duration}s" --timeout 10s "${script[@]}" > "$work/wrk-$name.out" 2>&1 &
  loads+=($!)
}
start=$(date +%s)
if want vortaned; then
  wrk_run vortaned-anonymous "http://127.0.0.1:$port/demo/1k.html"
  wrk_run vortaned-session "http://127.0.0.1:$port/demo/private/1k.html" "$work/vortaned.cookies"
  python3 "$cycles" cycles --workers "$cycle_workers" --until "$stop_file" "${v_args[@]}" > "$work/cycles-vortaned.out" 2>&1 &
  loads+=($!)
fi
if want plugin; then
  wrk_run plugin-anonymous "http://127.0.0.1:$protected_port/open/page.html"
  wrk_run plugin-session "http://127.0.0.1:$protected_port/closed/page.html" "$work/plugin.cookies"
  python3 "$cycles" cycles --workers "$cycle_workers" --until "$stop_file" "${p_args[@]}" > "$work/cycles-plugin.out" 2>&1 &
  loads+=($!)
fi
echo "soak: ${duration}s of $products, a sample every ${sample}s (verdict after ${warmup}s)"
print_sample "0 s"
elapsed=0
while [ "$elapsed" -lt "$duration" ]; do
  step=$sample
  [ $((elapsed + step)) -gt "$duration" ] && step=$((duration - elapsed))
  sleep "$step"
  elapsed=$(($(date +%s) - start))
  print_sample "${elapsed} s"
  if [ "$elapsed" -ge "$warmup" ]; then
    samples_v+=("$last_v")
    samples_p+=("$last_p")
    samples_va+=("$last_va")
    samples_pa+=("$last_pa")
  fi
done
touch "$stop_file"
failed=0
for pid in "${loads[@]}"; do
  wait "$pid" || failed=1
done
loads=()
# What is left once the load has stopped (and the kept-alive connections
# have gone).
sleep 30
print_sample "after"

for out in "$work"/wrk-*.out; do
  name=$(basename "$out" .out)
  requests=$(awk '/requests in/ { print $1 }' "$out")
  errors=$(grep -E 'Non-2xx|Socket errors' "$out" | tr -s ' ' | tr '\n' ';' || true)
  echo "${name#wrk-}: ${requests:-?} requests ${errors:+($errors)}"
  [ -z "$errors" ] || failed=1
done
for out in "$work"/cycles-*.out; do
  echo "$(basename "$out" .out): $(head -1 "$out")"
  sed -n '2,$p' "$out"
done
# "flat" when every sample is within 5% of the smallest (the rule for
# resident memory), or, with "trend" as the rule, when the straight line
# fitted through the samples rises less than 5% from the first to the
# last: the anonymous part moves with how many requests are in flight and
# which free pages the heaps have touched at the moment of the sample
# (malloc's own count of what it holds moves ±4% so, with no trend), and
# what is kept shows as a rise of the line, which that noise does not make.
verdict() {  # name rule samples...
  local name=$1 rule=$2
  shift 2
  [ $# -gt 0 ] || return 0
  local result
  result=$(printf '%s\n' "$@" | awk -v rule="$rule" '
    { v[NR] = $1; sx += NR; sy += $1; if (NR == 1 || $1 < min) min = $1; if ($1 > max) max = $1 }
    END {
      mx = sx / NR; my = sy / NR
      for (i = 1; i <= NR; i++) { sxy += (i - mx) * (v[i] - my); sxx += (i - mx) * (i - mx) }
      slope = sxx > 0 ? sxy / sxx : 0
      first = my + slope * (1 - mx); last = my + slope * (NR - mx)
      rise = (last - first) * 100 / first
      ok = rule == "trend" ? rise < 5 : max <= min * 1.05
      printf "%s (%d samples after the warm-up, %d to %d kB, %+.1f%%; the line through them %+.1f%%)",
             (ok ? "flat" : "grows"), NR, min, max, (max - min) * 100 / min, rise }')
  echo "$name: $result"
  [[ "$result" == flat* ]] || failed=1
}
want vortaned && verdict vortaned range "${samples_v[@]}"
want vortaned && verdict "vortaned anonymous" trend "${samples_va[@]}"
want plugin && verdict kvsarnikd range "${samples_p[@]}"
want plugin && verdict "kvsarnikd anonymous" trend "${samples_pa[@]}"
exit "$failed"
