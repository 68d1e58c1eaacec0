#!/usr/bin/env bash
# Creates the demo policy store of an instance: <instance>/etc/policy, with
# an administrator "yt_admin" and a demo user "demo", each with a password
# of its own generated here (there is no built-in password), written to
# <instance>/etc/policy-admin.pw and <instance>/etc/policy-demo.pw (0600)
# and never printed: whoever is given the demo user's password to try a
# login is not given the administrator's. The configuration points at the
# store with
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
demo_pwfile="$instance/etc/policy-demo.pw"
mkdir -p "$instance/etc"
umask 077
# Runs at once on one instance (tests in parallel, two benchmarks) make one
# store: a later one waits here until the first has made it whole, then
# finds it complete. The lock goes when this script ends.
exec 8> "$instance/etc/.policy-store.lock"
flock 8
# 24 random bytes, base64: letters, digits and "+/", no line break.
new_password() {
    head -c 24 /dev/urandom | base64 | tr -d '\n=' > "$1"
    echo >> "$1"
    chmod 600 "$1"
}
add_demo_user() {
    new_password "$demo_pwfile"
    "$policyctl" --store "$store" user add demo --password-file "$demo_pwfile" --description "Demo user"
    "$policyctl" --store "$store" group member demo-users demo
}
if [ -e "$store/users.conf" ]; then
    echo "demo policy store exists already: $store"
    # A store made when the demo user shared the administrator's password:
    # the demo user is made again with a password of its own.
    if [ ! -e "$demo_pwfile" ]; then
        "$policyctl" --store "$store" user remove demo
        add_demo_user
        echo "user demo: its password is now in $demo_pwfile (mode 0600)"
    fi
    exit 0
fi
new_password "$pwfile"
"$policyctl" --store "$store" create --admin yt_admin --password-file "$pwfile"
# A demo user and group with read access below /Vortane.
"$policyctl" --store "$store" group add demo-users --description "Demo users"
add_demo_user
"$policyctl" --store "$store" acl set default-vortane group demo-users Trx
# Switch user: "create" made the groups su-admins (whose members may take
# on other users' identities) and su-excluded (users nobody may switch to,
# like the members of su-admins and securitygroup); add members with
#   policyctl --store <store> group member su-admins <user>
echo "demo policy store: $store"
echo "administrator yt_admin, password in $pwfile; user demo, password in $demo_pwfile (both mode 0600)"
