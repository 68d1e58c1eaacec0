# The session-cookie module library: sessions kept under a cookie of its own.
zkn_add_module_library(libkvzkn-sesscookie-module kvzkn-sesscookie-module
                       ${ZKN_PLUGIN_DIR}/proxy/module/modules/sesscookie/zkn_sess_cookie_module.cpp)
