#!/usr/bin/env bash
# Slow readers against vortaned, on loopback: slowhttptest's slow-read
# attack (-X: clients that advertise a receive window of a few bytes, ask
# for a page again and again on one connection, and read a few bytes every
# few seconds) on a 1 MB page of the junction "/demo" (an nginx back end),
# first on the HTTP port, then on the HTTPS port, while new clients of both
# ports are timed one after the other (bench/daemon/timed_clients.py).
#
# Printed per attack: slowhttptest's own verdicts (the seconds its probe
# found the service available and not, from its statistics, and its closing
# lines), how many new clients of each port were answered within a second
# (goal: all of them) and the slowest, and vortaned's resident memory before
# and at the end of the attack with what that makes per connection it held,
# and what its log says of the writes that failed as the attack's clients
# went (BENCH_LOG_WAIT seconds after them, 61: the count lines come once a
# minute).
#
# Settings (environment): BENCH_SLOW_CONNECTIONS (6000), BENCH_SLOW_RATE
# (1000 connections a second), BENCH_SLOW_SECONDS (60), BENCH_SLOW_OPTIONS
# (the attack's, "-k 3 -w 1 -y 32 -n 2 -z 32"), BENCH_PROBE_SECONDS (the
# probe's wait for an answer before slowhttptest counts the service as
# down, 5); KV_BUILD_DIR as for scripts/build.sh.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
connections=${BENCH_SLOW_CONNECTIONS:-6000}
rate=${BENCH_SLOW_RATE:-1000}
seconds=${BENCH_SLOW_SECONDS:-60}
options=${BENCH_SLOW_OPTIONS:--k 3 -w 1 -y 32 -n 2 -z 32}
probe=${BENCH_PROBE_SECONDS:-5}

PATH="$PATH:/usr/sbin:/sbin"
for tool in nginx curl python3 slowhttptest; do
  command -v "$tool" >/dev/null || { echo "$0: $tool is not installed (scripts/setup.sh bench installs it)" >&2; exit 1; }
done
ulimit -n "$(ulimit -Hn)" 2>/dev/null || true
if [ "$(ulimit -n)" -lt $((connections + 256)) ]; then
  echo "$0: slowhttptest needs $((connections + 256)) descriptors, the limit is $(ulimit -n)" >&2
  exit 1
fi

work_prefix=slow-readers
# shellcheck source=bench/lib/proxy_bench.sh
. "$top/bench/lib/proxy_bench.sh"

BENCH_PLAIN_TYPE=1 start_backend "" auto
head -c 1048576 /dev/zero | tr '\0' 'z' > "$work/backend/html/1m.html"
chmod a+r "$work/backend/html/1m.html"
port=$(free_port)
start_vortaned "$port" "$backend_port"
http_url="http://127.0.0.1:$port/demo"
https_url="https://127.0.0.1:$vortaned_https_port/demo"

# The seconds slowhttptest's statistics say the service was (not) available.
verdicts() {
  python3 - "$1" <<'EOF'
import csv, sys
rows = list(csv.reader(open(sys.argv[1])))
head = [h.strip().lower() for h in rows[0]]
col = next(i for i, h in enumerate(head) if "service" in h)
conn = next(i for i, h in enumerate(head) if "connected" in h)
data = [r for r in rows[1:] if len(r) > col]
up = sum(1 for r in data if r[col].strip() not in ("0", ""))
print(f"slowhttptest: service available {up} of {len(data)} s, down {len(data) - up} s; "
      f"most connections held {max(int(r[conn]) for r in data)}, at the end {data[-1][conn].strip()}")
EOF
}

status=0
open_before=$(ls "/proc/$vortaned_pid/fd" | wc -l)
log_lines=$(wc -l < "$work/run.log")
for url in "$http_url" "$https_url"; do
  echo "== slowhttptest -X $options -c $connections -r $rate -l $seconds -u $url/1m.html"
  before=$(rss_of "$vortaned_pid")
  python3 "$top/bench/daemon/timed_clients.py" --url "$http_url/1k.html" --url "$https_url/1k.html" \
      --duration "$((seconds - 5))" > "$work/timed.out" 2>&1 &
  timed_pid=$!
  pids+=("$timed_pid")
  # shellcheck disable=SC2086
  slowhttptest -X $options -c "$connections" -r "$rate" -l "$seconds" -p "$probe" -g \
      -o "$work/slow" -u "$url/1m.html" > "$work/slow.log" 2>&1 &
  slow_pid=$!
  pids+=("$slow_pid")
  sleep "$((seconds - 3))"
  during=$(rss_of "$vortaned_pid")
  held=$(ls "/proc/$vortaned_pid/fd" | wc -l)
  wait "$slow_pid" || true
  wait "$timed_pid" || status=1
  grep -E "Exit status|Test ended|service available" "$work/slow.log" | tail -3 || true
  verdicts "$work/slow.csv" || status=1
  cat "$work/timed.out"
  awk -v b="${before% kB}" -v d="${during% kB}" -v c="$connections" \
      'BEGIN { printf "vortaned resident: %d kB before, %d kB near the end (%d descriptors open then): %.1f kB per slow connection\n", b, d, '"$held"', (d - b) / c }'
  # The attack's connections go before the next one starts (vortaned ends
  # them at their time-outs, a client that left at its next write).
  for _ in $(seq 300); do
    [ "$(ls "/proc/$vortaned_pid/fd" | wc -l)" -le "$((open_before + 64))" ] && break
    sleep 1
  done
  # What the log says of the writes that failed as the attack's clients went
  # (its lines since the last look; the count lines come once a minute).
  sleep "${BENCH_LOG_WAIT:-61}"
  tail -n +"$((log_lines + 1))" "$work/run.log" | awk '
    /QNFYT1066W/ { lines++; sub(/.*QNFYT1061E: /, ""); more += $1; next }
    /QNFYT1061E/ { once++ }
    END { printf "log: QNFYT1061E written %d times, %d count lines (QNFYT1066W) for %d more\n", once, lines, more }'
  log_lines=$(wc -l < "$work/run.log")
done
exit "$status"
