#!/usr/bin/env bash
# Installs what is missing, builds, and runs the main job. The reverse proxy
# daemon does not exist yet, so the main job today is what runs end to end:
#  - the serviceability demo prints status-code messages and writes a routed,
#    rotating log below build/demo/;
#  - a demo instance below build/instance gets the shipped configuration and a
#    local policy store made with policyctl (generated administrator password
#    in a 0600 file), and a few access decisions are checked against it.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/setup.sh"
"$top/scripts/build.sh"
build=${KV_BUILD_DIR:-$top/build}
export NLSPATH="$build/nls/msg/%L/%N:$build/nls/msg/C/%N"

echo "== serviceability demo"
mkdir -p "$build/demo"
"$build/serviceability/svcdemo" "$build/demo"

echo
echo "== demo instance and policy store"
instance="$build/instance"
mkdir -p "$instance/etc"
cp "$top/etc/vortaned-default.conf" "$instance/etc/vortaned.conf"
KV_BUILD_DIR="$build" "$top/scripts/make-demo-store.sh" "$instance"
policyctl="$build/platform/azn/policyctl/policyctl"
store="$instance/etc/policy"
for check in "demo /Vortane/demo r" "demo /Vortane/demo m" "unauthenticated /Vortane/demo r"; do
  set -- $check
  printf 'policyctl check %-16s %-14s %-2s -> ' "$1" "$2" "$3"
  "$policyctl" --store "$store" check "$1" "$2" "$3" | head -1 || true
done
echo "configuration: $instance/etc/vortaned.conf (store: $store)"
