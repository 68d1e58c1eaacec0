#!/usr/bin/env bash
# Installs what is missing, builds, and runs the main job:
#  - the serviceability demo prints status-code messages and writes a routed,
#    rotating log below build/demo/;
#  - a demo instance below build/instance gets the shipped configuration and a
#    local policy store made with policyctl (generated administrator password
#    in a 0600 file), and a few access decisions are checked against it;
#  - the reverse proxy daemon vortaned runs in the foreground on that
#    instance, under a private installation root below the build tree
#    (KV_INSTALL_ROOT=build/run-root), on a free loopback port, until Ctrl-C.
#    The passwords its configuration needs are generated into the 0600
#    secrets file beside it. KV_RUN_NO_DAEMON=1 stops before the daemon.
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

if [ "${KV_RUN_NO_DAEMON:-}" = 1 ]; then
  exit 0
fi

echo
echo "== vortaned"
# The daemon reads its configuration as etc/vortaned-default.conf of the
# installation directory, which the installation root moves below the build
# tree. Every run starts from a fresh copy of the demo instance's settings.
root="$build/run-root"
home="$root/opt/kvweb"
rm -rf "$root"
mkdir -p "$home/etc" "$home/docs" "$home/log" "$home/jct" "$home/lib"
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1]); s.close()')
config="$home/etc/vortaned-default.conf"
# The installation root keeps the daemon as the invoking user; the shipped
# ytmgr account need not exist.
user=$(id -un)
group=$(id -gn)
retain=no
[ "$(id -u)" = 0 ] || retain=yes
awk -v home="$home" -v port="$port" -v user="$user" -v group="$group" -v retain="$retain" \
    -v store="$instance/etc/policy" '
  /^\[/ { stanza = $0 }
  stanza == "[server]" && /^server-root *=/ { print "server-root = " home; next }
  stanza == "[server]" && /^http-port *=/ { print "http-port = " port; next }
  stanza == "[server]" && /^network-interface *=/ { print "network-interface = 127.0.0.1"; next }
  stanza == "[server]" && /^unix-user *=/ { print "unix-user = " user; next }
  stanza == "[server]" && /^unix-group *=/ { print "unix-group = " group; print "retain-root-groups = " retain; next }
  stanza == "[server]" && /^unix-pid-file *=/ { print "unix-pid-file = " home "/log/vortaned.pid"; next }
  stanza == "[logging]" && /^server-log *=/ { print "server-log = " home "/log/msg__vortaned.log"; next }
  stanza == "[aznapi-configuration]" && /^db-file *=/ { print "db-file = " store; next }
  { print }
' "$instance/etc/vortaned.conf" > "$config"
cp "$top/etc/vortaned.conf.template" "$home/etc/"
printf '<html><body>vortaned demo instance</body></html>\n' > "$home/docs/index.html"
# Warnings and errors on the terminal; notices in the server log.
printf 'FATAL:STDERR:\nERROR:STDERR:\nWARNING:STDERR:\nNOTICE:FILE:%s\n' "$home/log/msg__vortaned.log" \
    > "$home/etc/routing"
secret="$build/proxy-server/vortaned-secret"
for entry in "junction basicauth-dummy-passwd" "aznapi-configuration kv-user-pwd"; do
  # 24 random bytes, base64; read from standard input, never on a command line.
  head -c 24 /dev/urandom | base64 | tr -d '\n=' | "$secret" "$config" $entry
done
echo "listening on http://127.0.0.1:$port/ (configuration $config; Ctrl-C stops)"
cd "$home"
exec env KV_INSTALL_ROOT="$root" "$build/proxy-server/vortaned" -foreground
