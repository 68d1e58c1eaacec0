#!/usr/bin/env bash
# Configures and builds the whole tree into build/ (or $KV_BUILD_DIR). An
# existing build directory is configured again first, so that packages
# installed since (GoogleTest, Google Benchmark) are picked up; configuring
# again changes no compile line, so a built tree (scripts/test.sh, then
# scripts/run.sh) builds nothing. KV_BUILD_TARGET builds one target instead
# of all.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${KV_BUILD_DIR:-$top/build}
launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
if [ ! -f "$build/build.ninja" ]; then
  cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE="${KV_BUILD_TYPE:-RelWithDebInfo}" "${launcher[@]}" "$@"
else
  cmake -S "$top" -B "$build" "$@" >/dev/null
fi
target=()
[ -n "${KV_BUILD_TARGET:-}" ] && target=(--target "$KV_BUILD_TARGET")
cmake --build "$build" --parallel "${KV_BUILD_JOBS:-$(nproc)}" "${target[@]}"
