// The request handle: the record a worker thread owns for its whole life
// and hands, zeroed and refilled, to every layer of each request it serves;
// with its flag word and the per-request memory pool from which
// request-lifetime strings and buffers are taken and freed all at once.
#ifndef KX_HTTP_SERVER_H_S_T_H
#define KX_HTTP_SERVER_H_S_T_H

#include <cstddef>
#include <cstdint>

#include "http/http_date.h"
#include "http/server/kx_conn_seams.h"
#include "http/server/tarv_client_ident.h"

class BufferedDuplexStream;
class KXIxeConnection;
class KxArm;
class KxConnector;
struct KxWorkerSeat;

// Flag word of the handle.
enum : uint32_t {
    H_FLAG_KEEPALIVE = 0x1,          // the connection may stay open after this request
    H_FLAG_INTERNAL = 0x2,           // internal request: the connection is never parked
    H_FLAG_ERRPAGE_SENT = 0x4,       // an error page was written for this request
    H_FLAG_CLIENT_WRITE_FAILED = 0x8,
    H_FLAG_VIA_JUNCTION = 0x10,      // came through a junction of another proxy
    H_FLAG_MSIE = 0x20,
    H_FLAG_DRAIN_BODY = 0x40,        // unread POST or PUT body must be drained
    H_FLAG_DELEGATED = 0x80,         // forwarded by a front-end proxy with the user's credential
    H_FLAG_PASSWORD_VERIFIED = 0x200,
    H_FLAG_INTERNAL_RUNNING = 0x400,
    H_FLAG_TRANSFORMED = 0x800,
    H_FLAG_DISPATCH_1 = 0x1000,
    H_FLAG_DISPATCH_2 = 0x2000,
    H_FLAG_EAI_DATA = 0x4000,
    H_FLAG_KEEP_INACTIVITY = 0x8000,
    // The client waits for "100 Continue" before it sends the body: the
    // first read of the body from the connection sends it.
    H_FLAG_EXPECT_CONTINUE = 0x10000,
};

// One block of the per-request pool.
struct h_pool_block_t {
    h_pool_block_t* next;
    uint64_t remaining;
    char* memory;
    char* position;
};

// Every field but the protected-object-policy attributes: these are reset
// together by value before each request.
struct h_s_fields_t {
    uint32_t flags;
    BufferedDuplexStream* client_stream;
    uint32_t request_number;
    h_pool_block_t* pool;
    timeinfo_s_t request_time;
    KxConnector* connector;
    tarv_client_ident_s_t client_ident;
    char* user_name;
    char* user_agent;
    int16_t stepup_in_progress;
    uint16_t stepup_level;
    uint64_t response_bytes;
    char* return_url;
    int mgmt_page_state;
    int first_multiplexed_request;
    int mgmt_url;
    int reauth_in_progress;
    uint32_t authn_state;
    KXAuditAuthn* authn_audit;
    unsigned char* ssl_session_id;
    int ssl_session_id_length;
    char* session_cookie;
    // The session cookie value received when instances share a domain cookie:
    // the parts of the other instances go back with this one's.
    char* shared_domain_cookie;
    char* junction_session;
    char* failover_cookie;
    // The interoperable token cookie of the response, as its Set-Cookie text.
    char* ruvo_cookie;
    char* ecsso_cookie;
    char* session_key_text;
    char* vouch_for_url;
    uint32_t vouch_for_flags[2];
    char* rule_redirect_url;
    char* redirect_query;
    int authn_retry;
    char* eai_redirect_url;
    // The Set-Cookie texts (pool memory, null-terminated) of an external
    // application that mapped the client's certificate: they go to the
    // browser with whatever answer the request gets.
    char** eai_cookies;
    // The request is for an EAI trigger URL, and after junction processing:
    // its response carried EAI data (the second authentication pass runs).
    int32_t eai_pending;
    uint32_t session_created;
    KxHost* vhost_junction;
    int master_authn_server;
    int redirect_state;
    int64_t authn_time;
    KxArm* arm;
    KXAuditHttpReqData* request_audit;
    // Counted references of the session layer (KXJunctionSessionInfo and
    // KXCookieJar), taken by the authentication code; call_cleanup drops them.
    void* junction_session_info;
    void* cookie_jar;
    char* user_session_id;
    int password_warning_days;
    uint64_t session_request_count;
    KXIxeConnection* inspection;
    // What generated pages show of authentication and authorization; empty
    // until those layers fill them.
    char* failure_reason;          // why authorization refused the request
    int32_t old_session;           // 1: the request carried an old session
    int32_t password_expire_secs;  // seconds until the user's password expires
    // The authentication type completed during this request (0: none).
    uint32_t auth_type_this_request;
};

struct h_s_t : h_s_fields_t {
    h_s_t() : h_s_fields_t{} {}
    ~h_s_t();
    h_s_t(const h_s_t&) = delete;
    h_s_t& operator=(const h_s_t&) = delete;

    KXPOPAttrs pop_attrs;
    // The hold on its pool of the worker the handle belongs to (null off a
    // worker pool): a request that only writes its answer gives its place
    // back through it. Kept by h_reset.
    KxWorkerSeat* worker_seat = nullptr;
    // The first block of the last request's pool, emptied: the next request
    // of the thread draws from it again instead of the heap (the pool is
    // reset between kept-alive requests, not freed). Kept by h_reset.
    h_pool_block_t* spare_block = nullptr;
};

// Zeroes every field but the attribute lists (which the worker constructs
// once per thread). The pool must have been freed.
void h_reset(h_s_t* h);

// Every pool block holds at least this much memory.
inline constexpr size_t H_POOL_BLOCK_SIZE = 10240;

// At least `size` bytes, 8-byte aligned, valid until hfreeall. Only the
// newest block is drawn from.
void* halloc(h_s_t* h, size_t size);
// A pool copy of text; NULL gives "".
char* hstrdup(h_s_t* h, const char* text);
// first, separator (none when 0) and second joined in pool memory; both
// strings must be given.
char* hglue_names(h_s_t* h, const char* first, char separator, const char* second);
// Frees every block; the pool is empty afterwards. One block of the usual
// size is kept, empty, for the handle's next request.
void hfreeall(h_s_t* h);

#endif
