#!/usr/bin/env bash
# What holds vortaned's resident memory under the soak's loads, told apart
# from what the C library's allocator keeps: one vortaned (scripts/run.sh's
# demo instance, an nginx back end) gets the three loads of bench/soak.sh
# (anonymous and logged-in wrk, login and logout cycles), lighter, and each
# time the back end has received another MEM_EVERY requests it prints
#   - the resident memory, and of it what lies in the allocator's heaps
#     ("heap": the main heap and the other arenas' mappings), in the
#     coroutine stacks ("stacks") and in mapped files ("files");
#   - the allocator's own count (malloc_stats, through gdb): its arenas, the
#     bytes it has from the system and the bytes it counts in use (its
#     per-thread caches count as in use);
#   - the session blocks' count (through gdb): the blocks in use of the
#     sessions' long-lived state, which lives apart from malloc's heaps, and
#     the memory their chunks map (counted in "heap" above).
# Resident memory that rises while "in use" stays is the allocator keeping
# freed memory; "in use" rising with it is memory the daemon holds.
#
#   bench/vortaned-memory.sh [NAME=VALUE...]
# runs the daemon with those variables in its environment
# (MALLOC_ARENA_MAX=2, GLIBC_TUNABLES=glibc.malloc.tcache_count=0, ...).
# Settings (environment): MEM_REQUESTS (requests in all, 1,000,000),
# MEM_EVERY (200,000), MEM_CONNECTIONS (of each wrk, 50), MEM_SESSIONS
# (users logged in for the logged-in load, 100), MEM_CYCLE_WORKERS (2, 0 for
# none), MEM_SET (more "[stanza] key = value" lines for the configuration:
# "[session] inactive-timeout = 20" lets the sessions that login pages open
# reach their steady number within a minute). Loopback only; needs wrk,
# nginx, curl, python3 and gdb; everything it made is removed at the end.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${KV_BUILD_DIR:-$top/build}
total=${MEM_REQUESTS:-1000000}
every=${MEM_EVERY:-200000}
connections=${MEM_CONNECTIONS:-50}
sessions=${MEM_SESSIONS:-100}
cycle_workers=${MEM_CYCLE_WORKERS:-2}
for tool in wrk curl python3 nginx gdb; do
  command -v "$tool" >/dev/null || { echo "$0: $tool is missing" >&2; exit 1; }
done
for setting in "$@"; do
  [[ "$setting" == [A-Za-z_]*=* ]] || { echo "$0: not NAME=VALUE: $setting" >&2; exit 2; }
done

work_prefix=vortaned-memory
# shellcheck source=lib/proxy_bench.sh
. "$top/bench/lib/proxy_bench.sh"
loads=()
memory_cleanup() {
  for pid in "${loads[@]}"; do
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  cleanup
}
trap memory_cleanup EXIT
export KV_RUN_BUILT=1

start_backend "" 1
port=$(free_port)
KV_RUN_SET="[session] timeout = 86400${MEM_SET:+
$MEM_SET}"
export KV_RUN_SET
# Only the daemon (and the script that starts it) gets the settings.
for setting in "$@"; do export "${setting?}"; done
start_vortaned "$port" "$backend_port"
for setting in "$@"; do unset "${setting%%=*}"; done

cycles="$top/bench/lib/login_cycles.py"
v_args=(--port "$port" --cookie KV-H-session-id --user demo --password-file "$build/instance/etc/policy-demo.pw"
        --protected /demo/private/1k.html --page-mark xxxxxxxx --login-mark qzrvlogin.form
        --field login-form-type=pwd)
python3 "$cycles" sessions "$sessions" "${v_args[@]}" > "$work/cookies"
# Bounded by the request count below, and by time as well.
limit=$((total / 200 + 600))
wrk -t1 -c"$connections" -d"${limit}s" --timeout 10s "http://127.0.0.1:$port/demo/1k.html" \
  > "$work/wrk-anonymous.out" 2>&1 &
loads+=($!)
wrk -t1 -c"$connections" -d"${limit}s" --timeout 10s -s "$top/bench/lib/cookies.lua" \
  "http://127.0.0.1:$port/demo/private/1k.html" -- "$work/cookies" > "$work/wrk-session.out" 2>&1 &
