// Time-outs of a connection by load.
#include "http/server/kx_worker_timeouts.h"

#include "server/config/kx_config.h"

kx_conn_timeouts_t kx_compute_timeouts(const kx_timeout_settings_t& s, int64_t n, int64_t c,
                                       int64_t d) {
    const int64_t tc = s.connectTimeout;
    const int64_t tp = s.persistentTimeout;
    const int64_t base = n == 1 ? tc : tp;
    // The first request never counts against the limit; the one whose number
    // reaches it is the last on the connection.
    const int64_t p = (n == 1 || n < s.requestLimit) ? tp : 0;

    int64_t first = base, inRequest = tc, keep = tp, allowedBase = p;
    bool allowed;
    if (s.reductionDisabled || c <= d / 10) {
        allowed = p != 0;
    } else if (c <= 33 * d / 100) {
        first = base * 85 / 100;
        inRequest = tc * 85 / 100;
        keep = tp * 85 / 100;
        allowedBase = p * 85 / 100;
        allowed = allowedBase != 0;
    } else if (c <= 67 * d / 100) {
        first = base / 2;
        inRequest = tc / 2;
        keep = tp / 2;
        allowed = p / 2 != 0;
    } else if (c <= 85 * d / 100) {
        first = base / 5;
        inRequest = tc / 5;
        keep = tp / 5;
        allowed = p / 5 != 0;
    } else {
        first = base / 5;
        inRequest = tc / 5;
        keep = 0;
        allowed = false;
    }
    kx_conn_timeouts_t out;
    out.firstRead = first != 0 ? first : 1;
    out.readWrite = s.intraTimeout > 0 ? s.intraTimeout : inRequest;
    out.keepAlive = keep;
    out.keepAliveAllowed = allowed;
    return out;
}

kx_timeout_settings_t kx_timeout_settings_from_config() {
    kx_timeout_settings_t s;
    s.connectTimeout = kxcfg.server_client_connect_timeout;
    s.persistentTimeout = kxcfg.client_keepalive_time;
    s.intraTimeout = kxcfg.server_intra_connection_timeout;
    s.requestLimit = kxcfg.server_connection_request_limit;
    s.reductionDisabled = kxcfg.server_disable_timeout_reduction != 0;
    return s;
}

int64_t kx_body_deadline_ms(int64_t startMs, uint64_t bytes) {
    const int64_t allowance = kxcfg.server_client_body_timeout;
    const int64_t rate = kxcfg.server_client_body_min_rate;
    if (allowance <= 0 || rate <= 0) return 0;
    // The bytes received buy time at the minimum rate, but never less than
    // the allowance: a client that keeps up its rate may take as long as it
    // needs, one that falls behind it is cut once the allowance is over.
    const uint64_t earned = bytes / static_cast<uint64_t>(rate) * 1000 +
                            bytes % static_cast<uint64_t>(rate) * 1000 / static_cast<uint64_t>(rate);
    const int64_t bought = earned > static_cast<uint64_t>(INT64_MAX / 2) ? INT64_MAX / 2 : static_cast<int64_t>(earned);
    return startMs + (bought > allowance * 1000 ? bought : allowance * 1000);
}
