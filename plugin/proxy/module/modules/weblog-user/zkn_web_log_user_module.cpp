// The web-log user module.
#include "zkn_web_log_user_module.h"

#include <string.h>

#include "azn.h"
#include "model/zkn_proxy_request.h"
#include "model/zkn_proxy_transaction.h"
#include "pic_msgs.h"
#include "zkn/module/zkn_session.h"
#include "zkn/module/zkn_session_ref.h"
#include "zkn/module/zkn_string_session_data.h"

ZKN_MODULE_VERSION_DATA()
ZKN_MODULE_FACTORY(zkn_module_create, ZKNModule, ZKNWebLogUserModule)
ZKN_MODULE_FACTORY(zkn_transaction_module_create, ZKNTransactionModule, ZKNWebLogUserTransactionModule)

const ZKNStringRef ZKNWebLogUserTransactionModule::m_sessionDataType("web-log");

namespace {

void appendInserted(std::string* out, const char* text, size_t length) {
    for (size_t i = 0; i < length; ++i) {
        if (text[i] == '%') out->push_back('%');
        out->push_back(text[i]);
    }
}

}  // namespace

uint32_t ZKNWebLogUserTransactionModule::initialize() {
    ZKNModuleConfig config(*this);
    const int format = config.add("format-string", ZKNModuleConfig::kString, "%u");
    const int unauth = config.add("unauth-user-string", ZKNModuleConfig::kString, "-");
    const int unauthServer = config.add("unauth-server-user-string", ZKNModuleConfig::kString, nullptr);
    const int authType = config.add("auth-type", ZKNModuleConfig::kString, "%t");
    if (format < 0 || unauth < 0 || unauthServer < 0 || authType < 0) return DVZIC0012E;
    uint32_t status = config.load(true);
    if (status != 0) return status;
    m_format = config.string(format) != nullptr ? config.string(format) : "";
    m_unauthUser = config.string(unauth) != nullptr ? config.string(unauth) : "";
    m_unauthServerUser = config.hasValue(unauthServer) && config.string(unauthServer) != nullptr
                             ? config.string(unauthServer)
                             : m_unauthUser;
    m_authType = config.string(authType) != nullptr ? config.string(authType) : "";
    m_instance = zkn_module_intern_name(ZKNStringRef(name().getData(), name().getLen()));
    if (m_instance == nullptr) return DVZIC0012E;
    status = ZKNStringSessionData::initializeAllocator();
    if (status != 0) return status;
    m_allocatorHeld = true;
    return createSessionDataKey(m_sessionDataType, ZKNStringRef(m_instance), &m_sessionDataKey, nullptr);
}

uint32_t ZKNWebLogUserTransactionModule::shutdown() {
    if (m_allocatorHeld) ZKNStringSessionData::releaseAllocator();
    m_allocatorHeld = false;
    return 0;
}

std::string ZKNWebLogUserTransactionModule::constructUserString(ZKNSession* session) const {
    std::string out;
    const bool unauth = session->isUnauthCred();
    for (size_t i = 0; i < m_format.size(); ++i) {
        const char c = m_format[i];
        if (c != '%') {
            out.push_back(c);
            continue;
        }
        if (i + 1 == m_format.size()) {
            out.push_back('%');
            break;
        }
        const char directive = m_format[++i];
        if (directive == 'u') {
            const ZKNStringRef* name = session->userName();
            if (unauth || name == nullptr)
                out += m_unauthUser;
            else
                appendInserted(&out, name->getData(), static_cast<size_t>(name->getLen()));
        } else if (directive == 'd') {
            azn_string_t dn = nullptr;
            if (!unauth && azn_creds_get_attr_value_string(static_cast<azn_creds_h_t>(session->getCredential()), 0,
                                                           azn_cred_registry_id, &dn) == 0 &&
                dn != nullptr && *dn != '\0')
                appendInserted(&out, dn, strlen(dn));
            else
                out += m_unauthUser;
            if (dn != nullptr) azn_release_string(&dn);
        } else {
            out.push_back('%');
            out.push_back(directive);
        }
    }
    return out;
}

uint32_t ZKNWebLogUserTransactionModule::storedUserString(ZKNSession* session, bool rebuild, std::string* out) {
    auto* data = static_cast<ZKNStringSessionData*>(session->getSessionData(m_sessionDataKey));
    if (data != nullptr && !rebuild) {
        const ZKNStringRef& text = data->get();
        out->assign(text.getData(), static_cast<size_t>(text.getLen()));
        return 0;
    }
    *out = constructUserString(session);
    const bool made = data == nullptr;
    if (made) {
        data = new ZKNStringSessionData(m_sessionDataType, ZKNStringRef(m_instance));
        if (data == nullptr) return DVZIC0012E;
    }
    if (!data->set(ZKNStringRefT<char>(out->data(), static_cast<int>(out->size())))) {
        if (made) data->deleteMe();
        return DVZIC0012E;
    }
    if (!made) return 0;
    const uint32_t status = session->setSessionData(m_sessionDataKey, data, true);
    if (status != 0) data->deleteMe();
    return status;
}

uint32_t ZKNWebLogUserTransactionModule::authenticationResult(ZKNProxyTransaction*, ZKNSessionRef* sessionRef,
                                                              uint32_t status) {
    ZKNSession* session = sessionRef->getSession();
    if (session == nullptr || session->isUnauthCred() || !session->getHasUpdatedCredential()) return status;
    std::string text;
    const uint32_t stored = storedUserString(session, true, &text);
    return stored != 0 ? stored : status;
}

uint32_t ZKNWebLogUserTransactionModule::handleTransaction(ZKNProxyTransaction* transaction,
                                                           ZKNSessionRef* sessionRef) {
    ZKNSession* session = sessionRef->getSession();
    if (session == nullptr) return 0;
    std::string user;
    if (session->isUnauthCred()) {
        user = constructUserString(session);
    } else {
        const uint32_t status = storedUserString(session, session->getHasUpdatedCredential(), &user);
        if (status != 0) return status;
    }
    return static_cast<uint32_t>(transaction->request()->setWebLogUser(
        ZKNStringRef(user.data(), static_cast<int>(user.size())),
        ZKNStringRef(m_unauthServerUser.data(), static_cast<int>(m_unauthServerUser.size())),
        ZKNStringRef(m_authType.data(), static_cast<int>(m_authType.size()))));
}
