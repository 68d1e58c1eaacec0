#!/usr/bin/env bash
# Creates the demo policy store of an instance: <instance>/etc/policy, with
# an administrator "yt_admin" whose password is generated here (there is no
# built-in password), written to <instance>/etc/policy-admin.pw (0600) and
# never printed. The configuration points at the store with
#   [aznapi-configuration] db-file = policy
# (relative to the configuration file's directory).
# Usage: make-demo-store.sh <instance-directory> [policyctl]
set -euo pipefail
if [ $# -lt 1 ]; then
    echo "usage: $0 <instance-directory> [policyctl]" >&2
    exit 2
fi
instance=$1
top=$(cd "$(dirname "$0")/.." && pwd)
build=${KV_BUILD_DIR:-$top/build}
policyctl=${2:-$build/platform/azn/policyctl/policyctl}
if [ ! -x "$policyctl" ]; then
    echo "$0: policyctl not found at $policyctl (build first)" >&2
    exit 1
fi
store="$instance/etc/policy"
pwfile="$instance/etc/policy-admin.pw"
if [ -e "$store/users.conf" ]; then
    echo "demo policy store exists already: $store"
    exit 0
fi
mkdir -p "$instance/etc"
umask 077
# 24 random bytes, base64: letters, digits and "+/", no line break.
head -c 24 /dev/urandom | base64 | tr -d '\n=' > "$pwfile"
echo >> "$pwfile"
chmod 600 "$pwfile"
"$policyctl" --store "$store" create --admin yt_admin --password-file "$pwfile"
# A demo user and group with read access below /Vortane.
"$policyctl" --store "$store" user add demo --password-file "$pwfile" --description "Demo user"
"$policyctl" --store "$store" group add demo-users --description "Demo users"
"$policyctl" --store "$store" group member demo-users demo
"$policyctl" --store "$store" acl set default-vortane group demo-users Trx
# Switch user: "create" made the groups su-admins (whose members may take
# on other users' identities) and su-excluded (users nobody may switch to,
# like the members of su-admins and securitygroup); add members with
#   policyctl --store <store> group member su-admins <user>
echo "demo policy store: $store"
echo "administrator yt_admin and user demo; their password is in $pwfile (mode 0600)"
