# The login-redirect module library: after a login, a fixed page.
zkn_add_module_library(libkvzkn-loginredirect-module kvzkn-loginredirect-module
                       ${ZKN_PLUGIN_DIR}/proxy/module/modules/loginredirect/zkn_login_redirect_module.cpp)
