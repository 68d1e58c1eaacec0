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
#  - a demo back end (the junction tests' echo back end serving a small
#    generated page) runs beside it on another free port, reached through the
#    junction "/demo"; it is stopped when vortaned exits.
#  - HTTPS is served too, on another free port, with a demo key database
#    (a demo CA and a server certificate for localhost and 127.0.0.1, made
#    with openssl and kvkeydb); the CA is written beside the configuration
#    for clients (curl --cacert).
# Overrides (used by bench/proxy-vs-nginx.sh): KV_RUN_STANZAS (a file of
# "[stanza]" sections whose entries replace those of the same stanzas, or
# that are added when the configuration has none of that name, used by
# bench/response_filters/proxy-wrk.sh and bench/icap/icap-wrk.sh), KV_RUN_PORT (the daemon's
# port), KV_RUN_HTTPS_PORT (its HTTPS port), KV_RUN_BACKEND=HOST:PORT (junction "/demo" to that server instead of
# starting the demo back end), KV_RUN_ROOT (installation root); and, for
# bench/daemon/logging-overhead.sh, KV_RUN_LOGS=all (request, referer and
# agent logs, HTTP audit events with a legacy audit log) or none (no logs);
# and, for bench/hanging-backend.sh, KV_RUN_EXTRA_JUNCTIONS ("POINT=HOST:PORT
# ...": more junctions beside "/demo", as public as it is).
# KV_RUN_TOKEN=1 adds token-card logins for the user "demo" (below).
# KV_RUN_RUVO=1 adds the interoperable cookie token after logins (below).
# KV_RUN_SET ("[stanza] key = value" lines, each replacing that one setting;
# bench/proxy-vs-nginx.sh's BENCH_JUNCTION_SHARE).
# KV_RUN_PROGRAM runs another program in the daemon's place, with the
# daemon's environment and arguments (bench/road/road-bench.sh runs the
# in-process road benchmark so).
# KV_RUN_BUILT=1 skips set-up and build: the programs of the build directory
# are run as they are (a benchmark beside a build still going on).
# KV_RUN_DSESS=1 runs two vortaned sharing their sessions instead of one:
# the project's stand-in session management server (the test tree's
# tests/session_server/vuruz_server.py, not a real one) on two loopback
# ports, and a second instance (below build/run-root-b, on the same policy
# store) beside the first; both URLs are printed, a login at one is known
# at the other.
# KV_RUN_PLUGIN=1 runs the plug-in demo instead: an instance with the example
# kvsarnik.conf and a policy store below build/plugin-root, kvsarnikd under its
# process manager kvsarnikmgrd and an
# Apache httpd of its own with the module, on free loopback ports; it prints
# the URL to log in at, the demo user and where its generated password is,
# and runs until Ctrl-C (scripts/plugin-instance.sh).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
if [ "${KV_RUN_BUILT:-}" != 1 ]; then
  "$top/scripts/setup.sh"
  "$top/scripts/build.sh"
fi
build=${KV_BUILD_DIR:-$top/build}
export NLSPATH="$build/nls/msg/%L/%N:$build/nls/msg/C/%N"

if [ "${KV_RUN_PLUGIN:-}" = 1 ]; then
  echo "== plug-in demo: Apache httpd with the kvsarnik module, and kvsarnikd"
  root=${KV_RUN_ROOT:-$build/plugin-root}
  rm -rf "$root"
  . "$top/scripts/plugin-instance.sh"
  # The protected application: a CGI page that prints the identity headers
  # it receives, and Apache's access log, whose user is the one kvsarnikd
  # names.
  cgi="$root/apache/cgi-bin"
  apache_modules=$(apxs -q LIBEXECDIR)
  PLUGIN_APACHE_EXTRA="LoadModule cgid_module $apache_modules/mod_cgid.so
LoadModule alias_module $apache_modules/mod_alias.so
ScriptSock $root/apache/run/cgid.sock
ScriptAlias /cgi-bin/ $cgi/
LogFormat \"%h %l %u %t \\\"%r\\\" %>s %b\" common
CustomLog $root/apache/logs/access.log common"
  plugin_instance_make
  mkdir -p "$cgi"
  cat > "$cgi/headers" <<'CGI'
