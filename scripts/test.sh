#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test, each in a process of
# its own (ctest) and, beside that, each test program once as a whole (state
# one test leaves to the next shows there); once ctest ends, beside the
# programs still running whole, the concurrency tests once more under
# ThreadSanitizer, then the fuzzers. Each step runs even when an
# earlier one failed; the script fails at the end when any did. At the end
# it takes back what the tests changed on the machine
# (scripts/undo-test-changes.sh) and says what they left.
# KV_WHOLE_JOBS: programs run whole at a time (default: half the processors).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${KV_BUILD_DIR:-$top/build}
failed=()
# How long each step took, printed at the end beside what failed, so that a
# shortened log still tells where the time went.
timings=()
step_started=$SECONDS
step_done() { timings+=("$1 $((SECONDS - step_started)) s"); step_started=$SECONDS; }
"$top/scripts/setup.sh" build test
step_done setup
"$top/scripts/build.sh"
step_done build

# The installation trees the products use by default: tests work below
# roots of their own, so whatever appears here during the run is named at
# its end.
product_trees=(/opt/kvweb /var/kvweb /opt/kvsarnik /var/kvsarnik /opt/kvwebrte /opt/kvqlv /var/kvqlv /opt/Quellmark)
list_product_trees() { { find "${product_trees[@]}" 2>/dev/null || true; } | sort; }
trees_before=$(mktemp)
list_product_trees >"$trees_before"

whole_log="$build/whole-binaries.log"
tsan_log="$build/tsan.log"
fuzz_log="$build/fuzz.log"
later_status="$build/tsan-fuzz.status"
cpus=$(nproc)
"$top/scripts/whole-binaries.py" --jobs "${KV_WHOLE_JOBS:-$(( (cpus + 1) / 2 ))}" "$build" >"$whole_log" 2>&1 &
whole=$!
later=
trap 'kill "$whole" $later 2>/dev/null || true' EXIT
(cd "$build" && ctest --output-on-failure --parallel "$cpus" --timeout 600) || failed+=(ctest)
step_done ctest
# The longest test programs run whole long after ctest ends: the
# ThreadSanitizer build and its tests, then the fuzzers (each for a bounded
# time, KV_FUZZ_SECONDS, default 20), use the processors ctest leaves.
# From the caller's directory, so that a relative KV_BUILD_DIR means the same.
rm -f "$later_status"
(
  started=$SECONDS
  "$top/scripts/tsan.sh" >"$tsan_log" 2>&1 || echo tsan >>"$later_status"
  echo "time tsan $((SECONDS - started)) s" >>"$later_status"
  started=$SECONDS
  "$top/scripts/fuzz.sh" >"$fuzz_log" 2>&1 || echo fuzzers >>"$later_status"
  echo "time fuzzers $((SECONDS - started)) s" >>"$later_status"
) &
later=$!
wait "$whole" || failed+=(whole-programs)
step_done "whole programs (after ctest)"
wait "$later" || true
step_done "ThreadSanitizer and fuzzers (after the whole programs)"
trap - EXIT
cat "$whole_log"
cat "$tsan_log"
cat "$fuzz_log"
while read -r what rest; do
  if [ "$what" = time ]; then timings+=("$rest (beside the whole programs)"); else failed+=("$what"); fi
done < <(cat "$later_status" 2>/dev/null)
"$top/scripts/undo-test-changes.sh"
left=$(list_product_trees | comm -13 "$trees_before" -)
rm -f "$trees_before"
if [ -n "$left" ]; then
  echo "test: left in the products' default trees (by this run, or by another at the same time):"
  echo "$left" | head -50
fi
printf 'test: %s\n' "${timings[@]}"
if [ ${#failed[@]} -gt 0 ]; then
  # The failures again, last, where a shortened log still shows them.
  if grep -q '^FAIL ' "$whole_log"; then
    echo "whole programs that failed:" >&2
    grep '^FAIL ' "$whole_log" >&2
    sed -n '/^whole-binaries: /,$p' "$whole_log" | head -200 >&2
  fi
  if [[ " ${failed[*]} " == *" tsan "* ]]; then
    echo "ThreadSanitizer tests that failed:" >&2
    sed -n '/The following tests FAILED/,$p' "$tsan_log" | head -40 >&2
    echo "ThreadSanitizer report summaries (count, first line of each):" >&2
    grep -h '^SUMMARY: ThreadSanitizer' "$tsan_log" | sort | uniq -c | sort -rn | head -20 >&2 || true
    grep -h -A12 '^WARNING: ThreadSanitizer' "$tsan_log" | head -60 >&2 || true
  fi
  echo "test: failed: ${failed[*]}" >&2
  exit 1
fi
