// The header module's authentication kind: the value goes to the
// "http-request" mechanism with the request URI.
#include <string>

#include "kv/ytauthn.h"
#include "model/zkn_proxy_request.h"
#include "model/zkn_proxy_transaction.h"
#include "pic_msgs.h"
#include "zkn/module/zkn_session.h"
#include "zkn/module/zkn_session_ref.h"
#include "zkn/zkn_trace.h"
#include "zkn_httphdr_module.h"

namespace {

constexpr ZKNAuthnType kHeaderType = 0x4848;  // 'H','H': "zelqHTTPHeader"

}  // namespace

#define HDR_TRACE(level, ...)                                                                  \
    do {                                                                                       \
        if (trace() != nullptr) trace()->ftrace(level, __FILE__, __LINE__, __VA_ARGS__);       \
    } while (0)

ZKNHTTPHdrAuthModule::ZKNHTTPHdrAuthModule() : ZKNYTAuthModule("http-request", true) {}

uint32_t ZKNHTTPHdrAuthModule::initialize() {
    m_module = static_cast<ZKNHTTPHdrModule*>(getModule());
    return m_module != nullptr ? 0 : DVZIC0016E;
}

uint32_t ZKNHTTPHdrAuthModule::authenticate(ZKNProxyTransaction* transaction, ZKNSessionRef* sessionRef,
                                            int secondary) {
    ZKNSession* session = sessionRef->getSession();
    if (session != nullptr && session->reauthenticating()) return DVZIC0001E;
    if (m_module->mpaSessionsOnly() && secondary == 0) return DVZIC0002E;
    ZKNProxyRequest* request = transaction->request();
    ZKNStringRef value;
    if (m_module->retrieveAuthInfo(request, &value) != 0) return DVZIC0002E;
    ZKNStringRef uri;
    const unsigned long read = request->getURI(&uri);
    if (read != 0) return static_cast<uint32_t>(read);

    // The mechanism takes terminated texts.
    ZKNString uriText(transaction->cachingAllocator()), valueText(transaction->cachingAllocator());
    if (!uriText.set(uri.getData(), uri.getLen()) || !valueText.set(value.getData(), value.getLen()))
        return DVZIC0012E;
    const ZKNString& name = m_module->sourceName();
    ytauthn_pair_t pairs[2] = {{const_cast<char*>("Request-URI"), const_cast<char*>(uriText.getNullTermData())},
                               {const_cast<char*>(name.getData()), const_cast<char*>(valueText.getNullTermData())}};
    ytauthn_http_info_t record{2, pairs};
    const std::string principal = zkn_httphdr_audit_principal(name, value);
    HDR_TRACE(5, "ZKNHTTPHdrAuthModule::authenticate - %s", principal.c_str());
    return doAuthenticate(transaction, sessionRef, kHeaderType, principal.c_str(), &record, nullptr, nullptr, nullptr,
                          true);
}
