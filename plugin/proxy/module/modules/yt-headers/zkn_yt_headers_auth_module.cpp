// The identity-headers authentication kind: the identity a trusted agent
// forwards becomes the user's credential.
#include <string>

#include "azn.h"
#include "kv/ytauthn.h"
#include "model/zkn_proxy_request.h"
#include "model/zkn_proxy_transaction.h"
#include "pic_msgs.h"
#include "vhost/zkn_virtual_host_config.h"
#include "zkn/module/zkn_session.h"
#include "zkn/module/zkn_session_ref.h"
#include "zkn/module/zkn_string_session_data.h"
#include "zkn/zkn_status_maps.h"
#include "zkn/zkn_trace.h"
#include "zkn_yt_headers_module.h"

namespace {

// 'YTU', 'YTL', 'YTC', 'YTA': first character most significant.
constexpr ZKNAuthnType kTypeUser = ('Y' << 16) | ('T' << 8) | 'U';
constexpr ZKNAuthnType kTypeDN = ('Y' << 16) | ('T' << 8) | 'L';
constexpr ZKNAuthnType kTypeCreds = ('Y' << 16) | ('T' << 8) | 'C';
constexpr ZKNAuthnType kTypeAddress = ('Y' << 16) | ('T' << 8) | 'A';

}  // namespace

#define YT_TRACE(level, ...)                                                                 \
    do {                                                                                     \
        if (trace() != nullptr) trace()->ftrace(level, __FILE__, __LINE__, __VA_ARGS__);     \
    } while (0)

ZKNYTHeadersAuthModule::ZKNYTHeadersAuthModule() : ZKNYTAuthModule("http-request", true) {}

uint32_t ZKNYTHeadersAuthModule::initialize() {
    m_module = static_cast<ZKNYTHeadersModule*>(getModule());
    if (m_module == nullptr || configMgr() == nullptr) return DVZIC0016E;
    return static_cast<uint32_t>(m_decoder.initialize(*configMgr(), virtualHostName()));
}

uint32_t ZKNYTHeadersAuthModule::getUserCred(ZKNProxyTransaction* transaction, ZKNSessionRef* sessionRef,
                                             ZKNAuthnType type, const ZKNStringRef& userName, long* credential) {
    const ZKNVirtualHostConfig* vhost = getModule()->virtualHostConfig();
    ZKNStringRef name(userName);
    unsigned long apiStatus = 0;
    const uint32_t status = buildCredential(transaction, &name, sessionRef, type, vhost != nullptr && vhost->ipv6Support(),
                                            vhost != nullptr && vhost->compatIPv4Support(), credential, &apiStatus);
    return status == 0 ? 0 : zkn_map_azn_status(apiStatus);
}

uint32_t ZKNYTHeadersAuthModule::getDelegateCred(const ZKNStringRef& value, ZKNSessionRef* sessionRef,
                                                 ZKNAuthnType type, long* credential) {
    ZKNStringRefT<char> certificate;
    if (!zkn_yt_creds_certificate(ZKNStringRefT<char>(value.getData(), value.getLen()), &certificate))
        return DVZIC0002E;
    azn_buffer_desc buffer{static_cast<size_t>(certificate.getLen()), const_cast<char*>(certificate.getData())};
    azn_creds_h_t creds = 0;
    const azn_status_t api = azn_pac_get_creds(&buffer, nullptr, &creds);
    if (api != 0) return zkn_map_azn_status(api);
    ZKNSession* session = sessionRef->getSession();
    if (session == nullptr) {
        session = createSession();
        if (session == nullptr) {
            azn_creds_delete(&creds);
            return DVZIC0012E;
        }
        session->lock(true);
        sessionRef->setSession(session);
    }
    *credential = static_cast<long>(creds);
    const uint32_t status = session->setCredential(static_cast<long>(creds), false, false);
    if (status == 0) session->setAuthType(type);
    return status;
}

