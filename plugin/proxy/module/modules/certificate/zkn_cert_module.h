// The client-certificate module library: a request over TLS that carries a
// client certificate is authenticated by the "ssl" mechanism from the
// certificate's subject, issuer and serial number; a protected request
// without one makes the web server ask the browser for a certificate, once
// per session.
#ifndef ZKN_CERT_MODULE_H
#define ZKN_CERT_MODULE_H

#include "zkn/module/zkn_module.h"
#include "zkn/module/zkn_module_library.h"
#include "zkn/module/zkn_singleton_session_data.h"
#include "zkn/module/zkn_yt_auth_module.h"

/* The authentication type of a session this library logged in. */
constexpr ZKNAuthnType zkn_cert_authn_type = 0x4354;  // 'C','T': "certificate"

/* In a session: this instance has asked the browser for a certificate. */
using ZKNCertMarker = ZKNSingletonSessionData<ZKNSessionData::kReplicated>;

class ZKNCertModule : public ZKNModule {
public:
    bool isReloadable() override { return true; }
};

class ZKNCertAuthModule : public ZKNYTAuthModule {
public:
    ZKNCertAuthModule();
    ~ZKNCertAuthModule() override;
    /* Registers the "certificate" marker of the instance. */
    uint32_t initialize() override;
    uint32_t shutdown() override;
    uint32_t authenticate(ZKNProxyTransaction* transaction, ZKNSessionRef* sessionRef, int secondary) override;
    /* Asks the browser for a certificate over TLS, when the connection can
     * still be asked and the session has not been asked yet; 0x35f02002
     * otherwise. */
    uint32_t generateAuthRequest(ZKNProxyTransaction* transaction, ZKNSessionRef* sessionRef,
                                 int reauthenticate) override;
    uint32_t generateHTTPAuthRequest(ZKNProxyTransaction*, ZKNSessionRef*, int) override { return 0x35f02001u; }

private:
    ZKNModuleSessionDataType<ZKNCertMarker::Creator> m_marker;
};

#endif