#!/bin/sh
printf 'Content-Type: text/plain\r\n\r\n'
echo "What the application received from kvsarnikd:"
env | grep '^HTTP_YT_' | sort
CGI
  chmod 755 "$cgi/headers"
  "$build/platform/azn/policyctl/policyctl" --store "$store" acl attach /KVSarnik/protected/cgi-bin closed-page >/dev/null
  # The identity headers for every request ("generate = all", the server
  # name too) and the user for the access log.
  conf="$root/opt/kvsarnik/etc/kvsarnik.conf"
  awk '
    /^\[/ { stanza = $0 }
    stanza == "[modules]" && /^sesscookie *=/ { print; print "yt-headers = kvzkn-yt-headers-module";
                                                print "weblog = kvzkn-web-log-module"; next }
    stanza == "[protected]" && /^post-authzn *=/ { print "post-authzn = forms, yt-headers"; print "transaction = weblog"; next }
    stanza == "[yt-headers]" && /^#generate *=/ { print "generate = all"; next }
    stanza == "[aznapi-configuration]" && /^cache-refresh-interval *=/ { print; print "azn-server-name = demo-server"; next }
    { print }
  ' "$conf" > "$conf.new" && mv "$conf.new" "$conf"
  trap plugin_stop EXIT
  # An interrupt (Ctrl-C to the process group, or to this script alone)
  # ends the wait below; the exit trap stops the daemons.
  trap 'exit 130' INT TERM HUP
  plugin_start_manager
  plugin_start_apache
  echo "kvsarnikd runs under its process manager kvsarnikmgrd (which starts it again"
  echo "when it ends; log: $root/var/kvsarnik/log/kvsarnikmgr.log) on"
  echo "$root/opt/kvsarnik/etc/kvsarnik.conf (policy store: $store)."
  echo "Log in with a browser at"
  echo "  http://127.0.0.1:$protected_port/closed/"
  echo "as the user \"$demo_user\" with the password in $demo_password_file"
  echo "(the login form, then a session cookie; change the password at"
  echo "http://127.0.0.1:$protected_port/qzrvpasswd, log out at http://127.0.0.1:$protected_port/qzrvlogout)."
  echo "What the application behind Apache receives (the yt-* identity headers):"
  echo "  http://127.0.0.1:$protected_port/cgi-bin/headers"
  echo "and Apache's access log names the user: $root/apache/logs/access.log"
  echo "Or with curl:"
  echo "  curl -i http://127.0.0.1:$protected_port/open/     (the store lets everybody read it: 200)"
  echo "  curl -i http://127.0.0.1:$protected_port/closed/   (the login page)"
  echo "  curl -i http://127.0.0.1:$public_port/          (the unprotected host, served by Apache alone)"
  # The name kvsarnikd entered in the store's server list once it serves.
  server=
  for _ in $(seq 100); do
    server=$("$build/platform/azn/policyctl/policyctl" --store "$store" server list 2>/dev/null | head -1)
    [ -n "$server" ] && break
    sleep 0.1
  done
  server=${server:-kvsarnikd}
  echo "Administration (the administrator's password is in $root/var/kvsarnik/db/admin.pw):"
  echo "  $build/platform/azn/policyctl/policyctl --store $store server list"
  echo "  $build/platform/azn/policyctl/policyctl --store $store server task --admin yt_admin \\"
  echo "      --password-file $root/var/kvsarnik/db/admin.pw $server help"
  echo "  ... server tasklist ... $server                  (its tasks)"
  echo "  ... server objects ... $server /KVSarnik/protected   (the document root as objects)"
  echo "Ctrl-C stops both."
  wait "$plugin_daemon_pid" || true
  exit 0
fi

echo "== serviceability demo"
mkdir -p "$build/demo"
"$build/serviceability/svcdemo" "$build/demo"

echo
echo "== demo instance and policy store"
instance="$build/instance"
mkdir -p "$instance/etc"
# The shipped configuration as the build leaves it (its MIME table seeded
# from the system's media types).
# Put in place whole, so that a run started beside this one never reads
# it half written.
cp "$build/etc/vortaned-default.conf" "$instance/etc/vortaned.conf.$$"
mv -f "$instance/etc/vortaned.conf.$$" "$instance/etc/vortaned.conf"
KV_BUILD_DIR="$build" "$top/scripts/make-demo-store.sh" "$instance"
policyctl="$build/platform/azn/policyctl/policyctl"
store="$instance/etc/policy"
# The daemon asks about "/Vortane/<server-name>" followed by the request's
# path: the junction "/demo" is the object /Vortane/<server-name>/demo.
server_name_of() {
  awk -F' *= *' '/^\[/ { s = $0 } s == "[server]" && $1 == "server-name" { print $2; exit }' "$1"
}
server_name=$(server_name_of "$instance/etc/vortaned.conf")
object="/Vortane/$server_name/demo"
# "/demo/private/" is for the demo user only: an unauthenticated browser
# gets the login page there and comes back after logging in as "demo".
# Under the store's lock: a run beside this one could otherwise find the ACL
# missing too and fail to create it a second time.
exec 8> "$instance/etc/.policy-store.lock"
flock 8
if ! "$policyctl" --store "$store" acl show demo-private >/dev/null 2>&1; then
  "$policyctl" --store "$store" acl create demo-private --description "Demo users only"
  "$policyctl" --store "$store" acl set demo-private group demo-users Trx
  "$policyctl" --store "$store" acl set demo-private any-other T
  "$policyctl" --store "$store" acl set demo-private unauthenticated T
  "$policyctl" --store "$store" acl attach "$object/private" demo-private
fi
exec 8>&-
show_checks() {
  for check in "demo $object r" "demo $object m" "unauthenticated $object r" \
               "demo $object/private r" "unauthenticated $object/private r"; do
    set -- $check
    printf 'policyctl check %-16s %-24s %-2s -> ' "$1" "$2" "$3"
    "$policyctl" --store "$store" check "$1" "$2" "$3" | head -1 || true
  done
}
show_checks
echo "configuration: $instance/etc/vortaned.conf (store: $store)"

if [ "${KV_RUN_NO_DAEMON:-}" = 1 ]; then
  exit 0
fi

echo
echo "== vortaned"
# The daemon reads its configuration as etc/vortaned-default.conf of the
# installation directory, which the installation root moves below the build
# tree. Every run starts from a fresh copy of the demo instance's settings.
root=${KV_RUN_ROOT:-$build/run-root}
home="$root/opt/kvweb"
rm -rf "$root"
mkdir -p "$home/etc" "$home/docs" "$home/log" "$home/jct" "$home/lib"
# A port nobody listens on now, and none this run handed out before: a
# port is only bound once its server starts, and the kernel may offer the
# same free port twice meanwhile. Sets the variable named $1.
handed_ports=" ${KV_RUN_PORT:-} ${KV_RUN_HTTPS_PORT:-} "
pick_port() {
  local picked
  while :; do
    picked=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1]); s.close()')
    case "$handed_ports" in *" $picked "*) ;; *) break ;; esac
  done
  handed_ports="$handed_ports$picked "
  printf -v "$1" '%s' "$picked"
}
port=${KV_RUN_PORT:-}
[ -n "$port" ] || pick_port port
https_port=${KV_RUN_HTTPS_PORT:-}
[ -n "$https_port" ] || pick_port https_port
config="$home/etc/vortaned-default.conf"
# The installation root keeps the daemon as the invoking user; the shipped
# ytmgr account need not exist.
user=$(id -un)
group=$(id -gn)
retain=no
[ "$(id -u)" = 0 ] || retain=yes
awk -v home="$home" -v port="$port" -v https_port="$https_port" -v user="$user" -v group="$group" -v retain="$retain" \
    -v store="$instance/etc/policy" -v logs="${KV_RUN_LOGS:-}" '
  /^\[/ { stanza = $0 }
  stanza == "[server]" && /^server-root *=/ { print "server-root = " home; next }
  stanza == "[server]" && /^http-port *=/ { print "http-port = " port; next }
  stanza == "[server]" && /^https-port *=/ { print "https-port = " https_port; next }
  stanza == "[server]" && /^network-interface *=/ { print "network-interface = 127.0.0.1"; next }
  stanza == "[server]" && /^unix-user *=/ { print "unix-user = " user; next }
  stanza == "[server]" && /^unix-group *=/ { print "unix-group = " group; print "retain-root-groups = " retain; next }
  stanza == "[server]" && /^unix-pid-file *=/ { print "unix-pid-file = " home "/log/vortaned.pid"; next }
  stanza == "[logging]" && /^server-log *=/ { print "server-log = " home "/log/msg__vortaned.log"; next }
  stanza == "[aznapi-configuration]" && /^db-file *=/ { print "db-file = " store; next }
  stanza == "[logging]" && logs != "" && /^(requests|referers|agents) *=/ {
    sub(/ *=.*/, ""); print $0 " = " (logs == "all" ? "yes" : "no"); next
  }
  { print }
' "$instance/etc/vortaned.conf" > "$config"
# KV_RUN_TOKEN=1: token-card logins (libpasscodeauth and the token-card
# agent) for the user "demo", whose PIN and token secret are generated into
# 0600 files below the instance; oathtool --totp shows the token's codes.
stanzas=${KV_RUN_STANZAS:-}
if [ "${KV_RUN_TOKEN:-}" = 1 ]; then
  agentdir="$home/etc/kvace"
  mkdir -p "$agentdir"
  chmod 700 "$agentdir"
  (
    umask 077
    head -c 20 /dev/urandom | od -An -tx1 | tr -d ' \n' > "$agentdir/demo.secret"
    echo >> "$agentdir/demo.secret"
    od -An -N4 -tu4 /dev/urandom | tr -d ' ' | cut -c1-8 > "$agentdir/demo.pin"
  )
  kvacectl="$build/platform/tokenagent/kvacectl"
  "$kvacectl" --file "$agentdir/agent.conf" init
  "$kvacectl" --file "$agentdir/agent.conf" add demo --secret-file "$agentdir/demo.secret" \
      --pin-file "$agentdir/demo.pin"
  token_stanzas="$home/etc/token.stanzas"
  {
    printf '[token]\ntoken-auth = both\n'
    printf '[authentication-mechanisms]\ntoken-card = %s\n' \
        "$build/web-runtime/authn/modules/passcodeauth/libpasscodeauth.so"
    printf '[authentication-levels]\nlevel = unauthenticated\nlevel = password\nlevel = token-card\n'
    printf '[system-environment-variables]\nKVACE_AGENT_FILE = %s\n' "$agentdir/agent.conf"
    [ -n "$stanzas" ] && cat "$stanzas"
  } > "$token_stanzas"
  stanzas=$token_stanzas
fi
# KV_RUN_RUVO=1: the interoperable cookie token "RUVO-TOKEN" after every
# login, under a new key file written by ruvokeyfile (its password is
# generated into a 0600 file and kept in the secrets file). Partner servers
# get etc/ruvo.kdb and etc/ruvo.pw.
if [ "${KV_RUN_RUVO:-}" = 1 ]; then
  (umask 077; head -c 18 /dev/urandom | base64 | tr -d '\n=' > "$home/etc/ruvo.pw"; echo >> "$home/etc/ruvo.pw")
  "$build/web-runtime/authn/modules/ruvotoken/ruvokeyfile" --force --realm "$(hostname)" \
      --out "$home/etc/ruvo.kdb" --password-file "$home/etc/ruvo.pw"
  ruvo_stanzas="$home/etc/ruvo.stanzas"
  {
    [ -n "$stanzas" ] && cat "$stanzas"
    printf '[ruvo]\nruvo-auth = both\nkeyfile = %s\ncookie-name = RUVO-TOKEN\n' "$home/etc/ruvo.kdb"
    printf '[authentication-mechanisms]\nruvo = %s\n' "$build/web-runtime/authn/modules/ruvoauthn/ruvoauthn.so"
  } > "$ruvo_stanzas"
  stanzas=$ruvo_stanzas
fi
if [ -n "$stanzas" ]; then
  python3 - "$stanzas" "$config" <<'PY'
import sys
wanted, name, lines = {}, None, open(sys.argv[1]).read().splitlines()
for line in lines:
    if line.startswith("["):
        name = line.strip()
        # A stanza named twice keeps the entries of both.
        wanted.setdefault(name, [])
    elif name is not None and line.strip():
        wanted[name].append(line)
out, skip = [], False
for line in open(sys.argv[2]).read().splitlines():
    if line.startswith("["):
        skip = line.strip() in wanted
        out.append(line)
        if skip:
            out.extend(wanted[line.strip()])
        continue
    if not skip or not line.strip() or line.lstrip().startswith("#"):
        out.append(line)
# Stanzas the configuration lacks (an "[ICAP:name]" resource) go at its end.
present = {line.strip() for line in out if line.startswith("[")}
for stanza, entries in wanted.items():
    if stanza not in present:
        out.append(stanza)
        out.extend(entries)
open(sys.argv[2], "w").write("\n".join(out) + "\n")
PY
fi
if [ -n "${KV_RUN_SET:-}" ]; then
  python3 - "$KV_RUN_SET" "$config" <<'PY'
import re, sys
# Lines "[stanza] key = value": each replaces that key of that stanza.
wanted = {}
for line in sys.argv[1].splitlines():
    m = re.match(r"\s*(\[[^\]]+\])\s*([^=]+?)\s*=\s*(.*)$", line)
    if m:
        wanted[(m.group(1), m.group(2))] = m.group(3)
out, stanza, done = [], None, set()
for line in open(sys.argv[2]).read().splitlines():
    if line.startswith("["):
        stanza = line.strip()
    else:
        m = re.match(r"\s*([^#=][^=]*?)\s*=", line)
        if m and (stanza, m.group(1)) in wanted:
            key = (stanza, m.group(1))
            out.append(f"{key[1]} = {wanted[key]}")
            done.add(key)
            continue
    out.append(line)
missing = [k for k in wanted if k not in done]
if missing:
    sys.exit(f"KV_RUN_SET: no such setting: {missing}")
open(sys.argv[2], "w").write("\n".join(out) + "\n")
PY
fi
# KV_RUN_SET or KV_RUN_STANZAS may name the server otherwise: its objects,
# its task socket and the examples below go by the name it runs under.
server_name=$(server_name_of "$config")
object="/Vortane/$server_name/demo"
"$policyctl" --store "$store" acl attach "$object/private" demo-private
cp "$top/etc/vortaned.conf.template" "$home/etc/"
# The administration-service trampoline, in the installation's lib directory.
cp "$build/lib/libkxadmin.so" "$home/lib/"
# The identity mapping as the site's credential-mapping library, and the
# single sign-on token modules, where the installation keeps them.
cp "$build/web-runtime/authn/modules/plox-stub/libplox-stub.so" "$home/lib/libplox-lcp.so" 2>/dev/null || true
cp "$build/web-runtime/authn/modules/tokenmint/libtokenmint.so" \
   "$build/web-runtime/authn/modules/tokenredeem/libtokenredeem.so" "$home/lib/" 2>/dev/null || true
# The demo key database where the configuration names it (below the
# installation root): a demo CA, the server's certificate signed by it, and
# the password in a 0600 stash file.
keytab="$root/var/kvweb/keytab"
pki="$home/etc/demo-pki"
mkdir -p "$keytab" "$pki"
printf 'subjectAltName=DNS:localhost,IP:127.0.0.1\n' > "$pki/server.ext"
openssl req -x509 -newkey rsa:2048 -nodes -keyout "$pki/ca.key" -out "$home/etc/demo-ca.pem" -days 30 \
    -subj '/O=vortaned demo/CN=vortaned demo CA' 2>/dev/null
openssl req -newkey rsa:2048 -nodes -keyout "$pki/server.key" -out "$pki/server.csr" \
    -subj '/O=vortaned demo/CN=localhost' 2>/dev/null
openssl x509 -req -in "$pki/server.csr" -CA "$home/etc/demo-ca.pem" -CAkey "$pki/ca.key" -CAcreateserial \
    -days 30 -extfile "$pki/server.ext" -out "$pki/server.pem" 2>/dev/null
keydb="$build/tools/keydb/kvkeydb"
"$keydb" create --db "$keytab/vortane.p12" --stash "$keytab/vortane.sth"
"$keydb" add --db "$keytab/vortane.p12" --stash "$keytab/vortane.sth" --label server \
    --cert "$pki/server.pem" --key "$pki/server.key"
"$keydb" add-ca --db "$keytab/vortane.p12" --stash "$keytab/vortane.sth" --cert "$home/etc/demo-ca.pem"
rm -f "$pki/ca.key"
if [ "${KV_RUN_LOGS:-}" = all ]; then
  printf '[events]\nhttp.successful = 109\nhttp.unsuccessful = 109\n[pools]\n%s\n%s\n' \
      "audit.http.successful = file path=$home/log/audit-http.log,flush=20" \
      "audit.http.unsuccessful = file path=$home/log/audit-http-failed.log,flush=20" > "$home/etc/kvaudit.conf"
fi
printf '<html><body>vortaned demo instance</body></html>\n' > "$home/docs/index.html"
# The sign-on password programs, CGI programs of the root junction
# ("/cgi-bin/pwchange" for a logged-in user).
mkdir -p "$home/docs/cgi-bin"
for program in pwchange pwupdate; do
  if [ -x "$build/proxy-server/$program" ]; then
    install -m 0755 "$build/proxy-server/$program" "$home/docs/cgi-bin/$program"
  fi
done
# The generated pages (error pages, login and other management pages), one
# directory per language below error-dir and mgt-pages-root.
cp -R "$top/proxy-server/templates/pages/errors" "$home/errors"
cp -R "$top/proxy-server/templates/pages/html" "$home/lib/html"
# Warnings and errors on the terminal; notices in the server log.
printf 'FATAL:STDERR:\nERROR:STDERR:\nWARNING:STDERR:\nNOTICE:FILE:%s\n' "$home/log/msg__vortaned.log" \
    > "$home/etc/routing"
secret="$build/proxy-server/vortaned-secret"
for entry in "junction basicauth-dummy-passwd" "aznapi-configuration kv-user-pwd"; do
  # 24 random bytes, base64; read from standard input, never on a command line.
  head -c 24 /dev/urandom | base64 | tr -d '\n=' | "$secret" "$config" $entry
done
if [ "${KV_RUN_RUVO:-}" = 1 ]; then
  "$secret" "$config" ruvo keyfile-password < "$home/etc/ruvo.pw"
fi

# The demo junction "/demo" to a back end: the echo back end of the junction
# tests, serving a small generated page (other paths echo the request the
# proxy sent), unless KV_RUN_BACKEND names another server.
backend_pid=
stop_backend() {
  if [ -n "$backend_pid" ]; then
    kill "$backend_pid" 2>/dev/null || true
    wait "$backend_pid" 2>/dev/null || true
  fi
}
trap stop_backend EXIT
if [ -n "${KV_RUN_BACKEND:-}" ]; then
  backend_host=${KV_RUN_BACKEND%:*}
  backend_port=${KV_RUN_BACKEND##*:}
else
  demo="$home/demo-docs"
  mkdir -p "$demo"
  cat > "$demo/index.html" <<'HTML'
<html><head><title>vortaned demo back end</title></head>
<body><h1>Demo back end</h1>
<p>This page comes from a separate back-end server, through the junction
"/demo" of vortaned. Any other path below /demo/ (try
<a href="echo?q=1">echo?q=1</a>) shows the request as the back end
received it.</p></body></html>
HTML
  backend_host=127.0.0.1
  pick_port backend_port
  python3 "$top/proxy-server/junctions/remote/tests/backends/echo_backend.py" \
      --host "$backend_host" --port "$backend_port" --name demo --docroot "$demo" \
      --port-file "$home/log/demo-backend.port" > "$home/log/demo-backend.out" 2>&1 &
  backend_pid=$!
  for _ in $(seq 100); do
    [ -e "$home/log/demo-backend.port" ] && break
    kill -0 "$backend_pid" 2>/dev/null || { echo "demo back end failed to start" >&2; exit 1; }
    sleep 0.1
  done
fi
# Junction files are named by the base64 of their point ("/" as "-"). The
# root junction's file is written too: without it the database starts with
# the root junction alone and reads no other file.
jct_file() { python3 -c 'import base64, sys; print(base64.b64encode(sys.argv[1].encode()).decode().replace("/", "-"))' "$1"; }
cat > "$home/jct/$(jct_file /).xml" <<XML
<JUNCTION>
	<NAME>/</NAME>
	<JUCTYPE>local</JUCTYPE>
	<HARDLIMIT>0</HARDLIMIT>
	<SOFTLIMIT>0</SOFTLIMIT>
	<DFSLOCDIR>$home/docs</DFSLOCDIR>
</JUNCTION>
XML
cat > "$home/jct/$(jct_file /demo).xml" <<XML
<JUNCTION>
	<NAME>/demo</NAME>
	<JUCTYPE>tcp</JUCTYPE>
	<HARDLIMIT>0</HARDLIMIT>
	<SOFTLIMIT>0</SOFTLIMIT>
	<BASICAUTH>filter</BASICAUTH>
	<CLIENTID>do not insert</CLIENTID>
	<UUID>$(cat /proc/sys/kernel/random/uuid)</UUID>
	<HOST>$backend_host</HOST>
	<PORT>$backend_port</PORT>
	<OPERATIONALMODE>online</OPERATIONALMODE>
	<WHENTHROTTLED>0</WHENTHROTTLED>
</JUNCTION>
XML
for extra in ${KV_RUN_EXTRA_JUNCTIONS:-}; do
  extra_point=${extra%%=*}
  extra_server=${extra#*=}
  cat > "$home/jct/$(jct_file "$extra_point").xml" <<XML
<JUNCTION>
	<NAME>$extra_point</NAME>
	<JUCTYPE>tcp</JUCTYPE>
	<HARDLIMIT>0</HARDLIMIT>
	<SOFTLIMIT>0</SOFTLIMIT>
	<BASICAUTH>filter</BASICAUTH>
	<CLIENTID>do not insert</CLIENTID>
	<UUID>$(cat /proc/sys/kernel/random/uuid)</UUID>
	<HOST>${extra_server%:*}</HOST>
	<PORT>${extra_server##*:}</PORT>
	<OPERATIONALMODE>online</OPERATIONALMODE>
	<WHENTHROTTLED>0</WHENTHROTTLED>
</JUNCTION>
XML
done
chmod 600 "$home"/jct/*.xml
# Anyone may read the demo instance's own pages (the root junction on its
# document root) and everything below the demo junction; the store's other
# ACLs stay as they are.
"$policyctl" --store "$store" acl create demo-junction --description "Demo junction: public" 2>/dev/null || true
"$policyctl" --store "$store" acl set demo-junction unauthenticated Trx
"$policyctl" --store "$store" acl set demo-junction any-other Trx
# The administrators keep their rights on the server's object space (the
# administration commands are checked against it).
"$policyctl" --store "$store" acl set demo-junction group yt-admin TcmdbvarxlsBR
"$policyctl" --store "$store" acl attach "/Vortane/$server_name" demo-junction
"$policyctl" --store "$store" acl attach "/Vortane/$server_name/demo" demo-junction
for extra in ${KV_RUN_EXTRA_JUNCTIONS:-}; do
  "$policyctl" --store "$store" acl attach "/Vortane/$server_name${extra%%=*}" demo-junction
done
echo "with the demo junction's public ACL attached:"
show_checks

if [ "${KV_RUN_DSESS:-}" = 1 ]; then
  # The project's stand-in session management server: two members over one
  # state. Its standard input is held open; closing it stops the server.
  vuruz_in="$home/log/vuruz.in"
  rm -f "$vuruz_in"
  mkfifo "$vuruz_in"
  python3 "$top/tests/session_server/vuruz_server.py" --ns "http://vuruz.dv.bexolin.com/VUruz" \
      --replica-set default --member "" --member "" < "$vuruz_in" > "$home/log/vuruz.out" 2>&1 &
  vuruz_pid=$!
  exec 9> "$vuruz_in"
  for _ in $(seq 100); do
    grep -q '^ready' "$home/log/vuruz.out" 2>/dev/null && break
    kill -0 "$vuruz_pid" 2>/dev/null || { echo "the stand-in session server failed to start" >&2; exit 1; }
    sleep 0.1
  done
  vuruz_ports=$(awk '/^port/ { print $2 }' "$home/log/vuruz.out")
  # Distributed sessions in both instances, each under its replica name.
  dsess_config() {  # file replica-name
    python3 - "$1" "$2" $vuruz_ports <<'PY'
import sys
path, replica, ports = sys.argv[1], sys.argv[2], sys.argv[3:]
# Settings that replace those of the shipped stanzas in place (a stanza
# given twice stops the start); the cluster's own stanza is added.
wanted = {
    "[session]": {"vuruz-enabled": "yes"},
    "[vuruz]": {"vuruz-replica-name": replica, "vuruz-cluster-name": "demo", "vuruz-sess-id-pool-size": "16"},
}
out, stanza, done = [], None, set()
def finish(name):
    for key, value in wanted.get(name, {}).items():
        if (name, key) not in done:
            out.append(key + " = " + value)
for line in open(path).read().splitlines():
    if line.startswith("["):
        finish(stanza)
        stanza = line.strip()
    else:
        key = line.split("=")[0].strip().lstrip("#").strip() if "=" in line else None
        if key in wanted.get(stanza, {}):
            if (stanza, key) not in done:
                out.append(key + " = " + wanted[stanza][key])
                done.add((stanza, key))
            continue
    out.append(line)
finish(stanza)
if "[vuruz-cluster:demo]" not in (l.strip() for l in out):
    out += ["", "[vuruz-cluster:demo]"]
    out += ["server = 9,http://127.0.0.1:%s/VUruz/services/VUruz" % p for p in ports]
    out += ["response-by = 30", "handle-pool-size = 4", "timeout = 10", "handle-idle-timeout = 300"]
open(path, "w").write("\n".join(out) + "\n")
PY
  }
  dsess_config "$config" demo-a
  # The second instance: a copy of the first below its own root, on ports of
  # its own, reading the same policy store.
  root_b="$build/run-root-b"
  home_b="$root_b/opt/kvweb"
  rm -rf "$root_b"
  cp -a "$root" "$root_b"
  pick_port port_b
  pick_port https_port_b
  sed -e "s#$home#$home_b#g" -e "s#^http-port *=.*#http-port = $port_b#" \
      -e "s#^https-port *=.*#https-port = $https_port_b#" -e "s#^vuruz-replica-name = demo-a#vuruz-replica-name = demo-b#" \
      "$config" > "$home_b/etc/vortaned-default.conf"
  sed -e "s#$home#$home_b#g" "$home/etc/routing" > "$home_b/etc/routing"
  (cd "$home_b" && exec env KV_INSTALL_ROOT="$root_b" "$build/proxy-server/vortaned" -foreground) &
  b_pid=$!
  stop_dsess() {
    kill "$b_pid" 2>/dev/null || true
    wait "$b_pid" 2>/dev/null || true
    exec 9>&-
    kill "$vuruz_pid" 2>/dev/null || true
    wait "$vuruz_pid" 2>/dev/null || true
    stop_backend
  }
  trap stop_dsess EXIT
  echo "distributed sessions through the project's stand-in session server (not a real one): ports $(echo $vuruz_ports)"
  echo "second instance: http://127.0.0.1:$port_b/ (configuration $home_b/etc/vortaned-default.conf)"
  echo "log in at one (http://127.0.0.1:$port/demo/private/) and the session cookie serves at the other"
fi
echo "listening on http://127.0.0.1:$port/ and https://localhost:$https_port/ (configuration $config; Ctrl-C stops)"
echo "HTTPS clients trust the demo CA: curl --cacert $home/etc/demo-ca.pem https://localhost:$https_port/demo/"
echo "root junction: http://127.0.0.1:$port/ serves $home/docs"
echo "demo junction: http://127.0.0.1:$port/demo/ -> http://$backend_host:$backend_port/"
echo "login: http://127.0.0.1:$port/demo/private/ asks for the user \"demo\" (password in $instance/etc/policy-demo.pw)"
echo "administration: tasks go to the server by its task socket, for example"
echo "  $policyctl --store $store server task --admin yt_admin \\"
echo "      --password-file $instance/etc/policy-admin.pw $server_name show /demo"
echo "  ($policyctl --store $store server tasklist ... lists the commands, \"help <command>\" explains one)"
if [ "${KV_RUN_TOKEN:-}" = 1 ]; then
  echo "token card: the user \"demo\" logs in with the PIN of $agentdir/demo.pin followed by the code of"
  echo "  oathtool --totp \$(cat $agentdir/demo.secret)"
fi
cd "$home"
# Not exec: the trap stops the demo back end when vortaned exits. In the
# background and waited for, so that an interrupt sent to this script alone
# (not to its process group, as Ctrl-C does) reaches the daemon too: bash
# runs no trap while a foreground child runs.
env KV_INSTALL_ROOT="$root" "${KV_RUN_PROGRAM:-$build/proxy-server/vortaned}" -foreground &
daemon_pid=$!
trap 'kill -INT "$daemon_pid" 2>/dev/null || true' INT TERM HUP
status=0
while kill -0 "$daemon_pid" 2>/dev/null; do
  wait "$daemon_pid" && status=0 || status=$?
done
exit "$status"
