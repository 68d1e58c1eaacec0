// The cross-domain library's post-authorization kind, the creating half: a
// logged-in user's request for the configured URI, whose query names the
// target URL, is answered with the "sso-create" mechanism's token for him,
// by a redirect to the target or by the page that posts it there. The
// mechanism refuses targets that are not well-formed absolute http(s) URLs
// or whose host shares no key with this server.
#include <netinet/in.h>

#include <string>

#include "kv/kv_msg.h"
#include "kv/kv_svc.h"
#include "kv/ytauthn.h"
#include "model/zkn_proxy_request.h"
#include "model/zkn_proxy_server.h"
#include "model/zkn_proxy_transaction.h"
#include "pic_msgs.h"
#include "vhost/zkn_virtual_host_config.h"
#include "zkn/module/zkn_session.h"
#include "zkn/module/zkn_session_ref.h"
#include "zkn/rh/zkn_proxy_decision.h"
#include "zkn/zkn_config_items.h"
#include "zkn/zkn_credentials.h"
#include "zkn/zkn_sso_token_response.h"
#include "zkn/zkn_trace.h"
#include "zkn_cdsso_module.h"

#define CD_TRACE(level, ...)                                                                  \
    do {                                                                                      \
        if (trace() != nullptr) trace()->ftrace(level, __FILE__, __LINE__, __VA_ARGS__);      \
    } while (0)

namespace {

enum { kSvcModule = 6 };

constexpr unsigned long kNotConfigured = 0x13212076ul;

std::string errorText(unsigned long status) {
    char buffer[KV_MSG_ERROR_TEXT_SIZE] = {};
    int result = 0;
    kv_error_inq_text(status, reinterpret_cast<unsigned char*>(buffer), &result);
    return buffer;
}

template <class S>
std::string text(const S& s) {
    return s.getData() != nullptr && s.getLen() > 0 ? std::string(s.getData(), static_cast<size_t>(s.getLen()))
                                                    : std::string();
}

}  // namespace

ZKNCDSSOPostAuthznModule::~ZKNCDSSOPostAuthznModule() { shutdown(); }

uint32_t ZKNCDSSOPostAuthznModule::initialize() {
    uint32_t status = m_initialized.begin();
    if (status != 0) return status;
    m_module = static_cast<ZKNCDSSOModule*>(getModule());
    ZKNModuleConfig config(*this);
    const int uri = config.add("uri", ZKNModuleConfig::kString, "/qzrvcdsso");
    const int forms = config.add("enable-form-redirects", ZKNModuleConfig::kBoolean, "false");
    const int size = config.add("form-redirect-minimum-size", ZKNModuleConfig::kInteger, "1900");
    const int page = config.add("form-redirect", ZKNModuleConfig::kString, "form_redirect.html");
    status = m_module != nullptr ? config.load() : DVZIC0016E;
    if (status == 0) {
        const char* value = config.string(uri);
        if (value == nullptr || *value == '\0') {
            KV_SVC_MSG(kv_zkn_svc_handle, kSvcModule, svc_c_sev_error, DVZIC0753E, virtualHostName().getData(),
                       name().getData());
            status = DVZIC0962E;
        } else {
            m_uri = value[0] == '/' ? std::string(value) : "/" + std::string(value);
        }
    }
    if (status == 0) {
        m_formRedirects = config.boolean(forms);
        m_minimumSize = m_formRedirects ? config.integer(size) : -1;
        status = static_cast<uint32_t>(
            m_formPage.initialize(*configMgr(), ZKNStringRef(virtualHostName().getData(), virtualHostName().getLen()),
                                  config.string(page), 0x3ffff, false));
    }
    if (status != 0) m_initialized.clear();
    return status;
}

uint32_t ZKNCDSSOPostAuthznModule::finalize() {
    const uint32_t status = m_module->configureCDAS(zkn_cdsso_create_config);
    if (status == kNotConfigured) {
        KV_SVC_MSG(kv_zkn_svc_handle, kSvcModule, svc_c_sev_error, DVZIC0756E);
        return DVZIC0756E;
    }
    if (status != 0) zkn_cdsso_report_config_failure(*this, status);
    return status;
}

