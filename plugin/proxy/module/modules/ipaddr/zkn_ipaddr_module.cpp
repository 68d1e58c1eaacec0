// The IP address module's kinds.
#include "zkn_ipaddr_module.h"

#include "kv/ytauthn.h"
#include "model/zkn_proxy_request.h"
#include "model/zkn_proxy_transaction.h"
#include "pic_msgs.h"
#include "zkn/module/zkn_session.h"
#include "zkn/module/zkn_session_cache.h"
#include "zkn/module/zkn_session_ref.h"
#include "zkn/zkn_assert.h"

// Authenticates a request by handing its URI to the "http-request" mechanism, and caches the
// resulting session under the client's address. The two halves are tied by the authentication
// type: authenticate() passes it to doAuthenticate(), and storeSession() accepts sessions of that
// type and no other. Lookup, store and logout read the address afresh from the request, so a
// client whose address changes no longer finds its session.
ZKN_MODULE_VERSION_DATA()
ZKN_MODULE_FACTORY(zkn_module_create, ZKNModule, ZKNIPAddrModule)
ZKN_MODULE_FACTORY(zkn_auth_module_create, ZKNAuthModule, ZKNIPAddrAuthModule)
ZKN_MODULE_FACTORY(zkn_session_module_create, ZKNSessionModule, ZKNIPAddrSessionModule)

/* ---- authentication kind ---- */

ZKNIPAddrAuthModule::ZKNIPAddrAuthModule() : ZKNYTAuthModule("http-request", true) {}

uint32_t ZKNIPAddrAuthModule::initialize() {
    ZKN_ASSERT(configMgr() != nullptr);
    return 0;
}

uint32_t ZKNIPAddrAuthModule::authenticate(ZKNProxyTransaction* transaction, ZKNSessionRef* sessionRef, int) {
    ZKNSession* session = sessionRef->getSession();
    // The address proves nothing new about a user who must authenticate again, so such a session
    // is turned away before the mechanism is asked.
    if (session != nullptr && session->reauthenticating()) return DVZIC0001E;
    ZKNStringRef uri;
    const unsigned long read = transaction->request()->getURI(&uri);
    if (read != 0) return static_cast<uint32_t>(read);
    // The mechanism's record takes null-terminated strings, while the request hands out a pointer
    // and a length. This copy supplies the terminator and has to live until doAuthenticate()
    // returns.
    ZKNString uriText(transaction->cachingAllocator());
    if (!uriText.set(uri.getData(), uri.getLen())) return DVZIC0012E;
    ytauthn_pair_t pair{const_cast<char*>("Request-URI"), const_cast<char*>(uriText.getNullTermData())};
    ytauthn_http_info_t record{1, &pair};
    return doAuthenticate(transaction, sessionRef, zkn_ipaddr_authn_type, uriText.getNullTermData(), &record, nullptr,
                          nullptr, nullptr, true);
}

/* ---- session kind ---- */

ZKNIPAddrSessionModule::~ZKNIPAddrSessionModule() { shutdown(); }

uint32_t ZKNIPAddrSessionModule::initialize() {
    const uint32_t status = m_initialized.begin();
    if (status != 0) return status;
    return initializeCache(51, 50);
}

uint32_t ZKNIPAddrSessionModule::shutdown() {
    m_initialized.clear();
    return 0;
}

uint32_t ZKNIPAddrSessionModule::getSession(ZKNProxyTransaction* transaction, ZKNSessionRef* sessionRef) {
    ZKNStringRef address;
    const unsigned long read = transaction->request()->getClientIP(address);
    // A failed address read is passed on with its own status instead of being turned into "no
    // session".
    if (read != 0) return static_cast<uint32_t>(read);
    ZKNStringSessionKey key;
    key.set(address, false);
    return cache()->get(&key, sessionRef);
}

uint32_t ZKNIPAddrSessionModule::storeSession(ZKNProxyTransaction* transaction, ZKNSessionRef* sessionRef) {
    ZKNSession* session = sessionRef->getSession();
    if (session == nullptr || session->getAuthType() != zkn_ipaddr_authn_type) return DVZIC0002E;
    ZKNStringRef address;
    const unsigned long read = transaction->request()->getClientIP(address);
    if (read != 0) return static_cast<uint32_t>(read);
    // Allocated, unlike the stack keys of getSession() and logoutSession(), because a stored key
    // outlives this call.
    auto* key = new ZKNStringSessionKey;
    if (key == nullptr) return DVZIC0012E;
    uint32_t status = key->set(address, true);
    if (status == 0) status = cache()->put(key, session);
    if (status != 0) key->deleteMe();
    return status;
}

uint32_t ZKNIPAddrSessionModule::logoutSession(ZKNProxyTransaction* transaction, ZKNSessionRef*) {
    ZKNStringRef address;
    const unsigned long read = transaction->request()->getClientIP(address);
    if (read != 0) return static_cast<uint32_t>(read);
    ZKNStringSessionKey key;
    key.set(address, false);
    return cache()->remove(&key, nullptr);
}
