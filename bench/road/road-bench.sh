#!/usr/bin/env bash
# vortaned's request road in process with its heap calls counted
# (bench_road): a back-end nginx serving the 1 KB file, the demo instance of
# scripts/run.sh with its junction "/demo" pointed at it, and bench_road run
# by scripts/run.sh in the daemon's place. Prints Google Benchmark's table
# (time and heap calls per anonymous and per logged-in request) and, with
# BENCH_ROAD_SITES=N (default 12), the N most frequent call stacks of the
# heap calls that remain. BENCH_ROAD_ARGS: arguments for Google Benchmark
# (say "--benchmark_min_time=2s"). BENCH_ROAD_FILE: the file the anonymous
# request asks for (1k.html, the default, or 100k.html). KV_BUILD_DIR as for scripts/build.sh;
# KV_RUN_BUILT=1 uses the build as it is. BENCH_ROAD_PROGRAM: a program run in
# bench_road's place with its arguments (a wrapper that runs it under callgrind).
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
build=${KV_BUILD_DIR:-$top/build}
PATH="$PATH:/usr/sbin:/sbin"
for tool in nginx curl python3; do
  command -v "$tool" >/dev/null || { echo "$0: $tool is not installed (scripts/setup.sh bench installs it)" >&2; exit 1; }
done
[ -x "$build/bench/road/bench_road" ] || { echo "$0: $build/bench/road/bench_road is not built" >&2; exit 1; }
work_prefix=road-bench
# shellcheck source=bench/lib/proxy_bench.sh
. "$top/bench/lib/proxy_bench.sh"
BENCH_PLAIN_TYPE=1 start_backend "" 1
port=$(free_port)
# One connection carries every measured request: no request limit ends it.
KV_RUN_SET="[server] connection-request-limit = 2000000000${KV_RUN_SET:+
$KV_RUN_SET}" \
KV_RUN_ROOT="$work/vortaned-root" KV_RUN_PORT="$port" KV_RUN_BACKEND="127.0.0.1:$backend_port" \
  KV_RUN_PROGRAM="${BENCH_ROAD_PROGRAM:-$build/bench/road/bench_road}" BENCH_ROAD_PORT="$port" \
  BENCH_ROAD_PASSWORD_FILE="$build/instance/etc/policy-demo.pw" BENCH_ROAD_SITES="${BENCH_ROAD_SITES:-12}" \
  "$top/scripts/run.sh" > "$work/run.log" 2>&1 < /dev/null || { tail -40 "$work/run.log" >&2; exit 1; }
sed -n '/^listening on/,$p' "$work/run.log" | grep -v '^listening on\|^HTTPS clients\|^root junction\|^demo junction\|^login:\|^administration\|^  [^|]\|^token card'
