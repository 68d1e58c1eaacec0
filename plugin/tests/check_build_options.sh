#!/bin/sh
# Checks that the two builds of the plug-in utility library come from one set
# of sources, one set of objects per build, and that the daemon's library
# takes the serviceability layer (with the lock wrappers, the printf engine
# and the code sets it stands on) from libdvwebrte instead of its own copy.
# The session base library's build (KV_BUILD_DVS) compiles its units once
# more into an archive of its own: each unit there once, in its X_dvs form
# when it has one, and no X_dvs unit in the other builds.
# Arguments: libkvzkn-plugin-mt libkvzkn-proxy libdvwebrte
#            kvzkn_util.a kvzkn_proxy_util.a kvsvc.a units-file
#            dvs_build.a dvs-units-file
set -eu
plugin=$1 proxy=$2 webrte=$3 plugin_ar=$4 proxy_ar=$5 svc_ar=$6 units=$7 dvs_ar=$8 dvs_units=$9
fail=0
defines() { nm -D --defined-only "$1" | awk '{print $NF}' | grep -qx "$2"; }
undefined() { nm -D --undefined-only "$1" | awk '{print $NF}' | grep -qx "$2"; }

# The layer and its part of this library: defined by the plug-in's library
# and by libdvwebrte, only referenced by the daemon's.
for sym in kv_svc_register kv_msg_get_msg_utf8 zkn_vsnprintf zkn_snprintf zknthread_mutex_lock \
           zkn_assert_fail zknsvc_get_utf8_code_page zknsvc_get_local_code_page; do
  defines "$plugin" "$sym" || { echo "libkvzkn-plugin-mt lacks $sym"; fail=1; }
  defines "$webrte" "$sym" || { echo "libdvwebrte lacks $sym"; fail=1; }
  if defines "$proxy" "$sym"; then echo "libkvzkn-proxy has its own $sym"; fail=1; fi
done
undefined "$proxy" zkn_vasprintf || { echo "libkvzkn-proxy does not use the shared printf engine"; fail=1; }

# What only the daemon's build has.
for sym in zkn_allocator_stats_register zkn_file_iconv_convert zknmsg_get_utf8_locale_msg; do
  defines "$proxy" "$sym" || { echo "libkvzkn-proxy lacks $sym"; fail=1; }
  if defines "$plugin" "$sym"; then echo "libkvzkn-plugin-mt has the daemon's $sym"; fail=1; fi
done

# One set of sources: every unit of the shared core is in both archives,
# a unit with a daemon form only as that form in the daemon's.
while read -r unit; do
  ar t "$plugin_ar" | grep -qx "$unit.cpp.o" || { echo "kvzkn_util lacks $unit"; fail=1; }
  if [ -n "$(ar t "$proxy_ar" | grep -x "${unit}_daemon.cpp.o")" ]; then
    if ar t "$proxy_ar" | grep -qx "$unit.cpp.o"; then echo "kvzkn_proxy_util holds both forms of $unit"; fail=1; fi
  else
    ar t "$proxy_ar" | grep -qx "$unit.cpp.o" || { echo "kvzkn_proxy_util lacks $unit"; fail=1; }
  fi
done < "$units"
# Within each archive every unit appears once.
for a in "$plugin_ar" "$proxy_ar"; do
  dups=$(ar t "$a" | sort | uniq -d)
  [ -z "$dups" ] || { echo "$a holds twice: $dups"; fail=1; }
done

# The serviceability layer has no printf engine, code-page or mutex code of
# its own apart from its support units (serviceability/support), each once.
if ar t "$svc_ar" | grep -q 'zkn_svc_support'; then echo "kvsvc still carries its own support code"; fail=1; fi
for unit in zkn_printf_engine zknthread_lock zknsvc_code_pages; do
  [ "$(ar t "$svc_ar" | grep -c "^$unit\.cpp\.o$")" = 1 ] || { echo "kvsvc does not hold $unit once"; fail=1; }
done
# The session build.
while read -r unit; do
  [ "$(ar t "$dvs_ar" | grep -c "^$unit\.cpp\.o$")" = 1 ] || { echo "dvs_build does not hold $unit once"; fail=1; }
  base=${unit%_dvs}
  if [ "$base" != "$unit" ] && ar t "$dvs_ar" | grep -qx "$base.cpp.o"; then
    echo "dvs_build holds both forms of $base"; fail=1
  fi
done < "$dvs_units"
for a in "$plugin_ar" "$proxy_ar" "$svc_ar"; do
  if ar t "$a" | grep -q '_dvs\.cpp\.o$'; then echo "$a holds a session-build unit"; fail=1; fi
done
[ $fail = 0 ] && echo "one build per option: ok"
exit $fail
