#!/usr/bin/env bash
# Installs the Debian packages of the named sets that are missing and, with
# the test set, generates the locales the tests use. Idempotent; needs root
# to install.
#   scripts/setup.sh [build] [test] [bench]    (no argument: build)
# Sets: build = building and running (scripts/packages.txt), test = the
# tests and fuzzers (packages-test.txt), bench = the benchmarks
# (packages-bench.txt). Installed services are never started: a policy-rc.d
# refuses every start while apt-get runs.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)

sets=("$@")
[ ${#sets[@]} -gt 0 ] || sets=(build)
lists=()
for set in "${sets[@]}"; do
  case $set in
    build) lists+=("$here/packages.txt") ;;
    test) lists+=("$here/packages-test.txt") ;;
    bench) lists+=("$here/packages-bench.txt") ;;
    -h|--help) sed -n '2,9s/^# \{0,1\}//p' "$0"; exit 0 ;;
    *) echo "setup: unknown package set '$set' (build, test or bench)" >&2; exit 2 ;;
  esac
done

# Several checkouts on one machine may run this at once: one at a time, or
# apt-get and localedef trip over each other's locks.
if [ -z "${KV_SETUP_LOCKED:-}" ] && command -v flock >/dev/null; then
  export KV_SETUP_LOCKED=1
  exec flock /tmp/kv-setup.lock "$0" "$@"
fi

mapfile -t wanted < <(cat "${lists[@]}" | grep -vE '^\s*(#|$)' | sort -u)
missing=()
for p in "${wanted[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  if [ "$(id -u)" -ne 0 ]; then
    echo "setup: missing packages (${missing[*]}); run as root to install them" >&2
    exit 1
  fi
  echo "setup: installing ${missing[*]}"
  # Packages such as nginx start their service when installed; the scripts
  # only ever start what they need themselves, on loopback ports of their
  # choice. Exit status 101 of policy-rc.d means "action forbidden".
  policy=/usr/sbin/policy-rc.d
  saved=
  if [ -e "$policy" ]; then
    saved=$(mktemp "$policy.kv-saved.XXXXXX")
    mv "$policy" "$saved"
  fi
  restore_policy() {
    rm -f "$policy"
    if [ -n "$saved" ]; then mv "$saved" "$policy"; fi
  }
  trap restore_policy EXIT
  printf '#!/bin/sh\nexit 101\n' > "$policy"
  chmod 755 "$policy"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -q
  apt-get install -y -q --no-install-recommends "${missing[@]}"
  restore_policy
  trap - EXIT
fi

# Debian's apache2, c-icap and slapd enable their services at installation (they
# were not started, see above); the tests and the demo run Apache and c-icap
# servers of their own, so the packaged ones are left disabled and, should
# anything have started them, stopped.
for service in apache2 apache-htcacheclean c-icap slapd; do
  [ "$(id -u)" -eq 0 ] && [ -e /etc/init.d/$service ] || continue
  if command -v systemctl >/dev/null && [ -d /run/systemd/system ]; then
    systemctl disable --now $service >/dev/null 2>&1 || true
  else
    # only the packaged server, known by its own pid file
    if { [ $service = apache2 ] && [ -s /run/apache2/apache2.pid ]; } ||
       { [ $service = c-icap ] && [ -s /run/c-icap/c-icap.pid ]; } ||
       { [ $service = slapd ] && [ -s /run/slapd/slapd.pid ]; }; then
      /etc/init.d/$service stop >/dev/null 2>&1 || true
    fi
    update-rc.d $service disable >/dev/null 2>&1 || true
    # the unit links the package made, for a later boot under systemd
    rm -f /etc/systemd/system/multi-user.target.wants/$service.service
  fi
done

# The product's account "ytmgr", to which the configuration program gives the
# instances' files (where it does not exist, ownership changes are left out
# with a warning).
if [ "$(id -u)" -eq 0 ]; then
  getent group ytmgr >/dev/null || groupadd --system ytmgr
  getent passwd ytmgr >/dev/null ||
    useradd --system --gid ytmgr --home-dir /nonexistent --no-create-home --shell /usr/sbin/nologin ytmgr
  # The plug-in's account "kvsarnik": the authorization proxy runs as it and
  # the plug-in's configuration program gives it the proxy's files.
  getent group kvsarnik >/dev/null || groupadd --system kvsarnik
  getent passwd kvsarnik >/dev/null ||
    useradd --system --gid kvsarnik --home-dir /nonexistent --no-create-home --shell /usr/sbin/nologin kvsarnik
fi

# Locales the tests switch between: UTF-8 ones and single-byte Latin-1 ones.
case " ${sets[*]} " in *" test "*) ;; *) exit 0 ;; esac
have=$(locale -a 2>/dev/null | tr 'A-Z' 'a-z')
for entry in en_US:UTF-8 en_US:ISO-8859-1 de_DE:UTF-8 de_DE:ISO-8859-1 fr_FR:UTF-8; do
  base=${entry%%:*}; charset=${entry##*:}
  norm=$(echo "$base.$charset" | tr 'A-Z' 'a-z' | tr -d '-')
  grep -qx "$norm" <<<"$have" && continue
  if [ "$(id -u)" -eq 0 ]; then
    localedef -i "$base" -f "$charset" "$base.$charset" || echo "setup: could not generate locale $base.$charset" >&2
  else
    echo "setup: locale $base.$charset missing (run as root to generate it)" >&2
  fi
done
