// The token library's post-authorization kind: after a permitted request
// the protected server receives a token for the session's user as a
// request cookie. The token never goes into a response to the browser.
#include <string.h>

#include <string>

#include "kv/kv_svc.h"
#include "model/zkn_proxy_request.h"
#include "model/zkn_proxy_transaction.h"
#include "pic_msgs.h"
#include "zkn/module/zkn_session.h"
#include "zkn/module/zkn_session_ref.h"
#include "zkn/rh/zkn_proxy_decision.h"
#include "zkn/zkn_config_mgr.h"
#include "zkn/zkn_trace.h"
#include "zkn_ruvo_cookie.h"
#include "zkn_ruvo_module.h"

#define RUVO_TRACE(level, ...) \
    do { \
        if (trace() != nullptr) trace()->ftrace(level, __FILE__, __LINE__, __VA_ARGS__); \
    } while (0)

namespace {

enum { kSvcModule = 6 };

// Both builds keep their token object under this type.
constexpr char kDataType[] = "ruvo";
constexpr char kLifetimeKey[] = "ruvo-lifetime";

const char* configPath(const ZKNConfigMgr* mgr) {
    return mgr != nullptr && mgr->m_file != nullptr && mgr->m_file->path != nullptr ? mgr->m_file->path : "";
}

}  // namespace

ZKNRUVOCookiePostAuthznModule::~ZKNRUVOCookiePostAuthznModule() { shutdown(); }

uint32_t ZKNRUVOCookiePostAuthznModule::initialize() {
    uint32_t status = m_initialized.begin();
    if (status != 0) return status;
    // From here on shutdown gives back whatever this call took.
    status = ZKNRUVOCookie::acquireAllocator();
    if (status != 0) return status;
    m_allocatorTaken = true;

    ZKNModuleConfig config(*this);
    const int keyFile = config.add("ruvo-keyfile", ZKNModuleConfig::kString, nullptr);
    const int stashFile = config.add("ruvo-stash-file", ZKNModuleConfig::kString, nullptr);
    const int password = config.add("ruvo-password", ZKNModuleConfig::kString, nullptr);
    const int lifetime = config.add(kLifetimeKey, ZKNModuleConfig::kInteger, nullptr);
    const int unauth = config.add("ruvo-generate-unauth", ZKNModuleConfig::kBoolean, "false");
    if (keyFile < 0 || stashFile < 0 || password < 0 || lifetime < 0 || unauth < 0) return DVZIC0012E;
    // The stanza's other keys, read by the module object and the session
    // kind: known here, so that validating the stanza warns of none.
    for (const char* other : {"ruvo-cookie-name", "max-entries", "timeout", "inactive-timeout"})
        if (config.add(other, ZKNModuleConfig::kString, nullptr) < 0) return DVZIC0012E;
    status = config.load(true);
    if (status != 0) return status;

    const ZKNStringRef instance(name().getData(), name().getLen());
    status = getModule()->createSessionDataKey(ZKNStringRef(kDataType), instance, &m_dataKey, nullptr);
    if (status != 0) return status;

    if (!config.hasValue(lifetime)) {
        KV_SVC_MSG(kv_zkn_svc_handle, kSvcModule, svc_c_sev_error, DVZIC0222E, virtualHostName().getData(),
                   name().getData(), name().getData(), configPath(configMgr()), kLifetimeKey);
        return DVZIC0224E;
    }
    m_lifetime = config.integer(lifetime);
    if (m_lifetime <= 0) {
        // A token of no lifetime would be born expired.
        KV_SVC_MSG(kv_zkn_svc_handle, kSvcModule, svc_c_sev_error, DVZIC0222E, virtualHostName().getData(),
                   name().getData(), name().getData(), configPath(configMgr()), kLifetimeKey);
        return DVZIC0224E;
    }
    status = m_keys.read(*this, config.string(keyFile), config.string(stashFile), config.string(password));
    if (status != 0) return status;
    m_generateUnauth = config.boolean(unauth);
    m_cookieName = static_cast<const ZKNRUVOCookieModule*>(getModule())->cookieName();
    return 0;
}

uint32_t ZKNRUVOCookiePostAuthznModule::shutdown() {
    if (!m_initialized.initialized()) return 0;
    m_initialized.clear();
    m_keys.reset();
    if (m_allocatorTaken) ZKNRUVOCookie::releaseAllocator();
    m_allocatorTaken = false;
    m_dataKey = -1;
    return 0;
}

uint32_t ZKNRUVOCookiePostAuthznModule::forward(ZKNProxyTransaction* transaction, const std::string& token) const {
    // The value is a credential: the trace names the cookie only.
    RUVO_TRACE(5, "ZKNRUVOCookiePostAuthznModule - adding the %s cookie to the request", m_cookieName.getData());
    // The request's cookie set refers to the text until the request is
    // finished; the session's token may be made again by then (the session
    // is unlocked first), so the request keeps a copy of its own.
    auto* copy = static_cast<char*>(
        ZKNAllocator::allocate(transaction->cachingAllocator(), static_cast<uint64_t>(token.size()) + 1));
    if (copy == nullptr) return DVZIC0012E;
    memcpy(copy, token.c_str(), token.size() + 1);
    const ZKNStringRefT<char> value(copy, static_cast<int>(token.size()));
    return static_cast<uint32_t>(transaction->request()->setCookie(
        ZKNStringRef(m_cookieName.getData(), m_cookieName.getLen()), value, nullptr, nullptr, -1));
}

uint32_t ZKNRUVOCookiePostAuthznModule::handlePostAuthzn(ZKNProxyTransaction* transaction, ZKNSessionRef* sessionRef,
                                                         ZKNProxyDecision* decision) {
    ZKNSession* session = sessionRef->getSession();
    if (decision == nullptr || !decision->permitted() || session == nullptr || m_keys.get() == nullptr)
        return DVZIC0002E;
    const ZKNStringRef vhost(virtualHostName().getData(), virtualHostName().getLen());
    const ZKNStringRef instance(name().getData(), name().getLen());
    const std::string* text = nullptr;

    if (session->isUnauthCred()) {
        if (!m_generateUnauth) {
            RUVO_TRACE(5, "Not generating a cookie for the unauthenticated user");
            return 0;
        }
        RUVO_TRACE(5, "Creating a new unauthenticated RUVO cookie");
        uint32_t status = 0;
        ZKNRUVOCookie token(m_keys.get(), m_lifetime, session->getCredential(), vhost, instance, &status);
        status = token.value(m_keys.get(), session->getTime(), &text);
        return status != 0 ? status : forward(transaction, *text);
    }

    auto* token = dynamic_cast<ZKNRUVOCookie*>(session->getSessionData(m_dataKey));
    if (token == nullptr || session->getHasUpdatedCredential()) {
        RUVO_TRACE(5, "Creating a new RUVO cookie");
        token = ZKNRUVOCookie::make(m_keys.get(), m_lifetime, session->getCredential(), vhost, instance);
        if (token == nullptr) return DVZIC0012E;
        const uint32_t stored = session->setSessionData(m_dataKey, token, true);
        if (stored != 0) {
            token->deleteMe();
            return stored;
        }
    }
    const uint32_t status = token->value(m_keys.get(), session->getTime(), &text);
    return status != 0 ? status : forward(transaction, *text);
}
