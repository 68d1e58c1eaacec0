// The header module's session kind: sessions keyed on the header or cookie
// value.
#include "model/zkn_proxy_request.h"
#include "model/zkn_proxy_transaction.h"
#include "pic_msgs.h"
#include "zkn/module/zkn_session.h"
#include "zkn/module/zkn_session_cache.h"
#include "zkn/module/zkn_session_ref.h"
#include "zkn_httphdr_module.h"

// Keeps sessions in a cache under the header or cookie value that the library's module object
// takes from the request. Lookup, store and logout derive the key the same way through
// retrieveAuthInfo(), so a session is found again while the client keeps sending the same value.
// initialize() has to come first, because it fetches the module pointer and sets up the cache.
ZKNHTTPHdrSessionModule::~ZKNHTTPHdrSessionModule() { shutdown(); }

uint32_t ZKNHTTPHdrSessionModule::initialize() {
    const uint32_t status = m_initialized.begin();
    if (status != 0) return status;
    m_module = static_cast<ZKNHTTPHdrModule*>(getModule());
    return initializeCache(51, 50);
}

uint32_t ZKNHTTPHdrSessionModule::shutdown() {
    m_initialized.clear();
    return 0;
}

uint32_t ZKNHTTPHdrSessionModule::getSession(ZKNProxyTransaction* transaction, ZKNSessionRef* sessionRef) {
    if (m_module == nullptr) return DVZIC0002E;
    // The transaction is marked before the secondary session is looked up.
    if (m_module->mpaSessionsOnly() && !transaction->isProxyAgent()) return DVZIC0002E;
    ZKNStringRef value;
    if (m_module->retrieveAuthInfo(transaction->request(), &value) != 0) return DVZIC0002E;
    ZKNStringSessionKey key;
    key.set(value, false);
    return cache()->get(&key, sessionRef);
}

uint32_t ZKNHTTPHdrSessionModule::storeSession(ZKNProxyTransaction* transaction, ZKNSessionRef* sessionRef) {
    ZKNSession* session = sessionRef->getSession();
    if (m_module == nullptr || session == nullptr) return DVZIC0002E;
    // Lookup tests the transaction, but here the session itself must be secondary, so a primary
    // session is not cached in this mode.
    if (m_module->mpaSessionsOnly() && !session->isSecondary()) return DVZIC0002E;
    ZKNStringRef value;
    if (m_module->retrieveAuthInfo(transaction->request(), &value) != 0) return DVZIC0002E;
    auto* key = new ZKNStringSessionKey;
    if (key == nullptr) return DVZIC0012E;
    uint32_t status = key->set(value, true);
    if (status == 0) status = cache()->put(key, session);
    // The key is deleted here when set() or put() failed. After a successful put() it must stay
    // alive, as it is left with the cache.
    if (status != 0) key->deleteMe();
    return status;
}

uint32_t ZKNHTTPHdrSessionModule::logoutSession(ZKNProxyTransaction* transaction, ZKNSessionRef*) {
    ZKNStringRef value;
    if (m_module == nullptr || m_module->retrieveAuthInfo(transaction->request(), &value) != 0) return DVZIC0002E;
    ZKNStringSessionKey key;
    key.set(value, false);
    return cache()->remove(&key, nullptr);
}
