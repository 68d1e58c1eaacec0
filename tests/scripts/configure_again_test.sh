#!/usr/bin/env bash
# scripts/run.sh right after scripts/test.sh configures the built tree a
# second time (both go through scripts/build.sh): that second configuration
# must leave every compile line as the first one wrote it, or the second
# script rebuilds what the first one built. Run on a fresh build directory
# of its own, building one small target.
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/kv_configure_again.XXXXXX")
trap 'rm -rf "$work"' EXIT
export KV_BUILD_DIR=$work/build KV_BUILD_TARGET=kv_msgs_pic
"$top/scripts/build.sh" >"$work/first.log" 2>&1 || { cat "$work/first.log"; exit 1; }
cp "$work/build/compile_commands.json" "$work/first.json"
"$top/scripts/build.sh" >"$work/second.log" 2>&1 || { cat "$work/second.log"; exit 1; }
if ! cmp -s "$work/first.json" "$work/build/compile_commands.json"; then
  echo "the second configuration changed compile lines:" >&2
  diff "$work/first.json" "$work/build/compile_commands.json" | head -20 >&2
  exit 1
fi
# Nothing left to do for the target either. A dry run cannot tell: the
# check of the configured globs always runs, and ninja -n then assumes that
# CMake runs again; so build for real and see that nothing else happens.
cmake --build "$work/build" --target kv_msgs_pic >"$work/third.log" 2>&1 || { cat "$work/third.log"; exit 1; }
if grep -v -e '^ninja: ' -e 'Re-checking globbed directories' "$work/third.log" | grep -q .; then
  echo "a build after the second configuration still had work:" >&2
  head -20 "$work/third.log" >&2
  exit 1
fi
