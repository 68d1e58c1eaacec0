// The identity-headers session kind: the sessions of users behind a trusted
// agent, kept under the accepted header that authenticated them.
#include <string>

#include "model/zkn_proxy_request.h"
#include "model/zkn_proxy_transaction.h"
#include "pic_msgs.h"
#include "zkn/module/zkn_session.h"
#include "zkn/module/zkn_session_cache.h"
#include "zkn/module/zkn_session_ref.h"
#include "zkn/module/zkn_string_session_data.h"
#include "zkn/zkn_trace.h"
#include "zkn_yt_headers_module.h"

#define YT_TRACE(level, ...)                                                                 \
    do {                                                                                     \
        if (trace() != nullptr) trace()->ftrace(level, __FILE__, __LINE__, __VA_ARGS__);     \
    } while (0)

namespace {

const ZKNStringSessionData* headerData(const ZKNYTHeadersModule* module, ZKNSession* session) {
    return session != nullptr && module != nullptr
               ? static_cast<const ZKNStringSessionData*>(session->getSessionData(module->sessionDataKey()))
               : nullptr;
}

}  // namespace

ZKNYTHeadersSessionModule::~ZKNYTHeadersSessionModule() { shutdown(); }

uint32_t ZKNYTHeadersSessionModule::initialize() {
    uint32_t status = m_initialized.begin();
    if (status != 0) return status;
    status = initializeCache(51, 50);
    if (status != 0) return status;
    if (configMgr() == nullptr) return DVZIC0016E;
    status = static_cast<uint32_t>(m_decoder.initialize(*configMgr(), virtualHostName()));
    if (status != 0) return status;
    m_module = static_cast<ZKNYTHeadersModule*>(getModule());
    return 0;
}

uint32_t ZKNYTHeadersSessionModule::shutdown() {
    m_initialized.clear();
    return 0;
}

uint32_t ZKNYTHeadersSessionModule::getSession(ZKNProxyTransaction* transaction, ZKNSessionRef* sessionRef) {
    // A browser's own identity headers name no session: only the requests
    // of a trusted agent are looked up by header.
    if (m_module == nullptr || !transaction->isProxyAgent()) return DVZIC0002E;
    ZKNYTHeadersReader reader(*m_module, m_decoder, transaction->request(), transaction->cachingAllocator());
    int type = 0;
    ZKNStringRef value;
    uint32_t status = DVZIC0384E;
    std::string key;
    while (reader.next(&type, &value)) {
        zkn_yt_session_key(ZKNStringRefT<char>(value.getData(), value.getLen()), zkn_yt_header_name(type), &key);
        ZKNStringSessionKey lookup;
        lookup.set(ZKNStringRef(key.data(), static_cast<int>(key.size())), false);
        status = cache()->get(&lookup, sessionRef);
        if (status == 0) {
            ZKNSession* session = sessionRef->getSession();
            YT_TRACE(3, "Located yt-headers session using header %s for user %s", zkn_yt_header_name(type),
                     session != nullptr && session->userName() != nullptr ? session->userName()->getNullTermData()
                                                                          : "");
            return 0;
        }
    }
    return status;
}

uint32_t ZKNYTHeadersSessionModule::storeSession(ZKNProxyTransaction*, ZKNSessionRef* sessionRef) {
    ZKNSession* session = sessionRef->getSession();
    const ZKNStringSessionData* data = headerData(m_module, session);
    if (data == nullptr || !session->isSecondary()) return DVZIC0002E;
    auto* key = new ZKNStringSessionKey;
    if (key == nullptr) return DVZIC0012E;
    const ZKNStringRef& text = data->get();
    uint32_t status = key->set(ZKNStringRef(text.getData(), text.getLen()), true);
    if (status == 0) status = cache()->put(key, session);
    if (status != 0) {
        key->deleteMe();
        return status;
    }
    YT_TRACE(3, "Stored yt-headers session for user %s",
             session->userName() != nullptr ? session->userName()->getNullTermData() : "");
    return 0;
}

uint32_t ZKNYTHeadersSessionModule::logoutSession(ZKNProxyTransaction* transaction, ZKNSessionRef* sessionRef) {
    // The module manager lets the session go before it asks for the
    // logout: the key is then the agent's request's own header.
    ZKNSession* session = sessionRef->getSession();
    if (const ZKNStringSessionData* data = headerData(m_module, session)) {
        ZKNStringSessionKey key;
        const ZKNStringRef& text = data->get();
        key.set(ZKNStringRef(text.getData(), text.getLen()), false);
        return cache()->remove(&key, nullptr);
    }
    if (m_module == nullptr || !transaction->isProxyAgent()) return DVZIC0002E;
    ZKNYTHeadersReader reader(*m_module, m_decoder, transaction->request(), transaction->cachingAllocator());
    int type = 0;
    ZKNStringRef value;
    std::string text;
    while (reader.next(&type, &value)) {
        zkn_yt_session_key(ZKNStringRefT<char>(value.getData(), value.getLen()), zkn_yt_header_name(type), &text);
        ZKNStringSessionKey key;
        key.set(ZKNStringRef(text.data(), static_cast<int>(text.size())), false);
        if (cache()->remove(&key, nullptr) == 0) return 0;
    }
    return DVZIC0384E;
}
