#!/usr/bin/env bash
# Builds the tests that race threads against each other with ThreadSanitizer
# into ${KV_BUILD_DIR:-build}-tsan and runs them. Only their own
# programs (the target kv_tsan_tests, see kv_add_tsan_gtest) and what they
# start are built there. A report fails the run, whether it comes from a
# test program or from a daemon a test started. KV_JOBS limits the parallel
# jobs (default: the number of processors).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${KV_BUILD_DIR:-$top/build}-tsan
launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
if [ ! -f "$build/build.ninja" ]; then
  cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKV_TSAN=ON \
    -DKV_BUILD_BENCH=OFF "${launcher[@]}"
fi
cmake --build "$build" --parallel "${KV_JOBS:-$(nproc)}" --target kv_tsan_tests

reports="$build/tsan-reports"
rm -rf "$reports"
mkdir -p "$reports"
# Every process writes its reports to a file of its own below $reports.
export TSAN_OPTIONS="log_path=$reports/tsan halt_on_error=0 second_deadlock_stack=1 ${TSAN_OPTIONS:-}"
status=0
ctest --test-dir "$build" -L tsan --output-on-failure --parallel "${KV_JOBS:-$(nproc)}" --timeout 600 || status=1
if compgen -G "$reports/tsan.*" >/dev/null; then
  echo "ThreadSanitizer reports:" >&2
  cat "$reports"/tsan.* >&2
  status=1
fi
exit $status
