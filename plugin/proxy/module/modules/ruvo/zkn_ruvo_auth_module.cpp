// The token library's authentication kind: the token cookie, read with the
// kind's key set, names the user the framework makes a credential for.
#include <time.h>

#include <string>

#include "azn.h"
#include "kv/kv_svc.h"
#include "model/zkn_proxy_request.h"
#include "model/zkn_proxy_transaction.h"
#include "pic_msgs.h"
#include "vhost/zkn_virtual_host_config.h"
#include "zkn/module/zkn_session.h"
#include "zkn/module/zkn_session_ref.h"
#include "zkn/zkn_status_maps.h"
#include "zkn/zkn_trace.h"
#include "zkn_ruvo_cookie.h"
#include "zkn_ruvo_module.h"

#define RUVO_TRACE(level, ...) \
    do { \
        if (trace() != nullptr) trace()->ftrace(level, __FILE__, __LINE__, __VA_ARGS__); \
    } while (0)

namespace {

enum { kSvcModule = 6 };

std::string text(const ZKNStringRef& ref) {
    return ref.getData() != nullptr && ref.getLen() > 0 ? std::string(ref.getData(), static_cast<size_t>(ref.getLen()))
                                                        : std::string();
}

}  // namespace

ZKNRUVOCookieAuthModule::~ZKNRUVOCookieAuthModule() { shutdown(); }

uint32_t ZKNRUVOCookieAuthModule::initialize() {
    uint32_t status = m_initialized.begin();
    if (status != 0) return status;
    status = ZKNRUVOCookie::acquireAllocator();
    if (status != 0) {
        m_initialized.clear();
        return status;
    }
    ZKNModuleConfig config(*this);
    const int keyFile = config.add("ruvo-keyfile", ZKNModuleConfig::kString, nullptr);
    const int stashFile = config.add("ruvo-stash-file", ZKNModuleConfig::kString, nullptr);
    const int password = config.add("ruvo-password", ZKNModuleConfig::kString, nullptr);
    status = keyFile < 0 || stashFile < 0 || password < 0 ? DVZIC0012E : config.load();
    if (status == 0) {
        status = m_keys.read(*this, config.string(keyFile), config.string(stashFile), config.string(password));
        // The loader's own status tells a stash file that does not read.
        if (status != 0 && status != DVZIC0004E) status = DVZIC0409E;
    }
    if (status == 0) {
        const auto* module = static_cast<const ZKNRUVOCookieModule*>(getModule());
        m_cookieName = module->cookieName();
        return 0;
    }
    m_keys.reset();
    ZKNRUVOCookie::releaseAllocator();
    m_initialized.clear();
    return status;
}

uint32_t ZKNRUVOCookieAuthModule::shutdown() {
    if (!m_initialized.initialized()) return 0;
    m_initialized.clear();
    m_keys.reset();
    ZKNRUVOCookie::releaseAllocator();
    return 0;
}

uint32_t ZKNRUVOCookieAuthModule::generateAuthRequest(ZKNProxyTransaction*, ZKNSessionRef*, int) {
    return DVZIC0001E;
}

uint32_t ZKNRUVOCookieAuthModule::authenticate(ZKNProxyTransaction* transaction, ZKNSessionRef* sessionRef, int) {
    if (!m_initialized.initialized()) return DVZIC0016E;
    ZKNProxyRequest* request = transaction->request();
    ZKNNCPStringRef value;
    if (request->getCookie(ZKNStringRef(m_cookieName.getData(), m_cookieName.getLen()), &value, nullptr, nullptr,
                           nullptr) != 0 ||
        value.getLen() <= 0)
        return DVZIC0002E;

    const ZKNStringRef vhost(virtualHostName().getData(), virtualHostName().getLen());
    const ZKNStringRef instance(name().getData(), name().getLen());
    ZKNRUVOCookie token(m_keys.get(), ZKNStringRef(value.getData(), value.getLen()), vhost, instance);
    const char* user = token.userName();
    if (user == nullptr) {
        RUVO_TRACE(1, "ZKNRUVOCookieAuthModule::authenticate - the %s cookie does not hold a usable token",
                   m_cookieName.getData());
        return DVZIC0002E;
    }
    if (token.expiryTime() < static_cast<long>(::time(nullptr))) {
        KV_SVC_MSG(kv_zkn_svc_handle, kSvcModule, svc_c_sev_warning, DVZIC0413E, vhost.getData(), instance.getData());
        return DVZIC0002E;
    }

    const ZKNVirtualHostConfig* host = getModule()->virtualHostConfig();
    ZKNStringRef userRef(user);
    long credential = 0;
    unsigned long api = 0;
    uint32_t result = buildCredential(transaction, &userRef, sessionRef, kZKNRuvoAuthnType,
                                      host != nullptr && host->ipv6Support(),
                                      host != nullptr && host->compatIPv4Support(), &credential, &api);
    if (result == DVZIC0019E && api != 0) result = zkn_map_azn_status(api);
    RUVO_TRACE(4, "ZKNRUVOCookieAuthModule::authenticate - %s from the %s cookie: %#x", user, m_cookieName.getData(),
               result);
    // The session is kept under the token, so it lives no longer than the
    // token: past its expiry the token is looked at again and refused.
    if (ZKNSession* session = result == 0 ? sessionRef->getSession() : nullptr) {
        const long lifetime = session->getLifetimeExpirationTime();
        if (lifetime == 0 || token.expiryTime() < lifetime) session->setLifetimeExpirationTime(token.expiryTime());
    }

    ZKNStringRef address;
    std::string addressText;
    if (request->getClientIP(address) == 0) addressText = text(address);
    audit(kZKNRuvoAuthnType, result, result == 0 ? sessionRef->getSession() : nullptr, user,
          result == 0 ? credential : 0, ZKNStringRef(addressText.c_str()));
    if (result != 0 && credential != 0) {
        // A session that took the credential deletes it itself.
        ZKNSession* session = sessionRef->getSession();
        if (session == nullptr || session->getCredential() != credential) {
            auto creds = static_cast<azn_creds_h_t>(credential);
            azn_creds_delete(&creds);
        }
    }
    return result;
}
