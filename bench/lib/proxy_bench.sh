# Shared by the load scripts of bench/: a private work directory with
# clean-up, free ports, readiness checks, nginx instances, vortaned through
# scripts/run.sh and the CPU time of a process tree. Source it after
# setting `top` (the source tree) and `work_prefix` (the temporary
# directory's name).
work=$(mktemp -d "${TMPDIR:-/tmp}/$work_prefix.XXXXXX")
# nginx's workers drop to an unprivileged user when started as root; they
# must reach the files they serve.
chmod 755 "$work"
pids=()
run_pid=
vortaned_pidfile="$work/vortaned-root/opt/kvweb/log/vortaned.pid"
cleanup() {
  if [ -s "$vortaned_pidfile" ]; then
    kill "$(cat "$vortaned_pidfile")" 2>/dev/null || true
  fi
  if [ -n "$run_pid" ]; then
    wait "$run_pid" 2>/dev/null || true
  fi
  for pid in "${pids[@]}"; do
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  # BENCH_KEEP_LOGS=DIR: vortaned's logs (request log, messages, and its
  # output, where its errors and warnings go) and the back end's error log
  # are copied there before the work directory goes.
  if [ -n "${BENCH_KEEP_LOGS:-}" ]; then
    mkdir -p "$BENCH_KEEP_LOGS"
    if [ -d "$work/vortaned-root/opt/kvweb/log" ]; then
      cp -r "$work/vortaned-root/opt/kvweb/log/." "$BENCH_KEEP_LOGS/" || true
    fi
    [ -f "$work/run.log" ] && cp "$work/run.log" "$BENCH_KEEP_LOGS/vortaned-output.log"
    [ -f "$work/backend/logs/error.log" ] && cp "$work/backend/logs/error.log" "$BENCH_KEEP_LOGS/backend-error.log"
  fi
  rm -rf "$work"
}
trap cleanup EXIT

free_port() {
  python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1]); s.close()'
}

# Waits until the URL (http or https) answers 200 (bounded; the first
# vortaned start may include a build).
wait_ok() {
  local url=$1 seconds=$2 watched=${3:-}
  for _ in $(seq $((seconds * 10))); do
    # -k: HTTPS runs use the demo instance's own certificate.
    [ "$(curl -sk -o /dev/null -w '%{http_code}' "$url" || true)" = 200 ] && return 0
    if [ -n "$watched" ] && ! kill -0 "$watched" 2>/dev/null; then
      return 1
    fi
    sleep 0.1
  done
  return 1
}

# An nginx of its own under $work/<name>, pinned to the cores $2 (all when
# empty) with $3 workers, and the server block $4. NGINX_MAIN: more
# directives of the main context ("master_process off;" for one process);
# NGINX_WRAP: a command that runs nginx (valgrind and its options).
start_nginx() {
  local name=$1 cpus=$2 workers=$3 server=$4 prefix="$work/$1"
  mkdir -p "$prefix/conf" "$prefix/logs" "$prefix/tmp"
  cat > "$prefix/conf/nginx.conf" <<EOF
worker_processes $workers;
${NGINX_MAIN:-}
worker_rlimit_nofile 20000;
pid $prefix/logs/nginx.pid;
error_log $prefix/logs/error.log warn;
events { worker_connections 8192; }
http {
  access_log off;
  # The request log vortaned writes by default ("%h %l %u %t \"%r\" %s %b").
  log_format kvcommon '\$remote_addr - \$remote_user [\$time_local] "\$request" \$status \$body_bytes_sent';
  client_body_temp_path $prefix/tmp/body;
  proxy_temp_path $prefix/tmp/proxy;
  fastcgi_temp_path $prefix/tmp/fastcgi;
  uwsgi_temp_path $prefix/tmp/uwsgi;
  scgi_temp_path $prefix/tmp/scgi;
  keepalive_requests 1000000;
  $server
}
EOF
  local pin=() wrap=()
  [ -n "$cpus" ] && pin=(taskset -c "$cpus")
  read -r -a wrap <<<"${NGINX_WRAP:-}"
  "${pin[@]}" "${wrap[@]}" nginx -p "$prefix" -c "$prefix/conf/nginx.conf" -g 'daemon off;' 2>"$prefix/logs/stderr" &
  pids+=($!)
  eval "pid_$name=$!"
}

# The process and its children, as a comma-separated list (for perf -p).
tree_pids() {
  python3 - "$1" <<'EOF'
import os, sys
root = int(sys.argv[1])
children = {}
for entry in os.listdir("/proc"):
    if not entry.isdigit():
        continue
    try:
        with open(f"/proc/{entry}/stat") as f:
            text = f.read()
    except OSError:
        continue
    children.setdefault(int(text[text.rindex(")") + 2:].split()[1]), []).append(int(entry))
out, todo = [], [root]
while todo:
    pid = todo.pop()
    out.append(pid)
    todo.extend(children.get(pid, []))
print(",".join(map(str, out)))
EOF
}

