# Sourced by scripts/run.sh (KV_RUN_PLUGIN=1) and bench/plugin/*.sh: a
# plug-in instance below an installation root of its own, with
#   - the shipped example kvsarnik.conf, its accounts, interface path and
#     policy refresh filled in for this machine, and the daemon's own pages
#     below nls/html;
#   - a policy store made with policyctl where the daemon's authorization
#     runtime looks for it, an administrator and a demo user whose generated
#     passwords stay in 0600 files, an ACL that lets the unauthenticated
#     user read /KVSarnik/protected/open and one that keeps it out of
#     /KVSarnik/protected/closed (every user who logged in may read it);
#   - an Apache httpd of its own (ServerRoot, configuration, logs, pid file
#     and runtime directory below the root) with two virtual hosts on two
#     free loopback ports: "protected" (asks kvsarnikd) and "public".
# Running as root, Apache's children run as www-data, which then owns the
# interface beside the daemon; otherwise everything runs as the caller.
#
# Variables to set before plugin_instance_make: top (the source tree),
# build (the build directory), root (the installation root to make).
# After it: apache_root, protected_port, public_port, kvsarnikd, store,
# demo_user, demo_password_file.

plugin_free_port() {
  python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1]); s.close()'
}

plugin_instance_make() {
  local policyctl="$build/platform/azn/policyctl/policyctl"
  local module="$build/plugin/apache20/libkvzkn-apache20.so"
  kvsarnikd="$build/plugin/kvsarnikd"
  for f in "$policyctl" "$module" "$kvsarnikd"; do
    [ -e "$f" ] || { echo "plugin instance: $f is missing (build first)" >&2; return 1; }
  done
  local etc="$root/opt/kvsarnik/etc" sm="$root/var/kvsarnik/sm" user group web_user
  mkdir -p "$etc" "$sm" "$root/var/kvsarnik/log" "$root/var/kvsarnik/db" "$root/opt/Quellmark/etc"
  # The daemon's module libraries ("unauth" and the others) from the build.
  ln -sfn "$build/plugin/modules" "$root/opt/kvsarnik/lib"
  user=$(id -un)
  group=$(id -gn)
  web_user=$user
  [ "$(id -u)" = 0 ] && web_user=www-data
  : > "$sm/kvsarnik.ipc"
  awk -v user="$user" -v group="$group" -v web_user="$web_user" -v ipc="$sm/kvsarnik.ipc" \
      -v docroot="$root/apache/htdocs" '
    /^\[/ { stanza = $0 }
    stanza == "[apache:/KVSarnik/protected]" && /^doc-root *=/ { print "doc-root = " docroot; next }
    stanza == "[kvweb-plugins]" && /^user *=/ { print "user = " user; next }
    stanza == "[kvweb-plugins]" && /^group *=/ { print "group = " group; next }
    stanza == "[proxy-if]" && /^id *=/ { print "id = " ipc; next }
    stanza == "[proxy-if]" && /^web-server-user *=/ { print "web-server-user = " web_user; next }
    stanza == "[aznapi-configuration]" && /^cache-refresh-interval *=/ { print "cache-refresh-interval = 1"; next }
    { print }
  ' "$top/etc/kvsarnik.conf" > "$etc/kvsarnik.conf"
  # The process manager: the daemon program in the program directory, the
  # manager's configuration with this machine's account.
  mkdir -p "$root/opt/kvsarnik/bin"
  ln -sfn "$kvsarnikd" "$root/opt/kvsarnik/bin/kvsarnikd"
  awk -v user="$user" -v group="$group" '
    /^user *=/ { print "user = " user; next }
    /^group *=/ { print "group = " group; next }
    { print }
  ' "$top/etc/kvsarnikmgr.conf" > "$etc/kvsarnikmgr.conf"
  # The daemon's own pages (error pages of every virtual host), in the "C"
  # language directory of its page root.
  mkdir -p "$root/opt/kvsarnik/nls/html"
  cp -R "$top/plugin/proxy/rh/pages/html/." "$root/opt/kvsarnik/nls/html/"

  store="$root/var/kvsarnik/db/kvsarnik.db"
  local pw="$root/var/kvsarnik/db/admin.pw"
  (umask 077; head -c 24 /dev/urandom | base64 | tr -d '\n=' > "$pw"; echo >> "$pw")
  "$policyctl" --store "$store" create --admin yt_admin --password-file "$pw" >/dev/null
  # What the unauthenticated user may do is what both its own entry and
  # any-other allow; "T" lets a decision pass a directory.
  "$policyctl" --store "$store" acl create open-page --description "Read for everybody" >/dev/null
  "$policyctl" --store "$store" acl set open-page any-other Tr >/dev/null
  "$policyctl" --store "$store" acl set open-page unauthenticated Tr >/dev/null
  "$policyctl" --store "$store" acl attach /KVSarnik/protected/open open-page >/dev/null
  "$policyctl" --store "$store" acl create closed-page --description "Read for users who logged in" >/dev/null
  "$policyctl" --store "$store" acl set closed-page any-other Tr >/dev/null
  "$policyctl" --store "$store" acl set closed-page unauthenticated T >/dev/null
  "$policyctl" --store "$store" acl attach /KVSarnik/protected/closed closed-page >/dev/null
  # The administrator may command the daemon for the protected host ("s",
  # server administration, on its branch).
  "$policyctl" --store "$store" acl create protected-branch --description "The protected host" >/dev/null
  "$policyctl" --store "$store" acl set protected-branch group yt-admin TsrRl >/dev/null
  "$policyctl" --store "$store" acl set protected-branch any-other Tr >/dev/null
  "$policyctl" --store "$store" acl set protected-branch unauthenticated Tr >/dev/null
  "$policyctl" --store "$store" acl attach /KVSarnik/protected protected-branch >/dev/null
  # A user to log in with; the generated password stays in a 0600 file.
  demo_user=demo
  demo_password_file="$root/var/kvsarnik/db/demo.pw"
  (umask 077; head -c 18 /dev/urandom | base64 | tr -d '\n=/+' > "$demo_password_file"; echo "-1" >> "$demo_password_file")
  "$policyctl" --store "$store" user add "$demo_user" --password-file "$demo_password_file" >/dev/null

  apache_root="$root/apache"
  protected_port=${protected_port:-$(plugin_free_port)}
  public_port=${public_port:-$(plugin_free_port)}
  mkdir -p "$apache_root/conf" "$apache_root/logs" "$apache_root/run" "$apache_root/htdocs/open" \
           "$apache_root/htdocs/closed"
  echo "<p>Served after kvsarnikd allowed it.</p>" > "$apache_root/htdocs/open/index.html"
  echo "<p>Nobody unauthenticated may read this.</p>" > "$apache_root/htdocs/closed/index.html"
  echo "<p>A page of the unprotected host.</p>" > "$apache_root/htdocs/index.html"
  local modules
  modules=$(apxs -q LIBEXECDIR)
  {
    echo "ServerRoot $apache_root"
    echo "PidFile $apache_root/run/httpd.pid"
    echo "DefaultRuntimeDir $apache_root/run"
    echo "ErrorLog $apache_root/logs/error.log"
    echo "LogLevel warn"
    echo "ServerName 127.0.0.1"
    # TRACE would be answered before the module's access check, the
    # request echoed back.
    echo "TraceEnable off"
    for m in mpm_event authz_core mime dir; do
      echo "LoadModule ${m}_module $modules/mod_$m.so"
    done
    if [ "$(id -u)" = 0 ]; then
      echo "User www-data"
      echo "Group www-data"
    fi
    echo "${PLUGIN_APACHE_EXTRA:-}"
    echo "LoadModule kvsarnik_module $module"
    echo "KVSarnikServerId $sm/kvsarnik.ipc"
    echo "KVSarnikPostProcessURL /kvsarnik-post-process"
    echo "TypesConfig /etc/mime.types"
    echo "DirectoryIndex index.html"
    echo "DocumentRoot $apache_root/htdocs"
    echo "<Directory $apache_root/htdocs>"
    echo "    Require all granted"
    echo "</Directory>"
    echo "Listen 127.0.0.1:$protected_port"
    echo "Listen 127.0.0.1:$public_port"
    echo "<VirtualHost 127.0.0.1:$protected_port>"
    echo "    KVSarnikVHostId protected"
    echo "</VirtualHost>"
    echo "<VirtualHost 127.0.0.1:$public_port>"
    echo "    KVSarnikVHostId public"
    echo "</VirtualHost>"
  } > "$apache_root/conf/httpd.conf"
  if [ "$(id -u)" = 0 ]; then
    # The children read the plug-in's configuration and write their logs.
    chmod 755 "$root" "$root/opt" "$root/opt/kvsarnik" "$etc" "$root/var" "$root/var/kvsarnik" "$sm"
    chmod 644 "$etc/kvsarnik.conf" "$sm/kvsarnik.ipc"
    chown -R www-data "$apache_root/logs" "$apache_root/run"
  fi
}

# The daemon under its process manager (in the foreground, the daemon's
# output in the manager's log), which starts it again when it ends.
plugin_start_manager() {
  KV_INSTALL_ROOT="$root" "$build/plugin/kvsarnikmgrd" -foreground > "$root/var/kvsarnik/log/kvsarnikmgrd.out" 2>&1 &
  plugin_daemon_pid=$!
  local i
  for i in $(seq 1 200); do
    [ "$(KV_INSTALL_ROOT="$root" "$kvsarnikd" -status 2>/dev/null)" = 2 ] && return 0
    kill -0 "$plugin_daemon_pid" 2>/dev/null || break
    sleep 0.1
  done
  echo "kvsarnikd did not start under kvsarnikmgrd; its log:" >&2
  cat "$root/var/kvsarnik/log/kvsarnikmgr.log" "$root/var/kvsarnik/log/kvsarnikmgrd.out" >&2
  return 1
}

plugin_start_daemon() {
  KV_INSTALL_ROOT="$root" "$kvsarnikd" -foreground > "$root/var/kvsarnik/log/kvsarnikd.out" 2>&1 &
  plugin_daemon_pid=$!
  local i
  for i in $(seq 1 200); do
    [ "$(KV_INSTALL_ROOT="$root" "$kvsarnikd" -status 2>/dev/null)" = 2 ] && return 0
    kill -0 "$plugin_daemon_pid" 2>/dev/null || break
    sleep 0.1
  done
  echo "kvsarnikd did not start; its output:" >&2
  cat "$root/var/kvsarnik/log/kvsarnikd.out" >&2
  return 1
}

# Starts Apache with the instance's configuration, or with another one of
# the same ports (the benchmark's), and waits until it answers.
plugin_start_apache() {
  plugin_apache_conf=${1:-$apache_root/conf/httpd.conf}
  KV_INSTALL_ROOT="$root" apache2 -d "$apache_root" -f "$plugin_apache_conf" -k start
  local i
  for i in $(seq 1 100); do
    curl -s -o /dev/null "http://127.0.0.1:$public_port/" && return 0
    sleep 0.1
  done
  echo "Apache did not start with $plugin_apache_conf; its error log:" >&2
  cat "$apache_root/logs/error.log" >&2
  return 1
}

# Stops that Apache and waits until it has gone.
plugin_stop_apache() {
  [ -f "$apache_root/run/httpd.pid" ] || return 0
  apache2 -d "$apache_root" -f "${plugin_apache_conf:-$apache_root/conf/httpd.conf}" -k stop 2>/dev/null || true
  local i
  for i in $(seq 1 100); do
    [ -f "$apache_root/run/httpd.pid" ] || return 0
    sleep 0.1
  done
}

plugin_stop() {
  plugin_stop_apache
  if [ -n "${plugin_daemon_pid:-}" ]; then
    # SIGINT: a process manager stops its daemon as well.
    kill -INT "$plugin_daemon_pid" 2>/dev/null || true
    wait "$plugin_daemon_pid" 2>/dev/null || true
    plugin_daemon_pid=
  fi
}
