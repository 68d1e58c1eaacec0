// The message model's settings, read from the configuration table. The
// table holds the built-in values until the configuration step loads the
// file, so these are valid at any time.
#include "http/http_message_options.h"

#include "server/config/kx_config.h"

bool http_opt_strip_www_authenticate_headers() {
    return kxcfg.server_strip_www_authenticate_headers != 0;
}

bool http_opt_http_delete_allow_body() {
    return kxcfg.content_http_delete_allow_body != 0;
}

int32_t http_opt_request_body_max_read() {
    return kxcfg.server_request_body_max_read;
}

bool http_opt_pass_http_only_cookie_attr() {
    return kxcfg.junction_pass_http_only_cookie_attr != 0;
}

bool http_opt_pre_410_cookie_handling() {
    return kxcfg.server_pre_410_cookie_handling != 0;
}