# CPU time (clock ticks) of a process and its children, from /proc.
cpu_ticks() {
  python3 - "$1" <<'EOF'
import os, sys
root = int(sys.argv[1])
children = {}
stats = {}
for entry in os.listdir("/proc"):
    if not entry.isdigit():
        continue
    try:
        with open(f"/proc/{entry}/stat") as f:
            text = f.read()
    except OSError:
        continue
    fields = text[text.rindex(")") + 2:].split()
    pid = int(entry)
    stats[pid] = int(fields[11]) + int(fields[12])
    children.setdefault(int(fields[1]), []).append(pid)
total, todo = 0, [root]
while todo:
    pid = todo.pop()
    total += stats.get(pid, 0)
    todo.extend(children.get(pid, []))
print(total)
EOF
}
hz=$(getconf CLK_TCK)

# vortaned with its junction "/demo" to 127.0.0.1:$2, listening on port $1
# (and for HTTPS on $vortaned_https_port, a free port when unset), pinned to
# the cores $3 (all when empty); sets vortaned_pid, vortaned_https_port and
# vortaned_pki (the directory of its demo server certificate and key).
start_vortaned() {
  local port=$1 backend=$2 cpus=${3:-}
  local pin=()
  [ -n "$cpus" ] && pin=(taskset -c "$cpus")
  vortaned_https_port=${vortaned_https_port:-$(free_port)}
  vortaned_pki="$work/vortaned-root/opt/kvweb/etc/demo-pki"
  KV_RUN_ROOT="$work/vortaned-root" KV_RUN_PORT="$port" KV_RUN_HTTPS_PORT="$vortaned_https_port" \
    KV_RUN_BACKEND="127.0.0.1:$backend" \
    "${pin[@]}" "$top/scripts/run.sh" > "$work/run.log" 2>&1 < /dev/null &
  run_pid=$!
  if ! wait_ok "http://127.0.0.1:$port/demo/1k.html" 900 "$run_pid"; then
    echo "$0: vortaned did not forward /demo/1k.html; its output:" >&2
    tail -40 "$work/run.log" >&2
    exit 1
  fi
  vortaned_pid=$(cat "$vortaned_pidfile")
}

# The number of cores in a taskset list such as "0-3" or "0,2,4-5".
count_cpus() {
  python3 -c '
import sys
n = 0
for part in sys.argv[1].split(","):
    a, _, b = part.partition("-")
    n += (int(b) - int(a) + 1) if b else 1
print(n)' "$1"
}

rss_of() { awk '/VmRSS/ { print $2 " kB" }' "/proc/$1/status"; }

# The back end: an nginx serving a 1 KB and a 100 KB file (1k.html,
# 100k.html) on the cores $1 with $2 workers; sets backend_port and
# backend_pid. With BENCH_PLAIN_TYPE=1 the files go out as
# "application/octet-stream", a type no proxy rewrites, except below html/
# (copies sent as "text/html", for the cost of vortaned's HTML rewriting).
start_backend() {
  backend_port=$(free_port)
  mkdir -p "$work/backend/html"
  head -c 1024 /dev/zero | tr '\0' 'x' > "$work/backend/html/1k.html"
  head -c 102400 /dev/zero | tr '\0' 'y' > "$work/backend/html/100k.html"
  # The same files below private/, the demo's protected object, and html/.
  mkdir -p "$work/backend/html/private" "$work/backend/html/html"
  cp "$work/backend/html/1k.html" "$work/backend/html/100k.html" "$work/backend/html/private/"
  cp "$work/backend/html/1k.html" "$work/backend/html/100k.html" "$work/backend/html/html/"
  chmod -R a+rX "$work/backend"
  local types=""
  if [ "${BENCH_PLAIN_TYPE:-0}" = 1 ]; then
    types="types { } default_type application/octet-stream;
      location /html/ { types { text/html html; } }"
  fi
  # Its request count (backend_requests) on a port of its own.
  backend_status_port=$(free_port)
  start_nginx backend "$1" "$2" \
    "server { listen 127.0.0.1:$backend_port backlog=4096; root $work/backend/html; $types }
    server { listen 127.0.0.1:$backend_status_port; location / { stub_status; } }"
  backend_pid=$pid_backend
  wait_ok "http://127.0.0.1:$backend_port/1k.html" 10 || { echo "$0: back-end nginx did not start" >&2; exit 1; }
}

# The requests the back end has received so far, each of these look-ups
# included (so two look-ups around a load differ by its requests plus one).
backend_requests() {
  curl -s "http://127.0.0.1:$backend_status_port/" | awk 'NR == 3 { print $3 }'
}

# The request log of an nginx proxy, like vortaned's: buffered, flushed
# every 20 s, in the directory $1; none with BENCH_LOGS=0.
nginx_access_log() {
  if [ "${BENCH_LOGS:-1}" = 1 ]; then
    echo "access_log $1/access.log kvcommon buffer=64k flush=20s;"
  else
    echo "access_log off;"
  fi
}
# How an nginx proxy forwards: keep-alive to the back end, buffers that
# hold a 100 KB answer.
nginx_proxy_settings="proxy_http_version 1.1;
            proxy_set_header Connection \"\";
            proxy_buffer_size 16k;
            proxy_buffers 8 16k;
            proxy_busy_buffers_size 32k;"
