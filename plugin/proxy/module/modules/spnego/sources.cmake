# The SPNEGO module library.
set(zkn_spnego_dir ${ZKN_PLUGIN_DIR}/proxy/module/modules/spnego)
zkn_add_module_library(libkvzkn-spnego-module kvzkn-spnego-module ${zkn_spnego_dir}/zkn_spnego_module.cpp
                       ${zkn_spnego_dir}/zkn_spnego_auth_module.cpp)
