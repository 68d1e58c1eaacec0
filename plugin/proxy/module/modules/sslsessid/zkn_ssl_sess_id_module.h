// The SSL-session-id module library: a user's session is the TLS session
// of the browser's connection, as the web server reports its identifier
// with each request. Nothing is set on requests or responses; requests
// that did not come over TLS are left to the next session module.
#ifndef ZKN_SSL_SESS_ID_MODULE_H
#define ZKN_SSL_SESS_ID_MODULE_H

#include "zkn/module/zkn_module.h"
#include "zkn/module/zkn_module_library.h"
#include "zkn/module/zkn_session_module.h"
#include "zkn/zkn_buffer.h"

class ZKNSSLSessIDModule : public ZKNModule {
public:
    bool isReloadable() override { return true; }
};

class ZKNSSLSessIDSessionModule : public ZKNSessionModule {
public:
    /* The cache (51 queues, 50 spare entries each); 0x35f0200f once built. */
    uint32_t initialize() override;
    uint32_t shutdown() override { return 0; }
    /* 0x35f02002 without TLS; otherwise the cache's answer for the
     * identifier (0x35f02180 for one nobody holds). */
    uint32_t getSession(ZKNProxyTransaction* transaction, ZKNSessionRef* sessionRef) override;
    /* Caches the session under a copy of the identifier; an identifier of
     * more than 128 bytes cannot be kept and is refused (0x35f02035), never
     * cut. */
    uint32_t storeSession(ZKNProxyTransaction* transaction, ZKNSessionRef* sessionRef) override;
    uint32_t logoutSession(ZKNProxyTransaction* transaction, ZKNSessionRef* sessionRef) override;

private:
    /* The request's TLS session identifier: 0, 0x35f02002 without TLS, or
     * the reading status. */
    static uint32_t sessionID(ZKNProxyTransaction* transaction, ZKNBuffer* id);
};

#endif
