/* The response kind's base: handles back-end responses that a module asked
 * to capture. */
#ifndef ZKN_RESPONSE_MODULE_H
#define ZKN_RESPONSE_MODULE_H

#include "zkn/module/zkn_module_if.h"

class ZKNResponseModule : public ZKNModuleIF {
public:
    ZKNResponseModule();
    ~ZKNResponseModule() override;

    virtual uint32_t handleResponse(ZKNProxyTransaction* transaction, ZKNSessionRef* sessionRef) = 0;
};

#endif
