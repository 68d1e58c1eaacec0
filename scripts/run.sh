#!/usr/bin/env bash
# Installs what is missing, builds, and runs the main job. Until the reverse
# proxy daemon exists, that is the serviceability demo: it prints a status
# code's message and writes a routed, rotating log below build/demo/.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/setup.sh"
"$top/scripts/build.sh"
build=${KV_BUILD_DIR:-$top/build}
out="$build/demo"
mkdir -p "$out"
export NLSPATH="$build/nls/msg/%L/%N:$build/nls/msg/C/%N"
exec "$build/serviceability/svcdemo" "$out"
