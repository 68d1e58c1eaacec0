/* The virtual host's own permission-information handlers: each reads what a
 * protected object's policy returned under its name and records the
 * requirement in the decision, where authorize acts on it. */
#include <strings.h>

#include <string>

#include "azn.h"
#include "zkn/rh/zkn_proxy_decision.h"
#include "zkn/rh/zkn_protected_host_road.h"
#include "nqe/nqe.h"
#include "zkn/zkn_assert.h"
#include "zkn/zkn_code_pages.h"
#include "zkn_road_model.h"
#include "zkn_road_svc.h"
#include "zkn/module/zkn_session.h"
#include "zkn/module/zkn_session_ref.h"

namespace {

const char* objectOf(ZKNProxyDecision* decision) { return decision->getFullObjectName().getNullTermData(); }

/* Logs a failure to read a value with the message that has the API's text
 * or the one without it, and returns the library's status. */
uint32_t reportReadFailure(unsigned long aznStatus, ZKNProxyDecision* decision, unsigned long withText,
                           unsigned long withoutText) {
    ZKNAznFailure failure(aznStatus);
    if (failure.hasText())
        KV_SVC_MSG(kv_zkn_svc_handle, ZKN_SVC_AUTHZ_SERVER, svc_c_sev_error, withText, objectOf(decision),
                   failure.text(), failure.major(), failure.minor());
    else
        KV_SVC_MSG(kv_zkn_svc_handle, ZKN_SVC_AUTHZ_SERVER, svc_c_sev_error, withoutText, objectOf(decision),
                   failure.major(), failure.minor());
    return failure.status();
}

/* The name the list holds for a permission-information name: the table
 * matches names without regard to case, and the runtime may return a name
 * in another case than the one its handler is registered under. */
std::string listedName(unsigned long list, const char* name) {
    std::string found = name;
    azn_string_t* names = nullptr;
    if (azn_attrlist_get_names(list, &names) != 0 || names == nullptr) return found;
    for (azn_string_t* n = names; *n != nullptr; ++n) {
        if (strcasecmp(*n, name) == 0) {
            found = *n;
            break;
        }
    }
    azn_release_strings(&names);
    return found;
}

/* Reports every value after the first of a text attribute as ignored. */
void reportExtraValues(ZKNProxyDecision* decision, const char* name, unsigned count, const char* first,
                       unsigned long withValue, unsigned long withoutValue) {
    const unsigned long list = decision->getOutputAttributes();
    for (unsigned index = 1; index < count; ++index) {
        azn_string_t value = nullptr;
        if (azn_attrlist_get_entry_string_value(list, name, index, &value) == 0 && value != nullptr) {
            KV_SVC_MSG(kv_zkn_svc_handle, ZKN_SVC_AUTHZ_SERVER, svc_c_sev_warning, withValue, value,
                       objectOf(decision), first);
            azn_release_string(&value);
        } else {
            KV_SVC_MSG(kv_zkn_svc_handle, ZKN_SVC_AUTHZ_SERVER, svc_c_sev_warning, withoutValue, objectOf(decision),
                       first);
        }
    }
}

}  // namespace

uint32_t ZKNProtectedHostRoad::addPermInfoHandler(const char* name, ZKNPermInfoHandler* handler) {
    if (handler == nullptr) zkn_assert_fail(__FILE__, __LINE__, "handler");
    auto* key = new (nullptr) ZKNCaseStringRef(name);
    if (key == nullptr) return DVZIC0012E;
    if (m_permInfoHandlers.add(key, handler) != 0) {
        delete key;
        return DVZIC0012E;
    }
    return 0;
}

uint32_t ZKNProtectedHostRoad::registerPermInfoHandlers() {
    struct Builtin {
        const char* name;
        ZKNPermInfoCallback callback;
    } const builtins[] = {
        {azn_perminfo_stepup_level, permInfoStepupHandler},
        {"REAUTH", permInfoReauthHandler},
        {"MULTI-FACTOR-AUTH", permInfoMultiFactorAuthHandler},
        {azn_perminfo_qop_ulong, permInfoQoPHandler},
        {azn_perminfo_warningmode_ulong, permInfoWarningModeHandler},
    };
    for (const Builtin& b : builtins) {
        auto* handler = new (nullptr) ZKNPermInfoHandler(b.callback, this);
        if (handler == nullptr) return DVZIC0012E;
        const uint32_t status = addPermInfoHandler(b.name, handler);
        if (status != 0) {
            delete handler;
            return status;
        }
    }
    return 0;
}