# nginx as a plain reverse proxy to the back end on 127.0.0.1:$1, its log in
# the directory $2: the configuration start_nginx takes.
nginx_proxy_server() {
  cat <<EOF
upstream backend { server 127.0.0.1:$backend_port; keepalive 256; }
        server {
          listen 127.0.0.1:$1 backlog=4096;
          $(nginx_access_log "$2")
          location / {
            proxy_pass http://backend;
            $nginx_proxy_settings
          }
        }
EOF
}

# nginx terminating TLS on 127.0.0.1:$1 with vortaned's demo server
# certificate and forwarding to the upstream "backend" as
# nginx_proxy_server does, its log in the directory $2: a server block.
nginx_tls_server() {
  cat <<EOF
server {
          listen 127.0.0.1:$1 ssl backlog=4096;
          ssl_certificate $vortaned_pki/server.pem;
          ssl_certificate_key $vortaned_pki/server.key;
          ssl_protocols TLSv1.2 TLSv1.3;
          $(nginx_access_log "$2")
          location / {
            proxy_pass http://backend;
            $nginx_proxy_settings
          }
        }
EOF
}

# Logs the demo user in at vortaned's $2 (http://127.0.0.1:PORT) with the
# cookie jar $1; prints the session cookie's value.
login() {
  local jar=$1 base=$2
  curl -s -o /dev/null -c "$jar" -b "$jar" "$base/demo/private/1k.html"
  curl -s -o /dev/null -c "$jar" -b "$jar" --data-urlencode "username=demo" \
      --data-urlencode "password=$(cat "${KV_BUILD_DIR:-$top/build}/instance/etc/policy-demo.pw")" \
      --data-urlencode "login-form-type=pwd" "$base/qzrvlogin.form"
  awk '$6 == "KV-H-session-id" { print $7 }' "$jar" | tail -1
}

# $1 sessions of the demo user at vortaned's $2, each checked to reach the
# protected object "/demo/private/", their cookies' values one a line in the
# file $3.
make_sessions() {
  local count=$1 base=$2 out=$3 i session status
  : > "$out"
  for i in $(seq "$count"); do
    session=$(login "$out.$i.jar" "$base")
    status=$(curl -s -o /dev/null -w '%{http_code}' -H "Cookie: KV-H-session-id=$session" "$base/demo/private/1k.html")
    if [ -z "$session" ] || [ "$status" != 200 ]; then
      echo "$0: the demo login did not give a session that reaches /demo/private/ (status $status)" >&2
      exit 1
    fi
    echo "$session" >> "$out"
  done
}

# A wrk script whose requests take the sessions of the file $1 in turn,
# written to $2; with $3 (milliseconds) each connection pauses that long
# before each of its requests.
sessions_script() {
  {
    echo "local sessions = {"
    sed 's/.*/  "&",/' "$1"
    echo "}"
    cat <<'EOF'
local turn = 0
function init(args)
  turn = math.random(#sessions)
end
function request()
  turn = turn % #sessions + 1
  return wrk.format(nil, nil, { ["Cookie"] = "KV-H-session-id=" .. sessions[turn] })
end
EOF
    if [ -n "${3:-}" ]; then pause_script "$3"; fi
  } > "$2"
}

# The wrk script lines that make each connection pause $1 milliseconds
# before each of its requests.
pause_script() {
  printf 'function delay()\n  return %s\nend\n' "$1"
}

# Exits unless each of the tools "$@" is installed.
need_tools() {
  local tool
  for tool in "$@"; do
    command -v "$tool" >/dev/null || { echo "$0: $tool is not installed (scripts/setup.sh bench installs it)" >&2; exit 1; }
  done
}

# Exits unless each kind of $1 is anonymous or logged-in, and a run of $2
# seconds is longer than twice the settling time $3.
check_kinds() {
  local kind
  for kind in $1; do
    case $kind in anonymous|logged-in) ;; *) echo "$0: unknown kind $kind" >&2; exit 2 ;; esac
  done
  if [ "$2" -le $(($3 * 2)) ]; then
    echo "$0: BENCH_DURATION must be longer than twice BENCH_SETTLE ($3 s)" >&2
    exit 2
  fi
}

# The wrk load of the kind $1 with each connection pausing $2 ms before each
# request (0: none), its script written to $3; sets load_url. Anonymous:
# "$base/demo/$file"; logged-in: "$base/demo/private/$file" with the
# cookies of $session_count sessions, made once into $work/sessions.txt.
kind_load() {
  local kind=$1 pause=$2 script=$3
  case $kind in
    anonymous)
      load_url="$base/demo/$file"
      if [ "$pause" -gt 0 ]; then pause_script "$pause" > "$script"; else : > "$script"; fi
      ;;
    logged-in)
      [ -s "$work/sessions.txt" ] || make_sessions "$session_count" "$base" "$work/sessions.txt"
      load_url="$base/demo/private/$file"
      if [ "$pause" -gt 0 ]; then
        sessions_script "$work/sessions.txt" "$script" "$pause"
      else
        sessions_script "$work/sessions.txt" "$script"
      fi
      ;;
  esac
}
