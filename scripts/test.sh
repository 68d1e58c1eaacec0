#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test, then the concurrency
# tests once more under ThreadSanitizer, then the fuzzers. Each step runs even
# when an earlier one failed; the script fails at the end when any did.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/setup.sh" build test
"$top/scripts/build.sh"
build=${KV_BUILD_DIR:-$top/build}
failed=()
(cd "$build" && ctest --output-on-failure --parallel "$(nproc)" --timeout 600) || failed+=(ctest)
# From the caller's directory, so that a relative KV_BUILD_DIR means the same.
"$top/scripts/tsan.sh" || failed+=(tsan)
# The fuzz targets, each for a bounded time (KV_FUZZ_SECONDS, default 20).
"$top/scripts/fuzz.sh" || failed+=(fuzzers)
if [ ${#failed[@]} -gt 0 ]; then
  echo "test: failed: ${failed[*]}" >&2
  exit 1
fi
