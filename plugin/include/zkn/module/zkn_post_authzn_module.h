/* The post-authorization kind's base: runs after the authorization
 * decision for requests that have a session, and is told when a session is
 * logged out. */
#ifndef ZKN_POST_AUTHZN_MODULE_H
#define ZKN_POST_AUTHZN_MODULE_H

#include "zkn/module/zkn_module_if.h"

class ZKNProxyDecision;

class ZKNPostAuthznModule : public ZKNModuleIF {
public:
    ZKNPostAuthznModule();
    ~ZKNPostAuthznModule() override;

    virtual uint32_t handlePostAuthzn(ZKNProxyTransaction* transaction, ZKNSessionRef* sessionRef,
                                      ZKNProxyDecision* decision) = 0;
    virtual uint32_t authenticationResult(ZKNProxyTransaction* transaction, ZKNSessionRef* sessionRef,
                                          uint32_t status);
    /* The session is being logged out: 0 here. */
    virtual uint32_t logout(ZKNProxyTransaction* transaction, ZKNSessionRef* sessionRef);
};

#endif