uint32_t ZKNProtectedHostRoad::permInfoStepupHandler(void*, ZKNProxyTransaction*, ZKNSessionRef*,
                                               ZKNProxyDecision* decision, unsigned) {
    unsigned long level = 0;
    const unsigned long st =
        azn_attrlist_get_entry_ulong_value(decision->getOutputAttributes(), azn_perminfo_stepup_level, 0, &level);
    if (st != 0) return reportReadFailure(st, decision, DVZIC0268E, DVZIC0269E);
    *decision->requiredAuthnLevelSlot() = static_cast<uint32_t>(level);
    return 0;
}

uint32_t ZKNProtectedHostRoad::permInfoQoPHandler(void*, ZKNProxyTransaction* transaction, ZKNSessionRef* ref,
                                            ZKNProxyDecision* decision, unsigned) {
    unsigned long required = 0;
    const unsigned long st =
        azn_attrlist_get_entry_ulong_value(decision->getOutputAttributes(), azn_perminfo_qop_ulong, 0, &required);
    if (st != 0) return reportReadFailure(st, decision, DVZIC0275E, DVZIC0276E);
    *decision->requiredQoPSlot() = static_cast<uint32_t>(required);
    if (decision->warning()) return 0;
    const uint32_t offered = zkn_road_request_qop(*transaction, ref != nullptr ? ref->getSession() : nullptr);
    if (offered >= decision->getRequiredQoP()) return 0;
    if (decision->permitted()) {
        decision->setDecision(1, ZKN_AZN_QOP_UNAUTHORIZED, decision->decided());
    } else if (decision->getDecisionReason() == 0 || decision->getDecisionReason() == ZKN_AZN_RULE_UNAUTHORIZED) {
        decision->setDecisionReason(ZKN_AZN_QOP_UNAUTHORIZED);
    }
    return 0;
}

uint32_t ZKNProtectedHostRoad::permInfoWarningModeHandler(void*, ZKNProxyTransaction*, ZKNSessionRef*,
                                                    ZKNProxyDecision* decision, unsigned) {
    decision->setDecision(0, ZKN_AZN_WARNING_MODE, decision->decided());
    decision->setWarning(true);
    return 0;
}

uint32_t ZKNProtectedHostRoad::permInfoReauthHandler(void*, ZKNProxyTransaction*, ZKNSessionRef*,
                                               ZKNProxyDecision* decision, unsigned count) {
    const std::string name = listedName(decision->getOutputAttributes(), "REAUTH");
    azn_string_t first = nullptr;
    const unsigned long st =
        azn_attrlist_get_entry_string_value(decision->getOutputAttributes(), name.c_str(), 0, &first);
    if (st != 0) return reportReadFailure(st, decision, DVZIC0272E, DVZIC0274E);
    reportExtraValues(decision, name.c_str(), count, first != nullptr ? first : "", DVZIC0270W, DVZIC0271W);
    decision->setReauthByPolicy(true);
    if (first != nullptr) azn_release_string(&first);
    return 0;
}

uint32_t ZKNProtectedHostRoad::permInfoMultiFactorAuthHandler(void*, ZKNProxyTransaction*, ZKNSessionRef*,
                                                        ZKNProxyDecision* decision, unsigned count) {
    decision->setMultiFactor(false);
    const std::string name = listedName(decision->getOutputAttributes(), "MULTI-FACTOR-AUTH");
    azn_string_t first = nullptr;
    const unsigned long st =
        azn_attrlist_get_entry_string_value(decision->getOutputAttributes(), name.c_str(), 0, &first);
    if (st != 0) return reportReadFailure(st, decision, DVZIC0311E, DVZIC0312E);
    const char* value = first != nullptr ? first : "";
    reportExtraValues(decision, name.c_str(), count, value, DVZIC0309W, DVZIC0310W);
    if (nqe_stricmp(zknsvc_get_utf8_code_page(), zknsvc_get_locale(), value, "true") == 0) decision->setMultiFactor(true);
    if (first != nullptr) azn_release_string(&first);
    return 0;
}
