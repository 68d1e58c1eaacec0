// The failover-cookie library's authentication kind: the browser's failover
// cookie, checked and turned back into the user's credential by the
// failover handle, gives a request without a session a new one.
#include <stdlib.h>
#include <sys/socket.h>

#include <string>

#include "azn.h"
#include "model/zkn_proxy_request.h"
#include "model/zkn_proxy_transaction.h"
#include "pic_msgs.h"
#include "webcore/failover/dvw_failover.h"
#include "zkn/module/zkn_managed_cookie.h"
#include "zkn/module/zkn_session.h"
#include "zkn/module/zkn_session_ref.h"
#include "zkn/zkn_config_items.h"
#include "zkn/zkn_trace.h"
#include "zkn_fo_cookie_module.h"

// Exchanges a failover cookie for a credential and puts that credential into the request's
// session, creating the session if there is none. initialize() has to succeed first: it borrows
// the failover handle from the owning module and reads the cookie names. authenticate() then reads
// the cookie, has the handle check it, and stores user, type and expiry in the session. A request
// without the cookie leaves early and unaudited, while an attempt that reaches the check ends in
// one audit call, whether it succeeds or not.
#define FO_TRACE(level, ...) \
    do { \
        if (trace() != nullptr) trace()->ftrace(level, __FILE__, __LINE__, __VA_ARGS__); \
    } while (0)

namespace {

// The copy gives the callers a terminated string of their own; a null pointer or a length of zero
// or less becomes an empty string.
std::string text(const ZKNStringRef& ref) {
    return ref.getData() != nullptr && ref.getLen() > 0 ? std::string(ref.getData(), static_cast<size_t>(ref.getLen()))
                                                        : std::string();
}

std::string text(const ZKNNCPStringRef& ref) {
    return ref.getData() != nullptr && ref.getLen() > 0 ? std::string(ref.getData(), static_cast<size_t>(ref.getLen()))
                                                        : std::string();
}

}  // namespace

ZKNFOCookieAuthModule::~ZKNFOCookieAuthModule() { shutdown(); }

uint32_t ZKNFOCookieAuthModule::initialize() {
    uint32_t status = m_initialized.begin();
    if (status != 0) return status;
    // The cast is unchecked, so this kind may only be created by a ZKNFOCookieModule. Without a
    // module or its handle the start fails, and the flag is cleared so that the object does not
    // count as initialized.
    m_module = static_cast<ZKNFOCookieModule*>(getModule());
    m_handle = m_module != nullptr ? m_module->handle() : nullptr;
    if (m_handle == nullptr) {
        m_initialized.clear();
        return DVZIC0016E;
    }
    status = m_cookies.initialize(configMgr(), ZKNStringRef(name().getData(), name().getLen()),
                                  ZKNStringRef(virtualHostName().getData(), virtualHostName().getLen()),
                                  ZKNManagedCookieConfig::kReadUseSameCookie | ZKNManagedCookieConfig::kReadCookieNames);
    if (status != 0) {
        m_initialized.clear();
        return status;
    }
    // This kind only reads the cookie.
    m_cookies.setCookieForDomain(false);
    return 0;
}

uint32_t ZKNFOCookieAuthModule::shutdown() {
    if (m_initialized.initialized()) {
        m_initialized.clear();
        m_cookies.shutdown();
    }
    // The handle is only forgotten here, not released, because it was taken from the module.
    m_handle = nullptr;
    return 0;
}

uint32_t ZKNFOCookieAuthModule::generateAuthRequest(ZKNProxyTransaction*, ZKNSessionRef*, int) { return DVZIC0001E; }

uint32_t ZKNFOCookieAuthModule::authenticate(ZKNProxyTransaction* transaction, ZKNSessionRef* sessionRef, int) {
    ZKNSession* session = sessionRef->getSession();
    // A session that is reauthenticating is turned away before the cookie is read, so a stored
    // cookie cannot stand in for the new login.
    if (session != nullptr && session->reauthenticating()) return DVZIC0001E;

    ZKNManagedCookie cookie;
    uint32_t result = cookie.initialize(transaction, &m_cookies, true);
    if (result != 0) return result;
    if (cookie.value().getLen() <= 0) return DVZIC0002E;

    ZKNProxyRequest* request = transaction->request();
    ZKNStringRef address;
    std::string addressText;
    if (request->getClientIP(address) == 0) addressText = text(address);
    int family = AF_INET;
    // The family is set again on failure, in case the call changed it before failing. An address
    // that could not be read stays empty and is passed on as null.
    if (request->getClientIPFamily(family) != 0) family = AF_INET;
    const std::string qop = text(request->qopString());
    const std::string userAgent = text(request->userAgent());

    azn_creds_h_t credential = 0;
    time_t lifetimeExpiry = 0;
    const unsigned long checked = dvw_failover_cookie_authenticate(
        m_handle, cookie.value().getData(), static_cast<size_t>(cookie.value().getLen()), zkn_get_dv_domain_name(),
        family, addressText.empty() ? nullptr : addressText.c_str(), userAgent.c_str(), qop.c_str(), nullptr,
        &credential, &lifetimeExpiry);

    // This stays 0 unless the session takes the credential, so the audit call never receives one
    // that was deleted.
    long given = 0;
    if (checked != 0 || credential == 0) {
        // The value is a credential: the trace names the cookie, never its
        // contents.
        FO_TRACE(1, "ZKNFOCookieAuthModule::authenticate - the %s cookie was refused: %#lx",
                 cookie.name().getNullTermData(), checked);
        // A refusal may still have filled in a credential, which nobody else would free.
        if (credential != 0) azn_creds_delete(&credential);
        result = DVZIC0002E;
    } else {
        bool created = false;
        if (session == nullptr) {
            session = createSession();
            if (session != nullptr) {
                // The new session is locked before the reference receives it. If setSession()
                // fails, created is still set, and the cleanup below relies on that.
                session->lock(true);
                result = sessionRef->setSession(session);
                created = true;
            } else {
                result = DVZIC0012E;
            }
        }
        // From a successful call on, the session owns the credential; until then this method has
        // to delete it. A failed createSession() has already set result, so the null session is
        // not touched.
        if (result == 0) result = session->setCredential(static_cast<long>(credential), false, false);
        if (result == 0) {
            given = static_cast<long>(credential);
            session->setAuthType(kZKNFailoverAuthnType);
            // An expiry of 0 means that the check returned none, and the session keeps the
            // lifetime it has.
            if (lifetimeExpiry != 0) session->setLifetimeExpirationTime(static_cast<long>(lifetimeExpiry));
            FO_TRACE(4, "ZKNFOCookieAuthModule::authenticate - a session from the %s cookie",
                     cookie.name().getNullTermData());
        } else {
            azn_creds_delete(&credential);
            // A new session that the reference did not take would be lost, so a temporary
            // reference takes it over and destroys it. If only setCredential() failed, the session
            // stays with the caller's reference.
            if (created && sessionRef->getSession() == nullptr) {
                ZKNSessionRef unused;
                unused.setSession(session);
                unused.destroySession();
                session = nullptr;
            }
        }
    }
    audit(kZKNFailoverAuthnType, result, result == 0 ? session : nullptr, nullptr, given,
          ZKNStringRef(addressText.c_str()));
    return result;
}
