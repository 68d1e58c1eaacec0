/* The pre-authorization kind's base: runs before the authorization
 * decision and may deny the request (0x35f02034), ask for its library's
 * authentication (0x35f02189), for any authentication (0x35f0218a) or for a
 * logout (0x35f0218b). */
#ifndef ZKN_PRE_AUTHZN_MODULE_H
#define ZKN_PRE_AUTHZN_MODULE_H

#include "zkn/module/zkn_module_if.h"

class ZKNProxyDecision;

class ZKNPreAuthznModule : public ZKNModuleIF {
public:
    ZKNPreAuthznModule();
    ~ZKNPreAuthznModule() override;

    virtual uint32_t handlePreAuthzn(ZKNProxyTransaction* transaction, ZKNSessionRef* sessionRef,
                                     ZKNProxyDecision* decision) = 0;
    virtual uint32_t authenticationResult(ZKNProxyTransaction* transaction, ZKNSessionRef* sessionRef,
                                          uint32_t status);
};

#endif
