#!/usr/bin/env bash
# How long kvqlvadmin takes to start, ask one thing and end, against curl
# sending the same request. On loopback.
#
# The project's stand-in session management server (tests/session_server,
# its administration service for the instance "VUruz") answers both.
# kvqlvadmin runs "trace get" once to capture the request body it sends
# (from the stand-in's log); then, in one run, BENCH_RUNS (50) runs of
# `kvqlvadmin -command "trace get"` and BENCH_RUNS curl posts of that body
# to the same URL are timed one after the other. Printed: both means in
# milliseconds and their ratio (goal: at most 3).
#
# Settings (environment): BENCH_RUNS (50); KV_BUILD_DIR as for
# scripts/build.sh.
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
build=${KV_BUILD_DIR:-$top/build}
runs=${BENCH_RUNS:-50}
kvqlvadmin=$build/session-server/admin/cli/kvqlvadmin
ns="http://vuruz.dv.bexolin.com/VUruzAdmin"
for tool in curl python3; do
  command -v "$tool" >/dev/null || { echo "$0: $tool is not installed" >&2; exit 1; }
done
[ -x "$kvqlvadmin" ] || { echo "$0: $kvqlvadmin is missing (scripts/build.sh builds it)" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/kvqlvadmin-startup.XXXXXX")
server_pid=
cleanup() {
  [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# The stand-in: its first lines name the member's port and the control port;
# the end of its standard input stops it.
mkfifo "$work/in"
python3 "$top/tests/session_server/vuruz_server.py" --ns "http://vuruz.dv.bexolin.com/VUruz" \
    --replica-set default=realm1 --member "" --admin-ns "$ns" --admin-instance VUruz --admin anonymous \
    < "$work/in" > "$work/server.out" 2> "$work/server.err" &
server_pid=$!
exec 3> "$work/in"
for _ in $(seq 1 100); do
  grep -q '^ready' "$work/server.out" 2>/dev/null && break
  sleep 0.1
done
grep -q '^ready' "$work/server.out" || { echo "$0: the stand-in did not start" >&2; cat "$work/server.err" >&2; exit 1; }
port=$(awk '$1 == "port" {print $2; exit}' "$work/server.out")
control=$(awk '$1 == "control" {print $2; exit}' "$work/server.out")

root=$work/root
mkdir -p "$root/opt/kvqlv/etc"
printf '[qlv]\nlocation = 127.0.0.1:%s\ninstances = VUruz\ntimeout = 10\n' "$port" > "$root/opt/kvqlv/etc/kvqlvclicfg.conf"
export KV_INSTALL_ROOT=$root NLSPATH="$build/nls/msg/C/%N"

"$kvqlvadmin" -command "trace get" > "$work/first.out" 2>&1 || { echo "$0: kvqlvadmin failed:" >&2; cat "$work/first.out" >&2; exit 1; }
url="http://127.0.0.1:$port/VUruz/services/VUruzAdminProxy"
# The logged body is hexadecimal in the fifth field.
curl -s "http://127.0.0.1:$control/log?op=getTraceLevel" | head -1 | cut -f5 | python3 -c \
    'import sys; sys.stdout.buffer.write(bytes.fromhex(sys.stdin.read().strip()))' > "$work/body.xml"
[ -s "$work/body.xml" ] || { echo "$0: no request body was logged" >&2; exit 1; }

now() { date +%s%N; }
start=$(now)
for _ in $(seq 1 "$runs"); do "$kvqlvadmin" -command "trace get" > /dev/null; done
admin_ns=$(( $(now) - start ))
start=$(now)
for _ in $(seq 1 "$runs"); do
  curl -s -o /dev/null -H 'Content-Type: text/xml; charset=utf-8' -H 'SOAPAction: ""' --data-binary "@$work/body.xml" "$url"
done
curl_ns=$(( $(now) - start ))
python3 - "$admin_ns" "$curl_ns" "$runs" <<'PY'
import sys
admin, curl, runs = int(sys.argv[1]), int(sys.argv[2]), int(sys.argv[3])
a, c = admin / runs / 1e6, curl / runs / 1e6
print("kvqlvadmin -command \"trace get\": %.2f ms mean over %d runs" % (a, runs))
print("curl post of the same request:    %.2f ms mean over %d runs" % (c, runs))
print("ratio kvqlvadmin/curl: %.2f (goal: at most 3)" % (a / c))
PY
exec 3>&-
