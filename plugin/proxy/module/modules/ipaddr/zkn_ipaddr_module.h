// The IP address module library: the "http-request" mechanism is asked
// with the request URI alone and decides by the client's address (which
// the framework adds to every attempt); sessions are kept under that
// address.
#ifndef ZKN_IPADDR_MODULE_H
#define ZKN_IPADDR_MODULE_H

#include "zkn/module/zkn_module.h"
#include "zkn/module/zkn_module_library.h"
#include "zkn/module/zkn_session_module.h"
#include "zkn/module/zkn_yt_auth_module.h"

/* The authentication type of a session this library logged in. */
constexpr ZKNAuthnType zkn_ipaddr_authn_type = 0x4950;  // 'I','P': "zelqIPAddress"

class ZKNIPAddrModule : public ZKNModule {
public:
    bool isReloadable() override { return true; }
};

class ZKNIPAddrAuthModule : public ZKNYTAuthModule {
public:
    ZKNIPAddrAuthModule();
    uint32_t initialize() override;
    uint32_t shutdown() override { return 0; }
    uint32_t authenticate(ZKNProxyTransaction* transaction, ZKNSessionRef* sessionRef, int secondary) override;
    uint32_t generateAuthRequest(ZKNProxyTransaction*, ZKNSessionRef*, int) override { return 0x35f02001u; }
    uint32_t generateHTTPAuthRequest(ZKNProxyTransaction*, ZKNSessionRef*, int) override { return 0x35f02001u; }
};

class ZKNIPAddrSessionModule : public ZKNSessionModule {
public:
    ~ZKNIPAddrSessionModule() override;
    uint32_t initialize() override;
    uint32_t shutdown() override;
    /* Works only beside the instance's own authentication kind. */
    uint32_t getDependencies() const override { return 1; }
    uint32_t getSession(ZKNProxyTransaction* transaction, ZKNSessionRef* sessionRef) override;
    /* Only a session this library logged in: everybody behind the address
     * would share any other. */
    uint32_t storeSession(ZKNProxyTransaction* transaction, ZKNSessionRef* sessionRef) override;
    uint32_t logoutSession(ZKNProxyTransaction* transaction, ZKNSessionRef* sessionRef) override;

private:
    ZKNModuleInitFlag m_initialized;
};

#endif
