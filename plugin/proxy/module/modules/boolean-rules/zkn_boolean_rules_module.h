// The boolean rules module library: authorization rules work on web
// requests. The pre-authorization kind gives each decision the request's
// full URL (the target of a redirect the authorization service may build);
// the post-authorization kind answers the service's requests for request
// data (query arguments, headers, form fields) with containers and decides
// again, passes a rule's failure reason to the application when configured
// (the request then goes through), and sends the browser to the redirect a
// refused decision carries.
#ifndef ZKN_BOOLEAN_RULES_MODULE_H
#define ZKN_BOOLEAN_RULES_MODULE_H

#include <stdint.h>

#include "zkn/module/zkn_module.h"
#include "zkn/module/zkn_module_library.h"
#include "zkn/module/zkn_post_authzn_module.h"
#include "zkn/module/zkn_pre_authzn_module.h"
#include "zkn/zkn_charset_decoder.h"

class ZKNBooleanRulesModule : public ZKNModule {
public:
    bool isReloadable() override { return true; }
};

class ZKNBooleanRulesPreAuthznModule : public ZKNPreAuthznModule {
public:
    uint32_t initialize() override;
    uint32_t shutdown() override { return 0; }
    /* The post-authorization kind must be configured too. */
    uint32_t getDependencies() const override { return 8; }
    uint32_t handlePreAuthzn(ZKNProxyTransaction* transaction, ZKNSessionRef* sessionRef,
                             ZKNProxyDecision* decision) override;
};

class ZKNBooleanRulesPostAuthznModule : public ZKNPostAuthznModule {
public:
    /* The header that carries a rule's failure reason to the application. */
    static constexpr const char* kFailureHeader = "DV_AZN_FAILURE";

    uint32_t initialize() override;
    uint32_t shutdown() override { return 0; }
    uint32_t handlePostAuthzn(ZKNProxyTransaction* transaction, ZKNSessionRef* sessionRef,
                              ZKNProxyDecision* decision) override;

    /* The permission-information handlers (context: the object). */
    static uint32_t passOnRuleFailureReason(void* context, ZKNProxyTransaction* transaction, ZKNSessionRef* ref,
                                            ZKNProxyDecision* decision, unsigned count);
    static uint32_t extractRequestADI(void* context, ZKNProxyTransaction* transaction, ZKNSessionRef* ref,
                                      ZKNProxyDecision* decision, unsigned count);
    /* The whole body of a POST: 0 when it is there (or the method is not
     * POST); 0x35f02002 with the body asked for; 0x35f02101 when it is
     * still short after it was asked for. */
    static uint32_t requestPostData(ZKNProxyTransaction* transaction);

private:
    /* The values of one container; 0, or a status that is a retrieval
     * error. */
    uint32_t fetch(ZKNProxyTransaction* transaction, int kind, const char* item, std::string* text,
                   std::string* last, const char* container, size_t containerLength);
    void logRetrievalError(ZKNProxyTransaction* transaction, uint32_t status);
    void logAttributeError(ZKNProxyTransaction* transaction, const char* attribute, unsigned long apiStatus,
                           unsigned long withText, unsigned long withoutText);

    bool m_passOn = false;
    ZKNCharsetDecoder m_decoder;
};

#endif
