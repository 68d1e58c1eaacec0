// The session-cookie module library.
#include "zkn_sess_cookie_module.h"

#include <string.h>

#include "kv/kv_svc.h"
#include "model/zkn_proxy_request.h"
#include "model/zkn_proxy_transaction.h"
#include "pic_msgs.h"
#include "webcore/dvwnbr.h"
#include "zkn/module/zkn_managed_cookie.h"
#include "zkn/module/zkn_session.h"
#include "zkn/module/zkn_session_cache.h"
#include "zkn/module/zkn_session_ref.h"
#include "zkn/zkn_allocator.h"
#include "zkn/zkn_base64.h"
#include "zkn/zkn_trace.h"

ZKN_MODULE_VERSION_DATA()
ZKN_MODULE_FACTORY(zkn_module_create, ZKNModule, ZKNSessCookieModule)
ZKN_MODULE_FACTORY(zkn_session_module_create, ZKNSessionModule, ZKNSessCookieSessionModule)

namespace {

enum { kSvcModule = 6 };

// The web-server type that loses a cookie set on a sub-request's response
// unless it is sent again.
const char kResendServer[] = "iis";

#define SC_TRACE(level, ...) \
    do { \
        if (trace() != nullptr) trace()->ftrace(level, __FILE__, __LINE__, __VA_ARGS__); \
    } while (0)

}  // namespace

ZKNSessCookieSessionModule::~ZKNSessCookieSessionModule() { shutdown(); }

uint32_t ZKNSessCookieSessionModule::initialize() {
    // Set first: a second call is refused even after a first that failed.
    uint32_t status = m_initialized.begin();
    if (status != 0) return status;
    status = initializeCache(51, 50);
    if (status != 0) return status;
    status = m_cookies.initialize(configMgr(), ZKNStringRef(name().getData(), name().getLen()),
                                  ZKNStringRef(virtualHostName().getData(), virtualHostName().getLen()),
                                  ZKNManagedCookieConfig::kReadUseSameCookie | ZKNManagedCookieConfig::kReadCookieNames);
    if (status != 0) return status;
    // The session cookie belongs to this server alone.
    m_cookies.setCookieForDomain(false);
    return 0;
}

uint32_t ZKNSessCookieSessionModule::shutdown() {
    if (m_initialized.initialized()) {
        m_initialized.clear();
        m_cookies.shutdown();
    }
    return 0;
}

uint32_t ZKNSessCookieSessionModule::getSession(ZKNProxyTransaction* transaction, ZKNSessionRef* sessionRef) {
    ZKNManagedCookie cookie;
    uint32_t status = cookie.initialize(transaction, &m_cookies, true);
    if (status != 0) return status;
    ZKNStringSessionKey key;
    key.set(cookie.value(), false);
    status = cache()->get(&key, sessionRef);
    if (status != 0) {
        SC_TRACE(2, "ZKNSessCookieSessionModule::getSession - the %s cookie names no session",
                 cookie.name().getNullTermData());
        sessionRef->setSessionNotFound(true);
        return status;
    }
    if (m_cookies.resend()) return cookie.send(false, true);
    if (transaction->request()->isSubRequest() && m_cookies.webServer().equals(kResendServer))
        return cookie.send(false, true);
    return 0;
}

uint32_t ZKNSessCookieSessionModule::storeSession(ZKNProxyTransaction* transaction, ZKNSessionRef* sessionRef) {
    ZKNSession* session = sessionRef->getSession();
    if (session == nullptr) return DVZIC0002E;
    ZKNManagedCookie cookie;
    uint32_t status = cookie.initialize(transaction, &m_cookies, true);
    if (status != 0 && status != DVZIC0002E) return status;

    bool fresh = false;
    if (session->stored()) {
        // Stored before and to be stored again (its authentication changed):
        // the session keeps its identifier under a new cookie value, and the
        // value the browser held before finds nothing any more.
        ZKNSession* moved = createSession();
        if (moved == nullptr) return DVZIC0012E;
        moved->lock(true);
        status = session->clone(moved, true, true);
        if (status != 0) {
            ZKNSessionRef unused;
            unused.setSession(moved);
            unused.destroySession();
            return status;
        }
        sessionRef->setSession(moved);
        session = moved;
        logoutSession(transaction, sessionRef);
        fresh = true;
    } else if (cookie.value().getLen() == 0) {
        fresh = true;
    } else if (session->getStorageMode() != ZKNSession::zkn_storage_keep_prior) {
        ZKNStringRef id;
        status = session->getSessionID(&id);
        if (status != 0) return status;
        fresh = cookie.value().getLen() < id.getLen() ||
                memcmp(cookie.value().getData(), id.getData(), static_cast<size_t>(id.getLen())) != 0;
    }
    session->setRestoreOnAuth(true);

    if (fresh) {
        ZKNStringRef id;
        status = session->getSessionID(&id);
        if (status != 0) return status;
        unsigned char random[kRandomBytes];
        const unsigned long drawn = dvw_get_random_bytes(random, sizeof random);
        if (drawn != 0) return static_cast<uint32_t>(drawn);
        // The value lives as long as the transaction: the forwarded
        // request's cookie refers to it until the answer is written.
        const int length = id.getLen() + kRandomChars;
        auto* value = static_cast<char*>(
            ZKNAllocator::allocate(transaction->cachingAllocator(), static_cast<uint64_t>(length) + 1));
        if (value == nullptr) {
            KV_SVC_MSG(kv_zkn_svc_handle, kSvcModule, svc_c_sev_error, DVZIC0012E);
            return DVZIC0012E;
        }
        memcpy(value, id.getData(), static_cast<size_t>(id.getLen()));
        zkn_base64_uri_encode(random, sizeof random, value + id.getLen(), kRandomChars + 1);
        memset(random, 0, sizeof random);
        cookie.setValue(ZKNStringRef(value, length), false);
        status = cookie.send(false, true);
        if (status != 0) return status;
        SC_TRACE(2, "ZKNSessCookieSessionModule::storeSession - a new %s cookie", cookie.name().getNullTermData());
    }
    status = cookie.send(true, false);
    if (status != 0) return status;

    auto* key = new ZKNStringSessionKey;
    if (key == nullptr) return DVZIC0012E;
    status = key->set(cookie.value(), true);
    if (status == 0) status = cache()->put(key, session);
    if (status != 0) key->deleteMe();
    return status;
}

uint32_t ZKNSessCookieSessionModule::logoutSession(ZKNProxyTransaction* transaction, ZKNSessionRef*) {
    ZKNManagedCookie cookie;
    const uint32_t status = cookie.initialize(transaction, &m_cookies, true);
    if (status != 0) return status;
    ZKNStringSessionKey key;
    key.set(cookie.value(), false);
    bool restored = false;
    const uint32_t removed = cache()->remove(&key, &restored);
    if (!restored) {
        cookie.setValue(ZKNStringRef("", 0), false);
        cookie.send(false, true);
    }
    return removed;
}
