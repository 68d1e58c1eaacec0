#!/usr/bin/env bash
# Load run against a running vortaned: two wrk runs of the same size, with the
# daemon's resident memory before and after each, so a per-request leak shows
# as growth between the runs. Start the daemon first (scripts/run.sh prints
# its address), then: bench/daemon/wrk-daemon.sh http://127.0.0.1:PORT/ [PID]
# Only loopback addresses are accepted.
set -euo pipefail
url=${1:?usage: $0 http://127.0.0.1:PORT/ [daemon-pid]}
case "$url" in
  http://127.*|http://localhost*|http://\[::1\]*) ;;
  *) echo "$0: only loopback targets" >&2; exit 2 ;;
esac
pid=${2:-$(pgrep -n -x vortaned || true)}
rss() { [ -n "$pid" ] && awk '/VmRSS/ {print $2 " kB"}' "/proc/$pid/status" || echo "?"; }
for run in 1 2; do
  echo "run $run: resident before $(rss)"
  wrk -t4 -c64 -d10s "$url" | grep -E 'Requests/sec|Socket errors|requests in' || true
  echo "run $run: resident after $(rss)"
done
