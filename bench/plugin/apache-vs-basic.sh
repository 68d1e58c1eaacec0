#!/usr/bin/env bash
# The price of the plug-in: wrk on loopback against the same 1 KiB page
# served by
#   1. Apache alone,
#   2. Apache with mod_auth_basic (an htpasswd file; wrk sends valid
#      credentials with every request),
#   3. Apache with the kvsarnik module and kvsarnikd (the page's object is
#      readable by the unauthenticated user in the policy store),
# one after the other, each with the same Apache settings (mpm_event). It
# prints the three request rates, then as its last line the ratio
# module / mod_auth_basic (goal: at least 0.8).
#
# Settings (environment): BENCH_THREADS (4) and BENCH_CONNECTIONS (32) for
# wrk, BENCH_DURATION (10s), BENCH_ROUNDS (3; the median is reported);
# KV_BUILD_DIR as for scripts/build.sh (built beforehand). Everything runs
# below a temporary directory and is removed at the end.
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
build=${KV_BUILD_DIR:-$top/build}
threads=${BENCH_THREADS:-4}
connections=${BENCH_CONNECTIONS:-32}
duration=${BENCH_DURATION:-10s}
rounds=${BENCH_ROUNDS:-3}
for tool in wrk htpasswd apache2 apxs curl; do
  command -v "$tool" >/dev/null || { echo "$0: $tool is missing (scripts/setup.sh bench)" >&2; exit 1; }
done
work=$(mktemp -d /tmp/kvsarnik-bench-XXXXXX)
chmod 755 "$work"
root="$work/root"
# shellcheck source=../../scripts/plugin-instance.sh
. "$top/scripts/plugin-instance.sh"
cleanup() {
  plugin_stop
  rm -rf "$work"
}
trap cleanup EXIT

# The instance with the plug-in; its Apache configuration is the model of
# the two others, which leave the module out.
plugin_instance_make
head -c 1024 /dev/zero | tr '\0' 'x' > "$apache_root/htdocs/open/page.html"
mkdir -p "$apache_root/htdocs/basic"
cp "$apache_root/htdocs/open/page.html" "$apache_root/htdocs/basic/page.html"
password=$(head -c 12 /dev/urandom | base64 | tr -d '\n=/+')
printf '%s\n' "$password" | htpasswd -ci "$work/htpasswd" bench 2>/dev/null
chmod 644 "$work/htpasswd"
modules=$(apxs -q LIBEXECDIR)
plain_conf="$apache_root/conf/plain.conf"
basic_conf="$apache_root/conf/basic.conf"
grep -v -i -E '^(LoadModule kvsarnik_module|KVSarnik|    KVSarnik)' "$apache_root/conf/httpd.conf" > "$plain_conf"
{
  cat "$plain_conf"
  for m in authn_core authn_file auth_basic authz_user; do
    echo "LoadModule ${m}_module $modules/mod_$m.so"
  done
  echo "<Location /basic>"
  echo "    AuthType Basic"
  echo "    AuthName bench"
  echo "    AuthUserFile $work/htpasswd"
  echo "    Require valid-user"
  echo "</Location>"
} > "$basic_conf"

rate() {  # url [header] -> requests/s answered 2xx
  local out
  if [ $# -gt 1 ]; then
    out=$(wrk -t"$threads" -c"$connections" -d"$duration" -H "$2" "$1")
  else
    out=$(wrk -t"$threads" -c"$connections" -d"$duration" "$1")
  fi
  if grep -q "Non-2xx" <<<"$out"; then
    echo "$0: answers other than 2xx from $1:" >&2
    echo "$out" >&2
    exit 1
  fi
  awk '/^Requests\/sec:/ { print $2 }' <<<"$out"
}
median() { tr ' ' '\n' | grep . | sort -g | awk '{ a[NR] = $1 } END { print a[int((NR + 1) / 2)] }'; }
auth="Authorization: Basic $(printf 'bench:%s' "$password" | base64 | tr -d '\n')"
plain="" basic="" module=""
plugin_start_daemon
for round in $(seq 1 "$rounds"); do
  plugin_start_apache "$plain_conf"
  plain="$plain $(rate "http://127.0.0.1:$protected_port/open/page.html")"
  plugin_stop_apache
  plugin_start_apache "$basic_conf"
  [ "$(curl -s -o /dev/null -w '%{http_code}' "http://127.0.0.1:$protected_port/basic/page.html")" = 401 ] ||
    { echo "$0: mod_auth_basic does not ask for credentials" >&2; exit 1; }
  basic="$basic $(rate "http://127.0.0.1:$protected_port/basic/page.html" "$auth")"
  plugin_stop_apache
  plugin_start_apache "$apache_root/conf/httpd.conf"
  code=$(curl -s -o /dev/null -w "%{http_code}" "http://127.0.0.1:$protected_port/closed/index.html")
  [ "$code" = 403 ] ||
    { echo "$0: the module answers $code, not 403, for a closed page" >&2; exit 1; }
  module="$module $(rate "http://127.0.0.1:$protected_port/open/page.html")"
  plugin_stop_apache
done
plain=$(median <<<"$plain")
basic=$(median <<<"$basic")
module=$(median <<<"$module")
printf 'Apache alone:              %10.0f requests/s\n' "$plain"
printf 'Apache + mod_auth_basic:   %10.0f requests/s\n' "$basic"
printf 'Apache + kvsarnik module:  %10.0f requests/s\n' "$module"
awk -v m="$module" -v b="$basic" 'BEGIN { printf "ratio module / mod_auth_basic: %.2f (goal: at least 0.8)\n", m / b }'
