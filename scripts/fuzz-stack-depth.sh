#!/usr/bin/env bash
# The deepest stack each fuzz target reaches on a request coroutine: builds
# the targets with the ordinary compiler as replays (KV_FUZZ_STACK_DEPTH, set
# on the build directory ${KV_BUILD_DIR:-build}; the replays are built only
# when asked for), runs each over its seed corpus (and over
# the directories given as arguments, such as a corpus a fuzzing run grew)
# and prints one line per target, then the deepest of all against the
# coroutine stack size. KV_BUILD_JOBS bounds the build's jobs.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${KV_BUILD_DIR:-$top/build}
launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
if [ ! -f "$build/build.ninja" ]; then
  cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "${launcher[@]}" >/dev/null
fi
cmake -S "$top" -B "$build" -DKV_FUZZ_STACK_DEPTH=ON >/dev/null
# A target that does not build as a replay (one that needs the fuzzing
# build's own link) is left out and named.
cmake --build "$build" --parallel "${KV_BUILD_JOBS:-$(nproc)}" --target kv_fuzzers -- -k 0 >/dev/null 2>&1 || true
work=$(mktemp -d "${TMPDIR:-/tmp}/kvdepth.XXXXXX")
trap 'rm -rf "$work"' EXIT
deepest=0
size=0
while IFS= read -r exe; do
  name=$(basename "$exe")
  dir=$(basename "$(dirname "$exe")")
  inputs=()
  [ -d "$top/fuzz/$dir/corpus" ] && inputs+=("$top/fuzz/$dir/corpus")
  inputs+=("$@")
  mkdir -p "$work/$name"
  # Run from a directory of its own so that nothing lands in the tree.
  line=$(cd "$work/$name" && "$exe" "${inputs[@]}" 2>/dev/null | tail -1)
  printf '%-32s %s\n' "$name" "$line"
  used=$(sed -n 's/.*deepest stack \([0-9]*\) bytes of \([0-9]*\).*/\1/p' <<<"$line")
  size=$(sed -n 's/.*deepest stack \([0-9]*\) bytes of \([0-9]*\).*/\2/p' <<<"$line")
  [ -n "$used" ] && [ "$used" -gt "$deepest" ] && deepest=$used
done < <(find "$build/fuzz" -mindepth 2 -maxdepth 2 -type f -perm -u+x | sort)
for dir in "$top"/fuzz/*/; do
  [ -f "$dir/CMakeLists.txt" ] || continue
  for name in $(sed -n 's/^ *kv_add_fuzzer(\([A-Za-z0-9_]*\).*/\1/p' "$dir/CMakeLists.txt"); do
    [ -x "$build/fuzz/$(basename "$dir")/$name" ] || echo "$name: not built as a replay"
  done
done
echo "deepest of all: $deepest bytes of a $size-byte coroutine stack"
