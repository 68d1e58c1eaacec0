// The external authentication library's authentication kind (the login's
// start: the request remembered, the browser sent to the application; its
// end: the waiting credential installed in the session) and its
// pre-authorization kind (a waiting credential asks for the former).
#include <string.h>

#include <string>

#include "kv/kv_svc.h"
#include "model/zkn_proxy_request.h"
#include "model/zkn_proxy_transaction.h"
#include "pic_msgs.h"
#include "zkn/module/zkn_session.h"
#include "zkn/module/zkn_session_ref.h"
#include "zkn/zkn_trace.h"
#include "zkn_eai_headers.h"
#include "zkn_eai_module.h"

namespace {

// A login passes through this code in two halves joined by the session data. generateAuthRequest
// stores the request in the session and answers with a redirect. Once a credential waits in those
// data, handlePreAuthzn returns the status that asks for authentication, and authenticate moves
// the credential into a session. Because authenticate clears the waiting credential on success,
// the next pre-authorization check returns 0. Both modules fetch the shared ZKNExtAuthIntModule in
// initialize, which must therefore succeed before the other calls.
enum { kSvcModule = 6 };
constexpr uint32_t kOwnAuthentication = DVZIC0393E;
const char kLifetimeAttribute[] = "dv_eai_xattr_session_lifetime";

}  // namespace

// The macro calls trace() unqualified, so it works only in members of classes that have it. The
// arguments are not evaluated when there is no trace object.
#define EAI_TRACE(level, ...)                                                                  \
    do {                                                                                       \
        if (trace() != nullptr) trace()->ftrace(level, __FILE__, __LINE__, __VA_ARGS__);       \
    } while (0)

uint32_t ZKNExtAuthIntAuthModule::initialize() {
    ZKNModuleConfig config(*this, ZKNModuleConfig::kStanzaMessages);
    // Keys are registered before load, and the index returned here is how the loaded value is
    // fetched afterwards.
    const int key = config.add("auth-url", ZKNModuleConfig::kString, nullptr);
    const uint32_t status = config.load();
    if (status != 0) return status;
    const char* url = config.string(key);
    if (url == nullptr || *url == '\0') {
        zkn_eai_missing_key(*this, "auth-url");
        return DVZIC0214E;
    }
    m_module = static_cast<ZKNExtAuthIntModule*>(getModule());
    if (m_module == nullptr) return DVZIC0016E;
    // A page is no login URL: only a URL (with "/") is taken.
    return static_cast<uint32_t>(
        m_loginRedirect.initialize(*configMgr(), virtualHostName().getNullTermData(), url, false, true));
}

uint32_t ZKNExtAuthIntAuthModule::shutdown() {
    m_loginRedirect.shutdown();
    return 0;
}

uint32_t ZKNExtAuthIntAuthModule::generateAuthRequest(ZKNProxyTransaction* transaction, ZKNSessionRef* sessionRef,
                                                      int) {
    ZKNExtAuthIntData* data = m_module->createData();
    if (data == nullptr) return DVZIC0012E;
    ZKNStringRef method;
    // The length is compared first because the method is a counted reference, and the match is
    // exact: "post" is not treated as a POST.
    const bool isPost = transaction->request()->getMethod(&method) == 0 && method.getLen() == 4 &&
                        memcmp(method.getData(), "POST", 4) == 0;
    // A POST whose body has not arrived yet also ends here with a status: initialize has by then
    // asked for the rest. The unfinished data are dropped, and another call starts with a new
    // object.
    uint32_t status = data->initialize(transaction, isPost);
    if (status != 0) {
        data->deleteMe();
        return status;
    }
    ZKNSession* session = sessionRef->getSession();
    if (session == nullptr) {
        session = createSession();
        if (session == nullptr) {
            data->deleteMe();
            return DVZIC0012E;
        }
        // The new session is locked before the reference gets it.
        session->lock(true);
        sessionRef->setSession(session);
    }
    // Until this succeeds the data belong to this method, which must delete them on each failure.
    // Afterwards the session holds them, and they are no longer deleted here.
    status = session->setSessionData(m_module->dataKey(), data, true);
    if (status != 0) {
        data->deleteMe();
        return status;
    }
    data->setReauthenticating(session->reauthenticating());
    EAI_TRACE(7, "ExtAuthIntAuthModule: generating authentication request redirect");
    ZKNMacro::Elements elements(transaction->cachingAllocator(), -1, 0, nullptr, nullptr, nullptr);
    elements.oldSession = sessionRef->getSessionNotFound();
    return static_cast<uint32_t>(m_loginRedirect.constructResponse(transaction, &elements, false));
}

