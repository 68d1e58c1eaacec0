# The built-in "unauth" module library, which every protected virtual host
# loads at authentication level 0.
zkn_add_module_library(libkvzkn-unauth-module kvzkn-unauth-module
                       ${ZKN_PLUGIN_DIR}/proxy/module/modules/unauth/zkn_unauth_module.cpp)
