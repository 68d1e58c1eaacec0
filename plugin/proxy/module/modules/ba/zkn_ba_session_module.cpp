// The basic-authentication library's session kind: sessions keyed on the
// Authorization value the browser sends with every request.
#include "model/zkn_proxy_request.h"
#include "model/zkn_proxy_transaction.h"
#include "pic_msgs.h"
#include "zkn/module/zkn_session.h"
#include "zkn/module/zkn_session_cache.h"
#include "zkn/module/zkn_session_ref.h"
#include "zkn/zkn_trace.h"
#include "zkn_ba_module.h"

namespace {

// Maps the Authorization value of a request to a cached session. storeSession files an
// authenticated session under that value, getSession finds it again on later requests, and
// logoutSession removes the entry. Sub-requests may instead name their session by ID in a separate
// header, which is honoured only if the session carries the marker storeSession put there.
// initialize has to run first, because it sets m_module and prepares the cache.
const char kAuthorization[] = "Authorization";

}  // namespace

#define BA_TRACE(level, ...)                                                                   \
    do {                                                                                       \
        if (trace() != nullptr) trace()->ftrace(level, __FILE__, __LINE__, __VA_ARGS__);       \
    } while (0)

ZKNBASessionModule::~ZKNBASessionModule() { shutdown(); }

uint32_t ZKNBASessionModule::initialize() {
    const uint32_t status = m_initialized.begin();
    if (status != 0) return status;
    m_module = static_cast<ZKNBAModule*>(getModule());
    return initializeCache(51, 50);
}

uint32_t ZKNBASessionModule::shutdown() {
    m_initialized.clear();
    return 0;
}

uint32_t ZKNBASessionModule::getSession(ZKNProxyTransaction* transaction, ZKNSessionRef* sessionRef) {
    ZKNProxyRequest* request = transaction->request();
    const ZKNStringRef idHeader(zkn_ba_session_id_header);
    if (request->isSubRequest()) {
        BA_TRACE(2, "Request is sub-request - looking for %s header.", zkn_ba_session_id_header);
        ZKNStringRef id;
        ZKNSession* found = nullptr;
        // A sub-request with no usable ID is not refused; it falls through to the Authorization
        // lookup below.
        if (request->getUTF8Header(idHeader, &id) == 0 && id.getLen() > 0 &&
            ZKNSession::locateSession(id, &found) == 0) {
            // The header is the client's to send: only a session this kind
            // stored is taken on its word, never another module's.
            if (m_module != nullptr && found->getSessionData(m_module->markerKey()) != nullptr) {
                BA_TRACE(2, "Found %s header", zkn_ba_session_id_header);
                sessionRef->setSession(found);
                return 0;
            }
            // A located session comes back locked. On acceptance it is handed to sessionRef, but a
            // rejected one must be unlocked here or it would stay locked.
            found->unlock();
        }
    } else {
        // On a main request this header can only have come from outside, so it is dropped before
        // later steps see it.
        request->removeHeader(idHeader);
    }
    BA_TRACE(2, "%s", "Looking for Authorization header");
    ZKNStringRef value;
    const unsigned long status = request->getUTF8Header(ZKNStringRef(kAuthorization), &value);
    if (status != 0 || value.getData() == nullptr) {
        BA_TRACE(2, "%s", "No Authorization headers");
        return status != 0 ? static_cast<uint32_t>(status) : DVZIC0002E;
    }
    BA_TRACE(2, "%s", "Found Authorization header");
    ZKNStringSessionKey key;
    // This key serves one lookup and ends with the call; the key storeSession hands to the cache
    // is set with true instead.
    key.set(value, false);
    return cache()->get(&key, sessionRef);
}

uint32_t ZKNBASessionModule::storeSession(ZKNProxyTransaction* transaction, ZKNSessionRef* sessionRef) {
    ZKNSession* session = sessionRef->getSession();
    if (session == nullptr || m_module == nullptr) return DVZIC0002E;
    auto* data = static_cast<ZKNBAData*>(session->getSessionData(m_module->baDataKey()));
    if (data == nullptr) return DVZIC0002E;
    ZKNStringRef value;
    const unsigned long read = transaction->request()->getUTF8Header(ZKNStringRef(kAuthorization), &value);
    if (read != 0) return static_cast<uint32_t>(read);
    // The request must carry the very value that was authenticated. Otherwise an unverified
    // Authorization value would become a key to this user's session.
    if (!data->matchBAData(value)) return DVZIC0002E;
    // Set before the cache entry exists, so a session found through the cache already has the
    // marker that getSession and the post-authorization module test for.
    uint32_t status = session->setSessionData(m_module->markerKey(), m_module->marker(), true);
    if (status != 0) return status;
    auto* key = new ZKNStringSessionKey;
    if (key == nullptr) return DVZIC0012E;
    status = key->set(value, true);
    session->setLogoutOnPasswordChange(true);
    if (status == 0) status = cache()->put(key, session);
    // A key the cache did not take is still owned here and must be released; after a successful
    // put it has to be left alone.
    if (status != 0) key->deleteMe();
    return status;
}

// Works from the request's Authorization value rather than the session, so a request without that
// header removes nothing and returns the read status.
uint32_t ZKNBASessionModule::logoutSession(ZKNProxyTransaction* transaction, ZKNSessionRef*) {
    ZKNStringRef value;
    const unsigned long status = transaction->request()->getUTF8Header(ZKNStringRef(kAuthorization), &value);
    if (status != 0) return static_cast<uint32_t>(status);
    ZKNStringSessionKey key;
    key.set(value, false);
    return cache()->remove(&key, nullptr);
}
