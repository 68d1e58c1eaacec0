// The token library's session kind: sessions kept under the token cookie
// the browser presents.
#include <time.h>

#include <string>

#include "model/zkn_proxy_request.h"
#include "model/zkn_proxy_response.h"
#include "model/zkn_proxy_server.h"
#include "model/zkn_proxy_transaction.h"
#include "pic_msgs.h"
#include "zkn/module/zkn_session.h"
#include "zkn/module/zkn_session_cache.h"
#include "zkn/module/zkn_session_ref.h"
#include "zkn/zkn_cookie_set.h"
#include "zkn_ruvo_module.h"

namespace {

/* The value of the named cookie in the Cookie header as the browser sent
 * it; kinds may have changed the request's cookies since (the
 * post-authorization kind puts its own token there for the back end). */
uint32_t browserCookie(ZKNProxyRequest* request, const ZKNString& name, ZKNReqCookieSet* cookies,
                       ZKNStringRef* value) {
    ZKNNCPStringRef header;
    if (request->getNCPHeader(ZKNStringRef("Cookie"), &header) != 0) return DVZIC0002E;
    if (cookies->setFromHeaderValue(header) != 0) return DVZIC0002E;
    ZKNReqCookie* cookie = cookies->beginName(ZKNStringRef(name.getData(), name.getLen())).getCookie();
    ZKNStringRefT<char> text;
    if (cookie == nullptr || cookie->getValue(&text) != 0 || text.getLen() <= 0) return DVZIC0002E;
    value->set(text.getData(), text.getLen());
    return 0;
}

}  // namespace

uint32_t ZKNRUVOCookieSessionModule::initialize() {
    const uint32_t status = initializeCache(51, 50);
    if (status != 0) return status;
    m_cookieName = static_cast<const ZKNRUVOCookieModule*>(getModule())->cookieName();
    return 0;
}

uint32_t ZKNRUVOCookieSessionModule::getSession(ZKNProxyTransaction* transaction, ZKNSessionRef* sessionRef) {
    ZKNNCPStringRef value;
    if (transaction->request()->getCookie(ZKNStringRef(m_cookieName.getData(), m_cookieName.getLen()), &value,
                                          nullptr, nullptr, nullptr) != 0 ||
        value.getLen() <= 0)
        return DVZIC0002E;
    ZKNStringSessionKey key;
    key.set(ZKNStringRef(value.getData(), value.getLen()), false);
    const uint32_t status = cache()->get(&key, sessionRef);
    // A session whose token has expired is not handed out between the
    // expiry and the sweep that ends it: the token is authenticated again.
    const long expiry = status == 0 ? sessionRef->getSession()->getLifetimeExpirationTime() : 0;
    if (expiry > 0 && expiry < static_cast<long>(::time(nullptr))) {
        sessionRef->releaseSession();
        return DVZIC0384E;
    }
    return status;
}

uint32_t ZKNRUVOCookieSessionModule::storeSession(ZKNProxyTransaction* transaction, ZKNSessionRef* sessionRef) {
    ZKNSession* session = sessionRef->getSession();
    if (session == nullptr) return DVZIC0002E;
    ZKNReqCookieSet cookies;
    ZKNStringRef value;
    if (browserCookie(transaction->request(), m_cookieName, &cookies, &value) != 0) return DVZIC0002E;
    auto* key = new ZKNStringSessionKey;
    uint32_t status = key->set(value, true);
    if (status == 0) status = cache()->put(key, session);
    if (status != 0) key->deleteMe();
    return status;
}

uint32_t ZKNRUVOCookieSessionModule::logoutSession(ZKNProxyTransaction* transaction, ZKNSessionRef*) {
    ZKNReqCookieSet cookies;
    ZKNStringRef value;
    if (browserCookie(transaction->request(), m_cookieName, &cookies, &value) != 0) return DVZIC0002E;
    ZKNStringSessionKey key;
    key.set(value, false);
    const uint32_t status = cache()->remove(&key, nullptr);
    clearBrowserCookie(transaction);
    return status;
}

void ZKNRUVOCookieSessionModule::clearBrowserCookie(ZKNProxyTransaction* transaction) const {
    // Partners set the token for the domain they share with this host: the
    // host's name from its first dot, as the plug-in's other cookies for a
    // domain have it.
    std::string domain;
    ZKNStringRef server;
    ZKNProxyServer* host = transaction->request()->getServer();
    if (host != nullptr && host->getName(&server) == 0 && server.getData() != nullptr) {
        const std::string name(server.getData(), static_cast<size_t>(server.getLen()));
        const size_t dot = name.find('.');
        if (dot != std::string::npos && name.find('.', dot + 1) != std::string::npos) domain = name.substr(dot);
    }
    const std::string path = "/";
    const std::string maxAge = "0";
    const ZKNStringRefT<char> pathRef(path.c_str(), static_cast<int>(path.size()));
    const ZKNStringRefT<char> domainRef(domain.c_str(), static_cast<int>(domain.size()));
    const ZKNStringRefT<char> maxAgeRef(maxAge.c_str(), static_cast<int>(maxAge.size()));
    int secure = 0;
    if (transaction->request()->getSecurity(&secure) != 0) secure = 0;
    transaction->response()->setCookie(ZKNStringRef(m_cookieName.getData(), m_cookieName.getLen()),
                                       ZKNStringRefT<char>("", 0), &pathRef, domain.empty() ? nullptr : &domainRef,
                                       nullptr, &maxAgeRef, secure != 0 ? 1 : -1, true, -1, "Lax");
}