uint32_t ZKNExtAuthIntAuthModule::authenticate(ZKNProxyTransaction*, ZKNSessionRef* sessionRef, int) {
    ZKNSession* session = sessionRef->getSession();
    ZKNExtAuthIntData* data = m_module->dataOf(session);
    if (data == nullptr || data->getCredential() == 0) return DVZIC0002E;
    int level = data->getAuthnLevel();
    // A level attribute of 0 or less, or one that is no number, falls back to this module's
    // configured level.
    if (level <= 0) level = getLevel();

    // A second login at the same level is a new user's: the old session
    // goes, the credential gets a fresh one. Reauthentication, multi-factor
    // sessions and step-up keep theirs.
    if (!data->reauthenticating() && !session->mfa() && static_cast<int>(session->getAuthnLevel()) == level) {
        // Taken out while the old session is still held: the data stay
        // with it, without the credential.
        azn_creds_h_t credential = data->getCredential();
        // This only forgets the handle and does not free it, so the local variable is now its sole
        // owner. If the data kept it, their destructor would delete a credential that the fresh
        // session is using.
        data->clearCredential();
        data->setReauthenticating(false);
        // From here on data must not be touched, since it belongs to the session being ended.
        session->terminate(true);
        ZKNSession* fresh = createSession();
        if (fresh == nullptr) {
            azn_creds_delete(&credential);
            return DVZIC0012E;
        }
        fresh->lock(true);
        sessionRef->setSession(fresh);
        session = fresh;
        const uint32_t status = session->setCredential(static_cast<long>(credential), false, false);
        if (status != 0) {
            azn_creds_delete(&credential);
            return status;
        }
    } else {
        data->setReauthenticating(false);
        // Here the data keep the handle until the session has accepted it. On failure it stays
        // waiting in the data, which still free it.
        const uint32_t status = session->setCredential(static_cast<long>(data->getCredential()), false, false);
        if (status != 0) return status;
        data->clearCredential();
    }
    session->setAuthType(zkn_eai_authn_type);
    session->setAuthnURI(ZKNStringRef("", 0));

    azn_string_t lifetime = nullptr;
    if (azn_creds_get_attr_value_string(static_cast<azn_creds_h_t>(session->getCredential()), 0, kLifetimeAttribute,
                                        &lifetime) != 0 ||
        lifetime == nullptr)
        return 0;
    // The text is copied because the library's string is released on the next line, while the
    // value is still needed for parsing and for the warning.
    const std::string value = lifetime;
    azn_release_string(&lifetime);
    long seconds = 0;
    if (!zkn_eai_lifetime_seconds(value, &seconds)) {
        KV_SVC_MSG(kv_zkn_svc_handle, kSvcModule, svc_c_sev_warning, DVZIC1070W, kLifetimeAttribute, value.c_str());
        return DVZIC0053E;
    }
    EAI_TRACE(4, "ExtAuthIntResponse: setting the session lifetime to: %d", static_cast<int>(seconds));
    session->setLifetimeTimeout(static_cast<int>(seconds));
    session->resetLifetimeExpirationTime();
    return 0;
}

uint32_t ZKNExtAuthIntPreAuthznModule::initialize() {
    m_module = static_cast<ZKNExtAuthIntModule*>(getModule());
    return m_module != nullptr ? 0 : DVZIC0016E;
}

uint32_t ZKNExtAuthIntPreAuthznModule::handlePreAuthzn(ZKNProxyTransaction*, ZKNSessionRef* sessionRef,
                                                       ZKNProxyDecision*) {
    // This only looks at the credential; nothing is taken out or changed until authenticate runs.
    const ZKNExtAuthIntData* data = m_module->dataOf(sessionRef->getSession());
    return data != nullptr && data->getCredential() != 0 ? kOwnAuthentication : 0;
}
