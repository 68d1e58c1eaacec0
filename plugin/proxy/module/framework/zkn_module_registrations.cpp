// The registration records modules hand to the virtual host and the process:
// permission information, authorization services, the kind table.
#include <strings.h>

#include "pic_msgs.h"
#include "zkn/module/zkn_auth_module.h"
#include "zkn/module/zkn_azn_svc.h"
#include "zkn/module/zkn_module_factories.h"
#include "zkn/module/zkn_module_if_set.h"
#include "zkn/module/zkn_perm_info.h"
#include "zkn/module/zkn_post_authzn_module.h"
#include "zkn/module/zkn_pre_authzn_module.h"
#include "zkn/module/zkn_response_module.h"
#include "zkn/module/zkn_session_module.h"
#include "zkn/module/zkn_transaction_module.h"

namespace {

bool sameIgnoringCase(const ZKNString& a, const ZKNString& b) {
    return a.getLen() == b.getLen() &&
           (a.getLen() == 0 || strncasecmp(a.getData(), b.getData(), static_cast<size_t>(a.getLen())) == 0);
}

bool copy(ZKNString& to, const char* data, int length) { return to.set(data, length) != 0; }

}  // namespace

ZKNPermInfo::ZKNPermInfo(const ZKNStringRef& name, uint32_t flags) : m_flags(flags) {
    m_valid = copy(m_name, name.getData(), name.getLen());
}

ZKNPermInfo::ZKNPermInfo(const char* name, uint32_t flags) : ZKNPermInfo(ZKNStringRef(name != nullptr ? name : ""),
                                                                         flags) {}

ZKNPermInfo::ZKNPermInfo(const ZKNPermInfo& other) : ZKNAllocated(), m_flags(other.m_flags) {
    m_valid = other.m_valid && copy(m_name, other.m_name.getData(), other.m_name.getLen());
}

bool ZKNPermInfo::matches(const ZKNPermInfo& other) const { return sameIgnoringCase(m_name, other.m_name); }

ZKNAznSvc::ZKNAznSvc(svc_kind_e kind, const ZKNStringRef& name, const ZKNStringRef& definition) : m_kind(kind) {
    m_valid = copy(m_name, name.getData(), name.getLen()) &&
              copy(m_definition, definition.getData(), definition.getLen());
}

ZKNAznSvc::ZKNAznSvc(svc_kind_e kind, const char* name, const char* definition)
    : ZKNAznSvc(kind, ZKNStringRef(name != nullptr ? name : ""),
                ZKNStringRef(definition != nullptr ? definition : "")) {}

ZKNAznSvc::ZKNAznSvc(const ZKNAznSvc& other) : ZKNAllocated(), m_kind(other.m_kind) {
    m_valid = other.m_valid && copy(m_name, other.m_name.getData(), other.m_name.getLen()) &&
              copy(m_definition, other.m_definition.getData(), other.m_definition.getLen());
}

bool ZKNAznSvc::text(ZKNString* out) const {
    out->clear();
    return copy(*out, m_name.getData(), m_name.getLen()) && out->append("=", 1) != 0 &&
           out->append(m_definition.getData(), m_definition.getLen()) != 0;
}

bool ZKNAznSvc::matches(const ZKNAznSvc& other) const { return sameIgnoringCase(m_name, other.m_name); }

ZKNModuleIF* ZKNModuleIFSet::at(zkn_module_kind_e kind) const {
    switch (kind) {
    case zkn_kind_auth:
        return auth;
    case zkn_kind_session:
        return session;
    case zkn_kind_pre_authzn:
        return preAuthzn;
    case zkn_kind_post_authzn:
        return postAuthzn;
    case zkn_kind_response:
        return response;
    case zkn_kind_transaction:
        return transaction;
    case zkn_kind_count:
        break;
    }
    return nullptr;
}

void ZKNModuleIFSet::set(zkn_module_kind_e kind, ZKNModuleIF* object) {
    switch (kind) {
    case zkn_kind_auth:
        auth = static_cast<ZKNAuthModule*>(object);
        break;
    case zkn_kind_session:
        session = static_cast<ZKNSessionModule*>(object);
        break;
    case zkn_kind_pre_authzn:
        preAuthzn = static_cast<ZKNPreAuthznModule*>(object);
        break;
    case zkn_kind_post_authzn:
        postAuthzn = static_cast<ZKNPostAuthznModule*>(object);
        break;
    case zkn_kind_response:
        response = static_cast<ZKNResponseModule*>(object);
        break;
    case zkn_kind_transaction:
        transaction = static_cast<ZKNTransactionModule*>(object);
        break;
    case zkn_kind_count:
        break;
    }
}

const char* zkn_module_kind_factory_symbol(int kind) {
    static const char* const symbols[zkn_kind_count] = {
        ZKN_AUTH_MODULE_CREATE_SYMBOL,       ZKN_SESSION_MODULE_CREATE_SYMBOL,  ZKN_PRE_AUTHZN_MODULE_CREATE_SYMBOL,
        ZKN_POST_AUTHZN_MODULE_CREATE_SYMBOL, ZKN_RESPONSE_MODULE_CREATE_SYMBOL, ZKN_TRANSACTION_MODULE_CREATE_SYMBOL,
    };
    return kind >= 0 && kind < zkn_kind_count ? symbols[kind] : nullptr;
}
