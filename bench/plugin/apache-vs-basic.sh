#!/usr/bin/env bash
# The price of the plug-in: wrk on loopback against the same 1 KiB page
# served by
#   1. Apache alone,
#   2. Apache with mod_auth_basic (an htpasswd file; wrk sends valid
#      credentials with every request),
#   3. Apache with the kvsarnik module and kvsarnikd (the page's object is
#      readable by the unauthenticated user in the policy store),
#   4. the same with a session: kvsarnikd's protected host runs the shipped
#      configuration's modules (forms login, session cookie), a user made
#      with policyctl (generated password) logs in once with curl, and wrk
#      sends the session cookie with every request for a page only users
#      who logged in may read,
# one after the other, each with the same Apache settings (mpm_event). It
# prints the request rates, then the ratio module / mod_auth_basic (goal:
# at least 0.8) and, as its last line, the ratio with a session /
# mod_auth_basic.
#
# Settings (environment): BENCH_THREADS (4) and BENCH_CONNECTIONS (32) for
# wrk, BENCH_DURATION (10s), BENCH_ROUNDS (3; the median is reported);
# BENCH_SESSION (1; 0 leaves the session run out); KV_BUILD_DIR
# as for scripts/build.sh (built beforehand). Everything runs below a
# temporary directory and is removed at the end.
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
build=${KV_BUILD_DIR:-$top/build}
threads=${BENCH_THREADS:-4}
connections=${BENCH_CONNECTIONS:-32}
duration=${BENCH_DURATION:-10s}
rounds=${BENCH_ROUNDS:-3}
session=${BENCH_SESSION:-1}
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

# The session run: a user who may read /closed (as every user who logged
# in may) logs in through the shipped configuration's forms login and keeps
# its session cookie (sesscookie module).
session_modules=$build/plugin/modules
cookie_name=$(awk -F' *= *' '/^\[/ { s = $0 } s == "[sesscookie]" && $1 == "http-cookie-name" { print $2; exit }' \
    "$top/etc/kvsarnik.conf")
if [ "$session" = 1 ]; then
  for m in kvzkn-forms-module kvzkn-sesscookie-module; do
    [ -e "$session_modules/lib$m.so" ] ||
      { echo "$0: $session_modules/lib$m.so is missing (build first, or BENCH_SESSION=0)" >&2; exit 1; }
  done
  cp "$apache_root/htdocs/open/page.html" "$apache_root/htdocs/closed/page.html"
  user_password=$(head -c 12 /dev/urandom | base64 | tr -d '\n=/+')-1
  (umask 077; printf '%s\n' "$user_password" > "$work/user.pw")
  "$build/platform/azn/policyctl/policyctl" --store "$store" user add bench --password-file "$work/user.pw" >/dev/null
fi
# Logs the user in; the session cookie's value. The page must then be
# served with the cookie and the login form without it.
log_in() {
  local url="http://127.0.0.1:$protected_port" jar="$work/cookies" cookie
  rm -f "$jar"
  curl -s -o /dev/null -c "$jar" --data-urlencode "username=bench" --data-urlencode "password=$user_password" \
    "$url/qzrvlogin.form"
  cookie=$(awk -v name="$cookie_name" '$6 == name { print $7 }' "$jar")
  [ -n "$cookie" ] || { echo "$0: the login gave no session cookie" >&2; exit 1; }
  check_session "$cookie"
  grep -q "<h1>Log in</h1>" <(curl -s "$url/closed/page.html") ||
    { echo "$0: the closed page is served without a session" >&2; exit 1; }
  echo "$cookie"
}
check_session() {
  cmp -s "$apache_root/htdocs/closed/page.html" \
    <(curl -s -H "Cookie: $cookie_name=$1" "http://127.0.0.1:$protected_port/closed/page.html") ||
    { echo "$0: the session does not open the closed page" >&2; exit 1; }
}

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
plain="" basic="" module="" with_session=""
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
  grep -q "<h1>Log in</h1>" <(curl -s "http://127.0.0.1:$protected_port/closed/index.html") ||
    { echo "$0: the module does not answer a closed page with the login page" >&2; exit 1; }
  module="$module $(rate "http://127.0.0.1:$protected_port/open/page.html")"
  if [ "$session" = 1 ]; then
    cookie=$(log_in)
    with_session="$with_session $(rate "http://127.0.0.1:$protected_port/closed/page.html" "Cookie: $cookie_name=$cookie")"
    check_session "$cookie"
  fi
  plugin_stop_apache
done
plain=$(median <<<"$plain")
basic=$(median <<<"$basic")
module=$(median <<<"$module")
printf 'Apache alone:              %10.0f requests/s\n' "$plain"
printf 'Apache + mod_auth_basic:   %10.0f requests/s\n' "$basic"
printf 'Apache + kvsarnik module:  %10.0f requests/s\n' "$module"
if [ "$session" = 1 ]; then
  with_session=$(median <<<"$with_session")
  printf 'Apache + module, session:  %10.0f requests/s\n' "$with_session"
fi
awk -v m="$module" -v b="$basic" 'BEGIN { printf "ratio module / mod_auth_basic: %.2f (goal: at least 0.8)\n", m / b }'
if [ "$session" = 1 ]; then
  awk -v m="$with_session" -v b="$basic" 'BEGIN { printf "ratio module with session / mod_auth_basic: %.2f\n", m / b }'
fi
