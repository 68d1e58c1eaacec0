#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (sanitizers over the whole tree) in
# ${KV_BUILD_DIR:-build}-fuzz and runs each one for KV_FUZZ_SECONDS seconds
# (default 20) on a copy of its seed corpus (and with its dictionary when it
# has one), all at once. Prints one line per target and fails when any
# target finds a crash, a hang or a leak; the failing input and the log are
# then kept and their paths printed. KV_BUILD_JOBS bounds the build's jobs
# (all cores by default).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${KV_BUILD_DIR:-$top/build}-fuzz
seconds=${KV_FUZZ_SECONDS:-20}

if ! command -v clang++ >/dev/null; then
  echo "fuzz: clang++ is missing (scripts/setup.sh test installs it)" >&2
  exit 1
fi

# The libraries are instrumented as well as the targets: faults inside them
# are what the targets look for.
sanitize="-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined"
launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
if [ ! -f "$build/build.ninja" ]; then
  cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DKV_BUILD_FUZZ=ON -DKV_BUILD_TESTS=OFF -DKV_BUILD_BENCH=OFF \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ "${launcher[@]}" \
    "-DCMAKE_C_FLAGS=$sanitize" "-DCMAKE_CXX_FLAGS=$sanitize" \
    "-DCMAKE_EXE_LINKER_FLAGS=-fsanitize=address,undefined" \
    "-DCMAKE_SHARED_LINKER_FLAGS=-fsanitize=address,undefined" >/dev/null
fi
cmake --build "$build" --parallel "${KV_BUILD_JOBS:-$(nproc)}" --target kv_fuzzers

work=$(mktemp -d "${TMPDIR:-/tmp}/kvfuzz.XXXXXX")
keep=0
pids=()
# On an interruption the targets still running are stopped, each by its id.
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  [ "$keep" = 1 ] || rm -rf "$work"
}
trap cleanup EXIT

export ASAN_OPTIONS=${ASAN_OPTIONS:-abort_on_error=0:detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1}

names=()
while IFS= read -r exe; do
  name=$(basename "$exe")
  dir=$(basename "$(dirname "$exe")")
  mkdir -p "$work/$name/corpus"
  if [ -d "$top/fuzz/$dir/corpus" ]; then
    cp -R "$top/fuzz/$dir/corpus/." "$work/$name/corpus/"
  fi
  # A target's dictionary (fuzz/<dir>/<target>.dict) gives it the words of
  # its input language.
  dict=()
  [ -f "$top/fuzz/$dir/$name.dict" ] && dict=(-dict="$top/fuzz/$dir/$name.dict")
  # Run from the work directory so that nothing lands in the tree.
  (cd "$work/$name" && exec "$exe" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
     -print_final_stats=1 -artifact_prefix="$work/$name/" "${dict[@]}" corpus >"$work/$name/log" 2>&1) &
  names+=("$name")
  pids+=($!)
done < <(find "$build/fuzz" -mindepth 2 -maxdepth 2 -type f -perm -u+x | sort)

if [ ${#names[@]} -eq 0 ]; then
  echo "fuzz: no targets found in $build/fuzz" >&2
  exit 1
fi

failed=0
for i in "${!names[@]}"; do
  name=${names[$i]}
  log=$work/$name/log
  if wait "${pids[$i]}"; then
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
    cov=$(grep -o 'cov: [0-9]*' "$log" | tail -1 || true)
    printf 'fuzz %-16s ok      %s runs, %s\n' "$name" "${runs:-?}" "${cov:-cov: ?}"
  else
    rc=$?
    failed=1
    keep=1
    artifact=$(ls "$work/$name"/crash-* "$work/$name"/timeout-* "$work/$name"/leak-* \
                  "$work/$name"/oom-* 2>/dev/null | head -1 || true)
    printf 'fuzz %-16s FAILED  exit %s, input %s, log %s\n' "$name" "$rc" "${artifact:-none}" "$log"
  fi
done
pids=()  # all waited for: nothing left to stop
if [ "$failed" = 1 ]; then
  echo "fuzz: a target failed; inputs and logs kept in $work" >&2
  exit 1
fi