uint32_t ZKNYTHeadersAuthModule::getIPAddrCred(ZKNProxyTransaction* transaction, const ZKNStringRef& uri,
                                               ZKNSessionRef* sessionRef) {
    // The address method: the service gets the request's own client
    // address and its URI; the header only chooses the method.
    ZKNString uriText(transaction->cachingAllocator());
    if (uriText.set(uri.getData(), uri.getLen()) == 0) return DVZIC0012E;
    ytauthn_pair_t pairs[1] = {{const_cast<char*>("Request-URI"), const_cast<char*>(uriText.getNullTermData())}};
    ytauthn_http_info_t record{1, pairs};
    return doAuthenticate(transaction, sessionRef, kTypeAddress, uriText.getNullTermData(), &record, nullptr,
                          nullptr, nullptr, true);
}

uint32_t ZKNYTHeadersAuthModule::authenticate(ZKNProxyTransaction* transaction, ZKNSessionRef* sessionRef,
                                              int secondary) {
    ZKNSession* before = sessionRef->getSession();
    if (before != nullptr && before->reauthenticating()) return DVZIC0001E;
    if (secondary == 0) return DVZIC0002E;
    ZKNProxyRequest* request = transaction->request();
    ZKNYTHeadersReader reader(*m_module, m_decoder, request, transaction->cachingAllocator());
    int type = 0;
    ZKNStringRef value;
    if (!reader.next(&type, &value)) return DVZIC0002E;
    // The value lives in the reader or the request; keep a copy for the key.
    const std::string valueText(value.getData() != nullptr ? value.getData() : "",
                                static_cast<size_t>(value.getLen() > 0 ? value.getLen() : 0));
    const ZKNStringRef held(valueText.data(), static_cast<int>(valueText.size()));

    long credential = 0;
    uint32_t status = 0;
    ZKNAuthnType authType = kTypeUser;
    switch (type) {
        case zkn_yt_user: status = getUserCred(transaction, sessionRef, kTypeUser, held, &credential); break;
        case zkn_yt_user_l:
            authType = kTypeDN;
            status = getUserCred(transaction, sessionRef, kTypeDN, held, &credential);
            break;
        case zkn_yt_creds:
            authType = kTypeCreds;
            status = getDelegateCred(held, sessionRef, kTypeCreds, &credential);
            break;
        default: {
            ZKNStringRef uri;
            status = static_cast<uint32_t>(request->getURI(&uri));
            if (status == 0) status = getIPAddrCred(transaction, uri, sessionRef);
            break;
        }
    }
    if (type == zkn_yt_user || type == zkn_yt_user_l || type == zkn_yt_creds) {
        ZKNStringRef address;
        if (request->getClientIP(address) != 0) address.set("", 0);
        // A certificate is a secret: the audit names the header, not it.
        const std::string principal = type == zkn_yt_creds ? std::string("yt-creds") : valueText;
        audit(authType, status, sessionRef->getSession(), principal.c_str(), credential, address);
    }
    if (status != 0 || before != nullptr) return status;
    ZKNSession* session = sessionRef->getSession();
    if (session == nullptr) return status;
    std::string key;
    zkn_yt_session_key(ZKNStringRefT<char>(valueText.data(), static_cast<int>(valueText.size())),
                       zkn_yt_header_name(type), &key);
    auto* data = new ZKNStringSessionData(ZKNYTHeadersModule::m_sessionDataType,
                                          ZKNStringRef(zkn_module_intern_name(ZKNStringRef(name().getData(), name().getLen()))));
    if (data == nullptr) return DVZIC0012E;
    if (!data->set(ZKNStringRefT<char>(key.data(), static_cast<int>(key.size())))) {
        data->deleteMe();
        return DVZIC0012E;
    }
    status = session->setSessionData(m_module->sessionDataKey(), data, true);
    if (status != 0) {
        data->deleteMe();
        return status;
    }
    YT_TRACE(3, "Created yt-headers session using header %s for user %s", zkn_yt_header_name(type),
             session->userName() != nullptr ? session->userName()->getNullTermData() : "");
    return 0;
}
