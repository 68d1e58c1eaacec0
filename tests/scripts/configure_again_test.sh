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
# Nothing left to do for the target either.
if ninja -C "$work/build" -n kv_msgs_pic | grep -v '^ninja: ' | grep -v 'Re-checking globbed directories' | grep -q .; then
  echo "ninja still has work after the second configuration:" >&2
  ninja -C "$work/build" -n -d explain kv_msgs_pic 2>&1 | head -20 >&2
  exit 1
fi
