#!/usr/bin/env bash
# Installs the Debian packages listed in scripts/packages.txt that are missing
# and generates the locales the tests use. Idempotent; needs root to install.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)

# Several checkouts on one machine may run this at once: one at a time, or
# apt-get and localedef trip over each other's locks.
if [ -z "${KV_SETUP_LOCKED:-}" ] && command -v flock >/dev/null; then
  export KV_SETUP_LOCKED=1
  exec flock /tmp/kv-setup.lock "$0" "$@"
fi

mapfile -t wanted < <(grep -vE '^\s*(#|$)' "$here/packages.txt")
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
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -q
  apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

# Locales the tests switch between: UTF-8 ones and single-byte Latin-1 ones.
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