uint32_t ZKNCDSSOPostAuthznModule::handlePostAuthzn(ZKNProxyTransaction* transaction, ZKNSessionRef* sessionRef,
                                                    ZKNProxyDecision* decision) {
    ZKNProxyRequest* request = transaction->request();
    ZKNStringRef uri;
    if (request->getURI(&uri) != 0 || uri.getData() == nullptr ||
        static_cast<size_t>(uri.getLen()) != m_uri.size() || m_uri.compare(0, m_uri.size(), uri.getData(),
                                                                           static_cast<size_t>(uri.getLen())) != 0)
        return DVZIC0002E;
    ZKNStringRef queryRef;
    if (request->getQuery(&queryRef) != 0 || queryRef.getData() == nullptr || queryRef.getLen() <= 0)
        return DVZIC0002E;
    ZKNSession* session = sessionRef != nullptr ? sessionRef->getSession() : nullptr;
    if (decision == nullptr || !decision->permitted() || session == nullptr || session->isUnauthCred() ||
        session->getCredential() == 0)
        return DVZIC0002E;

    ZKNProxyServer* server = request->getServer();
    ZKNStringRef serverName;
    const unsigned long named = server != nullptr ? server->getName(&serverName) : DVZIC0002E;
    if (named != 0 || serverName.getData() == nullptr || serverName.getLen() <= 0) {
        const unsigned long failure = named != 0 ? named : DVZIC0002E;
        KV_SVC_MSG(kv_zkn_svc_handle, kSvcModule, svc_c_sev_error, DVZIC0769E, virtualHostName().getData(),
                   name().getData(), errorText(failure).c_str(), static_cast<unsigned>(failure));
        return static_cast<uint32_t>(failure);
    }
    const std::string query = text(queryRef);
    const std::string host = text(serverName);
    // The query is the target; the mechanism takes it whole.
    ytauthn_sso_create_info_t record{const_cast<char*>(query.c_str()), 0, 0, const_cast<char*>(host.c_str())};

    ZKNStringRef address;
    const unsigned long addressStatus = request->getClientIP(address);
    if (addressStatus != 0) {
        KV_SVC_MSG(kv_zkn_svc_handle, kSvcModule, svc_c_sev_error, DVZIC0776E, virtualHostName().getData(),
                   name().getData(), errorText(addressStatus).c_str(), static_cast<unsigned>(addressStatus));
        return DVZIC0002E;
    }
    const std::string addressText = text(address);
    const ZKNVirtualHostConfig* config = getModule() != nullptr ? getModule()->virtualHostConfig() : nullptr;
    ytauthn_authn_info_t info{};
    in_addr binary{};
    if (zkn_authn_add_ipaddr_fields(ZKNStringRef(addressText.c_str()), &info, &binary,
                                    config != nullptr && config->ipv6Support(),
                                    config != nullptr && config->compatIPv4Support()) != 0)
        KV_SVC_MSG(kv_zkn_svc_handle, kSvcModule, svc_c_sev_error, DVZIC1069E);
    int family = 0;
    if (request->getClientIPFamily(family) == 0 && info.ip_family == 0) info.ip_family = static_cast<uint32_t>(family);
    const std::string qop = text(request->qopString());
    const std::string browser = text(request->userAgent());
    info.mech_info = &record;
    info.qop = qop.c_str();
    info.browser_info = browser.c_str();
    info.existing_cred = static_cast<azn_creds_h_t>(session->getCredential());
    info.domain = zkn_get_dv_domain_name();
    info.config_handle = m_module->createConfig();

    CD_TRACE(5, "A cross-domain token is requested by the session of %s",
             session->userName() != nullptr ? text(*session->userName()).c_str() : "");
    const uint32_t status = zkn_create_sso_token_response(
        &info, transaction, m_minimumSize, &m_formPage, ZKNStringRef(zkn_cdsso_post_marker),
        ZKNStringRef(virtualHostName().getData(), virtualHostName().getLen()),
        ZKNStringRef(name().getData(), name().getLen()));
    if (status != 0) CD_TRACE(1, "No cross-domain token: 0x%x", static_cast<unsigned>(status));
    return status;
}
