// The time-outs a worker gives a connection for one request: they shrink as
// the pool gets busy so that idle and slow clients hold threads for less
// time under load, and above 85 % busy every connection closes after its
// request.
#ifndef KX_HTTP_SERVER_KX_WORKER_TIMEOUTS_H
#define KX_HTTP_SERVER_KX_WORKER_TIMEOUTS_H

#include <cstdint>

struct kx_timeout_settings_t {
    int64_t connectTimeout;     // [server] client-connect-timeout
    int64_t persistentTimeout;  // [server] persistent-con-timeout
    int64_t intraTimeout;       // [server] intra-connection-timeout
    int64_t requestLimit;       // [server] connection-request-limit
    bool reductionDisabled;     // [server] disable-timeout-reduction
};

struct kx_conn_timeouts_t {
    int64_t firstRead;      // seconds; never 0
    int64_t readWrite;      // seconds
    int64_t keepAlive;      // seconds a parked connection may wait
    bool keepAliveAllowed;  // the connection may be parked after the request
};

// n: number of this request on the connection (1 for the first); busy:
// busy threads of the pool including the caller; threads: the pool's thread
// count.
kx_conn_timeouts_t kx_compute_timeouts(const kx_timeout_settings_t& settings, int64_t n,
                                       int64_t busy, int64_t threads);

// The settings as the configuration holds them.
kx_timeout_settings_t kx_timeout_settings_from_config();

// How long a request's bytes may take ([server] client-body-timeout and
// client-body-min-rate): once the allowance of client-body-timeout seconds
// from `startMs` is spent, the bytes received since then must average at
// least client-body-min-rate a second. The moment (monotonic milliseconds)
// by which `bytes` received must be followed by more; 0 when the rule is
// off (either setting 0).
int64_t kx_body_deadline_ms(int64_t startMs, uint64_t bytes);

#endif
