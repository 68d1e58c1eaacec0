# The IP address module library.
zkn_add_module_library(libkvzkn-ipaddr-module kvzkn-ipaddr-module
                       ${ZKN_PLUGIN_DIR}/proxy/module/modules/ipaddr/zkn_ipaddr_module.cpp)
