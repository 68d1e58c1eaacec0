// The defaults of the pre-authorization, post-authorization, response and
// transaction kind bases.
#include "pic_msgs.h"
#include "zkn/module/zkn_post_authzn_module.h"
#include "zkn/module/zkn_pre_authzn_module.h"
#include "zkn/module/zkn_response_module.h"
#include "zkn/module/zkn_transaction_module.h"

ZKNPreAuthznModule::ZKNPreAuthznModule() = default;
ZKNPreAuthznModule::~ZKNPreAuthznModule() = default;
uint32_t ZKNPreAuthznModule::authenticationResult(ZKNProxyTransaction*, ZKNSessionRef*, uint32_t status) {
    return status;
}

ZKNPostAuthznModule::ZKNPostAuthznModule() = default;
ZKNPostAuthznModule::~ZKNPostAuthznModule() = default;
uint32_t ZKNPostAuthznModule::authenticationResult(ZKNProxyTransaction*, ZKNSessionRef*, uint32_t status) {
    return status;
}
uint32_t ZKNPostAuthznModule::logout(ZKNProxyTransaction*, ZKNSessionRef*) { return 0; }

ZKNResponseModule::ZKNResponseModule() = default;
ZKNResponseModule::~ZKNResponseModule() = default;

ZKNTransactionModule::ZKNTransactionModule() = default;
ZKNTransactionModule::~ZKNTransactionModule() = default;
uint32_t ZKNTransactionModule::authenticationResult(ZKNProxyTransaction*, ZKNSessionRef*, uint32_t status) {
    return status;
}
