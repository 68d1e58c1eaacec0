# The HTTP header or cookie module library.
set(zkn_httphdr_dir ${ZKN_PLUGIN_DIR}/proxy/module/modules/httphdr)
zkn_add_module_library(libkvzkn-httphdr-module kvzkn-httphdr-module ${zkn_httphdr_dir}/zkn_httphdr_module.cpp
                       ${zkn_httphdr_dir}/zkn_httphdr_auth_module.cpp ${zkn_httphdr_dir}/zkn_httphdr_session_module.cpp)
