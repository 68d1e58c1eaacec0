// The built-in "unauth" module library.
#include "zkn_unauth_module.h"

#include <string>

#include "azn.h"
#include "model/zkn_proxy_request.h"
#include "model/zkn_proxy_transaction.h"
#include "pic_msgs.h"
#include "vhost/zkn_virtual_host_config.h"
#include "zkn/module/zkn_module_library.h"
#include "zkn/module/zkn_session.h"
#include "zkn/module/zkn_session_ref.h"
#include "zkn/zkn_assert.h"
#include "zkn/zkn_credentials.h"
#include "zkn/zkn_trace.h"

ZKN_MODULE_VERSION_DATA()
ZKN_MODULE_FACTORY(zkn_module_create, ZKNModule, ZKNUnauthModule)
ZKN_MODULE_FACTORY(zkn_auth_module_create, ZKNAuthModule, ZKNUnauthCredAuthModule)

pthread_key_t ZKNUnauthCredAuthModule::s_credentialKey;
pthread_once_t ZKNUnauthCredAuthModule::s_keyOnce = PTHREAD_ONCE_INIT;
bool ZKNUnauthCredAuthModule::s_keyCreated = false;

namespace {

std::string text(const ZKNStringRefT<char>& ref) {
    return ref.getData() != nullptr ? std::string(ref.getData(), static_cast<size_t>(ref.getLen())) : std::string();
}

}  // namespace

ZKNUnauthCredAuthModule::ZKNUnauthCredAuthModule() : ZKNYTAuthModule("unauthenticated", false) {}

ZKNUnauthCredAuthModule::~ZKNUnauthCredAuthModule() = default;

void ZKNUnauthCredAuthModule::deleteCredential(void* credential) {
    auto handle = static_cast<azn_creds_h_t>(reinterpret_cast<uintptr_t>(credential));
    if (handle != 0) azn_creds_delete(&handle);
}

void ZKNUnauthCredAuthModule::createKey() {
    s_keyCreated = pthread_key_create(&s_credentialKey, deleteCredential) == 0;
}

long ZKNUnauthCredAuthModule::threadCredential() {
    if (!s_keyCreated) return 0;
    return static_cast<long>(reinterpret_cast<uintptr_t>(pthread_getspecific(s_credentialKey)));
}

uint32_t ZKNUnauthCredAuthModule::initialize() {
    const ZKNVirtualHostConfig* config = getModule() != nullptr ? getModule()->virtualHostConfig() : nullptr;
    const uint32_t status = m_ownStatusMap.initialize(config != nullptr && config->passThruAuthnError());
    if (status == 0) {
        pthread_once(&s_keyOnce, createKey);
        if (!s_keyCreated) return DVZIC0012E;
    }
    return status;
}

uint32_t ZKNUnauthCredAuthModule::shutdown() { return 0; }

uint32_t ZKNUnauthCredAuthModule::authenticate(ZKNProxyTransaction* transaction, ZKNSessionRef* sessionRef, int) {
    ZKN_ASSERT(transaction != nullptr);
    ZKN_ASSERT(sessionRef != nullptr);
    ZKNSession* session = sessionRef->getSession();
    if (session != nullptr && session->reauthenticating()) return DVZIC0001E;

    ZKNProxyRequest* request = transaction->request();
    ZKNStringRef address;
    const std::string ip = request->getClientIP(address) == 0 ? text(address) : std::string();
    const std::string qop = text(request->qopString());
    const std::string browser = text(request->userAgent());
    const ZKNVirtualHostConfig* config = getModule()->virtualHostConfig();
    const bool ipv6 = config != nullptr && config->ipv6Support();
    const bool compat = config != nullptr && config->compatIPv4Support();

    long credential = threadCredential();
    if (credential != 0) {
        const uint32_t status =
            zkn_azn_update_cred_attrs(credential, qop.c_str(), browser.c_str(), ip.c_str(), ipv6, compat);
        if (status != 0) return status;
    } else {
        const uint32_t status = zkn_authn_create_unauth_cred(&credential, qop.c_str(), browser.c_str(), ip.c_str(),
                                                             ipv6, compat, &m_ownStatusMap);
        if (status != 0) return status;
        if (pthread_setspecific(s_credentialKey, reinterpret_cast<void*>(static_cast<uintptr_t>(credential))) != 0) {
            deleteCredential(reinterpret_cast<void*>(static_cast<uintptr_t>(credential)));
            return DVZIC0012E;
        }
    }

    if (session == nullptr) {
        session = createSession();
        if (session == nullptr) return DVZIC0012E;
        if (trace() != nullptr) trace()->ftrace(7, __FILE__, __LINE__, "%s", "ZKNUnauthCredAuthModule::authenticate - new session");
        session->lock(true);
        sessionRef->setSession(session);
    }
    return session->setCredential(credential, true, false);
}

uint32_t ZKNUnauthCredAuthModule::generateAuthRequest(ZKNProxyTransaction*, ZKNSessionRef*, int) {
    return DVZIC0001E;
}

uint32_t ZKNUnauthCredAuthModule::generateHTTPAuthRequest(ZKNProxyTransaction*, ZKNSessionRef*, int) {
    return DVZIC0001E;
}
