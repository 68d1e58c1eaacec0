// The SSL-session-id module library.
#include "zkn_ssl_sess_id_module.h"

#include "model/zkn_proxy_request.h"
#include "model/zkn_proxy_transaction.h"
#include "pic_msgs.h"
#include "zkn/module/zkn_session_cache.h"
#include "zkn/module/zkn_session_ref.h"

ZKN_MODULE_VERSION_DATA()
ZKN_MODULE_FACTORY(zkn_module_create, ZKNModule, ZKNSSLSessIDModule)
ZKN_MODULE_FACTORY(zkn_session_module_create, ZKNSessionModule, ZKNSSLSessIDSessionModule)

uint32_t ZKNSSLSessIDSessionModule::initialize() { return initializeCache(51, 50); }

uint32_t ZKNSSLSessIDSessionModule::sessionID(ZKNProxyTransaction* transaction, ZKNBuffer* id) {
    ZKNProxySSLSession* tls = transaction->request()->getSSLSession();
    if (tls == nullptr) return DVZIC0002E;
    return static_cast<uint32_t>(tls->getID(id));
}

uint32_t ZKNSSLSessIDSessionModule::getSession(ZKNProxyTransaction* transaction, ZKNSessionRef* sessionRef) {
    ZKNBuffer id;
    const uint32_t status = sessionID(transaction, &id);
    if (status != 0) return status;
    // An identifier longer than any key kept names no session.
    if (id.getLen() > ZKNBufferSessionKey::c_maxLength) return DVZIC0384E;
    ZKNBufferSessionKey key;
    key.set(id, false);
    return cache()->get(&key, sessionRef);
}

uint32_t ZKNSSLSessIDSessionModule::storeSession(ZKNProxyTransaction* transaction, ZKNSessionRef* sessionRef) {
    ZKNSession* session = sessionRef->getSession();
    if (session == nullptr) return DVZIC0002E;
    ZKNBuffer id;
    uint32_t status = sessionID(transaction, &id);
    if (status != 0) return status;
    auto* key = new ZKNBufferSessionKey;
    if (key == nullptr) return DVZIC0012E;
    status = key->set(id, true);
    if (status == 0) status = cache()->put(key, session);
    if (status != 0) key->deleteMe();
    return status;
}

uint32_t ZKNSSLSessIDSessionModule::logoutSession(ZKNProxyTransaction* transaction, ZKNSessionRef*) {
    ZKNBuffer id;
    const uint32_t status = sessionID(transaction, &id);
    if (status != 0) return status;
    if (id.getLen() > ZKNBufferSessionKey::c_maxLength) return DVZIC0384E;
    ZKNBufferSessionKey key;
    key.set(id, false);
    return cache()->remove(&key, nullptr);
}
