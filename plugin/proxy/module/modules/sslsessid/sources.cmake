# The SSL-session-id module library: sessions keyed on the TLS session.
zkn_add_module_library(libkvzkn-sslid-module kvzkn-sslid-module
                       ${ZKN_PLUGIN_DIR}/proxy/module/modules/sslsessid/zkn_ssl_sess_id_module.cpp)
