#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test, then the fuzzers.
# The fuzzers run even when a test failed; the script fails at the end when
# either did.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/setup.sh" build test
"$top/scripts/build.sh"
build=${KV_BUILD_DIR:-$top/build}
failed=()
(cd "$build" && ctest --output-on-failure --parallel "$(nproc)" --timeout 600) || failed+=(ctest)
# The fuzz targets, each for a bounded time (KV_FUZZ_SECONDS, default 20),
# from the caller's directory so that a relative KV_BUILD_DIR means the same.
"$top/scripts/fuzz.sh" || failed+=(fuzzers)
if [ ${#failed[@]} -gt 0 ]; then
  echo "test: failed: ${failed[*]}" >&2
  exit 1
fi