loads+=($!)
if [ "$cycle_workers" -gt 0 ]; then
  python3 "$cycles" cycles --workers "$cycle_workers" --until "$work/stop" "${v_args[@]}" > "$work/cycles.out" 2>&1 &
  cycles_pid=$!
  loads+=("$cycles_pid")
fi

# The allocator's count, written by the daemon to its standard error (the
# run's output file) when gdb calls malloc_stats in it.
allocator() {
  local before
  before=$(wc -l < "$work/run.log")
  gdb -q -batch -p "$vortaned_pid" -ex 'call (void)malloc_stats()' >/dev/null 2>&1 || true
  for _ in $(seq 50); do
    tail -n +$((before + 1)) "$work/run.log" | grep -q 'in use bytes' && break
    sleep 0.1
  done
  tail -n +$((before + 1)) "$work/run.log" | awk '
    /^Arena / { arenas++ }
    /^Total/ { total = 1 }
    total && /system bytes/ { got = $NF }
    total && /in use bytes/ { used = $NF }
    END { printf "arenas %3d  from the system %7d kB  in use %7d kB", arenas, got / 1024, used / 1024 }'
}
# Resident kB by kind of mapping: the allocator's heaps are anonymous
# mappings other than the coroutine stacks (of the pool's stack size) and the
# threads' stacks.
resident() {
  python3 - "$vortaned_pid" <<'EOF'
import re, sys
head = re.compile(r"^([0-9a-f]+)-([0-9a-f]+) \S+ \S+ \S+ \S+\s*(.*)$")
kinds = {"heap": 0, "stacks": 0, "files": 0, "other": 0}
kind = None
for line in open(f"/proc/{sys.argv[1]}/smaps"):
    m = head.match(line)
    if m:
        size = (int(m.group(2), 16) - int(m.group(1), 16)) // 1024
        name = m.group(3)
        if name == "[heap]":
            kind = "heap"
        elif name.startswith("/"):
            kind = "files"
        elif name:
            kind = "other"
        elif size == 256:
            kind = "stacks"
        elif size in (8188, 8192):
            kind = "other"
        else:
            kind = "heap"
    elif line.startswith("Rss:") and kind:
        kinds[kind] += int(line.split()[1])
print("heap %7d kB  stacks %6d kB  files %6d kB" % (kinds["heap"], kinds["stacks"], kinds["files"]))
EOF
}
# The session blocks' own count.
session_blocks() {
  gdb -q -batch -p "$vortaned_pid" -ex 'call session_blocks::counts()' 2>/dev/null |
    sed -n 's/.*blocks = \([0-9]*\), chunks = [0-9]*, bytes = \([0-9]*\).*/\1 \2/p' |
    awk '{ printf "session blocks %6d (%6d kB mapped)", $1, $2 / 1024 }'
}
sample() {  # label
  printf '%-16s resident %7s kB  %s  %s  %s\n' "$1" "$(awk '/VmRSS/ { print $2 }' "/proc/$vortaned_pid/status")" \
    "$(resident)" "$(allocator)" "$(session_blocks)"
}

echo "vortaned-memory: ${*:-the default allocator}, a sample every $every requests up to $total"
base=$(backend_requests)
sample "0"
next=$every
while [ "$next" -le "$total" ]; do
  done_now=$(( $(backend_requests) - base ))
  if [ "$done_now" -ge "$next" ]; then
    sample "$next requests"
    next=$((next + every))
    continue
  fi
  if ! kill -0 "${loads[0]}" 2>/dev/null; then
    echo "$0: the load ended after $done_now requests" >&2
    exit 1
  fi
  sleep 1
done
# The cycles stop by themselves and then tell how many they did.
touch "$work/stop"
for pid in "${loads[@]}"; do
  [ "$pid" = "${cycles_pid:-}" ] || kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
done
loads=()
[ -n "${cycles_pid:-}" ] && echo "login and logout $(head -1 "$work/cycles.out")"
# Once the kept-alive connections have gone.
sleep 20
sample "after the load"
