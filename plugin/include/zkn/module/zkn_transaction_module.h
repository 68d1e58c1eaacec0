/* The transaction kind's base: sees every request after its session is
 * identified and before the decision is set up; a non-zero answer ends the
 * pass. */
#ifndef ZKN_TRANSACTION_MODULE_H
#define ZKN_TRANSACTION_MODULE_H

#include "zkn/module/zkn_module_if.h"

class ZKNTransactionModule : public ZKNModuleIF {
public:
    ZKNTransactionModule();
    ~ZKNTransactionModule() override;

    virtual uint32_t handleTransaction(ZKNProxyTransaction* transaction, ZKNSessionRef* sessionRef) = 0;
    virtual uint32_t authenticationResult(ZKNProxyTransaction* transaction, ZKNSessionRef* sessionRef,
                                          uint32_t status);
};

#endif
