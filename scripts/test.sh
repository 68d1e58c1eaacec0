#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/setup.sh"
"$top/scripts/build.sh"
build=${KV_BUILD_DIR:-$top/build}
cd "$build"
ctest --output-on-failure --parallel "$(nproc)" --timeout 600
# The concurrency tests once more under ThreadSanitizer, and the fuzz
# targets, each for a bounded time (KV_FUZZ_SECONDS, default 20), from the
# caller's directory so that a relative KV_BUILD_DIR means the same.
cd - >/dev/null
tsan_status=0
"$top/scripts/tsan.sh" || tsan_status=1
"$top/scripts/fuzz.sh"
exit $tsan_status
