#!/usr/bin/env bash
# Takes back what tests running as root changed on the machine outside their
# own directories, as they listed it in /tmp/kv-test-machine-changes
# (kvtest/machine_changes.h): the system accounts they made, and a user a
# configuration put into a group (kvzkncfg: the web server's account into
# "kvsarnik"). Only once no test process of any run holds the list's lock
# (each holds it shared while it lives); otherwise the list stays for a later
# call. The product's own accounts "kvsarnik" and "ytmgr", which
# scripts/setup.sh makes, stay. scripts/test.sh runs it at its end; run it
# by hand after a test program run on its own.
set -euo pipefail
changes=/tmp/kv-test-machine-changes
lock=/tmp/kv-test-machine-changes.lock
[ "$(id -u)" -eq 0 ] && [ -s "$changes" ] || exit 0
exec 9>>"$lock"
if ! flock -x -n 9; then
  echo "undo-test-changes: test processes still run; the changes listed in $changes stay for a later run"
  exec 9>&-
  exit 0
fi
undone=()
while read -r kind name group; do
  [ "$kind" = member ] || continue
  gpasswd -d "$name" "$group" >/dev/null 2>&1 && undone+=("$name out of the group $group")
done <"$changes"
while read -r kind name group; do
  case $kind:$name in
    user:kvsarnik | user:ytmgr) ;;
    user:*)
      getent passwd "$name" >/dev/null && userdel "$name" >/dev/null 2>&1 && undone+=("the account $name")
      if getent group "$name" >/dev/null; then groupdel "$name" >/dev/null 2>&1 || true; fi ;;
  esac
done <"$changes"
rm -f "$changes"
if [ ${#undone[@]} -gt 0 ]; then
  said="undo-test-changes: taken back from the machine: ${undone[0]}"
  for item in "${undone[@]:1}"; do said+=", $item"; done
  echo "$said"
fi
exec 9>&-
