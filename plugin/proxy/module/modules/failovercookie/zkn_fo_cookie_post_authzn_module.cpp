// The failover-cookie library's post-authorization kind: the cookie is
// issued after a login, a step-up or a changed credential, refreshed when
// the handle checks activity, and emptied at logout.
#include <stdlib.h>
#include <string.h>

#include "azn.h"
#include "model/zkn_proxy_request.h"
#include "model/zkn_proxy_transaction.h"
#include "pic_msgs.h"
#include "webcore/failover/dvw_failover.h"
#include "wwa_msgs.h"
#include "zkn/module/zkn_managed_cookie.h"
#include "zkn/module/zkn_session.h"
#include "zkn/module/zkn_session_ref.h"
#include "zkn/zkn_trace.h"
#include "zkn_fo_cookie_module.h"

#define FO_TRACE(level, ...) \
    do { \
        if (trace() != nullptr) trace()->ftrace(level, __FILE__, __LINE__, __VA_ARGS__); \
    } while (0)

namespace {

// The handle writes the token tagged; browser and reverse proxy carry it
// without the tag.
constexpr char kTokenTag[] = "KV-ID";
constexpr size_t kTokenTagLength = sizeof kTokenTag - 1;

/* The handle's text, freed on every way out. */
struct HandleText {
    char* text = nullptr;
    size_t length = 0;
    ~HandleText() {
        if (text != nullptr) {
            // A token: no copy of it stays behind in freed memory.
            memset(text, 0, length);
            free(text);
        }
    }
};

}  // namespace

ZKNFOCookiePostAuthznModule::~ZKNFOCookiePostAuthznModule() { shutdown(); }

uint32_t ZKNFOCookiePostAuthznModule::initialize() {
    uint32_t status = m_initialized.begin();
    if (status != 0) return status;
    m_module = static_cast<ZKNFOCookieModule*>(getModule());
    m_handle = m_module != nullptr ? m_module->handle() : nullptr;
    if (m_handle == nullptr) {
        m_initialized.clear();
        return DVZIC0016E;
    }
    m_domainCookie = dvw_failover_is_domain_cookie(m_handle) != 0;
    m_activityChecking = dvw_failover_is_activity_checking(m_handle) != 0;

    ZKNModuleConfig config(*this);
    // Read for compatibility with existing configurations: the cookie's
    // names and its Secure attribute follow the managed-cookie keys alone.
    const int share = config.add("share-https-failover-cookie-with-http", ZKNModuleConfig::kBoolean, "false");
    status = config.load();
    if (status == 0) {
        m_shareHttpsWithHttp = config.boolean(share);
        status = m_data.registerFor(*m_module, "failover-cookie");
    }
    if (status == 0)
        status = m_cookies.initialize(configMgr(), ZKNStringRef(name().getData(), name().getLen()),
                                      ZKNStringRef(virtualHostName().getData(), virtualHostName().getLen()),
                                      ZKNManagedCookieConfig::kReadUseSameCookie |
                                          ZKNManagedCookieConfig::kReadCookieForDomain |
                                          ZKNManagedCookieConfig::kReadCookieNames);
    if (status != 0) {
        m_data.release();
        m_initialized.clear();
        return status;
    }
    // Whether the cookie names the domain is the handle's setting.
    m_cookies.setCookieForDomain(m_domainCookie);
    return 0;
}

uint32_t ZKNFOCookiePostAuthznModule::shutdown() {
    if (m_initialized.initialized()) {
        m_initialized.clear();
        m_cookies.shutdown();
        m_data.release();
    }
    m_handle = nullptr;
    return 0;
}

void ZKNFOCookiePostAuthznModule::sendValue(ZKNProxyTransaction* transaction, const char* value,
                                            size_t length) const {
    if (length >= kTokenTagLength + 1 && memcmp(value, kTokenTag, kTokenTagLength) == 0) {
        value += kTokenTagLength + 1;
        length -= kTokenTagLength + 1;
    }
    ZKNManagedCookie cookie;
    if (cookie.initialize(transaction, &m_cookies, false) != 0) return;
    cookie.setValue(ZKNStringRef(value, static_cast<int>(length)), true);
    cookie.send(false, true);
    FO_TRACE(4, "ZKNFOCookiePostAuthznModule - the %s cookie was sent", cookie.name().getNullTermData());
}

uint32_t ZKNFOCookiePostAuthznModule::handlePostAuthzn(ZKNProxyTransaction* transaction, ZKNSessionRef* sessionRef,
                                                       ZKNProxyDecision*) {
    ZKNSession* session = sessionRef->getSession();
    if (session == nullptr || session->getCredential() == 0 || session->isUnauthCred()) return DVZIC0002E;

    ZKNManagedCookie incoming;
    const bool bound = incoming.initialize(transaction, &m_cookies, true) == 0;
    auto* data = static_cast<ZKNFOCookieAuthLevel*>(bound ? session->getSessionData(m_data.key()) : nullptr);
    const auto level = static_cast<int32_t>(session->getAuthnLevel());
    const bool fresh = !bound || data == nullptr || data->authLevel() != level || session->getHasUpdatedCredential();

    HandleText made;
    time_t nextUpdate = 0;
    uint32_t status = 0;
    if (fresh) {
        status = static_cast<uint32_t>(dvw_generate_failover_cookie_contents(
            m_handle, static_cast<azn_creds_h_t>(session->getCredential()),
            static_cast<time_t>(session->getLifetimeExpirationTime()), static_cast<time_t>(session->getExpirationTime()),
            &made.text, &made.length, &nextUpdate));
        if (status != 0) {
            FO_TRACE(1, "ZKNFOCookiePostAuthznModule - no failover cookie could be made: %#x", status);
            return status;
        }
    } else if (m_activityChecking) {
        nextUpdate = static_cast<time_t>(data->cacheTimestamp());
        status = static_cast<uint32_t>(dvw_failover_cookie_refresh_expiration_time(
            m_handle, incoming.value().getData(), static_cast<size_t>(incoming.value().getLen()),
            static_cast<time_t>(session->getExpirationTime()), &made.text, &made.length, &nextUpdate));
        // A cookie made without an activity stamp has nothing to refresh.
        if (status == QNFWA2047E) return 0;
        if (status != 0) return status;
        if (made.text == nullptr || made.length == 0) return 0;
    } else {
        if (m_cookies.resend()) incoming.send(false, true);
        return 0;
    }
    if (made.text == nullptr || made.length == 0) return 0;
    sendValue(transaction, made.text, made.length);

    if (data == nullptr) {
        data = static_cast<ZKNFOCookieAuthLevel*>(m_data.creator()->createData());
        if (data == nullptr) return DVZIC0012E;
        data->authLevel(level);
        data->cacheTimestamp(static_cast<uint64_t>(nextUpdate));
        status = session->setSessionData(m_data.key(), data, true);
        if (status != 0) data->deleteMe();
        return status;
    }
    data->authLevel(level);
    data->cacheTimestamp(static_cast<uint64_t>(nextUpdate));
    return session->setSessionData(m_data.key(), data, true);
}

uint32_t ZKNFOCookiePostAuthznModule::logout(ZKNProxyTransaction* transaction, ZKNSessionRef*) {
    ZKNManagedCookie cookie;
    const uint32_t status = cookie.initialize(transaction, &m_cookies, true);
    if (status != 0) return status;
    if (cookie.value().getLen() <= 0) return 0;
    cookie.setValue(ZKNStringRef("", 0), false);
    cookie.send(false, true);
    return 0;
}
