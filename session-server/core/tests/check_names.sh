#!/bin/sh
# The session base library gives only session names and takes none of the
# shared serviceability or utility names from another library: each build
# stays on its own in a process that carries both.
# Argument: libdvdsess-core
set -eu
lib=$1
fail=0
shared='^(kv_svc_|kv_msg_|kv_utc_|kv_s?v?f?printf|kv_pgm_|kv_error_|zkn)'
given=$(nm -D --defined-only "$lib" | awk '{print $NF}' | grep -E "$shared" || true)
[ -z "$given" ] || { echo "libdvdsess-core gives shared names:"; echo "$given"; fail=1; }
taken=$(nm -D --undefined-only "$lib" | awk '{print $NF}' | grep -E "$shared" || true)
[ -z "$taken" ] || { echo "libdvdsess-core takes shared names:"; echo "$taken"; fail=1; }
for sym in dvs_svc_register dvs_msg_get_msg dvsStzFileOpen dvsmsg_init dvs_get_path dvs_strtol \
           dvsmsg_get_utf8_locale_msg dvs_snprintf kv_uuid_create; do
  nm -D --defined-only "$lib" | awk '{print $NF}' | grep -qx "$sym" || { echo "libdvdsess-core lacks $sym"; fail=1; }
done
[ $fail = 0 ] && echo "session names only: ok"
exit $fail
