// The settings the in-process worker pool tests start from: descriptors
// enough for any pool, the message capture on, the connection time-outs
// long and no connection kept alive unless a test asks for it.
#ifndef KX_HTTP_SERVER_TESTS_CONN_POOL_SETTINGS_H
#define KX_HTTP_SERVER_TESTS_CONN_POOL_SETTINGS_H

#include "../../protocol/tests/http_msg_capture.h"
#include "http/server/KxWorker.h"
#include "server/config/kx_config.h"

namespace conn_test {

inline void pool_test_settings() {
    http_test::MessageCapture::get();
    g_min_fd = 256;
    g_max_fd = 1 << 20;
    kxcfg.server_client_connect_timeout = 120;
    kxcfg.client_keepalive_time = 5;
    kxcfg.server_max_idle_persistent_connections = 0;
}

}  // namespace conn_test

#endif
