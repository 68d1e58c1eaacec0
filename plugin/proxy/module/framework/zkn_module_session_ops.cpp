// What the module bases do with sessions and their data: making a session
// for a kind, building a credential for a verified user name, and the
// session-data keys of a library.
#include <netinet/in.h>
#include <string.h>

#include <string>

#include "azn.h"
#include "model/zkn_proxy_request.h"
#include "model/zkn_proxy_transaction.h"
#include "pic_msgs.h"
#include "vhost/zkn_virtual_host_config.h"
#include "zkn/module/zkn_module.h"
#include "zkn/module/zkn_module_if.h"
#include "zkn/module/zkn_session.h"
#include "zkn/module/zkn_session_data_key_manager.h"
#include "zkn/module/zkn_session_ref.h"
#include "zkn/zkn_credentials.h"

namespace {

std::string text(const ZKNStringRefT<char>& ref) {
    return ref.getData() != nullptr ? std::string(ref.getData(), static_cast<size_t>(ref.getLen())) : std::string();
}

}  // namespace

uint32_t ZKNModule::createSessionData(const ZKNStringRef& type, const ZKNStringRef& instance, ZKNSessionData** out,
                                      int* key) const {
    if (m_keyMgr == nullptr) return DVZIC0016E;
    return m_keyMgr->create(type, instance, out, key);
}

uint32_t ZKNModule::createSessionDataKey(const ZKNStringRef& type, const ZKNStringRef& instance, int* key,
                                         const ZKNSessionDataCreator* creator) {
    if (m_keyMgr == nullptr) return DVZIC0016E;
    return m_keyMgr->createKey(type, instance, key, creator);
}

ZKNSession* ZKNModuleIF::createSession() {
    if (m_module == nullptr) return nullptr;
    const ZKNVirtualHostConfig* config = m_module->virtualHostConfig();
    ZKNAllocator* allocator = m_module->sessionAllocator();
    return new (allocator) ZKNSession(m_lockMgr, m_time, config != nullptr ? config->index() : 0, this, allocator);
}

uint32_t ZKNModuleIF::buildCredential(ZKNProxyTransaction* transaction, ZKNStringRef* userName,
                                      ZKNSessionRef* sessionRef, ZKNAuthnType type, bool ipv6Support,
                                      bool compatIPv4Support, long* credential, unsigned long* apiStatus) {
    ZKNProxyRequest* request = transaction->request();
    std::string user = text(*userName);
    std::string qop = text(request->qopString());
    std::string browser = text(request->userAgent());
    azn_authdefault2_t identity;
    memset(&identity, 0, sizeof identity);
    // A distinguished name (an interoperable token names the user so) is
    // looked up through the registry-name field alone, which matches user
    // names, registry identities and certificate subjects.
    identity.user = user.find('=') == std::string::npos ? user.data() : nullptr;
    identity.user_name2 = user.data();
    identity.qop = qop.data();
    identity.browser_info = browser.data();
    ZKNStringRef address, familyName;
    int family = 0;
    if (request->getClientIP(address) != 0) address.clear();
    if (request->getClientIPFamily(familyName) != 0) familyName.clear();
    if (request->getClientIPFamily(family) != 0) family = 0;
    const std::string addressText = text(address), familyText = text(familyName);
    in_addr binary{};
    zkn_azn_set_id_attrs(identity, &binary, ZKNStringRef(addressText.c_str()), ZKNStringRef(familyText.c_str()),
                         family, ipv6Support, compatIPv4Support);

    azn_creds_h_t made = 0;
    azn_status_t status = azn_creds_create(&made);
    if (status == 0) {
        azn_buffer_desc buffer{sizeof identity, &identity};
        status = azn_id_get_creds2(nullptr, nullptr, &buffer, made);
    }
    if (apiStatus != nullptr) *apiStatus = status;
    if (credential != nullptr) *credential = static_cast<long>(made);
    if (status != 0) return DVZIC0019E;

    ZKNSession* session = sessionRef->getSession();
    if (session == nullptr) {
        session = createSession();
        if (session == nullptr) return DVZIC0012E;
        session->lock(true);
        sessionRef->setSession(session);
    }
    const uint32_t result = session->setCredential(static_cast<long>(made), false, false);
    if (result == 0) session->setAuthType(type);
    return result;
}
